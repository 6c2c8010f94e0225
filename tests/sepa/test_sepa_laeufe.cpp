/*
 * Follows a SEPA run through its life after the export: booking it, reversing it and listing it. A
 * typical test creates payers in a fresh database, exports their claims with pain008_erzeugen and
 * keeps the returned run id. It may then change payments or transaction states, as bank
 * reconciliation would, before it calls lauf_verbuchen, lauf_stornieren or laeufe_auflisten. The
 * outcome is read back by SQL from the runs, transactions, mandates, payments and audit log. A run
 * has to be exported first, because booking and reversing work on its id.
 */
#include "kolmbar/sepa/sepa_laeufe.h"

#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/sepa_auswahl.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace kolmbar;
using namespace kolmbar::sepa;
using namespace kolmbar::test;

namespace {

// GoogleTest builds a new fixture object for each test, so the database and the folder start empty
// and the tests do not depend on their order.
class Laeufe : public ::testing::Test {
  protected:
    void SetUp() override {
        conn = frische_db();
        stammdaten_anlegen(*conn);
    }

    // No cut-off date is passed, so claims are taken whatever their due date. Tests with several
    // runs use different file names.
    Pain008Ergebnis exportieren(const QString& name = "lauf.xml") {
        return pain008_erzeugen(*conn, ordner.pfad(name));
    }

    // Reads over the same connection the tested code writes to, so it would also see uncommitted
    // rows. Tests that care about the commit therefore check in_transaktion() as well.
    QVariant wert(const QString& sql, const std::vector<Wert>& p = {}) {
        return conn->wert(sql, p);
    }

    // Plays the part of bank reconciliation. The WHERE names just the claim, so a claim with
    // transactions in several runs gets them all changed.
    void tx_status(std::int64_t soll, const char* status) {
        conn->ausfuehren("UPDATE sepa_transaktionen SET status = ? WHERE sollstellung_id = ?",
                         {status, soll});
        // Committed at once, so that a rollback in the call under test cannot take the new status
        // back.
        conn->commit();
    }

    // Turns the error into its message for a plain text comparison. If nothing is thrown, the
    // marker text makes that comparison fail readably; an exception of another type passes through
    // and fails the test.
    template <typename F>
    QString sepa_fehler(F&& f) {
        try {
            f();
        } catch (const SepaFehler& e) {
            return e.nachricht();
        }
        return "(kein SepaFehler)";
    }

    std::unique_ptr<Verbindung> conn;
    TempOrdner ordner;
};

}  // namespace

// Four claims of 6000 cents in one run cover the cases: untouched, paid by transfer meanwhile,
// partly paid meanwhile, and already matched by reconciliation.
TEST_F(Laeufe, VerbuchenBeruecksichtigtAbgleichUndZwischenzeitlicheZahlungen) {
    auto normal = zahler_anlegen(*conn, {.nachname = "A"});
    auto ueberwiesen = zahler_anlegen(*conn, {.nachname = "B"});
    auto teilweise = zahler_anlegen(*conn, {.nachname = "C"});
    auto abgeglichen = zahler_anlegen(*conn, {.nachname = "D"});
    auto erg = exportieren();
    ASSERT_EQ(erg.anzahl, 4);
    EXPECT_EQ(laeufe_auflisten(*conn).front().offen, 4);

    beitraege::zahlung_erfassen(*conn, ueberwiesen.sollstellung_id, 6000, "2026-01-20");
    beitraege::zahlung_erfassen(*conn, teilweise.sollstellung_id, 1000, "2026-01-20");
    // Sets just the transaction, without a payment row. That is why D gets no payment from the
    // booking and its claim is still 'offen' afterwards.
    tx_status(abgeglichen.sollstellung_id, "bezahlt");

    // The bank collected every debit in full: each is booked whole, and what a claim paid
    // meanwhile got beyond its amount is named for a refund.
    const LaufVerbuchung v = lauf_verbuchen(*conn, erg.lauf_id);
    EXPECT_EQ(v.zahlungen, 3);
    // B had 6000 of 6000 and receives 6000 more, so 6000 is too much. C had 1000 and receives
    // 6000, so 1000 is too much. A is settled exactly and is not listed.
    ASSERT_EQ(v.ueberzahlungen.size(), 2u);
    EXPECT_EQ(v.ueberzahlungen[0].sollstellung_id, ueberwiesen.sollstellung_id);
    EXPECT_EQ(v.ueberzahlungen[0].betrag_cent, 6000);
    EXPECT_EQ(v.ueberzahlungen[1].sollstellung_id, teilweise.sollstellung_id);
    EXPECT_EQ(v.ueberzahlungen[1].betrag_cent, 1000);
    // The booked payments carry the collection day of the run, not the day on which it is booked.
    const QString datum = wert("SELECT ausfuehrung_am FROM sepa_laeufe").toString();
    auto zahlungen =
        conn->alle("SELECT * FROM zahlungen WHERE sepa_lauf_id = ? ORDER BY id", {erg.lauf_id});
    ASSERT_EQ(zahlungen.size(), 3u);
    EXPECT_EQ(zahlungen[0].zahl("sollstellung_id"), normal.sollstellung_id);
    EXPECT_EQ(zahlungen[0].zahl("betrag_cent"), 6000);
    EXPECT_EQ(zahlungen[0].text("datum"), datum);
    EXPECT_EQ(zahlungen[0].text("weg"), "lastschrift");
    EXPECT_EQ(zahlungen[0].text("verwendungszweck"), "SEPA-Lauf " + erg.msg_id);
    EXPECT_EQ(zahlungen[1].zahl("sollstellung_id"), ueberwiesen.sollstellung_id);
    EXPECT_EQ(zahlungen[2].zahl("sollstellung_id"), teilweise.sollstellung_id);
    EXPECT_EQ(zahlungen[2].zahl("betrag_cent"), 6000);
    EXPECT_EQ(wert("SELECT COUNT(*) FROM sollstellungen WHERE status = 'bezahlt'").toInt(), 3);
    EXPECT_EQ(wert("SELECT status FROM sollstellungen WHERE id = ?", {abgeglichen.sollstellung_id})
                  .toString(),
              "offen");
    // Three set by the booking plus D's, which was 'bezahlt' before.
    EXPECT_EQ(wert("SELECT COUNT(*) FROM sepa_transaktionen WHERE status = 'bezahlt'").toInt(), 4);

    auto liste = laeufe_auflisten(*conn);
    ASSERT_EQ(liste.size(), 1u);
    EXPECT_EQ(liste[0].status, LaufStatus::verbucht);
    EXPECT_EQ(liste[0].offen, 0);
    EXPECT_EQ(liste[0].anzahl, 4);
    // 6000 from B plus 1000 from C.
    EXPECT_EQ(liste[0].ueberzahlung_cent, 7000);
    EXPECT_EQ(wert("SELECT details FROM audit_log WHERE aktion = 'sepa_lauf_verbucht' AND "
                   "datensatz_id = ?",
                   {erg.lauf_id})
                  .toString(),
              R"({"zahlungen": 3, "ueberzahlung_cent": 7000})");
    // Booking has to commit its own work; an open transaction would mean that the rows read above
    // could still be lost.
    EXPECT_FALSE(conn->in_transaktion());

    EXPECT_EQ(sepa_fehler([&] { lauf_verbuchen(*conn, erg.lauf_id); }),
              QString("SEPA-Lauf %1 wurde bereits verbucht.").arg(erg.lauf_id));
    EXPECT_EQ(
        sepa_fehler([&] { lauf_stornieren(*conn, erg.lauf_id); }),
        QString(
            "SEPA-Lauf %1 hat Status 'verbucht' - nur erzeugte Laeufe koennen storniert werden.")
            .arg(erg.lauf_id));
    EXPECT_EQ(sepa_fehler([&] { lauf_verbuchen(*conn, 99); }), "SEPA-Lauf 99 nicht gefunden.");
    EXPECT_EQ(sepa_fehler([&] { lauf_stornieren(*conn, 99); }), "SEPA-Lauf 99 nicht gefunden.");
    // Two payments entered by hand and three from the run. The four refused calls before this
    // added none.
    EXPECT_EQ(wert("SELECT COUNT(*) FROM zahlungen").toInt(), 5);
}

// A run without open transactions can still be closed, and a booking that fails halfway leaves no
// trace.
TEST_F(Laeufe, VerbuchenOhneOffeneTransaktionenUndAllesOderNichts) {
    auto a = zahler_anlegen(*conn, {.nachname = "A"});
    auto b = zahler_anlegen(*conn, {.nachname = "B"});
    auto erster = exportieren();
    tx_status(a.sollstellung_id, "bezahlt");
    tx_status(b.sollstellung_id, "rueckgabe");
    // Nothing is left to book, yet the run must change to 'verbucht'; the returned transaction
    // keeps its status.
    EXPECT_EQ(lauf_verbuchen(*conn, erster.lauf_id).zahlungen, 0);
    EXPECT_EQ(wert("SELECT status FROM sepa_laeufe WHERE id = ?", {erster.lauf_id}).toString(),
              "verbucht");
    EXPECT_EQ(
        wert("SELECT status FROM sepa_transaktionen WHERE sollstellung_id = ?", {b.sollstellung_id})
            .toString(),
        "rueckgabe");

    // A failure at the second payment takes back the first one as well.
    auto c = zahler_anlegen(*conn, {.nachname = "C"});
    auto d = zahler_anlegen(*conn, {.nachname = "D"});
    auto zweiter = exportieren("zwei.xml");
    // The trigger refuses D's payment alone. In SQLite, RAISE(ABORT) undoes just the failing
    // statement, so C's payment disappears only if lauf_verbuchen rolls back its whole
    // transaction.
    conn->ausfuehren(
        QString(
            "CREATE TRIGGER keine_zahlung BEFORE INSERT ON zahlungen WHEN NEW.sollstellung_id = %1 "
            "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END")
            .arg(d.sollstellung_id));
    // Without this commit the rollback would remove the trigger too, since SQLite treats CREATE
    // TRIGGER as part of the transaction.
    conn->commit();
    EXPECT_THROW(lauf_verbuchen(*conn, zweiter.lauf_id), DatenbankFehler);
    EXPECT_FALSE(conn->in_transaktion());
    EXPECT_EQ(wert("SELECT COUNT(*) FROM zahlungen").toInt(), 0);
    EXPECT_EQ(
        wert("SELECT status FROM sollstellungen WHERE id = ?", {c.sollstellung_id}).toString(),
        "offen");
    EXPECT_EQ(wert("SELECT status FROM sepa_laeufe WHERE id = ?", {zweiter.lauf_id}).toString(),
              "erzeugt");
    // Compared with the run's own count, because the claims of A and B are still unpaid and no
    // longer locked, so the second export takes them as well.
    EXPECT_EQ(laeufe_auflisten(*conn).front().offen, zweiter.anzahl);
}

// Reversing a run frees its claims. A mandate returns to FRST only if this export made it RCUR and
// no other live run uses it.
TEST_F(Laeufe, StornoGibtPostenFreiUndSetztErstlastschriftZurueck) {
    auto erst = zahler_anlegen(*conn, {.nachname = "Erst"});
    const QString frueher = "2026-01-02";
    auto folge = zahler_anlegen(*conn, {.nachname = "Folge"},
                                {.sequenz = "RCUR", .letzte_nutzung = frueher});
    // A first collection whose mandate also stands in a later run that is still live.
    auto doppelt = zahler_anlegen(*conn, {.nachname = "Doppelt"}, {}, {.faellig = "2026-01-10"});
    // The cut-off day selects just Doppelt's claim, since the other two fall due later.
    auto vorher =
        pain008_erzeugen(*conn, ordner.pfad("vorher.xml"), {.stichtag = QString("2026-01-10")});
    ASSERT_EQ(vorher.anzahl, 1);
    // A second claim of the same member brings the same mandate into the next run.
    sollstellung_anlegen(*conn, doppelt.mitglied_id, {.von = "2027-01-01", .bis = "2027-12-31"});
    auto erg = exportieren();
    ASSERT_EQ(erg.anzahl, 3);
    // All four claims now stand in live runs, which locks them.
    EXPECT_TRUE(einzugsposten_ermitteln(*conn).empty());
    // The mandate stays RCUR here, because the later run still collects with it.
    EXPECT_EQ(lauf_stornieren(*conn, vorher.lauf_id), 1);
    EXPECT_EQ(wert("SELECT sequenz FROM sepa_mandate WHERE id = ?", {doppelt.mandat_id}).toString(),
              "RCUR");

    // Longer than the audit entry keeps, with quotes that need escaping in JSON and umlauts that
    // show whether characters or bytes are counted.
    const QString grund = QString("Datei \"falsch\" ") + QString(70, QChar(0x00FC)) + "ENDE";
    EXPECT_EQ(lauf_stornieren(*conn, erg.lauf_id, grund), 3);
    EXPECT_EQ(wert("SELECT status FROM sepa_laeufe WHERE id = ?", {erg.lauf_id}).toString(),
              "storniert");
    // The transactions keep 'offen'; the claims become free through the status of the run alone.
    EXPECT_EQ(
        wert("SELECT COUNT(*) FROM sepa_transaktionen WHERE sepa_lauf_id = ? AND status = 'offen'",
             {erg.lauf_id})
            .toInt(),
        3);
    auto mandat = [&](std::int64_t id) {
        return conn->eine("SELECT * FROM sepa_mandate WHERE id = ?", {id}).value();
    };
    EXPECT_EQ(mandat(erst.mandat_id).text("sequenz"), "FRST");
    EXPECT_TRUE(mandat(erst.mandat_id).ist_null("letzte_nutzung"));
    // This mandate was RCUR before the export, so it stays so. Its last use remains the export
    // day; the earlier date is not restored.
    EXPECT_EQ(mandat(folge.mandat_id).text("sequenz"), "RCUR");
    EXPECT_EQ(mandat(folge.mandat_id).text("letzte_nutzung"),
              QDate::currentDate().toString(Qt::ISODate));
    // Both of its runs are reversed now, so it was never collected.
    EXPECT_EQ(mandat(doppelt.mandat_id).text("sequenz"), "FRST");
    EXPECT_TRUE(mandat(doppelt.mandat_id).ist_null("letzte_nutzung"));

    // The claims are free again for the next export.
    EXPECT_EQ(einzugsposten_ermitteln(*conn).size(), 4u);
    const QString details = wert(
                                "SELECT details FROM audit_log WHERE aktion = "
                                "'sepa_lauf_storniert' AND datensatz_id = ?",
                                {erg.lauf_id})
                                .toString();
    // The reason is cut to 80 characters: 15 up to the blank after the closing quote, then 65 of
    // the 70 umlauts. ENDE is lost.
    EXPECT_EQ(details, R"({"transaktionen": 3, "grund": "Datei \"falsch\" )" +
                           QString(65, QChar(0x00FC)) + "\"}");

    EXPECT_EQ(
        sepa_fehler([&] { lauf_stornieren(*conn, erg.lauf_id); }),
        QString(
            "SEPA-Lauf %1 hat Status 'storniert' - nur erzeugte Laeufe koennen storniert werden.")
            .arg(erg.lauf_id));
    EXPECT_EQ(
        sepa_fehler([&] { lauf_verbuchen(*conn, erg.lauf_id); }),
        QString("SEPA-Lauf %1 ist storniert und kann nicht verbucht werden.").arg(erg.lauf_id));
}

// Two runs share one mandate. Whichever is reversed first, the mandate must end as it was before
// both exports.
TEST_F(Laeufe, StornoReihenfolgeAendertDasMandatNicht) {
    struct Fall {
        // True reverses the March run first, so April's date remains; false leaves March's.
        bool erster_zuerst;
        // Last use after the first reversal: the date of the run still live.
        QString nutzung_dazwischen;
    };
    for (const Fall& f : {Fall{true, "2026-04-01"}, Fall{false, "2026-03-01"}}) {
        SCOPED_TRACE(f.erster_zuerst ? "erster zuerst" : "zweiter zuerst");
        // A new database for each order, so that the second case does not meet the reversed runs
        // of the first.
        conn = frische_db();
        stammdaten_anlegen(*conn);
        auto z = zahler_anlegen(*conn, {}, {}, {.faellig = "2026-01-10"});
        auto erster =
            pain008_erzeugen(*conn, ordner.pfad("1.xml"), {.stichtag = QString("2026-01-10")});
        sollstellung_anlegen(*conn, z.mitglied_id, {.von = "2027-01-01", .bis = "2027-12-31"});
        auto zweiter = pain008_erzeugen(*conn, ordner.pfad("2.xml"));
        ASSERT_EQ(erster.anzahl + zweiter.anzahl, 2);
        // Two different export days, so the last use shows which run it came from.
        conn->ausfuehren("UPDATE sepa_laeufe SET erstellt_am = ? WHERE id = ?",
                         {"2026-03-01 09:00:00", erster.lauf_id});
        conn->ausfuehren("UPDATE sepa_laeufe SET erstellt_am = ? WHERE id = ?",
                         {"2026-04-01 09:00:00", zweiter.lauf_id});
        conn->commit();
        auto mandat = [&] {
            return conn->eine("SELECT * FROM sepa_mandate WHERE id = ?", {z.mandat_id}).value();
        };

        // One live run is enough to keep the mandate at RCUR, with that run's creation day as last
        // use.
        lauf_stornieren(*conn, f.erster_zuerst ? erster.lauf_id : zweiter.lauf_id);
        EXPECT_EQ(mandat().text("sequenz"), "RCUR");
        EXPECT_EQ(mandat().text("letzte_nutzung"), f.nutzung_dazwischen);

        lauf_stornieren(*conn, f.erster_zuerst ? zweiter.lauf_id : erster.lauf_id);
        EXPECT_EQ(mandat().text("sequenz"), "FRST");
        EXPECT_TRUE(mandat().ist_null("letzte_nutzung"));
    }
}

// One transaction already matched is enough to refuse the reversal, whether it was paid or
// returned; the message counts both kinds.
TEST_F(Laeufe, StornoNachKontoabgleichAbgelehnt) {
    auto a = zahler_anlegen(*conn, {.nachname = "A"});
    auto b = zahler_anlegen(*conn, {.nachname = "B"});
    zahler_anlegen(*conn, {.nachname = "C"});
    auto erg = exportieren();
    tx_status(a.sollstellung_id, "rueckgabe");
    tx_status(b.sollstellung_id, "bezahlt");
    EXPECT_EQ(sepa_fehler([&] { lauf_stornieren(*conn, erg.lauf_id); }),
              QString("SEPA-Lauf %1: 2 Transaktion(en) wurden bereits per Kontoabgleich erkannt - "
                      "Storno nicht "
                      "moeglich.")
                  .arg(erg.lauf_id));
    // The refusal must come before any change: the run, the three mandates and the audit log are
    // as they were.
    EXPECT_EQ(wert("SELECT status FROM sepa_laeufe").toString(), "erzeugt");
    EXPECT_EQ(wert("SELECT COUNT(*) FROM sepa_mandate WHERE sequenz = 'RCUR'").toInt(), 3);
    EXPECT_EQ(wert("SELECT COUNT(*) FROM audit_log WHERE aktion = 'sepa_lauf_storniert'").toInt(),
              0);

    // An 'eingereicht' run is treated like 'erzeugt'.
    conn->ausfuehren("UPDATE sepa_laeufe SET status = 'eingereicht'");
    // Puts the transactions back to 'offen', so that the run status is the only thing left that
    // could block the reversal.
    conn->ausfuehren("UPDATE sepa_transaktionen SET status = 'offen'");
    conn->commit();
    EXPECT_EQ(lauf_stornieren(*conn, erg.lauf_id), 3);
}

TEST_F(Laeufe, AuflistungNeuesteZuerst) {
    zahler_anlegen(*conn, {.nachname = "A"}, {}, {.faellig = "2026-01-15"});
    zahler_anlegen(*conn, {.nachname = "B"}, {}, {.faellig = "2026-02-15"});
    // The cut-off at the end of January leaves B, due in February, for the second run, so each run
    // holds one claim.
    auto erster =
        pain008_erzeugen(*conn, ordner.pfad("1.xml"), {.stichtag = QString("2026-01-31")});
    auto zweiter = exportieren("2.xml");
    // Booking the older run alone shows that the open count is kept per run: 1 for the newer, 0
    // for the older.
    lauf_verbuchen(*conn, erster.lauf_id);
    auto liste = laeufe_auflisten(*conn);
    ASSERT_EQ(liste.size(), 2u);
    EXPECT_EQ(liste[0].id, zweiter.lauf_id);
    EXPECT_EQ(liste[0].offen, 1);
    EXPECT_EQ(liste[0].msg_id, zweiter.msg_id);
    EXPECT_EQ(liste[0].status, LaufStatus::erzeugt);
    EXPECT_EQ(liste[0].summe_cent, zweiter.summe_cent);
    EXPECT_FALSE(liste[0].erstellt_am.isEmpty());
    EXPECT_EQ(liste[1].offen, 0);
    EXPECT_EQ(liste[1].datei_pfad, ordner.pfad("1.xml"));
}
