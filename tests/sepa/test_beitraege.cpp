/*
 * Checks the period arithmetic, the run that turns memberships into claims, the booking of
 * payments and the list of open claims. Except for the pure date checks, each test builds its own
 * database, so counts and ids never carry over from one test to another. Members and classes are
 * inserted through helpers, the function under test runs, and the result is then read back mostly
 * with plain SQL, not just taken from return values. The later tests turn to transactions: what a
 * caller's guard takes back, and what a second connection can see before the commit.
 */
#include "kolmbar/sepa/beitraege.h"

#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/einstellungen.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace kolmbar;
using namespace kolmbar::beitraege;
using namespace kolmbar::test;

namespace {

// Counts over the whole audit log, so a test that runs the same action twice has to expect the
// entries of both runs.
int audit_anzahl(Verbindung& conn, const QString& aktion) {
    return conn.wert("SELECT COUNT(*) FROM audit_log WHERE aktion = ?", {aktion}).toInt();
}

// "von..bis@faellig" for each claim of the member, by period.
QStringList sollstellungen_von(Verbindung& conn, std::int64_t mitglied_id) {
    // The ISO dates sort as text in calendar order, so the list can be compared element by element
    // with a literal. A member without claims gives an empty list.
    QStringList liste;
    for (const auto& z :
         conn.alle("SELECT zeitraum_von, zeitraum_bis, faellig_am FROM sollstellungen "
                   "WHERE mitglied_id = ? ORDER BY zeitraum_von",
                   {mitglied_id}))
        liste << z.text("zeitraum_von") + ".." + z.text("zeitraum_bis") + "@" +
                     z.text("faellig_am");
    return liste;
}

}  // namespace

TEST(Perioden, IntervalleMonatsendenUndSchaltjahr) {
    EXPECT_EQ(monatsende(2024, 2), QDate(2024, 2, 29));
    // 2100 is divisible by 100 but not by 400, so it is no leap year; a plain division by 4 would
    // give the 29th.
    EXPECT_EQ(monatsende(2100, 2), QDate(2100, 2, 28));
    EXPECT_EQ(monatsende(2025, 12), QDate(2025, 12, 31));

    auto halb = perioden_im_jahr(2025, Intervall::halbjaehrlich);
    ASSERT_EQ(halb.size(), 2u);
    // A period is a pair of ISO strings, and both the first and the last day belong to it.
    EXPECT_EQ(halb[1], std::make_pair(QString("2025-07-01"), QString("2025-12-31")));
    auto viertel = perioden_im_jahr(2025, Intervall::vierteljaehrlich);
    ASSERT_EQ(viertel.size(), 4u);
    EXPECT_EQ(viertel[0].second, "2025-03-31");
    EXPECT_EQ(viertel[2], std::make_pair(QString("2025-07-01"), QString("2025-09-30")));
    auto monate = perioden_im_jahr(2024, Intervall::monatlich);
    ASSERT_EQ(monate.size(), 12u);
    EXPECT_EQ(monate[1].second, "2024-02-29");
    EXPECT_EQ(perioden_im_jahr(2025, Intervall::jaehrlich).front(),
              std::make_pair(QString("2025-01-01"), QString("2025-12-31")));
}

TEST(Beitragslauf, EintrittAustrittQuartalUndFaelligkeit) {
    // Unless a due date is given, a claim falls due on the 15th of its period's first month or on
    // the entry date, whichever is later. Entry on 2025-11-20 moves November to the 20th but
    // leaves December on the 15th; entry on 2025-11-10 moves neither. Periods that end before the
    // entry date get no claim.
    struct Fall {
        const char* name;
        const char* intervall;
        const char* eintritt;
        // A period still counts if it begins on or before this date: 2025-03-31 stops after the
        // first quarter, while 2025-04-01 still brings April to June in full. An empty string acts
        // like no exit date.
        std::optional<QString> austritt;
        // The status outweighs the dates: a member marked "ausgetreten" with an exit on 2025-05-31
        // gets no claims for January to May either.
        const char* status;
        // Picks the periods that overlap the quarter and doesn't cut them: quarter 3 yields the
        // whole yearly period, quarter 2 the first half-year, quarter 4 the three months from
        // October.
        std::optional<int> quartal;
        // Replaces the 15th for all periods of the run, but the entry date remains the lower
        // bound: 2025-03-01 with entry on 2025-05-10 makes all three quarters due on 2025-05-10.
        std::optional<QString> faellig_am;
        QStringList erwartet;
    } faelle[] = {
        {"Eintritt 20.11. hebt die Faelligkeit an",
         "monatlich",
         "2025-11-20",
         {},
         "aktiv",
         {},
         {},
         {"2025-11-01..2025-11-30@2025-11-20", "2025-12-01..2025-12-31@2025-12-15"}},
        {"Eintritt 10.11. laesst den 15.",
         "monatlich",
         "2025-11-10",
         {},
         "aktiv",
         {},
         {},
         {"2025-11-01..2025-11-30@2025-11-15", "2025-12-01..2025-12-31@2025-12-15"}},
        {"Jahresbeitrag voll trotz Eintritt 1.7.",
         "jaehrlich",
         "2025-07-01",
         {},
         "aktiv",
         {},
         {},
         {"2025-01-01..2025-12-31@2025-07-01"}},
        {"Austritt 31.3.",
         "vierteljaehrlich",
         "2020-01-01",
         QString("2025-03-31"),
         "aktiv",
         {},
         {},
         {"2025-01-01..2025-03-31@2025-01-15"}},
        {"Austritt am ersten Tag des Quartals",
         "vierteljaehrlich",
         "2020-01-01",
         QString("2025-04-01"),
         "aktiv",
         {},
         {},
         {"2025-01-01..2025-03-31@2025-01-15", "2025-04-01..2025-06-30@2025-04-15"}},
        {"leerer Austritt",
         "halbjaehrlich",
         "2020-01-01",
         QString(""),
         "aktiv",
         {},
         {},
         {"2025-01-01..2025-06-30@2025-01-15", "2025-07-01..2025-12-31@2025-07-15"}},
        {"ausgetreten: nichts, auch nicht vor dem Austritt",
         "monatlich",
         "2020-01-01",
         QString("2025-05-31"),
         "ausgetreten",
         {},
         {},
         {}},
        {"ruhend: nichts", "jaehrlich", "2020-01-01", {}, "ruhend", {}, {}, {}},
        {"Quartal 3 erzeugt den ganzen Jahresbeitrag",
         "jaehrlich",
         "2020-01-01",
         {},
         "aktiv",
         3,
         {},
         {"2025-01-01..2025-12-31@2025-01-15"}},
        {"Quartal 2 mit Halbjahr",
         "halbjaehrlich",
         "2020-01-01",
         {},
         "aktiv",
         2,
         {},
         {"2025-01-01..2025-06-30@2025-01-15"}},
        {"Quartal 4 monatlich",
         "monatlich",
         "2020-01-01",
         {},
         "aktiv",
         4,
         {},
         {"2025-10-01..2025-10-31@2025-10-15", "2025-11-01..2025-11-30@2025-11-15",
          "2025-12-01..2025-12-31@2025-12-15"}},
        {"Eintritt nach dem Jahr", "jaehrlich", "2026-01-01", {}, "aktiv", {}, {}, {}},
        {"vorgegebene Faelligkeit, nie vor dem Eintritt",
         "vierteljaehrlich",
         "2025-05-10",
         {},
         "aktiv",
         {},
         QString("2025-03-01"),
         {"2025-04-01..2025-06-30@2025-05-10", "2025-07-01..2025-09-30@2025-05-10",
          "2025-10-01..2025-12-31@2025-05-10"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // A fresh database per case leaves just one member in it, so the run's return value must
        // equal the length of that member's list.
        auto conn = frische_db();
        auto klasse = klasse_anlegen(*conn, {.betrag = 1500, .intervall = f.intervall});
        auto id = mitglied_anlegen(*conn, {.eintritt = f.eintritt,
                                           .austritt = f.austritt,
                                           .status = f.status,
                                           .klasse_id = klasse});
        int neu =
            beitragslauf(*conn, {.jahr = 2025, .quartal = f.quartal, .faellig_am = f.faellig_am});
        EXPECT_EQ(neu, f.erwartet.size());
        EXPECT_EQ(sollstellungen_von(*conn, id), f.erwartet);
    }
}

TEST(Beitragslauf, ZweiterLaufErzeugtNichtsUndProtokolliertTrotzdem) {
    auto conn = frische_db();
    auto monat = klasse_anlegen(*conn, {.betrag = 500, .intervall = "monatlich"});
    // Neither an inactive class nor a missing one leads to claims, so the counts below come from
    // the first member alone.
    auto inaktiv = klasse_anlegen(*conn, {.intervall = "jaehrlich", .aktiv = false});
    auto a = mitglied_anlegen(*conn, {.klasse_id = monat});
    mitglied_anlegen(*conn, {.nachname = "Ohneklasse"});
    mitglied_anlegen(*conn, {.nachname = "Inaktiv", .klasse_id = inaktiv});

    EXPECT_EQ(beitragslauf(*conn, {.jahr = 2025, .quartal = 1}), 3);
    // The full year has twelve monthly periods; the three from the first quarter exist already and
    // are skipped, which leaves 9.
    EXPECT_EQ(beitragslauf(*conn, {.jahr = 2025}), 9);
    // A later change of the class amount does not touch existing claims.
    conn->ausfuehren("UPDATE beitragsklassen SET betrag_cent = 700 WHERE id = ?", {monat});
    conn->commit();
    EXPECT_EQ(beitragslauf(*conn, {.jahr = 2025}), 0);

    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM sollstellungen").toInt(), 12);
    // All twelve claims keep the 500 that was copied when they were created; none picks up the new
    // 700.
    EXPECT_EQ(
        conn->wert(
                "SELECT COUNT(*) FROM sollstellungen WHERE mitglied_id = ? AND betrag_cent = 500 "
                "AND status = 'offen' AND beitragsklasse_id = ?",
                {a, monat})
            .toInt(),
        12);
    auto details = conn->alle(
        "SELECT details, tabelle, datensatz_id FROM audit_log WHERE aktion = 'beitragslauf' "
        "ORDER BY id");
    ASSERT_EQ(details.size(), 3u);
    // The details are compared as exact text, so key order and spacing count as well.
    EXPECT_EQ(details[0].text("details"), R"({"jahr": 2025, "quartal": 1, "neu": 3})");
    // A run without a quarter is logged with 0, and a run that creates nothing still leaves its
    // entry.
    EXPECT_EQ(details[2].text("details"), R"({"jahr": 2025, "quartal": 0, "neu": 0})");
    EXPECT_EQ(details[2].text("tabelle"), "sollstellungen");
    // The entry stands for a whole run, not for one claim, so it points to no single row.
    EXPECT_TRUE(details[2].ist_null("datensatz_id"));
    EXPECT_FALSE(conn->in_transaktion());
}

TEST(Beitragslauf, UngueltigeDatenUeberspringenMitWarnungUndAudit) {
    auto conn = frische_db();
    auto klasse = klasse_anlegen(*conn, {.intervall = "jaehrlich"});
    // This has the shape of a date but names a day that doesn't exist, so a check of the format
    // alone would let it through.
    auto kaputt_eintritt = mitglied_anlegen(*conn, {.eintritt = "2025-02-30", .klasse_id = klasse});
    auto kaputt_austritt =
        mitglied_anlegen(*conn, {.austritt = QString("bald"), .klasse_id = klasse});
    auto gut = mitglied_anlegen(*conn, {.klasse_id = klasse});

    QStringList warnungen;
    // The bad records don't stop the run: the valid member gets a claim, and the skipped ones
    // aren't counted in the result.
    EXPECT_EQ(beitragslauf(*conn, {.jahr = 2025, .warnungen = &warnungen}), 1);
    EXPECT_EQ(sollstellungen_von(*conn, gut).size(), 1);
    const QString ende = " - uebersprungen, bitte im Reiter Mitglieder korrigieren.";
    // Warnings come in the order in which the members were created. A missing exit date appears as
    // a bare None, while a stored value is put in quotes.
    EXPECT_EQ(
        warnungen,
        QStringList(
            {QString("Mitglied-ID %1: ungueltiges Eintritts-/Austrittsdatum ('2025-02-30'/None)")
                     .arg(kaputt_eintritt) +
                 ende,
             QString("Mitglied-ID %1: ungueltiges Eintritts-/Austrittsdatum ('2020-01-01'/'bald')")
                     .arg(kaputt_austritt) +
                 ende}));
    auto eintraege = conn->alle(
        "SELECT tabelle, datensatz_id, details FROM audit_log "
        "WHERE aktion = 'beitragslauf_uebersprungen' ORDER BY id");
    ASSERT_EQ(eintraege.size(), 2u);
    EXPECT_EQ(eintraege[0].text("tabelle"), "mitglieder");
    EXPECT_EQ(eintraege[0].zahl("datensatz_id"), kaputt_eintritt);
    EXPECT_EQ(eintraege[0].text("details"), warnungen[0]);

    // Without a list the audit entries are still written.
    beitragslauf(*conn, {.jahr = 2025});
    // Two entries from each run: a skipped member is reported again every time until its dates are
    // corrected.
    EXPECT_EQ(audit_anzahl(*conn, "beitragslauf_uebersprungen"), 4);
}

TEST(Beitragslauf, UngueltigesQuartalSchreibtNichts) {
    auto conn = frische_db();
    mitglied_anlegen(*conn, {.klasse_id = klasse_anlegen(*conn)});
    // 0 is refused as input even though the audit log uses it for a run without a quarter; a
    // full-year run leaves the field unset.
    for (int q : {0, 5, -1}) {
        try {
            beitragslauf(*conn, {.jahr = 2025, .quartal = q});
            ADD_FAILURE() << q;
        } catch (const UngueltigerWert& e) {
            EXPECT_EQ(e.nachricht(), "quartal muss 1..4 sein.");
        }
    }
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM sollstellungen").toInt(), 0);
    // The check comes before any write, so a refused run doesn't show up in the log either.
    EXPECT_EQ(audit_anzahl(*conn, "beitragslauf"), 0);
}

TEST(Zahlungen, StatusFolgtDerSummeAllerZahlungen) {
    struct Fall {
        const char* name;
        std::vector<Cent> zahlungen;
        // Entry i is the status expected right after payment i, so both lists need the same
        // length; the loop below indexes this one without a check.
        std::vector<const char*> status;
    } faelle[] = {
        {"Ueberzahlung", {7000}, {"bezahlt"}},
        {"zwei Teilzahlungen", {2500, 3500}, {"teilbezahlt", "bezahlt"}},
        {"Ruecklastschrift nach voller Zahlung", {6000, -6000}, {"bezahlt", "offen"}},
        {"Ruecklastschrift bleibt teilweise gedeckt",
         {2000, 6000, -6000},
         {"teilbezahlt", "bezahlt", "teilbezahlt"}},
        {"nur negativ", {-100}, {"offen"}},
        {"null", {0}, {"offen"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        auto conn = frische_db();
        auto mitglied = mitglied_anlegen(*conn);
        auto soll = sollstellung_anlegen(*conn, mitglied);
        // The status is checked after each booking because it can also move backwards. With a
        // claim of 6000, the payments 2000, 6000 and -6000 add up to 2000, 8000 and 2000, so it
        // goes from partly paid to paid and back. A sum of zero or less counts as open.
        for (std::size_t i = 0; i < f.zahlungen.size(); ++i) {
            zahlung_erfassen(*conn, soll, f.zahlungen[i], "2026-02-01");
            EXPECT_EQ(
                conn->wert("SELECT status FROM sollstellungen WHERE id = ?", {soll}).toString(),
                f.status[i]);
        }
    }
}

TEST(Zahlungen, FelderUnbekannteSollstellungUndOffeneTransaktion) {
    auto conn = frische_db();
    auto mitglied = mitglied_anlegen(*conn);
    auto soll = sollstellung_anlegen(*conn, mitglied);

    auto id =
        zahlung_erfassen(*conn, soll, 1000, "2026-02-01",
                         {.weg = Zahlungsweg::lastschrift, .verwendungszweck = QString("Beitrag")});
    auto z = conn->eine("SELECT * FROM zahlungen WHERE id = ?", {id});
    ASSERT_TRUE(z);
    // The call names only the claim; the member is taken from it.
    EXPECT_EQ(z->zahl("mitglied_id"), mitglied);
    EXPECT_EQ(z->text("weg"), "lastschrift");
    EXPECT_EQ(z->text("verwendungszweck"), "Beitrag");
    EXPECT_TRUE(z->ist_null("sepa_lauf_id"));
    auto ohne_datum = zahlung_erfassen(*conn, soll, 1, "x");  // the date is taken as passed
    EXPECT_EQ(conn->wert("SELECT datum FROM zahlungen WHERE id = ?", {ohne_datum}).toString(), "x");

    try {
        zahlung_erfassen(*conn, 999, 100, "2026-02-01");
        ADD_FAILURE();
    } catch (const UngueltigerWert& e) {
        EXPECT_EQ(e.nachricht(), "Sollstellung 999 nicht gefunden.");
    }
    // Only the two earlier payments are there; the refused one left no row.
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM zahlungen").toInt(), 2);

    // Under a caller's guard the caller can still take the payment back.
    {
        // This guard is never committed, so leaving the block rolls the payment back.
        Transaktion vorschau(*conn);
        zahlung_erfassen(*conn, soll, 5000, "2026-02-02");
        // Booking inside a guard must not end the outer transaction, or there would be nothing
        // left to take back.
        EXPECT_TRUE(conn->in_transaktion());
        // 1000 + 1 + 5000 = 6001 covers the claim of 6000; after the rollback 1001 remains, which
        // is only part of it.
        EXPECT_EQ(conn->wert("SELECT status FROM sollstellungen WHERE id = ?", {soll}).toString(),
                  "bezahlt");
    }
    EXPECT_EQ(conn->wert("SELECT status FROM sollstellungen WHERE id = ?", {soll}).toString(),
              "teilbezahlt");
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM zahlungen").toInt(), 2);
}

// A payment kept back and one booked at once afterwards end as two booked one after the other:
// the later one counts the earlier, the ids follow each other, the claim ends with the last status.
TEST(Zahlungen, VorgemerktUndDanachGebuchtWieNacheinander) {
    auto conn = frische_db();
    const auto mitglied = mitglied_anlegen(*conn);
    const auto soll = sollstellung_anlegen(*conn, mitglied);
    const Cent betrag =
        conn->wert("SELECT betrag_cent FROM sollstellungen WHERE id = ?", {soll}).toLongLong();
    Transaktion t(*conn);
    Zahlungsbuchung buchung(*conn);
    // The caller hands in the state of the claim, here with 0 already paid, and the remainder is
    // worked out from that: betrag - 2500.
    const auto erste = buchung.vormerken(soll, 2500, "2026-02-01", {}, {mitglied, betrag, 0});
    EXPECT_EQ(erste.rest_cent, betrag - 2500);
    EXPECT_EQ(erste.status, SollstellungStatus::teilbezahlt);
    // The row isn't in the table yet, although its id, remainder and status are already known.
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM zahlungen").toInt(), 0);

    // Reaches zero only if the 2500 kept back is counted; the table alone would still leave 2500
    // open.
    const auto zweite = buchung.erfassen(soll, betrag - 2500, "2026-02-02", {});
    EXPECT_EQ(zweite.rest_cent, 0);
    EXPECT_EQ(zweite.status, SollstellungStatus::bezahlt);
    // The id given out in advance has to hold, so the payment kept back must take its place before
    // this one.
    EXPECT_EQ(zweite.zahlung_id, erste.zahlung_id + 1);
    t.commit();
    QStringList zeilen;
    for (const Zeile& z : conn->alle("SELECT id, betrag_cent FROM zahlungen ORDER BY id"))
        zeilen << z.text("id") + ":" + z.text("betrag_cent");
    EXPECT_EQ(zeilen, QStringList({QString("%1:2500").arg(erste.zahlung_id),
                                   QString("%1:%2").arg(zweite.zahlung_id).arg(betrag - 2500)}));
    EXPECT_EQ(conn->wert("SELECT status FROM sollstellungen WHERE id = ?", {soll}).toString(),
              "bezahlt");
}

TEST(OffenePosten, OhneBezahlteNachFaelligkeitUndName) {
    auto conn = frische_db();
    auto zorn = mitglied_anlegen(
        *conn, {.vorname = "Zora", .nachname = "Zorn", .mitgliedsnummer = QString("7")});
    auto adler = mitglied_anlegen(*conn, {.vorname = "Anton", .nachname = "Adler"});
    // Created first but due last, so a list in order of ids would fail the checks below.
    auto spaet = sollstellung_anlegen(*conn, adler, {.faellig = "2026-03-15"});
    auto z1 = sollstellung_anlegen(*conn, zorn, {.faellig = "2026-01-15"});
    // Due on the same day as the previous claim and created after it, so only the name puts Adler
    // ahead of Zorn.
    auto a1 = sollstellung_anlegen(
        *conn, adler, {.von = "2025-01-01", .bis = "2025-12-31", .faellig = "2026-01-15"});
    // Has the earliest due date and would head the list if paid claims weren't left out.
    auto bezahlt = sollstellung_anlegen(
        *conn, zorn, {.von = "2025-01-01", .bis = "2025-12-31", .faellig = "2025-01-01"});
    zahlung_erfassen(*conn, bezahlt, 6000, "2025-01-10");
    zahlung_erfassen(*conn, z1, 1000, "2026-01-20");

    auto posten = offene_posten(*conn);
    ASSERT_EQ(posten.size(), 3u);
    EXPECT_EQ(posten[0].id, a1);
    EXPECT_EQ(posten[1].id, z1);
    EXPECT_EQ(posten[2].id, spaet);
    EXPECT_EQ(posten[0].bezahlt_cent, 0);
    EXPECT_EQ(posten[1].bezahlt_cent, 1000);
    EXPECT_EQ(posten[1].status, SollstellungStatus::teilbezahlt);
    EXPECT_EQ(posten[1].mitgliedsnummer, "7");
    EXPECT_EQ(posten[1].vorname, "Zora");
    // The full amount of the claim, not what remains of it; the 1000 already paid is reported
    // separately.
    EXPECT_EQ(posten[1].betrag_cent, 6000);
    EXPECT_EQ(posten[1].mitglied_id, zorn);
    EXPECT_EQ(posten[1].zeitraum_von, "2026-01-01");
}

TEST(Zusammengesetzt, ZahlungenUndEinstellungLandenGanzOderGarNicht) {
    // Two payments and a settings write, each committing on its own when called alone, composed
    // under one guard the way a reconciliation books a statement.
    TempOrdner tmp;
    auto conn = test::geteilt_verbinden(tmp.pfad("verein.db"));
    const auto a = zahler_anlegen(*conn, {.vorname = "Anna"});
    const auto b = zahler_anlegen(*conn, {.vorname = "Bernd"});
    // A second connection to the same file sees only what has been committed, so it shows whether
    // an inner call commits too early.
    Verbindung leser(tmp.pfad("verein.db"));
    auto zahlungen = [&] { return leser.wert("SELECT COUNT(*) FROM zahlungen").toInt(); };
    auto status = [&](std::int64_t soll) {
        return leser.wert("SELECT status FROM sollstellungen WHERE id = ?", {soll}).toString();
    };

    // The second payment fails: the first one and the setting go with it.
    try {
        Transaktion t(*conn);
        zahlung_erfassen(*conn, a.sollstellung_id, 6000, "2026-02-01");
        wert_setzen(*conn, "camt_toleranz_cent", "50");
        // No claim has this id, so the call throws and the guard is unwound before its commit.
        zahlung_erfassen(*conn, 999999, 100, "2026-02-01");
        t.commit();
        ADD_FAILURE();
    } catch (const UngueltigerWert&) {
    }
    EXPECT_EQ(zahlungen(), 0);
    EXPECT_EQ(status(a.sollstellung_id), "offen");
    // The setting reads as "0" again, so the write under the guard was rolled back together with
    // the payment.
    EXPECT_EQ(wert_lesen(*conn, "camt_toleranz_cent"), "0");

    {
        Transaktion t(*conn);
        zahlung_erfassen(*conn, a.sollstellung_id, 6000, "2026-02-01");
        zahlung_erfassen(*conn, b.sollstellung_id, 2500, "2026-02-01");
        wert_setzen(*conn, "camt_toleranz_cent", "50");
        EXPECT_EQ(zahlungen(), 0);  // not before the outermost commit
        t.commit();
    }
    EXPECT_EQ(zahlungen(), 2);
    EXPECT_EQ(status(a.sollstellung_id), "bezahlt");
    EXPECT_EQ(status(b.sollstellung_id), "teilbezahlt");
    // Read straight from the table through the second connection, which proves the setting was
    // committed along with both payments.
    EXPECT_EQ(leser.wert("SELECT wert FROM einstellungen WHERE schluessel = 'camt_toleranz_cent'")
                  .toString(),
              "50");
}
