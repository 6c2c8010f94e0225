/*
 * Exercises the member register on a fresh database: members and their number range, SEPA
 * mandates, and fee classes. A typical test calls the writing functions, then reads the result
 * back through the reading functions, or through SQL where it needs rows those do not return, such
 * as revoked mandates. Refusals are compared with their exact message, and tests then check that
 * tables, audit log or transaction state are as they were. The number range lives in the setting
 * naechste_mitgliedsnummer, which some tests read or set directly because creating a member both
 * uses and advances it.
 */
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QDate>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::mitglieder;

namespace {

// This is the stored form, in capitals and without blanks. Another spelling of the same account
// must end up equal to it.
const QString IBAN = QStringLiteral("DE89370400440532013000");

// Each test gets a new object and so a new database, which is why an id such as 999 can stand for
// a record that does not exist.
class Mitglieder : public ::testing::Test {
  protected:
    std::unique_ptr<Verbindung> conn = test::frische_db();

    int anzahl(const QString& sql, const std::vector<Wert>& p = {}) {
        return conn->wert(sql, p).toInt();
    }
    // Counts by action name over all records, so a test that involves several members must allow
    // for each of them.
    int audits(const QString& aktion) {
        return anzahl(QStringLiteral("SELECT count(*) FROM audit_log WHERE aktion = ?"), {aktion});
    }
    // Passes the number explicitly, which leaves the number range alone. An empty string is the
    // exception: it counts as no number, and one is drawn.
    std::int64_t mitglied(const QString& nummer, const QString& vorname = "Erika",
                          const QString& nachname = "Muster") {
        return mitglied_anlegen(*conn, vorname, nachname, "2020-01-01",
                                {{"mitgliedsnummer", nummer}});
    }
    // Both the member and its number are dereferenced unchecked, so this is meant for members that
    // exist and have a number.
    QString nummer_von(std::int64_t id) { return *mitglied_lesen(*conn, id)->mitgliedsnummer; }
    // The fallback of -1 is never a value of a working range, so a missing setting cannot be
    // mistaken for the starting value 1.
    long long schluessel() { return wert_lesen_int(*conn, "naechste_mitgliedsnummer", -1); }
};

// Runs f and returns the text of the error it throws. Only Fehlertyp and types derived from it are
// caught; any other exception leaves the function and fails the test, so the error type is checked
// along with the text.
template <typename Fehlertyp, typename F>
QString meldung_von(F&& f) {
    try {
        f();
    } catch (const Fehlertyp& e) {
        return e.nachricht();
    }
    // Reached when nothing was thrown. The text equals none of the expected messages, so a missing
    // error shows up as a failed comparison.
    return QStringLiteral("(kein Fehler)");
}

}  // namespace

TEST_F(Mitglieder, NummernkreisUeberspringtVorhandeneUndBleibtBeiVorgegebenerNummer) {
    mitglied("000001");
    mitglied("000002");
    EXPECT_EQ(schluessel(), 1);  // given numbers leave the range alone
    // The range stands at 1, but 000001 and 000002 are taken. The search moves on to 3 and leaves
    // the setting at 4, one past the number given out.
    auto id = mitglied_anlegen(*conn, "Max", "Neu", "2024-05-01");
    EXPECT_EQ(nummer_von(id), "000003");
    EXPECT_EQ(schluessel(), 4);

    // An empty number counts as none given.
    EXPECT_EQ(nummer_von(mitglied("")), "000004");
    EXPECT_EQ(nummer_von(mitglied_anlegen(*conn, "A", "B", "2024-05-01",
                                          {{"mitgliedsnummer", std::nullopt}})),
              "000005");

    // Six digits are a minimum width, so a seven-digit value is used in full and not cut.
    wert_setzen(*conn, "naechste_mitgliedsnummer", "1234567");
    EXPECT_EQ(nummer_von(mitglied_anlegen(*conn, "A", "B", "2024-05-01")), "1234567");
    EXPECT_EQ(schluessel(), 1234568);
}

TEST_F(Mitglieder, NummernkreisBeginntBeiUnbrauchbaremSchluesselVonVorn) {
    mitglied("000001");
    // Each case starts again at 1 and skips the numbers given out before.
    const std::pair<const char*, const char*> faelle[] = {
        {"-5", "000002"}, {"0", "000003"}, {"abc", "000004"}};
    // With 000001 taken, "-5" gives 000002, "0" then gives 000003 and "abc" gives 000004. The
    // order of the cases matters, since each one adds a member that the next must skip.
    for (const auto& [wert, erwartet] : faelle) {
        SCOPED_TRACE(wert);
        wert_setzen(*conn, "naechste_mitgliedsnummer", wert);
        EXPECT_EQ(nummer_von(mitglied_anlegen(*conn, "A", "B", "2024-05-01")), erwartet);
        // The unusable value is replaced by a proper one: after 000002 the setting is 3.
        EXPECT_EQ(schluessel(), QString(erwartet).toLongLong() + 1);
    }
}

TEST_F(Mitglieder, AnlegenSpeichertFelderUndProtokolliert) {
    auto klasse = beitragsklasse_anlegen(*conn, "Erwachsene", 6000);
    // The optional fields come in several kinds of value: text, a number, a number as text, and
    // two forms of "no value". The two empty ones must not be stored as text.
    auto id = mitglied_anlegen(
        *conn, "Jörg", "Dvořák", "2021-03-01",
        {{"email", "j@example.org"},
         {"geburtsdatum", "1980-02-29"},
         {"beitragsklasse_id", QString::number(klasse)},  // as a file would give it
         {"familien_id", 7},
         {"status", std::nullopt},
         {"notizen", std::optional<QString>()}});
    auto m = mitglied_lesen(*conn, id);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->vorname, "Jörg");
    EXPECT_EQ(m->nachname, "Dvořák");
    EXPECT_EQ(m->eintritt, "2021-03-01");
    // A status passed without a value falls back to aktiv and does not violate the column's rules.
    EXPECT_EQ(m->status, MitgliedStatus::aktiv);
    EXPECT_EQ(m->email, "j@example.org");
    EXPECT_EQ(m->beitragsklasse_id, klasse);
    EXPECT_EQ(m->beitragsklasse_name, "Erwachsene");
    EXPECT_EQ(m->familien_id, 7);
    EXPECT_FALSE(m->notizen);
    // The class id was given as text. SQLite keeps a type with each stored value, so typeof shows
    // whether an integer really arrived in the table.
    EXPECT_EQ(
        anzahl("SELECT typeof(beitragsklasse_id) = 'integer' FROM mitglieder WHERE id = ?", {id}),
        1);
    // The entry names the table and the record but has no details, unlike the entry for leaving,
    // which stores the date.
    EXPECT_EQ(
        anzahl("SELECT count(*) FROM audit_log WHERE aktion = 'mitglied_angelegt' AND tabelle = "
               "'mitglieder' AND datensatz_id = ? AND details IS NULL",
               {id}),
        1);
    EXPECT_FALSE(conn->in_transaktion());
    // An id that was never given out yields an empty result, not an exception.
    EXPECT_FALSE(mitglied_lesen(*conn, id + 1));
}

TEST_F(Mitglieder, AnlegenWeistFehlerhafteEingabenAbOhneZuSchreiben) {
    // Each case is one call and the full message expected from it. Where an input has two faults,
    // the message shows which check comes first.
    struct Fall {
        QString vorname, nachname, eintritt;
        MitgliedFelder felder;
        QString meldung;
    };
    // Unknown field names are reported together, sorted and without repeats: zweitname is passed
    // twice and abteilng once, and the text lists abteilng, then zweitname. A trailing line break
    // makes a date invalid, so the pattern has to cover the whole string.
    const Fall faelle[] = {
        // The name check comes before any date check.
        {"", "Muster", "kein datum", {}, "Vorname und Nachname sind Pflichtfelder."},
        {"Erika", "", "2020-01-01", {}, "Vorname und Nachname sind Pflichtfelder."},
        {"Erika",
         "Muster",
         "2026-02-31",
         {},
         "eintritt ist kein gueltiges Kalenderdatum: '2026-02-31'"},
        {"Erika", "Muster", "", {}, "eintritt muss im ISO-Format JJJJ-MM-TT angegeben werden: ''"},
        {"Erika",
         "Muster",
         " 2020-01-01",
         {},
         "eintritt muss im ISO-Format JJJJ-MM-TT angegeben werden: ' 2020-01-01'"},
        {"Erika",
         "Muster",
         "2020-01-01\n",
         {},
         "eintritt muss im ISO-Format JJJJ-MM-TT angegeben werden: '2020-01-01\n'"},
        {"Erika",
         "Muster",
         "2020-01-01",
         {{"geburtsdatum", "1.2.1980"}},
         "geburtsdatum muss im ISO-Format JJJJ-MM-TT angegeben werden: '1.2.1980'"},
        {"Erika",
         "Muster",
         "2020-01-01",
         {{"austritt", "2023-13-01"}},
         "austritt ist kein gueltiges Kalenderdatum: '2023-13-01'"},
        // Dates are checked before the field names.
        {"Erika",
         "Muster",
         "2020-02-30",
         {{"xyz", "1"}},
         "eintritt ist kein gueltiges Kalenderdatum: '2020-02-30'"},
        {"Erika",
         "Muster",
         "2020-01-01",
         {{"zweitname", "A"}, {"email", "e@x.de"}, {"abteilng", "B"}, {"zweitname", "C"}},
         "Unbekannte Mitglieder-Felder: ['abteilng', 'zweitname']"},
        {"Erika",
         "Muster",
         "2020-01-01",
         {{"beitragsklasse_id", "zwei"}},
         "beitragsklasse_id muss eine ganze Zahl sein: 'zwei'"},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.meldung.toStdString());
        EXPECT_EQ(meldung_von<UngueltigerWert>([&] {
                      mitglied_anlegen(*conn, f.vorname, f.nachname, f.eintritt, f.felder);
                  }),
                  f.meldung);
    }
    EXPECT_EQ(anzahl("SELECT count(*) FROM mitglieder"), 0);
    EXPECT_EQ(anzahl("SELECT count(*) FROM audit_log"), 0);
    // The range still stands at 1, so the input checks run before a number is drawn. A refusal by
    // the database comes later and does use one up, as the next test shows.
    EXPECT_EQ(schluessel(), 1);
}

TEST_F(Mitglieder, ScheiterndesEinfuegenVerbrauchtNurDieNummer) {
    // Class 999 does not exist. Its id is a proper integer and passes the input checks, so the
    // refusal comes from the database and has a different error type.
    EXPECT_THROW(
        mitglied_anlegen(*conn, "Erika", "Muster", "2020-01-01", {{"beitragsklasse_id", 999}}),
        IntegritaetsFehler);
    EXPECT_THROW(
        mitglied_anlegen(*conn, "Erika", "Muster", "2020-01-01", {{"status", "verstorben"}}),
        IntegritaetsFehler);
    EXPECT_EQ(anzahl("SELECT count(*) FROM mitglieder"), 0);
    EXPECT_EQ(audits("mitglied_angelegt"), 0);
    // Two failed attempts moved the range from 1 to 3. The advance of the number outlives the
    // failed insert, so gaps in the numbering are normal.
    EXPECT_EQ(schluessel(), 3);
    EXPECT_FALSE(conn->in_transaktion());
}

TEST_F(Mitglieder, AendernSetztUndLeertFelder) {
    auto id = mitglied_anlegen(*conn, "Erika", "Muster", "2020-01-01",
                               {{"email", "e@x.de"}, {"ort", "Murnfeld"}});
    // A change without fields does nothing at all: no audit entry and no change time.
    mitglied_aendern(*conn, id, {});
    EXPECT_EQ(audits("mitglied_geaendert"), 0);
    EXPECT_FALSE(mitglied_lesen(*conn, id)->geaendert_am);

    mitglied_aendern(*conn, id,
                     {{"email", std::nullopt}, {"status", "ruhend"}, {"nachname", "Neu"}});
    auto m = *mitglied_lesen(*conn, id);
    // A field passed without a value is cleared, while one that is not passed, like ort in the
    // next line, keeps its content.
    EXPECT_FALSE(m.email);
    EXPECT_EQ(m.ort, "Murnfeld");
    EXPECT_EQ(m.status, MitgliedStatus::ruhend);
    EXPECT_EQ(m.nachname, "Neu");
    ASSERT_TRUE(m.geaendert_am);
    // The first ten characters are the date part; the time of day cannot be predicted and is left
    // out.
    EXPECT_EQ(m.geaendert_am->left(10), heute_iso());
    EXPECT_EQ(anzahl("SELECT count(*) FROM audit_log WHERE aktion = 'mitglied_geaendert' AND "
                     "datensatz_id = ?",
                     {id}),
              1);
}

TEST_F(Mitglieder, AendernFehlerLassenDenDatensatzUnveraendert) {
    auto id = mitglied("000007");
    EXPECT_EQ(meldung_von<UngueltigerWert>([&] {
                  mitglied_aendern(*conn, 999, {{"ort", "X"}});
              }),
              "Mitglied 999 nicht gefunden.");
    EXPECT_EQ(meldung_von<UngueltigerWert>([&] {
                  mitglied_aendern(*conn, id, {{"telefonnummer", "1"}});
              }),
              "Unbekannte Mitglieder-Felder: ['telefonnummer']");
    // The valid ort stands before the faulty date. The check at the end of the test that ort is
    // still empty proves that no field is written when another one is refused.
    EXPECT_EQ(meldung_von<UngueltigerWert>([&] {
                  mitglied_aendern(*conn, id, {{"ort", "X"}, {"eintritt", ""}});
              }),
              "eintritt muss im ISO-Format JJJJ-MM-TT angegeben werden: ''");
    // Emptied required fields are refused by the database itself; its text reaches the user.
    for (const MitgliedFelder& felder :
         {MitgliedFelder{{"ort", "X"}, {"vorname", ""}},
          MitgliedFelder{{"ort", "X"}, {"nachname", std::nullopt}},
          MitgliedFelder{{"ort", "X"}, {"eintritt", std::nullopt}}}) {
        // Each list starts with a valid ort, so an update that was written only in part would be
        // noticed below.
        EXPECT_THROW(mitglied_aendern(*conn, id, felder), IntegritaetsFehler);
    }
    auto m = *mitglied_lesen(*conn, id);
    EXPECT_FALSE(m.ort);
    EXPECT_EQ(m.vorname, "Erika");
    EXPECT_EQ(audits("mitglied_geaendert"), 0);
    EXPECT_FALSE(conn->in_transaktion());
}

// The search text is used as a LIKE pattern that may match anywhere in the first name, last name
// or member number. Of the cases, "mei" finds Meier by last name and Reimei by first name, and
// "42" finds 000042.
TEST_F(Mitglieder, AuflistenSuchtNachNameUndNummerMitLike) {
    auto klasse = beitragsklasse_anlegen(*conn, "Jugend", 2400);
    mitglied("000042", "Hans", "Meier");
    mitglied("000043", "Reimei", "Zander");
    mitglied("000044", "Anna", "müller");
    mitglied("000045", "Ümit", "Aksoy");
    mitglied("100_1", "Paul", "O'Brien");
    mitglied("000046", "Ida", "Beck");
    // Both Becks share a last name, so their order shows that the first name decides next. Only
    // Ben has a class, which the checks at the end of the test use.
    mitglied_aendern(*conn, mitglied("000047", "Ben", "Beck"), {{"beitragsklasse_id", klasse}});

    auto namen = [&](const AuflistenOptionen& opt) {
        QStringList liste;
        for (const Mitglied& m : mitglieder_auflisten(*conn, opt))
            liste << m.nachname + "," + m.vorname;
        return liste;
    };
    struct Fall {
        std::optional<QString> suche;
        QStringList erwartet;
    };
    // SQLite's LIKE ignores case for the letters A to Z only, hence "MEI" finds Meier but "MÜ"
    // does not find müller. The text with DROP TABLE must be treated as plain search text; the
    // cases after it would fail if the table were gone.
    const Fall faelle[] = {
        {"mei", {"Meier,Hans", "Zander,Reimei"}},
        {"MEI", {"Meier,Hans", "Zander,Reimei"}},
        {"42", {"Meier,Hans"}},
        {"Ü", {"Aksoy,Ümit"}},
        {"mü", {"müller,Anna"}},
        {"MÜ", {}},  // beyond A-Z, case counts
        {"o'b", {"O'Brien,Paul"}},
        {"0_1", {"O'Brien,Paul"}},  // "_" matches any one character ...
        {"4%7", {"Beck,Ben"}},      // ... and "%" any run of characters
        {"'; DROP TABLE mitglieder; --", {}},
        // Plain text order: upper case before lower case, umlauts last.
        {"",
         {"Aksoy,Ümit", "Beck,Ben", "Beck,Ida", "Meier,Hans", "O'Brien,Paul", "Zander,Reimei",
          "müller,Anna"}},
        {std::nullopt,
         {"Aksoy,Ümit", "Beck,Ben", "Beck,Ida", "Meier,Hans", "O'Brien,Paul", "Zander,Reimei",
          "müller,Anna"}},
    };
    // An empty search text and an absent one both give the full list.
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.suche.value_or("(keine)").toStdString());
        EXPECT_EQ(namen({.suche = f.suche}), f.erwartet);
        // The tab's short list keeps the same members in the same order.
        QStringList kurz;
        for (const Listeneintrag& e : mitglieder_liste(*conn, {.suche = f.suche}))
            kurz << e.nachname + "," + e.vorname;
        EXPECT_EQ(kurz, f.erwartet);
    }

    auto liste = mitglieder_auflisten(*conn, {.suche = "Beck"});
    ASSERT_EQ(liste.size(), 2u);
    EXPECT_EQ(liste[0].beitragsklasse_name, "Jugend");
    // Ida has no class and still appears in the list, so the class name must be an optional
    // addition and not a condition for being listed.
    EXPECT_FALSE(liste[1].beitragsklasse_name);
    EXPECT_FALSE(liste[1].beitragsklasse_id);
}

TEST_F(Mitglieder, AuflistenFiltertNachStatusUndSucheZugleich) {
    auto a = mitglied("000001", "Anna", "Meier");
    mitglied("000002", "Bernd", "Meier");
    mitglied("000003", "Carla", "Schulz");
    // Leaving through the register function sets the status, so the filter is tested on the state
    // that normal use produces.
    mitglied_deaktivieren(*conn, a, "2024-12-31");
    auto namen = [&](const AuflistenOptionen& opt) {
        QStringList liste;
        for (const Mitglied& m : mitglieder_auflisten(*conn, opt)) liste << m.vorname;
        return liste;
    };
    EXPECT_EQ(namen({.status = MitgliedStatus::ausgetreten}), QStringList{"Anna"});
    // Both conditions must hold: Anna also matches "meier" but has left, and Carla is active but
    // has another name.
    EXPECT_EQ(namen({.status = MitgliedStatus::aktiv, .suche = "meier"}), QStringList{"Bernd"});
    EXPECT_EQ(namen({}), QStringList({"Anna", "Bernd", "Carla"}));
    EXPECT_EQ(namen({.status = MitgliedStatus::ruhend}), QStringList());
}

TEST_F(Mitglieder, MehrereLesenLiefertNurVorhandeneWieEinzeln) {
    auto klasse = beitragsklasse_anlegen(*conn, "Jugend", 2400);
    const auto a = mitglied("000001", "Anna", "Meier");
    const auto b = mitglied("000002", "Bernd", "Schulz");
    mitglied("000003", "Carla", "Nicht");
    mitglied_aendern(*conn, b, {{"beitragsklasse_id", klasse}, {"email", "b@example.org"}});

    // The list contains b twice and an id that does not exist. The result is keyed by id, so the
    // repeat collapses and 999 is simply absent, which leaves two entries.
    const auto gelesen = mitglieder_lesen(*conn, {b, 999, a, b});
    ASSERT_EQ(gelesen.size(), 2u);
    // Compares each entry with the single read, including the class name that comes from another
    // table, so the two ways of reading cannot drift apart unnoticed.
    for (const auto id : {a, b}) {
        const Mitglied einzeln = *mitglied_lesen(*conn, id);
        const Mitglied& m = gelesen.at(id);
        EXPECT_EQ(m.mitgliedsnummer, einzeln.mitgliedsnummer);
        EXPECT_EQ(m.nachname, einzeln.nachname);
        EXPECT_EQ(m.email, einzeln.email);
        EXPECT_EQ(m.beitragsklasse_name, einzeln.beitragsklasse_name);
    }
    EXPECT_EQ(gelesen.at(b).beitragsklasse_name, "Jugend");
    EXPECT_TRUE(mitglieder_lesen(*conn, {}).empty());
}

TEST_F(Mitglieder, AustrittWiderruftNurDieMandateDesMitglieds) {
    auto a = mitglied("000001");
    auto b = mitglied("000002");
    mandat_anlegen(*conn, a, "Erika Muster", IBAN, "2024-01-01");
    // The other member has the same account holder and IBAN, so revoking by account instead of by
    // member would be caught.
    auto mandat_b = mandat_anlegen(*conn, b, "Erika Muster", IBAN, "2024-01-01");
    // A second active mandate written past the one-active rule must be revoked as well.
    conn->ausfuehren(
        "INSERT INTO sepa_mandate (mitglied_id, mandatsreferenz, kontoinhaber, iban, "
        "unterschrift_datum) VALUES (?, 'ALT-1', 'X', ?, '2023-01-01')",
        {a, IBAN});
    // Ends the transaction opened by the direct insert, so that mitglied_deaktivieren starts with
    // none open.
    conn->commit();

    mitglied_deaktivieren(*conn, a, "2025-06-30");
    auto m = *mitglied_lesen(*conn, a);
    EXPECT_EQ(m.status, MitgliedStatus::ausgetreten);
    EXPECT_EQ(m.austritt, "2025-06-30");
    EXPECT_TRUE(m.geaendert_am);
    EXPECT_EQ(
        anzahl("SELECT count(*) FROM sepa_mandate WHERE mitglied_id = ? AND status = 'aktiv'", {a}),
        0);
    // Each of the two mandates must also have its change time set, including the one inserted by
    // hand.
    EXPECT_EQ(
        anzahl("SELECT count(*) FROM sepa_mandate WHERE mitglied_id = ? AND geaendert_am IS NULL",
               {a}),
        0);
    EXPECT_FALSE(aktives_mandat(*conn, a));
    ASSERT_TRUE(aktives_mandat(*conn, b));
    EXPECT_EQ(aktives_mandat(*conn, b)->id, mandat_b);
    EXPECT_EQ(mitglied_lesen(*conn, b)->status, MitgliedStatus::aktiv);
    // The comparison takes in the exact JSON text, blank after the colon included, so a change in
    // how details are written shows up here.
    EXPECT_EQ(conn->wert("SELECT details FROM audit_log WHERE aktion = 'mitglied_deaktiviert' AND "
                         "datensatz_id = ?",
                         {a})
                  .toString(),
              R"({"austritt": "2025-06-30"})");
    // Mandates that end because the member leaves get no entries of their own; the entry for the
    // leaving stands for them.
    EXPECT_EQ(audits("mandat_widerrufen"), 0);

    // Leaving again simply sets the new date.
    mitglied_deaktivieren(*conn, a, "2025-07-01");
    EXPECT_EQ(mitglied_lesen(*conn, a)->austritt, "2025-07-01");

    EXPECT_EQ(
        meldung_von<UngueltigerWert>([&] { mitglied_deaktivieren(*conn, 999, "2025-01-01"); }),
        "Mitglied 999 nicht gefunden.");
    EXPECT_EQ(meldung_von<UngueltigerWert>([&] { mitglied_deaktivieren(*conn, b, "30.06.2025"); }),
              "austritt muss im ISO-Format JJJJ-MM-TT angegeben werden: '30.06.2025'");
    // Neither the unknown member nor the date in German form may have changed anything, so the
    // second member is still active.
    EXPECT_EQ(mitglied_lesen(*conn, b)->status, MitgliedStatus::aktiv);
}

// The running number in a reference counts revoked mandates as well. The first is revoked by hand,
// the second by the arrival of the third, and the third is therefore M-000042-03.
TEST_F(Mitglieder, MandatsreferenzZaehltAuchWiderrufeneUndEinesBleibtAktiv) {
    auto id = mitglied("000042");
    // The IBAN is given in lower case with blanks; the stored rows below show it in the same form
    // as IBAN.
    auto erstes = mandat_anlegen(*conn, id, "Erika Muster", "de89 3704 0044 0532 0130 00",
                                 "2024-01-01", {.bic = "COBADEFFXXX"});
    mandat_widerrufen(*conn, erstes);
    mandat_anlegen(*conn, id, "Erika Muster", IBAN, "2024-02-01");
    // A signature dated today is accepted; only later days are refused.
    auto drittes = mandat_anlegen(*conn, id, "Hans Muster", IBAN, heute_iso());

    auto aktiv = aktives_mandat(*conn, id);
    ASSERT_TRUE(aktiv);
    EXPECT_EQ(aktiv->id, drittes);
    EXPECT_EQ(aktiv->mandatsreferenz, "M-000042-03");
    EXPECT_EQ(aktiv->kontoinhaber, "Hans Muster");
    EXPECT_EQ(aktiv->sequenz, Sequenz::FRST);
    EXPECT_EQ(aktiv->status, MandatStatus::aktiv);
    EXPECT_FALSE(aktiv->bic);
    QStringList stand;
    // Reads the table directly because aktives_mandat returns just the active one. A missing BIC
    // appears as empty text, which is why two of the expected lines end with a blank.
    for (const Zeile& z :
         conn->alle("SELECT mandatsreferenz, status, iban, bic FROM sepa_mandate ORDER BY id"))
        stand << z.text("mandatsreferenz") + " " + z.text("status") + " " + z.text("iban") + " " +
                     z.text("bic");
    EXPECT_EQ(stand, QStringList({"M-000042-01 widerrufen " + IBAN + " COBADEFFXXX",
                                  "M-000042-02 widerrufen " + IBAN + " ",
                                  "M-000042-03 aktiv " + IBAN + " "}));
    EXPECT_EQ(audits("mandat_angelegt"), 3);
    EXPECT_EQ(audits("mandat_widerrufen"),
              1);  // revoking by a newer mandate is not audited on its own

    // Revoking again is allowed and audited again.
    mandat_widerrufen(*conn, erstes);
    // Three mandates were created and two revoked in effect, but only the two explicit calls for
    // the first one leave an entry.
    EXPECT_EQ(audits("mandat_widerrufen"), 2);
    EXPECT_EQ(meldung_von<UngueltigerWert>([&] { mandat_widerrufen(*conn, 999); }),
              "Mandat 999 nicht gefunden.");
}

TEST_F(Mitglieder, MandatsreferenzBleibtEindeutig) {
    auto a = mitglied("000042");
    auto b = mitglied("000043", "Hans");
    // An imported reference in the pattern of member 000042, held by another member.
    auto fremd =
        mandat_anlegen(*conn, b, "Hans", IBAN, "2024-01-01", {.mandatsreferenz = "M-000042-01"});
    // Member 000042 has no mandate yet, so the running number would be 01. Hans holds that
    // reference, and the generator takes 02.
    auto eigen = mandat_anlegen(*conn, a, "Erika", IBAN, "2024-01-01");
    EXPECT_EQ(aktives_mandat(*conn, a)->mandatsreferenz, "M-000042-02");
    // Revoking it sets up the second case of the loop: a reference stays taken after its mandate
    // has ended.
    mandat_widerrufen(*conn, eigen);

    // Taken by another member, by a revoked mandate, by the member's own active one.
    for (const auto& [mitglied_id, referenz] :
         {std::pair{a, QString("M-000042-01")}, {b, "M-000042-02"}, {b, "M-000042-01"}}) {
        SCOPED_TRACE(referenz.toStdString());
        EXPECT_EQ(meldung_von<UngueltigerWert>([&] {
                      mandat_anlegen(*conn, mitglied_id, "Erika", IBAN, "2024-01-01",
                                     {.mandatsreferenz = referenz});
                  }),
                  "Mandatsreferenz '" + referenz + "' ist bereits vergeben.");
    }
    EXPECT_EQ(anzahl("SELECT count(*) FROM sepa_mandate"), 2);
    // A new mandate normally replaces the active one. A refused attempt must not have revoked it
    // first, so Hans still has his.
    EXPECT_EQ(aktives_mandat(*conn, b)->id, fremd);

    // The generated reference takes the next free running number.
    mandat_anlegen(*conn, b, "Hans", IBAN, "2024-01-01", {.mandatsreferenz = "M-000042-03"});
    // The member has one mandate so far, so the count starts at 02; 02 and 03 are both taken, the
    // latter by Hans, and 04 is the first free number.
    mandat_anlegen(*conn, a, "Erika", IBAN, "2024-01-01");
    EXPECT_EQ(aktives_mandat(*conn, a)->mandatsreferenz, "M-000042-04");
    EXPECT_EQ(anzahl("SELECT count(DISTINCT mandatsreferenz) FROM sepa_mandate"), 4);
}

TEST_F(Mitglieder, MandatPrueftEingabenVorDemSchreiben) {
    auto id = mitglied("000042");
    // This member has no member number, so no reference can be generated for it; the last case and
    // the final mandate depend on that.
    auto ohne_nummer = test::test_mitglied(*conn);
    const QString morgen = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    // A reference may have 35 characters. With one letter more, the case below has 36 and is
    // refused.
    const QString z35(35, QLatin1Char('A'));
    // The account holder comes last and has a default value, so just the one case that tests a
    // blank holder needs to name it.
    struct Fall {
        std::int64_t mitglied;
        QString iban, datum;
        MandatOptionen opt;
        QString meldung;
        QString inhaber = QStringLiteral("Erika");
    };
    // Cases with two faults fix the order of the checks. A broken IBAN with an impossible date
    // reports the date, and an unknown member with wrong check digits reports the IBAN. The member
    // is therefore looked up only after date and IBAN have passed.
    const Fall faelle[] = {
        {id,
         IBAN,
         morgen,
         {},
         "unterschrift_datum darf nicht in der Zukunft liegen: '" + morgen + "'"},
        {id, IBAN, "", {}, "unterschrift_datum muss im ISO-Format JJJJ-MM-TT angegeben werden: ''"},
        {id,
         "kaputt",
         "2024-02-30",
         {},
         "unterschrift_datum ist kein gueltiges Kalenderdatum: '2024-02-30'"},
        {999,
         "DE00370400440532013000",
         "2024-01-01",
         {},
         "IBAN-Pruefziffer ungueltig: DE00370400440532013000"},
        {999, IBAN, "2024-01-01", {}, "Mitglied 999 nicht gefunden."},
        {id, IBAN, "2024-01-01", {}, "Kontoinhaber ist ein Pflichtfeld.", " "},
        {id,
         IBAN,
         "2024-01-01",
         {.mandatsreferenz = "M-Müller-01"},
         "Mandatsreferenz enthaelt unerlaubte Zeichen: 'M-Müller-01'"},
        {id,
         IBAN,
         "2024-01-01",
         {.mandatsreferenz = "M_000042"},
         "Mandatsreferenz enthaelt unerlaubte Zeichen: 'M_000042'"},
        {id,
         IBAN,
         "2024-01-01",
         {.mandatsreferenz = "M-000001-01\n"},
         "Mandatsreferenz enthaelt unerlaubte Zeichen: 'M-000001-01\n'"},
        {id,
         IBAN,
         "2024-01-01\n",
         {},
         "unterschrift_datum muss im ISO-Format JJJJ-MM-TT angegeben werden: '2024-01-01\n'"},
        {id,
         IBAN,
         "2024-01-01",
         {.mandatsreferenz = ""},
         "Mandatsreferenz enthaelt unerlaubte Zeichen: ''"},
        {id,
         IBAN,
         "2024-01-01",
         {.mandatsreferenz = z35 + "B"},
         "Mandatsreferenz enthaelt unerlaubte Zeichen: '" + z35 + "B'"},
        {ohne_nummer,
         IBAN,
         "2024-01-01",
         {},
         QStringLiteral(
             "Mitglied %1 hat keine Mitgliedsnummer - bitte eine Mandatsreferenz angeben.")
             .arg(ohne_nummer)},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.meldung.toStdString());
        EXPECT_EQ(meldung_von<UngueltigerWert>([&] {
                      mandat_anlegen(*conn, f.mitglied, f.inhaber, f.iban, f.datum, f.opt);
                  }),
                  f.meldung);
    }
    // Counted once after the loop, since a row or audit entry left by one of the cases would still
    // be there.
    EXPECT_EQ(anzahl("SELECT count(*) FROM sepa_mandate"), 0);
    EXPECT_EQ(anzahl("SELECT count(*) FROM audit_log WHERE aktion LIKE 'mandat%'"), 0);

    // Every allowed character, at full length, and RCUR.
    const QString erlaubt = "Az09 +?/-:().,'" + QString(20, QLatin1Char('x'));
    // The 15 characters written out and 20 times "x" make exactly 35, the longest reference
    // allowed.
    ASSERT_EQ(erlaubt.size(), 35);
    // With a reference given, the missing member number no longer matters. The sequence can also
    // be set by the caller, while FRST applies otherwise.
    auto mid = mandat_anlegen(*conn, ohne_nummer, "Erika", IBAN, "2024-01-01",
                              {.mandatsreferenz = erlaubt, .sequenz = Sequenz::RCUR});
    EXPECT_EQ(aktives_mandat(*conn, ohne_nummer)->id, mid);
    EXPECT_EQ(aktives_mandat(*conn, ohne_nummer)->mandatsreferenz, erlaubt);
    EXPECT_EQ(aktives_mandat(*conn, ohne_nummer)->sequenz, Sequenz::RCUR);
}

TEST_F(Mitglieder, Beitragsklassen) {
    // The amount arrives as a QVariant, so its type must be checked at run time. A fractional
    // number is refused, and so is the text "500", although it could be converted.
    EXPECT_EQ(meldung_von<UngueltigesArgument>(
                  [&] { beitragsklasse_anlegen(*conn, "Halb", QVariant(12.5)); }),
              "betrag_cent muss ein Integer (Cent) sein - keine floats fuer Geld!");
    EXPECT_EQ(meldung_von<UngueltigesArgument>(
                  [&] { beitragsklasse_anlegen(*conn, "Text", QVariant("500")); }),
              "betrag_cent muss ein Integer (Cent) sein - keine floats fuer Geld!");
    // Month and day need two digits each; "2025-1-1" is a real day but not in the required form.
    EXPECT_EQ(meldung_von<UngueltigerWert>(
                  [&] { beitragsklasse_anlegen(*conn, "X", 500, {.gueltig_ab = "2025-1-1"}); }),
              "gueltig_ab muss im ISO-Format JJJJ-MM-TT angegeben werden: '2025-1-1'");
    EXPECT_EQ(anzahl("SELECT count(*) FROM beitragsklassen"), 0);

    auto jugend =
        beitragsklasse_anlegen(*conn, "Jugend", QVariant(qint64(500)),
                               {.intervall = Intervall::monatlich, .gueltig_ab = "2025-01-01"});
    beitragsklasse_anlegen(*conn, "Erwachsene", 6000);
    auto alt = beitragsklasse_anlegen(*conn, "Alt", 100);
    // Set by SQL to keep the listing test apart from beitragsklasse_deaktivieren, which has a test
    // of its own.
    conn->ausfuehren("UPDATE beitragsklassen SET aktiv = 0 WHERE id = ?", {alt});
    conn->commit();

    // The list leaves out inactive classes unless false is passed, and it is sorted by name, not
    // by order of creation: Jugend was created first but comes second.
    QStringList aktive, alle;
    for (const auto& k : beitragsklassen_auflisten(*conn)) aktive << k.name;
    for (const auto& k : beitragsklassen_auflisten(*conn, false)) alle << k.name;
    EXPECT_EQ(aktive, QStringList({"Erwachsene", "Jugend"}));
    EXPECT_EQ(alle, QStringList({"Alt", "Erwachsene", "Jugend"}));
    auto k = beitragsklassen_auflisten(*conn)[1];
    EXPECT_EQ(k.id, jugend);
    EXPECT_EQ(k.betrag_cent, 500);
    EXPECT_EQ(k.intervall, Intervall::monatlich);
    EXPECT_EQ(k.gueltig_ab, "2025-01-01");
    EXPECT_TRUE(k.aktiv);
    // Erwachsene was created without an interval, so this checks the default.
    EXPECT_EQ(beitragsklassen_auflisten(*conn)[0].intervall, Intervall::jaehrlich);
    // Creating a class leaves no audit entry, unlike renaming or deactivating one.
    EXPECT_EQ(anzahl("SELECT count(*) FROM audit_log"), 0);
}

TEST_F(Mitglieder, BeitragsklasseBrauchtNamenUndBetragAbNull) {
    // Typed-in class data: name first, then the amount text, then its sign.
    struct Fall {
        // If cent is set, the input must be accepted with that amount; otherwise meldung is the
        // expected error.
        QString name, betrag;
        std::optional<Cent> cent;
        QString meldung;
    };
    const QString kein_name = QStringLiteral("Bitte einen Namen fuer die Beitragsklasse angeben.");
    const QString negativ = QStringLiteral("Der Betrag darf nicht negativ sein.");
    // The point in "1.200,00" separates thousands and gives 120000 cents. The blank name with "-1"
    // reports the name, since that is checked first. " 12x " is quoted without its outer blanks.
    // Zero is allowed; only amounts below it are refused.
    const Fall faelle[] = {
        {"Jugend", "1.200,00", 120000, {}},
        {"Jugend", " 0 ", 0, {}},
        {"", "120,00", {}, kein_name},
        {"  ", "-1", {}, kein_name},
        {"Jugend", " 12x ", {}, "Ungueltiger Betrag: '12x' (z.B. 120,00)."},
        {"Jugend", "", {}, "Ungueltiger Betrag: '' (z.B. 120,00)."},
        {"Jugend", "-0,01", {}, negativ},
        // Typed the English way: 120,50, not 12.050,00; a third decimal is a typing error.
        {"Jugend", "120.50", 12050, {}},
        {"Jugend", "120,505", {}, "Ungueltiger Betrag: '120,505' (z.B. 120,00)."},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(QString(f.name + "|" + f.betrag).toStdString());
        if (f.cent)
            EXPECT_EQ(beitragsklasse_eingabe_pruefen(f.name, f.betrag), *f.cent);
        else
            EXPECT_EQ(meldung_von<UngueltigerWert>(
                          [&] { beitragsklasse_eingabe_pruefen(f.name, f.betrag); }),
                      f.meldung);
    }
    // The register holds every other creator (imports) to the same rules.
    EXPECT_EQ(meldung_von<UngueltigerWert>([&] { beitragsklasse_anlegen(*conn, " ", 500); }),
              kein_name);
    // Here the amount is already in cents and no text is parsed, so the sign check has to exist in
    // the creating function as well.
    EXPECT_EQ(meldung_von<UngueltigerWert>([&] { beitragsklasse_anlegen(*conn, "X", -1); }),
              negativ);
    EXPECT_EQ(anzahl("SELECT count(*) FROM beitragsklassen"), 0);
}

TEST_F(Mitglieder, BeitragsklasseUmbenennenUndDeaktivieren) {
    auto klasse = beitragsklasse_anlegen(*conn, "Erwachsne", 6000);
    auto andere = beitragsklasse_anlegen(*conn, "Jugend", 2400);
    auto m = mitglied("000001");
    mitglied_aendern(*conn, m, {{"beitragsklasse_id", klasse}});
    auto soll = test::sollstellung_anlegen(*conn, m, {.betrag = 6000});
    // Links the claim to the class, so the test can show that later changes to the class leave
    // both the link and the amount alone.
    conn->ausfuehren("UPDATE sollstellungen SET beitragsklasse_id = ? WHERE id = ?",
                     {klasse, soll});
    conn->commit();
    // The wrong amount is mended in the class only; a claim already raised keeps its own.
    conn->ausfuehren("UPDATE beitragsklassen SET betrag_cent = 7200 WHERE id = ?", {klasse});
    conn->commit();

    const QString kein_name = QStringLiteral("Bitte einen Namen fuer die Beitragsklasse angeben.");
    // A name made of a blank and a tab counts as empty, and an unknown id is refused even with a
    // good name.
    const struct {
        std::int64_t id;
        QString name, meldung;
    } fehler[] = {{klasse, "", kein_name},
                  {klasse, " \t ", kein_name},
                  {999, "Neu", "Beitragsklasse 999 nicht gefunden."}};
    for (const auto& f : fehler)
        EXPECT_EQ(
            meldung_von<UngueltigerWert>([&] { beitragsklasse_umbenennen(*conn, f.id, f.name); }),
            f.meldung)
            << f.name.toStdString();
    EXPECT_EQ(meldung_von<UngueltigerWert>([&] { beitragsklasse_deaktivieren(*conn, 999); }),
              "Beitragsklasse 999 nicht gefunden.");
    // Neither kind of entry may exist after the refused calls; the sum checks both at once.
    EXPECT_EQ(audits("beitragsklasse_geaendert") + audits("beitragsklasse_deaktiviert"), 0);
    EXPECT_FALSE(conn->in_transaktion());

    beitragsklasse_umbenennen(*conn, klasse, "Erwachsene");
    // The member refers to the class by id, so the new name shows without touching the member.
    EXPECT_EQ(mitglied_lesen(*conn, m)->beitragsklasse_name, "Erwachsene");
    beitragsklasse_deaktivieren(*conn, klasse);
    beitragsklasse_deaktivieren(*conn, klasse);  // already inactive: nothing to refuse
    EXPECT_FALSE(conn->in_transaktion());

    QStringList aktive, alle;
    for (const auto& k : beitragsklassen_auflisten(*conn)) aktive << k.name;
    for (const auto& k : beitragsklassen_auflisten(*conn, false))
        alle << k.name + (k.aktiv ? "" : " (inaktiv)");
    EXPECT_EQ(aktive, QStringList({"Jugend"}));
    EXPECT_EQ(alle, QStringList({"Erwachsene (inaktiv)", "Jugend"}));
    EXPECT_EQ(anzahl("SELECT aktiv FROM beitragsklassen WHERE id = ?", {andere}), 1);
    // The class now costs 7200, but the claim was raised at 6000 and must stay there, or past
    // bookings would change with the class.
    EXPECT_EQ(anzahl("SELECT betrag_cent FROM sollstellungen WHERE id = ?", {soll}), 6000);
    EXPECT_EQ(anzahl("SELECT beitragsklasse_id FROM sollstellungen WHERE id = ?", {soll}), klasse);

    // Ordered by id so that the entries come in the order in which they were written.
    auto protokoll = conn->alle(
        "SELECT aktion, tabelle, datensatz_id, details FROM audit_log WHERE aktion LIKE "
        "'beitragsklasse_%' ORDER BY id");
    QStringList zeilen;
    // The numeric id is replaced by the word "klasse", so the expected text does not depend on the
    // id; an entry for another record would show "?".
    for (const Zeile& z : protokoll)
        zeilen << QStringLiteral("%1 %2 %3 %4")
                      .arg(z.text("aktion"), z.text("tabelle"))
                      .arg(z.zahl("datensatz_id") == klasse ? "klasse" : "?")
                      .arg(z.text("details"));
    // There are two entries for deactivating, because the repeated call is accepted and logged
    // again although it changes nothing.
    EXPECT_EQ(
        zeilen,
        QStringList({R"(beitragsklasse_geaendert beitragsklassen klasse {"name": "Erwachsene"})",
                     R"(beitragsklasse_deaktiviert beitragsklassen klasse {"aktiv": 0})",
                     R"(beitragsklasse_deaktiviert beitragsklassen klasse {"aktiv": 0})"}));
}

TEST_F(Mitglieder, OffeneTransaktionDesAufrufersBleibtBeiFehlernErhalten) {
    // A failing operation takes back only its own writes.
    auto id = mitglied("000001");
    // This write opens a transaction that belongs to the caller and is left uncommitted on
    // purpose.
    conn->ausfuehren("UPDATE mitglieder SET ort = 'vorher' WHERE id = ?", {id});
    // The first failure comes from the database during the write, the second from an unknown
    // member. Both must leave the caller's transaction open.
    EXPECT_THROW(mitglied_aendern(*conn, id, {{"vorname", ""}}), IntegritaetsFehler);
    EXPECT_THROW(mitglied_deaktivieren(*conn, 999, "2025-01-01"), UngueltigerWert);
    EXPECT_TRUE(conn->in_transaktion());
    // The earlier change is still there, so the failed calls neither rolled back the whole
    // transaction nor ended it; that decision stays with the caller.
    EXPECT_EQ(mitglied_lesen(*conn, id)->ort, "vorher");
    conn->rollback();
}
