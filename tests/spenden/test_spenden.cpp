/*
 * Exercises the donation records and the text helpers that receipts draw on. The first tests call
 * pure functions that turn amounts, purposes and dates into wording. The Spenden fixture then
 * takes donations through recording, listing, correcting and deleting, and checks after each step
 * both the stored row and the entry in audit_log. A donation can be changed or deleted as long as
 * no valid receipt is linked to it, and a refused recording leaves no trace in either table.
 */
#include "kolmbar/spenden/spenden.h"

#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"

#include <QDate>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ostream>

using namespace kolmbar;
using namespace kolmbar::spenden;
using namespace kolmbar::test;

namespace {

// Pins the spelling of amounts at the places where German number words change form, and the two
// ends of the supported range.
TEST(BetragInWorten, TabelleUndGrenzen) {
    // The first number is in cents, so 12050 reads as 120 euros and 50 cents. Zero euros are still
    // spelled out when only cents remain, while zero cents are dropped. The last entry is the
    // largest amount possible: 999999999 euros and 99 cents.
    const std::vector<std::pair<long long, const char*>> faelle = {
        {0, "null Euro"},
        {1, "null Euro und ein Cent"},
        {100, "ein Euro"},
        {101, "ein Euro und ein Cent"},
        {2100, "einundzwanzig Euro"},
        {3000, "dreißig Euro"},
        {10100, "einhundertein Euro"},
        {11700, "einhundertsiebzehn Euro"},
        {12050, "einhundertzwanzig Euro und fünfzig Cent"},
        {100000, "eintausend Euro"},
        {1000100, "zehntausendein Euro"},
        {100000000, "eine Million Euro"},
        {100000100, "eine Million ein Euro"},
        {123456700,
         "eine Million zweihundertvierunddreißigtausendfünfhundertsiebenundsechzig Euro"},
        {200000000, "zwei Millionen Euro"},
        {99999999999,
         "neunhundertneunundneunzig Millionen "
         "neunhundertneunundneunzigtausendneunhundertneunundneunzig Euro und "
         "neunundneunzig Cent"}};
    for (const auto& [cent, worte] : faelle)
        EXPECT_EQ(betrag_in_worten(cent), QString::fromUtf8(worte)) << cent;

    EXPECT_EQ(zahl_in_worten(0), "null");
    EXPECT_EQ(zahl_in_worten(21), "einundzwanzig");
    EXPECT_EQ(zahl_in_worten(1000000), "eine Million");
    // Catches UngueltigerWert alone, so an error of another type escapes and fails the test.
    auto fehler = [](auto f) {
        try {
            f();
        } catch (const UngueltigerWert& e) {
            return e.nachricht();
        }
        return QString("(kein Fehler)");
    };
    EXPECT_EQ(fehler([] { betrag_in_worten(-1); }),
              "Zuwendungsbetraege koennen nicht negativ sein.");
    // 100000000000 cents are 1000000000 euros, one more than the largest number that can be
    // spelled. The limit is enforced in zahl_in_worten, which is why its message names euros and
    // not the cents passed in.
    EXPECT_EQ(fehler([] { betrag_in_worten(100000000000LL); }),
              "zahl_in_worten unterstuetzt 0..999999999, nicht 1000000000");
    EXPECT_EQ(fehler([] { zahl_in_worten(-1); }),
              "zahl_in_worten unterstuetzt 0..999999999, nicht -1");
}

// Covers the small rules behind the receipt text: the 300 euro limit, the cleaned-up purpose and
// the German dates.
TEST(SpendenTexte, NachweisZweckUndDaten) {
    // The limit itself is included: 30000 cents still qualify, one cent more does not.
    EXPECT_TRUE(vereinfachter_nachweis_moeglich(30000));
    EXPECT_FALSE(vereinfachter_nachweis_moeglich(30001));
    EXPECT_TRUE(hinweis_vereinfachter_nachweis(30000));
    EXPECT_FALSE(hinweis_vereinfachter_nachweis(30001));

    // A leading "der Förderung" or "zur Foerderung" is cut off, because the receipt prints its own
    // "Förderung (...)" around the purpose. Case, the spelling with oe and outer blanks make no
    // difference. "Förderung" alone stays, since nothing would be left after the cut.
    const std::vector<std::pair<const char*, const char*>> zwecke = {
        {"der Förderung des Sports", "des Sports"},
        {"zur Foerderung von Kunst und Kultur", "von Kunst und Kultur"},
        {"  FÖRDERUNG der Jugendhilfe ", "der Jugendhilfe"},
        {"Sport", "Sport"},
        {"Förderung", "Förderung"},
        {"", ""}};
    for (const auto& [ein, aus] : zwecke)
        EXPECT_EQ(zweck_normalisieren(QString::fromUtf8(ein)), QString::fromUtf8(aus)) << ein;
    EXPECT_EQ(zweck_normalisieren(std::nullopt), "");

    EXPECT_EQ(datum_deutsch(QString("2026-03-05")), "05.03.2026");
    // Text that is not an ISO date passes through unchanged, so a placeholder reaches the printed
    // page as it is.
    EXPECT_EQ(datum_deutsch(QString("[Datum eintragen]")), "[Datum eintragen]");
    EXPECT_EQ(datum_deutsch(std::nullopt), "");
    // 2025 has no 29 February, so the result moves back to the 28th and not on to 1 March. Four
    // years on, 2024 is a leap year and the day is kept.
    EXPECT_EQ(jahre_spaeter(QDate(2020, 2, 29), 5), QDate(2025, 2, 28));
    EXPECT_EQ(jahre_spaeter(QDate(2020, 2, 29), 4), QDate(2024, 2, 29));
    EXPECT_EQ(jahre_spaeter(QDate(2020, 3, 15), 5), QDate(2025, 3, 15));
}

// Starts each test with an empty database; members and donations are added where a test needs
// them.
class Spenden : public ::testing::Test {
  protected:
    void SetUp() override { conn = frische_db(); }

    // Returns the message of the refusal, or a marker text if the donation was accepted. In the
    // latter case the row is stored, which the counts in PruefungenInIhrerReihenfolge would
    // reveal.
    QString fehler(const SpendeDaten& d) {
        try {
            spende_erfassen(*conn, d);
        } catch (const Fehler& e) {
            return e.nachricht();
        }
        return "(kein Fehler)";
    }

    std::unique_ptr<Verbindung> conn;
};

// Breaks one valid donation in a different way per case and compares the message. Some cases
// violate two rules at once, and there the expected text fixes which check comes first.
TEST_F(Spenden, PruefungenInIhrerReihenfolge) {
    // Taken from the clock, because the rule compares with the current day and a fixed date would
    // stop being in the future.
    const QString morgen = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    const SpendeDaten gut{.datum = "2026-03-01",
                          .betrag_cent = 5000,
                          .spender_name = QString("Eva Extern"),
                          .spender_adresse = QString("Weg 1, 12345 Ort")};
    struct Fall {
        SpendeDaten d;
        QString meldung;
    };
    // Works on a copy of gut, so a change made for one case does not carry over into the next.
    auto mit = [&](auto f) {
        SpendeDaten d = gut;
        f(d);
        return d;
    };
    const std::vector<Fall> faelle = {
        {mit([](auto& d) { d.betrag_cent = 0; }), "betrag_cent muss groesser 0 sein."},
        {mit([](auto& d) { d.betrag_cent = 100000000000LL; }), "betrag_cent ist zu gross"},
        {mit([](auto& d) { d.datum = "2026-2-3"; }),
         "datum muss im ISO-Format JJJJ-MM-TT vorliegen: '2026-2-3'"},
        {mit([](auto& d) { d.datum = "1.2.24"; }),
         "datum muss im ISO-Format JJJJ-MM-TT vorliegen: '1.2.24'"},
        {mit([](auto& d) { d.datum = "2026-02-29"; }),
         "Datum der Zuwendung ist kein gueltiges Kalenderdatum: '2026-02-29'"},
        {mit([&](auto& d) { d.datum = morgen; }), "Datum der Zuwendung liegt in der Zukunft"},
        {mit([](auto& d) { d.art = "bar"; }),
         "art muss eine/r von ('geld', 'sach', 'aufwandsverzicht') sein, nicht 'bar'"},
        {mit([](auto& d) {
             // No description is given either. The message about the waiver shows that this
             // combination is checked before the missing description.
             d.art = "sach";
             d.verzicht_auf_aufwendungsersatz = true;
         }),
         "Aufwandsverzicht ist eine Geldzuwendung - nicht mit 'sach' kombinierbar."},
        {mit([](auto& d) { d.art = "sach"; }), "Sachspenden brauchen eine sach_beschreibung"},
        {mit([](auto& d) {
             // The description is filled in here so that the check of the origin is reached at
             // all.
             d.art = "sach";
             d.sach_beschreibung = QString("Beamer");
             d.sach_herkunft = QString("geerbt");
         }),
         "sach_herkunft muss eine/r von ('betriebsvermoegen', 'privatvermoegen', "
         "'keine_angabe') sein, nicht 'geerbt'"},
        {mit([](auto& d) { d.sach_herkunft = QString("privatvermoegen"); }),
         "sach_herkunft/sach_wertermittlung sind nur bei art='sach' zulaessig."},
        {mit([](auto& d) { d.mitglied_id = 99; }), "Mitglied 99 nicht gefunden."},
        {mit([](auto& d) { d.spender_name.reset(); }),
         "spender_name ist Pflicht (bei externen Spendern angeben)."},
        {mit([](auto& d) { d.spender_adresse = QString("  "); }),
         "spender_adresse ist Pflicht - ohne Anschrift ist keine Zuwendungsbestaetigung nach "
         "amtlichem Muster moeglich."},
    };
    for (const Fall& f : faelle) {
        const QString m = fehler(f.d);
        // Some entries hold just the beginning of a longer message, hence startsWith and not
        // equality. If the donation is accepted, the marker text fails here.
        EXPECT_TRUE(m.startsWith(f.meldung)) << m.toStdString();
    }
    // All checks must come before the first write: after the whole table has run, neither a
    // donation nor a log entry may exist.
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM spenden").toInt(), 0);
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM audit_log").toInt(), 0);
}

// Records donations of a member without giving a name or an address, and expects both to be filled
// in from the member's row. After that it checks that the two ways of listing return the same
// rows.
TEST_F(Spenden, MitgliedArtenUndAudit) {
    const auto m = mitglied_anlegen(*conn, {.vorname = "Anna", .nachname = "Becker"});
    // The street is left out at first, which tests that the address is put together without a
    // stray comma: "12345 Murnfeld".
    conn->ausfuehren("UPDATE mitglieder SET plz = '12345', ort = 'Murnfeld' WHERE id = ?", {m});
    conn->commit();
    const auto id = spende_erfassen(*conn, {.datum = "2026-03-01",
                                            .betrag_cent = 15000,
                                            .mitglied_id = m,
                                            .verzicht_auf_aufwendungsersatz = true});
    auto z = conn->eine("SELECT * FROM spenden WHERE id = ?", {id});
    EXPECT_EQ(z->text("spender_name"), "Anna Becker");
    EXPECT_EQ(z->text("spender_adresse"), "12345 Murnfeld");
    EXPECT_EQ(z->text("art"), "aufwandsverzicht");
    // Queried while there is a single 'spende_erfasst' entry; after the next donation the query
    // could match two. The details hold amount and kind but not the donor's name.
    EXPECT_EQ(
        conn->wert("SELECT details FROM audit_log WHERE aktion = 'spende_erfasst'").toString(),
        "{\"betrag_cent\": 15000, \"art\": \"aufwandsverzicht\"}");

    conn->ausfuehren("UPDATE mitglieder SET strasse = 'Hauptstr. 1' WHERE id = ?", {m});
    conn->commit();
    const auto sach = spende_erfassen(*conn, {.datum = "2026-03-02",
                                              .betrag_cent = 20000,
                                              .mitglied_id = m,
                                              .art = "sach",
                                              .sach_beschreibung = QString("Beamer, 2 Jahre")});
    z = conn->eine("SELECT * FROM spenden WHERE id = ?", {sach});
    // No origin was given, so the default for a donation in kind is stored. The same field stays
    // forbidden for donations of money.
    EXPECT_EQ(z->text("sach_herkunft"), "keine_angabe");
    EXPECT_EQ(z->text("spender_adresse"), "Hauptstr. 1, 12345 Murnfeld");

    // This member has no address at all, so the same rule applies as for an external donor without
    // one. The refusal also means that the filter by this member finds nothing below.
    const auto ohne = mitglied_anlegen(*conn, {.vorname = "Leo", .nachname = "Leer"});
    EXPECT_TRUE(fehler({.datum = "2026-03-01", .betrag_cent = 100, .mitglied_id = ohne})
                    .startsWith("spender_adresse ist Pflicht"));

    EXPECT_EQ(spenden_auflisten(*conn, {.jahr = 2026}).size(), 2u);
    EXPECT_EQ(spenden_auflisten(*conn, {.jahr = 2025}).size(), 0u);
    EXPECT_EQ(spenden_auflisten(*conn, {.mitglied_id = ohne}).size(), 0u);

    // The tab's list: the same rows and filters, every stored value.
    const std::vector<SpendenEintrag> liste = spenden_liste(*conn, {.jahr = 2026});
    // The entries are accessed by index next, so a wrong size must end the test here. The donation
    // of 1 March comes before that of 2 March.
    ASSERT_EQ(liste.size(), 2u);
    EXPECT_EQ(liste[1].id, sach);
    EXPECT_EQ(liste[1].daten.mitglied_id, m);
    EXPECT_EQ(liste[1].daten.spender_adresse, "Hauptstr. 1, 12345 Murnfeld");
    EXPECT_EQ(liste[1].daten.sach_beschreibung, "Beamer, 2 Jahre");
    EXPECT_EQ(liste[1].daten.sach_herkunft, "keine_angabe");
    // A value that was not given comes back as an empty optional and not as an empty text.
    EXPECT_FALSE(liste[1].daten.sach_wertermittlung);
    EXPECT_EQ(liste[0].daten.art, "aufwandsverzicht");
    EXPECT_FALSE(liste[0].bestaetigung_id);
    EXPECT_TRUE(spenden_liste(*conn, {.jahr = 2025}).empty());
}

// Follows one donation through correction, a valid receipt, its cancellation and deletion. What
// blocks a change is a receipt that is still valid, not the mere link to one.
TEST_F(Spenden, KorrigierenNurOhneGueltigeBestaetigung) {
    const SpendeDaten d{.datum = "2026-03-01",
                        .betrag_cent = 5000,
                        .spender_name = QString("Eva"),
                        .spender_adresse = QString("Weg 1")};
    const auto id = spende_erfassen(*conn, d);
    SpendeDaten neu = d;
    neu.betrag_cent = 500;
    spende_aendern(*conn, id, neu);
    EXPECT_EQ(conn->wert("SELECT betrag_cent FROM spenden WHERE id = ?", {id}).toInt(), 500);
    // The log keeps the earlier values, here the 5000 cents that the correction to 500 has
    // overwritten in the row.
    EXPECT_TRUE(conn->wert("SELECT details FROM audit_log WHERE aktion = 'spende_geaendert'")
                    .toString()
                    .contains("\"vorher\": {\"datum\": \"2026-03-01\", \"betrag_cent\": 5000"));
    // A correction passes through the amount check as well, so a value refused when recording
    // cannot get in this way.
    neu.betrag_cent = -1;
    EXPECT_THROW(spende_aendern(*conn, id, neu), UngueltigerWert);

    // Receipt and link are written directly by SQL, which keeps this test independent of PDF
    // creation. The fixed id 7 makes the later expectations readable.
    conn->ausfuehren(
        "INSERT INTO zuwendungsbestaetigungen (id, typ, empfaenger_name, "
        "empfaenger_adresse, summe_cent, ausgestellt_am) VALUES (7, 'einzel', 'Eva', "
        "'Weg 1', 500, '2026-03-05')");
    conn->ausfuehren("UPDATE spenden SET bestaetigung_id = 7 WHERE id = ?", {id});
    conn->commit();
    // d is a valid donation, so the refusal can only come from the receipt. Changing, deleting and
    // the separate check must all give the same answer.
    EXPECT_THROW(spende_aendern(*conn, id, d), SpendenFehler);
    EXPECT_THROW(spende_loeschen(*conn, id, "Tippfehler"), SpendenFehler);
    EXPECT_THROW(aenderbar_pruefen(*conn, id), SpendenFehler);
    EXPECT_EQ(spenden_liste(*conn)[0].bestaetigung_id, 7);
    EXPECT_EQ(spenden_liste(*conn)[0].bestaetigung_typ, "einzel");
    EXPECT_FALSE(spenden_liste(*conn)[0].bestaetigung_storniert);

    // Only the flag is set and the donation still points to receipt 7. The changes become possible
    // all the same, so the check has to read storniert and not just test the link for NULL.
    conn->ausfuehren("UPDATE zuwendungsbestaetigungen SET storniert = 1 WHERE id = 7");
    conn->commit();
    EXPECT_TRUE(spenden_liste(*conn)[0].bestaetigung_storniert);
    EXPECT_NO_THROW(aenderbar_pruefen(*conn, id));
    spende_loeschen(*conn, id, "doppelt erfasst");
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM spenden").toInt(), 0);
    EXPECT_TRUE(conn->wert("SELECT details FROM audit_log WHERE aktion = 'spende_geloescht'")
                    .toString()
                    .endsWith("\"grund\": \"doppelt erfasst\"}"));
}

// The audit details of a correction or deletion must stay JSON whatever the donor's name holds.
TEST_F(Spenden, AuditDetailsSindJsonAuchMitSteuerzeichenImNamen) {
    // Holds a tab, quotation marks, a backslash, the control character 0x01, an umlaut and a
    // character outside the basic Unicode plane. JSON requires the first four kinds to be escaped
    // inside a string.
    const QString name = QString::fromUtf8("Anna\tBecker \"Bine\" \\ \x01 Müller 😀");
    const SpendeDaten d{.datum = "2026-03-01",
                        .betrag_cent = 5000,
                        .spender_name = name,
                        .spender_adresse = QString("Weg 1")};
    const auto id = spende_erfassen(*conn, d);
    SpendeDaten neu = d;
    neu.betrag_cent = 6000;
    spende_aendern(*conn, id, neu);
    spende_loeschen(*conn, id, "Grund\tmit Tab");
    // Read by a strict parser: Qt's own takes a raw tab inside a string.
    auto lesen = [&](const char* aktion) {
        const std::string text =
            conn->wert("SELECT details FROM audit_log WHERE aktion = ?", {QString(aktion)})
                .toString()
                .toStdString();
        // With the last argument false, parse returns a discarded value on a syntax error and does
        // not throw, so the failure message can show the offending text.
        const auto json = nlohmann::json::parse(text, nullptr, false);
        EXPECT_FALSE(json.is_discarded()) << text;
        return json;
    };
    const auto geaendert = lesen("spende_geaendert");
    // The expectation inside the lambda records a failure but does not end the test. Going on to
    // index a discarded value would throw and hide the actual cause.
    if (geaendert.is_discarded()) return;
    EXPECT_EQ(geaendert["vorher"]["spender_name"], name.toStdString());
    EXPECT_EQ(geaendert["vorher"]["betrag_cent"], 5000);
    EXPECT_EQ(geaendert["nachher"]["betrag_cent"], 6000);
    const auto geloescht = lesen("spende_geloescht");
    if (geloescht.is_discarded()) return;
    EXPECT_EQ(geloescht["spender_name"], name.toStdString());
    EXPECT_EQ(geloescht["grund"], "Grund\tmit Tab");
    // Pins the number of fields in a deletion entry, so adding or dropping one has to be matched
    // here.
    EXPECT_EQ(geloescht.size(), 5u);
}

// The correction form shows the stored donor; naming another member there must not keep the
// old donor on the donation (its receipt would go to the wrong person).
TEST_F(Spenden, KorrekturAufAnderesMitgliedNimmtDessenNamenUndAnschrift) {
    // Creates a member named Becker with the given first name and street. The shared surname and
    // town keep the cases below apart by first name and street alone.
    auto mitglied = [&](const char* vorname, const char* strasse) {
        const auto m = mitglied_anlegen(*conn, {.vorname = vorname, .nachname = "Becker"});
        conn->ausfuehren(
            "UPDATE mitglieder SET strasse = ?, plz = '12345', ort = 'Murnfeld' "
            "WHERE id = ?",
            {QString(strasse), m});
        conn->commit();
        return m;
    };
    const auto anna = mitglied("Anna", "Weg 1");
    const auto bernd = mitglied("Bernd", "Gasse 2");
    // Name and address are left out and are taken from Anna when the donation is recorded: "Anna
    // Becker" and "Weg 1, 12345 Murnfeld". The form values in the table build on exactly these
    // texts.
    const SpendeDaten erfasst{.datum = "2026-03-01", .betrag_cent = 5000, .mitglied_id = anna};
    struct Fall {
        const char* wie;
        std::optional<std::int64_t> mitglied;
        std::optional<QString> name, adresse;
        const char* name_danach;
        const char* adresse_danach;
    };
    // When the member changes, a field that is empty or still equals the stored text counts as
    // untouched and is taken from the new member. In the second case "Familie Becker" differs from
    // "Anna Becker" and stays, while the unchanged address becomes "Gasse 2, 12345 Murnfeld". With
    // the same member, or with none, the submitted texts stand.
    const Fall faelle[] = {
        {"Formular wie gespeichert, anderes Mitglied", bernd, QString("Anna Becker"),
         QString("Weg 1, 12345 Murnfeld"), "Bernd Becker", "Gasse 2, 12345 Murnfeld"},
        {"Name neu getippt", bernd, QString("Familie Becker"), QString("Weg 1, 12345 Murnfeld"),
         "Familie Becker", "Gasse 2, 12345 Murnfeld"},
        {"Felder geleert", bernd, std::nullopt, std::nullopt, "Bernd Becker",
         "Gasse 2, 12345 Murnfeld"},
        {"dasselbe Mitglied behaelt den gespeicherten Namen", anna, QString("Anna Becker"),
         QString("Postfach 9"), "Anna Becker", "Postfach 9"},
        {"extern bleibt, wie getippt", std::nullopt, QString("Anna Becker"),
         QString("Weg 1, 12345 Murnfeld"), "Anna Becker", "Weg 1, 12345 Murnfeld"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.wie);
        // Each case starts from a newly recorded donation, since the comparison is made with the
        // stored values and an earlier correction would alter them.
        const auto id = spende_erfassen(*conn, erfasst);
        SpendeDaten neu = erfasst;
        neu.mitglied_id = f.mitglied;
        neu.spender_name = f.name;
        neu.spender_adresse = f.adresse;
        spende_aendern(*conn, id, neu);
        const auto z = conn->eine("SELECT * FROM spenden WHERE id = ?", {id});
        EXPECT_EQ(z->text("spender_name"), f.name_danach);
        EXPECT_EQ(z->text("spender_adresse"), f.adresse_danach);
    }
}

}  // namespace
