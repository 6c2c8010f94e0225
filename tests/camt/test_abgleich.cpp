/*
 * Runs the reconciliation of camt bank statements against member claims and checks the report it
 * returns as well as the rows it leaves in the database. Most cases follow one path: the fixture
 * creates members, claims and earlier debits, writes a statement with chosen bookings to a
 * temporary folder, calls abgleich on it, and then compares report entries with payments, states,
 * fingerprint records and audit rows. Several cases run abgleich more than once on the same
 * database, so the later result depends on what the earlier run recorded. Two tests without the
 * fixture pin the fingerprint values and the text of the audit details.
 */
#include "kolmbar/camt/abgleich.h"

#include "hilfen/camt_auszug.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/intern.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/speicher/einstellungen.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>

using namespace kolmbar;
using namespace kolmbar::camt;
using namespace kolmbar::test;

namespace {

// GoogleTest builds a new fixture object for each test, so rows and statement files never carry
// over from one test to the next. Within one test they do, and the duplicate checks rely on it.
class Abgleich : public ::testing::Test {
  protected:
    void SetUp() override {
        conn = frische_db();
        stammdaten_anlegen(*conn);
    }

    std::int64_t mitglied(const QString& vorname, const QString& nachname, const QString& nummer) {
        return mitglied_anlegen(
            *conn, {.vorname = vorname, .nachname = nachname, .mitgliedsnummer = nummer});
    }

    // The claim covers a single day: von and bis get the same value, which is the due date if no
    // von is passed. Amounts are in cents, so 6000 is 60.00 EUR.
    std::int64_t soll(std::int64_t mitglied_id, Cent betrag, const QString& faellig,
                      const QString& von = {}) {
        const QString v = von.isEmpty() ? faellig : von;
        return sollstellung_anlegen(*conn, mitglied_id,
                                    {.von = v, .bis = v, .betrag = betrag, .faellig = faellig});
    }

    // A debit of an earlier collection run for the claim.
    std::int64_t lastschrift(std::int64_t soll_id, const QString& e2e, Cent betrag,
                             const QString& status = "offen", const QString& mref = "M-1") {
        // All debits of a test hang on run 1. It is inserted with the first debit, since a second
        // insert of the same id would fail.
        if (conn->wert("SELECT COUNT(*) FROM sepa_laeufe").toInt() == 0)
            conn->ausfuehren(
                "INSERT INTO sepa_laeufe (id, ausfuehrung_am) VALUES (1, '2026-12-10')");
        conn->ausfuehren(
            "INSERT INTO sepa_transaktionen (sepa_lauf_id, sollstellung_id, "
            "end_to_end_id, mandatsreferenz, betrag_cent, status) "
            "VALUES (1, ?, ?, ?, ?, ?)",
            {soll_id, e2e, mref, betrag, status});
        // The id has to be read right after the insert, before another insert replaces it. The
        // commit also takes in whatever else was pending on the connection, so a later rollback
        // inside abgleich cannot remove the set-up.
        const auto id = conn->letzte_id();
        conn->commit();
        return id;
    }

    // Writes the bookings as a statement of the given format and reconciles it. Validation is
    // switched off whatever opt says, so a test that wants it must call abgleich itself. A name
    // used twice in one test overwrites the earlier file, and the name also shows up in payments
    // and hints.
    Bericht abgleichen(const std::vector<Buchung>& b, AbgleichOptionen opt = {},
                       const QString& name = "auszug.xml", const QString& ns = "camt.053.001.02") {
        const QString pfad = ordner.pfad(name);
        datei_schreiben(pfad, statement(b, "DE02120300000000202051", ns));
        opt.validieren = false;
        return abgleich(*conn, pfad, opt);
    }

    QString status(std::int64_t soll_id) {
        return conn->wert("SELECT status FROM sollstellungen WHERE id = ?", {soll_id}).toString();
    }
    // Refunds are stored as negative payments, so a collected and returned debit sums to 0.
    // COALESCE gives the same 0 for a claim without payments, and a test that has to tell the two
    // apart must look at the rows.
    Cent bezahlt(std::int64_t soll_id) {
        return conn
            ->wert(
                "SELECT COALESCE(SUM(betrag_cent), 0) FROM zahlungen "
                "WHERE sollstellung_id = ?",
                {soll_id})
            .toLongLong();
    }
    int zahl(const QString& sql, const std::vector<Wert>& p = {}) {
        return conn->wert(sql, p).toInt();
    }

    // The tests read through the same connection that abgleich writes to, and in_transaktion on it
    // shows whether a run has left a transaction open.
    std::unique_ptr<Verbindung> conn;
    TempOrdner ordner;
};

// The EndToEndId leads from the booking to the debit and from there to the claim. One match must
// change four places together: the payment, the claim's state, the debit's state and the audit
// log.
TEST_F(Abgleich, EndToEndIdBuchtEinmalUndErkenntDuplikat) {
    const auto m = mitglied("Anna", "Becker", "000001");
    const auto s = soll(m, 6000, "2026-12-01");
    lastschrift(s, "E2E-1", 6000);
    const std::vector<Buchung> b = {{.e2e = "E2E-1", .zweck = "Beitrag"}};

    // A file name with a placeholder of its own stays as it is.
    const Bericht r = abgleichen(b, {}, "auszug %3.xml");
    // ASSERT rather than EXPECT, because the entry is indexed next and a missing one has to stop
    // the test here.
    ASSERT_EQ(r.zugeordnet.size(), 1u);
    const Eintrag& e = r.zugeordnet[0];
    EXPECT_EQ(e.methode, "EndToEndId");
    EXPECT_EQ(e.art, "exakt");
    EXPECT_EQ(e.zuordnung,
              QString("Sollstellung %1 - Anna Becker (000001), jetzt 'bezahlt'").arg(s));
    EXPECT_EQ(status(s), "bezahlt");
    EXPECT_EQ(conn->wert("SELECT weg || '|' || verwendungszweck FROM zahlungen").toString(),
              "lastschrift|CAMT-Abgleich auszug %3.xml #Nr1: Beitrag");
    EXPECT_EQ(conn->wert("SELECT status FROM sepa_transaktionen").toString(), "bezahlt");
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM audit_log WHERE aktion = 'camt_zuordnung'"), 1);
    EXPECT_EQ(r.summen.zugeordnet_cent, 6000);

    // The same transaction again, in another file and format: known by its fingerprint.
    const Bericht zwei = abgleichen(b, {}, "zweite.xml", "camt.052.001.02");
    ASSERT_EQ(zwei.nicht_zugeordnet.size(), 1u);
    EXPECT_TRUE(
        zwei.nicht_zugeordnet[0].hinweis.contains("aus 'auszug %3.xml' verarbeitet: "
                                                  "zugeordnet) - nicht erneut verbucht"))
        << zwei.nicht_zugeordnet[0].hinweis.toStdString();
    // A second posting would make this 12000, so the sum shows that the repeat left the payments
    // alone.
    EXPECT_EQ(bezahlt(s), 6000);
}

TEST_F(Abgleich, EndToEndIdNurImVerwendungszweck) {
    const auto s = soll(mitglied("Anna", "Becker", "000001"), 6000, "2026-12-01");
    lastschrift(s, "E2E-7", 6000);
    // The e2e field stays unset here. The id stands only behind the EREF+ mark in the purpose text
    // and must be taken from there, without the SVWZ+ part that follows it.
    const Bericht r = abgleichen({{.zweck = "EREF+E2E-7 SVWZ+Beitrag"}});
    ASSERT_EQ(r.zugeordnet.size(), 1u);
    EXPECT_EQ(r.zugeordnet[0].methode, "EndToEndId");
    EXPECT_EQ(conn->wert("SELECT status FROM sepa_transaktionen").toString(), "bezahlt");
    // Its return finds the debit paid and books the refund.
    const Bericht z = abgleichen({{.betrag = 6000,
                                   .richtung = "DBIT",
                                   .zweck = "EREF+E2E-7 RUECKLASTSCHRIFT",
                                   .rueckgabe = true}},
                                 {}, "rueck.xml");
    ASSERT_EQ(z.ruecklaeufer.size(), 1u);
    // The return offsets the 6000 cents booked before, which leaves 6000 - 6000 = 0 paid, so the
    // claim is open again.
    EXPECT_EQ(status(s), "offen");
}

// Two states that look alike but are treated differently. A debit already marked 'bezahlt' stops
// the booking, whereas an open debit whose claim was paid some other way still takes the money,
// because it did arrive.
TEST_F(Abgleich, EndToEndIdEinesVerbuchtenLaufsOderBezahltenPostens) {
    const auto m = mitglied("Anna", "Becker", "000001");
    const auto s1 = soll(m, 6000, "2026-11-01");
    const auto s2 = soll(m, 6000, "2026-12-01");
    lastschrift(s1, "E2E-LAUF", 6000, "bezahlt");  // the run was posted
    lastschrift(s2, "E2E-HAND", 6000);
    beitraege::zahlung_erfassen(*conn, s2, 6000, "2026-12-02");  // paid by hand meanwhile

    // The first booking also carries a mandate reference, yet it must not fall through to the
    // weaker matching steps once its debit is known as paid. Otherwise the same money could land
    // on another claim of the member.
    const Bericht r = abgleichen({{.e2e = "E2E-LAUF", .mref = "M-1"}, {.e2e = "E2E-HAND"}});
    ASSERT_EQ(r.nicht_zugeordnet.size(), 1u);
    EXPECT_TRUE(
        r.nicht_zugeordnet[0].hinweis.startsWith("Lastschrift E2E-LAUF ist bereits als "
                                                 "bezahlt verbucht"));
    ASSERT_EQ(r.zugeordnet.size(), 1u);
    EXPECT_EQ(r.zugeordnet[0].art, "ueberzahlung");
    // Nothing was left to pay on the claim, so the whole amount is excess: 6000 - 0 = 6000 cents.
    EXPECT_EQ(r.zugeordnet[0].differenz_cent, 6000);
    EXPECT_TRUE(r.zugeordnet[0].zuordnung.endsWith(
        "; UEBERZAHLUNG 60.00 EUR (zu viel erhalten - bitte klaeren/erstatten)"));
}

// Checks the order in which a payment that names one member is tried against that member's open
// claims: exact amount, tolerance, part payment, overpayment. Each row of the table is one such
// decision.
TEST_F(Abgleich, StaffelungJeMitglied) {
    // The amounts in posten become claims due in successive months, so index 0 is the oldest.
    // zusatz is the expected end of the report text, and an empty one leaves that text unchecked.
    struct Fall {
        const char* was;
        std::vector<Cent> posten;  // oldest first
        Cent betrag;
        long long toleranz;
        int gebucht;  // index into posten, -1: nothing
        QString methode, art, zusatz;
    };
    // 5000 against 3000 and 6000 matches neither, but fits into the larger as a part payment and
    // leaves 1000. 3500 against a lone 3000 is booked with 500 too much, while 8000 against two
    // claims of 3000 goes nowhere, since it is unclear which one was overpaid. 2997 against 3000
    // misses by 3 cents: within a tolerance of 5 the claim is settled, with a tolerance of 0 the 3
    // cents stay open.
    const std::vector<Fall> faelle = {
        {"Teilzahlung auf den groesseren",
         {3000, 6000},
         5000,
         0,
         1,
         "Verwendungszweck+Teilzahlung",
         "teilzahlung",
         "; TEILZAHLUNG - Rest 10.00 EUR offen"},
        {"aeltester von zwei gleichen",
         {3000, 3000},
         3000,
         0,
         0,
         "Verwendungszweck+Betrag (aeltester offener Posten)",
         "exakt",
         ""},
        {"Ueberzahlung des einzigen",
         {3000},
         3500,
         0,
         0,
         "Verwendungszweck+Ueberzahlung",
         "ueberzahlung",
         "; UEBERZAHLUNG 5.00 EUR (zu viel erhalten - bitte klaeren/erstatten)"},
        {"zu viel fuer zwei", {3000, 3000}, 8000, 0, -1, "", "", ""},
        {"Toleranz",
         {3000},
         2997,
         5,
         0,
         "Verwendungszweck+Betrag (Toleranz)",
         "toleranz",
         "; Toleranzausgleich -3 Cent (Toleranz 5 Cent)"},
        {"ohne Toleranz Teilzahlung",
         {3000},
         2997,
         0,
         0,
         "Verwendungszweck+Teilzahlung",
         "teilzahlung",
         "; TEILZAHLUNG - Rest 0.03 EUR offen"},
    };
    int n = 0;
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.was);
        // Each case gets its own member and number (F1, F2 and so on), because all cases share one
        // database. The purpose names just that number, so claims left open by earlier cases do
        // not compete.
        const QString nummer = QString("F%1").arg(++n);
        const auto m = mitglied("Max", QString("Fall%1").arg(n), nummer);
        std::vector<std::int64_t> ids;
        for (std::size_t i = 0; i < f.posten.size(); ++i)
            ids.push_back(soll(m, f.posten[i], QString("2026-0%1-01").arg(i + 1)));
        const Bericht r = abgleichen({{.betrag = f.betrag, .zweck = "Beitrag " + nummer}},
                                     {.toleranz_cent = f.toleranz}, nummer + ".xml");
        // A payment that cannot be placed has no claim or method to compare, so the case ends
        // after its hint.
        if (f.gebucht < 0) {
            ASSERT_EQ(r.nicht_zugeordnet.size(), 1u);
            EXPECT_EQ(r.nicht_zugeordnet[0].hinweis,
                      "Keine eindeutige offene Forderung gefunden - bitte manuell zuordnen.");
            continue;
        }
        ASSERT_EQ(r.zugeordnet.size(), 1u);
        const Eintrag& e = r.zugeordnet[0];
        EXPECT_EQ(e.sollstellung_id, ids[f.gebucht]);
        EXPECT_EQ(e.methode, f.methode);
        EXPECT_EQ(e.art, f.art);
        EXPECT_TRUE(e.zuordnung.endsWith(f.zusatz) || f.zusatz.isEmpty())
            << e.zuordnung.toStdString();
        // The newest payment row is the one this case has just added. A match through the purpose
        // text counts as a transfer, not as a debit.
        EXPECT_EQ(conn->wert("SELECT weg FROM zahlungen ORDER BY id DESC LIMIT 1").toString(),
                  "ueberweisung");
    }
    // The tolerance case: settled as paid with 3 cents left, and the settlement audited.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM audit_log WHERE aktion = 'camt_toleranz_ausgleich' AND "
                   "details = '{\"rest_cent\": 3, \"toleranz_cent\": 5}'"),
              1);
}

// Covers the two ways to find a member without a known EndToEndId: the mandate reference, and a
// name or number in the purpose text. The members are chosen so that a plain substring search
// would pick the wrong one.
TEST_F(Abgleich, MandatsreferenzUndNamenMitWortgrenzen) {
    const auto m = mitglied("Max", "Mann", "7");
    const auto s = soll(m, 6000, "2026-12-01");
    mandat_anlegen(*conn, m, {.referenz = QString("M-MANN")});
    const auto h = mitglied("Max", "Mannheimer", "000070");
    // Same amount and due date as Max Mann's claim, so only the name can decide between the two.
    soll(h, 6000, "2026-12-01");
    const auto u = mitglied(QString::fromUtf8("Jürgen"), QString::fromUtf8("Müller"), "000099");
    const auto su = soll(u, 4000, "2026-12-01");

    // FREMD-1 belongs to no stored debit, so the first booking has to go on to its mandate
    // reference. It pays 5000 of 6000, which leaves the 1000 cents named in the report.
    const Bericht r = abgleichen({
        {.betrag = 5000, .e2e = "FREMD-1", .mref = "M-MANN"},
        {.betrag = 6000, .zweck = "Beitrag 2017 Max Mannheimer"},
        {.betrag = 4000, .zweck = "SVWZ+Beitrag JUERGEN MUELLER"},
    });
    ASSERT_EQ(r.zugeordnet.size(), 3u);
    EXPECT_EQ(r.zugeordnet[0].methode, "Mandatsreferenz+Teilzahlung");
    EXPECT_EQ(r.zugeordnet[0].sollstellung_id, s);
    EXPECT_TRUE(r.zugeordnet[0].zuordnung.endsWith("; TEILZAHLUNG - Rest 10.00 EUR offen"));
    EXPECT_EQ(status(s), "teilbezahlt");
    // A match by mandate counts as a debit even though no stored debit belongs to it. Bookings
    // matched by purpose text get 'ueberweisung' instead.
    EXPECT_EQ(conn->wert("SELECT weg FROM zahlungen WHERE sollstellung_id = ?", {s}).toString(),
              "lastschrift");
    // "Max Mannheimer" does not name Max Mann, and "2017" is not member 7.
    EXPECT_EQ(r.zugeordnet[1].methode, "Verwendungszweck+Betrag");
    EXPECT_NE(r.zugeordnet[1].sollstellung_id, s);
    // Transliterated umlauts name the member all the same.
    EXPECT_EQ(r.zugeordnet[2].sollstellung_id, su);
}

// Naming several members is allowed as long as the amount singles out one claim among all of
// theirs.
TEST_F(Abgleich, MehrereGenannteMitglieder) {
    const auto a = mitglied("Anna", "Alt", "A1");
    const auto b = mitglied("Bert", "Berg", "B1");
    soll(a, 3000, "2026-12-01");
    const auto sb = soll(b, 4500, "2026-12-01");
    // 4500 equals Bert's claim but not Anna's 3000, so the exact amount settles it.
    Bericht r = abgleichen({{.betrag = 4500, .zweck = "Anna Alt und Bert Berg"}});
    ASSERT_EQ(r.zugeordnet.size(), 1u);
    EXPECT_EQ(r.zugeordnet[0].methode, "Verwendungszweck+Betrag");
    EXPECT_EQ(r.zugeordnet[0].sollstellung_id, sb);

    // Now both members have an open claim of 2000. The amount no longer decides, and the payment
    // must be left for manual assignment instead of going to whichever member is found first.
    soll(a, 2000, "2026-12-02");
    soll(b, 2000, "2026-12-02");
    r = abgleichen({{.betrag = 2000, .zweck = "A1 B1"}}, {}, "zwei.xml");
    EXPECT_EQ(r.zugeordnet.size(), 0u);
    EXPECT_EQ(r.nicht_zugeordnet.size(), 1u);
}

// Five returns in one statement: one with a stated fee, one with the fee hidden in the amount, one
// whose credit was never booked, one with an unknown id, and one that is a credit and so
// contradicts its own return mark.
TEST_F(Abgleich, Ruecklastschriften) {
    const auto m = mitglied("Anna", "Becker", "000001");
    const auto s1 = soll(m, 6000, "2026-11-01");
    const auto s2 = soll(m, 6000, "2026-12-01");
    const auto s3 = soll(m, 6000, "2026-10-01");
    const auto t1 = lastschrift(s1, "E2E-1", 6000, "bezahlt");
    const auto t2 = lastschrift(s2, "E2E-2", 6000, "bezahlt");
    lastschrift(s3, "E2E-3", 6000);  // its credit was never booked
    // The payments are tied to their debits by the transaction id. s3 gets none, which is what
    // separates its return from the other two.
    beitraege::zahlung_erfassen(*conn, s1, 6000, "2026-12-05", {.sepa_transaktion_id = t1});
    beitraege::zahlung_erfassen(*conn, s2, 6000, "2026-12-05", {.sepa_transaktion_id = t2});

    // The order matters for the fee claims: the 300 cents of the first return are recorded, so the
    // second return of the same day finds a fee claim in place. The second states no fee, so it is
    // worked out as 6250 - 6000 = 250.
    const Bericht r = abgleichen(
        {{.betrag = 6300, .richtung = "DBIT", .e2e = "E2E-1", .rueckgabe = true, .gebuehr = 300},
         {.betrag = 6250, .richtung = "DBIT", .e2e = "E2E-2", .rueckgabe = true},
         {.betrag = 6000, .richtung = "DBIT", .e2e = "E2E-3", .rueckgabe = true},
         {.betrag = 6000, .richtung = "DBIT", .e2e = "E2E-UNBEKANNT", .rueckgabe = true},
         {.betrag = 6000, .e2e = "E2E-1", .rueckgabe = true}},
        {.gebuehr_als_forderung = true});
    ASSERT_EQ(r.ruecklaeufer.size(), 3u);
    const Eintrag& eins = r.ruecklaeufer[0];
    EXPECT_EQ(eins.gebuehr_cent, 300);
    EXPECT_EQ(eins.grund, "MD06");
    EXPECT_EQ(eins.zuordnung,
              QString("Sollstellung %1 - Anna Becker (000001), wieder 'offen' (ruecklaeufig); "
                      "Gebuehr 3.00 EUR als neue Forderung vermerkt")
                  .arg(s1));
    // The refund is the collected 6000, not the 6300 the bank took. The 300 go into a claim of
    // their own, or the member's balance on this claim would drop below zero.
    EXPECT_EQ(bezahlt(s1), 0);
    // The excess over the collected amount is the fee; the second fee claim of the day exists.
    EXPECT_EQ(r.ruecklaeufer[1].gebuehr_cent, 250);
    EXPECT_TRUE(r.ruecklaeufer[1].zuordnung.endsWith(
        "; Gebuehr-Forderung existiert bereits (nicht doppelt angelegt)"));
    // A fee claim has no contribution class, which tells it from ordinary claims. The count of 1
    // confirms that the first fee was entered once.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM sollstellungen WHERE beitragsklasse_id IS NULL AND "
                   "betrag_cent = 300 AND faellig_am = '2026-12-15'"),
              1);
    // Never booked: returned, but no negative payment that would make the member owe it twice.
    EXPECT_EQ(bezahlt(s3), 0);
    EXPECT_EQ(r.ruecklaeufer[2].zahlung_id, std::nullopt);
    // The debit changes to 'rueckgabe' even though no payment was taken back.
    EXPECT_EQ(conn->wert("SELECT status FROM sepa_transaktionen WHERE end_to_end_id = 'E2E-3'")
                  .toString(),
              "rueckgabe");

    ASSERT_EQ(r.nicht_zugeordnet.size(), 2u);
    EXPECT_EQ(r.nicht_zugeordnet[0].hinweis,
              "Ruecklastschrift ohne bekannte EndToEndId - bitte "
              "manuell klaeren (keine Aenderung).");
    EXPECT_TRUE(r.nicht_zugeordnet[1].hinweis.startsWith("Gutschrift mit Rueckgabe"));
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM camt_umsaetze WHERE ergebnis = 'ruecklastschrift'"), 3);
    // Three records for five bookings: the two unresolved ones are not stored, so a later run does
    // not take them for already processed.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM camt_umsaetze"), 3);
}

// A preview has to go through the same decisions as a real run and report them, yet leave the
// tables as they were.
TEST_F(Abgleich, VorschauAendertNichtsUndUebernimmtOffeneAenderungen) {
    const auto m = mitglied("Anna", "Becker", "000001");
    const auto s = soll(m, 6000, "2026-12-01");
    lastschrift(s, "E2E-1", 6000);
    // This edit opens a transaction before the preview starts. If the preview simply rolled back
    // everything open on the connection, the edit would be lost with it.
    conn->ausfuehren("UPDATE mitglieder SET ort = 'Murnfeld' WHERE id = ?", {m});  // pending

    const QStringList tabellen = {"zahlungen", "sollstellungen", "sepa_transaktionen",
                                  "camt_umsaetze", "audit_log"};
    // Row counts alone would miss an update in place, so the states of claims and debits are added
    // to the snapshot.
    auto stand = [&] {
        QStringList z;
        for (const QString& t : tabellen) z << QString::number(zahl("SELECT COUNT(*) FROM " + t));
        z << conn->wert("SELECT group_concat(status) FROM sollstellungen").toString()
          << conn->wert("SELECT group_concat(status) FROM sepa_transaktionen").toString();
        return z;
    };
    const QStringList vorher = stand();
    const Bericht r = abgleichen({{.e2e = "E2E-1"}}, {.nur_vorschau = true});
    EXPECT_TRUE(r.vorschau);
    EXPECT_EQ(r.zugeordnet.size(), 1u);
    EXPECT_EQ(stand(), vorher);
    // With no transaction open and the edit still there, the pending change has been committed,
    // not just kept waiting.
    EXPECT_FALSE(conn->in_transaktion());
    EXPECT_EQ(conn->wert("SELECT ort FROM mitglieder WHERE id = ?", {m}).toString(), "Murnfeld");
}

// Statement records of earlier runs are found again by their fingerprint: its makeup must never
// change (the values were computed outside the program from the same parts).
TEST(Fingerprint, BleibtWieGespeichert) {
    // The IBAN comes in lower case with blanks, and the purpose text has runs of blanks, a tab and
    // an umlaut. The expected value therefore also fixes how such text is treated before hashing,
    // not just which fields go in.
    Umsatz u;
    u.betrag_cent = 5000;
    u.richtung = "DBIT";
    u.datum = "2026-03-02";
    u.end_to_end_id = "E2E-1";
    u.mandatsreferenz = "M-1";
    u.gegenpartei_iban = "de89 3704 0044 0532 0130 00";
    u.verwendungszweck = "  Beitrag   MÜLLER\tNr. 7 ";
    u.rueckgabe = true;
    EXPECT_EQ(umsatz_fingerprint(u, QString("DE02 1203 0000 0000 2020 51"), 2),
              "f85188b3d7751feed2bb2526cc07310ba9d6e26a3fedf30fa0d9c65fd9830b2d");
    // Absent parts need a stable form too. Here the account, ids, IBAN and purpose are all
    // missing, as in a sparse statement.
    Umsatz leer;
    leer.betrag_cent = 1;
    leer.richtung = "CRDT";
    leer.datum = "2026-03-02";
    EXPECT_EQ(umsatz_fingerprint(leer, std::nullopt, 1),
              "317691026e8d3a642e1a57da08343107dfb76841983f17d3ce46089a40c52e0c");
}

// Equal bookings are told apart by their occurrence within a file. The four claims are used up
// exactly: two by the first file, none by the second, one by the third, none by the pending entry
// and one by its final booking.
TEST_F(Abgleich, FingerprintVorkommenUndVormerkungen) {
    const auto m = mitglied("Anna", "Becker", "000001");
    for (int i = 1; i <= 4; ++i) soll(m, 1000, QString("2026-0%1-01").arg(i));
    const Buchung gleich{.betrag = 1000, .zweck = "Anna Becker Beitrag"};

    // Two genuine payments of the same amount, day and text must both count, so their fingerprints
    // have to differ.
    Bericht r = abgleichen({gleich, gleich});
    EXPECT_EQ(r.zugeordnet.size(), 2u);
    EXPECT_NE(r.zugeordnet[0].fingerprint, r.zugeordnet[1].fingerprint);
    r = abgleichen({gleich}, {}, "eins.xml");
    EXPECT_EQ(r.zugeordnet.size(), 0u);
    // The first two occurrences are known from the first file, so only the third is new. That is
    // why the booked entry has number 3.
    r = abgleichen({gleich, gleich, gleich}, {}, "drei.xml");
    EXPECT_EQ(r.zugeordnet.size(), 1u);
    EXPECT_EQ(r.zugeordnet[0].nr, 3);

    // The new text gives this booking a fingerprint of its own. With the old one it would be taken
    // for the first occurrence, which is already recorded.
    Buchung vorgemerkt = gleich;
    vorgemerkt.zweck = "Anna Becker Nachzahlung";
    vorgemerkt.status = "PDNG";
    r = abgleichen({vorgemerkt}, {}, "vormerkung.xml", "camt.052.001.02");
    ASSERT_EQ(r.nicht_zugeordnet.size(), 1u);
    EXPECT_EQ(r.nicht_zugeordnet[0].hinweis,
              "Vormerkung (Status 'PDNG', z.B. camt.052) - wird NICHT verbucht, nur berichtet.");
    vorgemerkt.status = "BOOK";
    // The pending entry must not have left a record, or the final booking would now be turned away
    // as a duplicate.
    r = abgleichen({vorgemerkt}, {}, "tagesauszug.xml");
    EXPECT_EQ(r.zugeordnet.size(), 1u);
}

TEST_F(Abgleich, WasNieGebuchtWird) {
    const auto m = mitglied("Anna", "Becker", "000001");
    soll(m, 6000, "2026-12-01");
    const QString wer = "Anna Becker";
    // The purpose names a member in each of these, and the last three carry the default amount,
    // which equals the open 6000. They would match if it were not for the single field that
    // differs: currency, direction or status.
    const Bericht r = abgleichen({
        {.betrag = 0, .zweck = wer},
        {.zweck = wer, .waehrung = "CHF"},
        {.richtung = "DBIT", .zweck = wer},
        {.zweck = wer, .status = "INFO"},
    });
    EXPECT_EQ(r.zugeordnet.size(), 0u);
    ASSERT_EQ(r.nicht_zugeordnet.size(), 4u);
    EXPECT_EQ(r.nicht_zugeordnet[0].hinweis, "Betrag 0.00 - nichts zu verbuchen.");
    EXPECT_EQ(r.nicht_zugeordnet[1].hinweis, "Fremdwaehrung CHF - nicht unterstuetzt.");
    EXPECT_EQ(r.nicht_zugeordnet[2].hinweis,
              "Belastung ohne Ruecklastschrift-Kennzeichen - kein "
              "Abgleichkandidat (z.B. Vereinsausgabe).");
    EXPECT_EQ(r.nicht_zugeordnet[3].hinweis, "Nicht gebucht (Status 'INFO') - ignoriert.");
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM zahlungen"), 0);

    // A batch detail without its own amount is never booked with the batch total.
    const QString pfad = ordner.pfad("sammler.xml");
    // Calls abgleich directly on a copy of a stored statement, because abgleichen would write its
    // own bookings. The options stay at their defaults.
    datei_schreiben(pfad, datei_lesen(testdatei("camt/054_08_sammler.xml")));
    const auto s2 = soll(mitglied("Bert", "Berg", "2"), 13000, "2026-12-01");
    lastschrift(s2, "K-9-2", 13000);
    const Bericht sammler = abgleich(*conn, pfad);
    ASSERT_EQ(sammler.nicht_zugeordnet.size(), 2u);
    EXPECT_TRUE(sammler.nicht_zugeordnet[1].hinweis.startsWith("Sammelbuchung ohne Einzelbetrag"));
    // The claim and its debit K-9-2 are set up for 13000, so a careless match would have marked it
    // paid.
    EXPECT_EQ(status(s2), "offen");
}

TEST_F(Abgleich, OhneDatumHeuteUndFremdesKontoMitHinweis) {
    const auto s = soll(mitglied("Anna", "Becker", "000001"), 6000, "2026-12-01");
    const QString pfad = ordner.pfad("fremd.xml");
    // Written by hand because abgleichen fixes the account number, and here the statement must
    // belong to another account.
    datei_schreiben(pfad,
                    statement({{.zweck = "Anna Becker", .datum = ""}}, "DE89370400440532013000"));
    const Bericht r = abgleich(*conn, pfad, {.validieren = false});
    ASSERT_EQ(r.zugeordnet.size(), 1u);
    EXPECT_EQ(conn->wert("SELECT datum FROM zahlungen WHERE sollstellung_id = ?", {s}).toString(),
              heute_iso());
    // A foreign account leads to a warning that names it, not to a refusal: the payment above is
    // booked all the same.
    ASSERT_EQ(r.warnungen.size(), 1);
    EXPECT_TRUE(r.warnungen[0].contains("DE89370400440532013000"));
}

TEST_F(Abgleich, ToleranzUndBeispieldateiWerdenVorDemLesenGeprueft) {
    // Turns a CamtFehler into its message so that it can be compared. Other exceptions pass
    // through and fail the test.
    auto meldung = [&](const AbgleichOptionen& opt, const QString& pfad) {
        try {
            abgleich(*conn, pfad, opt);
        } catch (const CamtFehler& e) {
            return e.nachricht();
        }
        return QString("(kein Fehler)");
    };
    // The path does not exist. Getting the tolerance message instead of a file error shows that
    // the options are checked before the file is opened.
    EXPECT_EQ(meldung({.toleranz_cent = -1}, "/gibt/es/nicht.xml"),
              "toleranz_cent muss ein Integer >= 0 sein (Cent).");
    EXPECT_EQ(meldung({.toleranz_cent = 100000}, "/gibt/es/nicht.xml"),
              "toleranz_cent darf hoechstens 1000 Cent betragen.");
    // With no tolerance in the options the stored setting is used, and it has to pass the same
    // range check.
    wert_setzen(*conn, "camt_toleranz_cent", "-5");
    conn->commit();
    EXPECT_EQ(meldung({}, "/gibt/es/nicht.xml"),
              "toleranz_cent muss ein Integer >= 0 sein (Cent).");
    // Text that is not a number stays in the setting for the runs below. They get past the
    // tolerance check, so such a value does not stop a run.
    wert_setzen(*conn, "camt_toleranz_cent", "abc");
    conn->commit();

    const QString beispiel = ordner.pfad("demo.xml");
    // The last argument marks the statement as a sample. A sample must not be booked, but the same
    // file is accepted as a preview two lines on.
    datei_schreiben(beispiel, statement({{}}, "DE02120300000000202051", "camt.053.001.02",
                                        "CAMT-DEMO-0123456789AB"));
    EXPECT_TRUE(meldung({.validieren = false}, beispiel).contains("nur als Vorschau"));
    EXPECT_NO_THROW(abgleich(*conn, beispiel, {.validieren = false, .nur_vorschau = true}));
}

// Either all bookings of a file are stored or none. Leaving the first two payments in place would
// give a half-processed statement.
TEST_F(Abgleich, FehlerMittenImLaufNimmtAllesZurueck) {
    const auto m = mitglied("Anna", "Becker", "000001");
    for (int i = 1; i <= 3; ++i) soll(m, 1000, QString("2026-0%1-01").arg(i));
    // The trigger lets two payments in and aborts the third. In SQLite, ABORT undoes just the
    // failing statement, so rows written by earlier statements disappear only if the run rolls
    // back its own transaction.
    conn->ausfuehren(
        "CREATE TEMP TRIGGER dritte BEFORE INSERT ON zahlungen "
        "WHEN (SELECT COUNT(*) FROM zahlungen) >= 2 "
        "BEGIN SELECT RAISE(ABORT, 'Platte voll'); END");
    conn->commit();
    const Buchung b{.betrag = 1000, .zweck = "Anna Becker"};
    EXPECT_THROW(abgleichen({b, b, b}), DatenbankFehler);
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM zahlungen"), 0);
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM camt_umsaetze"), 0);
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM audit_log WHERE aktion LIKE 'camt%'"), 0);
    EXPECT_FALSE(conn->in_transaktion());
}

// The records, audit rows and paid debits of a run are written at its end, many per statement:
// they must still come one per record, in the records' order, leave the returned debit returned,
// and make the next run of the file find them.
TEST_F(Abgleich, VieleSaetzeHinterlassenIhreZeilenInIhrerReihenfolge) {
    std::vector<Buchung> buchungen;
    // Amounts run from 6000 to 6069, and each member, claim and id is different, so rows written
    // in the wrong order or with swapped values show up in the comparison.
    for (int i = 0; i < 70; ++i) {
        const auto s = soll(mitglied("Vor", QString("Nach%1").arg(i), QString::number(i + 1)),
                            6000 + i, "2026-12-01");
        const QString e2e = QString("E-%1").arg(i);
        lastschrift(s, e2e, 6000 + i);
        buchungen.push_back({.betrag = 6000 + i, .e2e = e2e});
    }
    // Returns the first debit in the same file that collects it. The states are written at the
    // end, so the later 'rueckgabe' must win over the earlier 'bezahlt'.
    buchungen.push_back({.betrag = 6000, .richtung = "DBIT", .e2e = "E-0", .rueckgabe = true});
    const Bericht r = abgleichen(buchungen);
    ASSERT_EQ(r.zugeordnet.size(), 70u);
    ASSERT_EQ(r.ruecklaeufer.size(), 1u);

    // The expected rows are built from the report, credits first and then the return. That equals
    // the order in the file, because the return was added last.
    QStringList erwartet_umsaetze, erwartet_audit;
    for (const auto* liste : {&r.zugeordnet, &r.ruecklaeufer})
        for (const Eintrag& e : *liste) {
            const bool gutschrift = liste == &r.zugeordnet;
            // For a return the record is expected without a payment id, shown as -1, whatever the
            // report entry holds.
            erwartet_umsaetze << QString("%1|auszug.xml|%2|%3|%4|%5|%6")
                                     .arg(e.fingerprint, e.umsatz.datum)
                                     .arg(e.umsatz.betrag_cent)
                                     .arg(e.umsatz.richtung,
                                          gutschrift ? "zugeordnet" : "ruecklastschrift")
                                     .arg(e.zahlung_id && gutschrift ? *e.zahlung_id : -1);
            erwartet_audit << QString("%1|sollstellungen|%2|1")
                                  .arg(gutschrift ? "camt_zuordnung" : "camt_ruecklastschrift")
                                  .arg(*e.sollstellung_id);
        }
    // One closing row for the whole run follows the rows of the single bookings and refers to no
    // record, hence the -1.
    erwartet_audit << "camt_abgleich|sollstellungen|-1|1";
    QStringList umsaetze, audit;
    for (const Zeile& z : conn->alle("SELECT fingerprint, datei, datum, betrag_cent, richtung, "
                                     "ergebnis, COALESCE(zahlung_id, -1) FROM camt_umsaetze "
                                     "ORDER BY id"))
        umsaetze << QString("%1|%2|%3|%4|%5|%6|%7")
                        .arg(z[0].toString(), z[1].toString(), z[2].toString(), z[3].toString(),
                             z[4].toString(), z[5].toString(), z[6].toString());
    // The last column is 1 when the row has no user and its details are not empty, so both are
    // checked in one value.
    for (const Zeile& z : conn->alle("SELECT aktion, tabelle, COALESCE(datensatz_id, -1), "
                                     "benutzer_id IS NULL AND details <> '' FROM audit_log "
                                     "WHERE aktion LIKE 'camt%' ORDER BY id"))
        audit << QString("%1|%2|%3|%4")
                     .arg(z[0].toString(), z[1].toString(), z[2].toString(), z[3].toString());
    EXPECT_EQ(umsaetze, erwartet_umsaetze);
    EXPECT_EQ(audit, erwartet_audit);
    // 70 debits were collected and E-0 was returned, which leaves 69.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM sepa_transaktionen WHERE status = 'bezahlt'"), 69);
    // The claims' states are written many to a statement: all paid but the returned one.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM sollstellungen WHERE status = 'bezahlt'"), 69);
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM sollstellungen s JOIN sepa_transaktionen t ON "
                   "t.sollstellung_id = s.id WHERE t.end_to_end_id = 'E-0' AND s.status = 'offen'"),
              1);
    EXPECT_EQ(
        conn->wert("SELECT status FROM sepa_transaktionen WHERE end_to_end_id = 'E-0'").toString(),
        "rueckgabe");

    // The same file again: all 71 bookings must be recognised, the credits as already posted and
    // the return as already processed.
    const Bericht nochmal = abgleichen(buchungen);
    EXPECT_EQ(nochmal.zugeordnet.size() + nochmal.ruecklaeufer.size(), 0u);
    for (const Eintrag& e : nochmal.nicht_zugeordnet)
        EXPECT_TRUE(e.hinweis.startsWith("Bereits verbucht (derselbe Umsatz") ||
                    e.hinweis.startsWith("Ruecklastschrift bereits verarbeitet"))
            << e.hinweis.toStdString();
}

// The index must decide exactly like the plain lookup that asks the database for every credit.
TEST_F(Abgleich, IndexEntscheidetWieDieEinfacheSuche) {
    // The fixed seed gives the same sequence of numbers in each run, so a difference between the
    // two lookups can be reproduced.
    std::mt19937 zufall(7);
    // Returns 0 to n - 1, so 1 + wahl(60) is 1 to 60.
    auto wahl = [&](int n) { return int(zufall() % unsigned(n)); };
    // Names and numbers in upper case and with runs of blanks, with and without umlauts.
    const QStringList vornamen = {"Anna", "Max", "Jürgen", "Eva", " ALI "};
    const QStringList nachnamen = {"Mann", "Mannheimer", "Müller", "van  Berg", "Ek"};
    std::vector<std::int64_t> mitglieder;
    // 60 members share 25 possible name pairs, so some names are bound to occur twice and the
    // lookups must also agree on ambiguous ones. One number in four has the prefix A-, which the
    // bookings write in lower case.
    for (int i = 0; i < 60; ++i) {
        const auto m = mitglied(vornamen[wahl(5)], nachnamen[wahl(5)],
                                QString(i % 4 ? "%1" : "A-%1").arg(i + 1));
        mitglieder.push_back(m);
        if (i % 3 == 0) mandat_anlegen(*conn, m, {.referenz = QString("M-%1").arg(i + 1)});
        // A member gets none to three claims of 1000 to 4000 cents. The debit amount is drawn
        // anew, so it may differ from its claim.
        for (int k = 0, n = wahl(4); k < n; ++k) {
            const auto s =
                soll(m, 1000 * (1 + wahl(4)), QString("2026-%1-01").arg(k + 1, 2, 10, QChar('0')));
            if (wahl(4) == 0) lastschrift(s, QString("E-%1").arg(s), 1000 * (1 + wahl(4)));
        }
    }
    std::vector<Buchung> buchungen;
    for (int i = 0; i < 300; ++i) {
        Buchung b;
        // Amounts are multiples of 500 up to 4500. About one in five is shifted by -3 to +3 cents,
        // which stays within the tolerance of 3 used below, its limit included.
        b.betrag = 500 * (1 + wahl(9)) + (wahl(5) == 0 ? wahl(7) - 3 : 0);
        b.partei = QString("P%1").arg(i);
        // Each kind of booking aims at one way of matching: EndToEndId, mandate, name, or numbers
        // in the text. The ranges go beyond what was created, so misses occur as well: mandates
        // exist for every third member only.
        switch (wahl(5)) {
            case 0:
                b.e2e = QString("E-%1").arg(1 + wahl(120));
                break;
            case 1:
                b.mref = QString("M-%1").arg(1 + wahl(60));
                break;
            case 2:
                b.zweck = vornamen[wahl(5)] + " " + nachnamen[wahl(5)];
                break;
            case 3:
                b.zweck = QString("Beitrag a-%1 und %2").arg(1 + wahl(60)).arg(1 + wahl(60));
                break;
            default:
                b.zweck = QString("Mitglied %1").arg(wahl(2000));
        }
        if (wahl(10) == 0) {
            b.richtung = "DBIT";
            b.rueckgabe = true;
        }
        buchungen.push_back(b);
    }
    // Both runs are previews, so the second one meets the same database as the first.
    auto lauf = [&](bool ohne_index) {
        return abgleichen(buchungen,
                          {.toleranz_cent = 3, .nur_vorschau = true, .ohne_index = ohne_index});
    };
    const Bericht mit = lauf(false);
    const Bericht ohne = lauf(true);
    // Flattens the three lists into comparable text. A missing claim becomes 0, so booked and
    // unplaced entries are compared alike.
    auto zeilen = [](const Bericht& b) {
        QStringList z;
        for (const auto* liste : {&b.zugeordnet, &b.ruecklaeufer, &b.nicht_zugeordnet})
            for (const Eintrag& e : *liste)
                z << QString("%1|%2|%3|%4|%5|%6")
                         .arg(e.nr)
                         .arg(e.sollstellung_id.value_or(0))
                         .arg(e.methode, e.zuordnung, e.hinweis)
                         .arg(e.rest_cent);
        return z;
    };
    EXPECT_EQ(zeilen(mit), zeilen(ohne));
    // Two empty reports would be equal too. These lower bounds make sure that the random data
    // leads to enough matches, misses and matches by purpose text.
    EXPECT_GT(mit.zugeordnet.size(), 30u);
    EXPECT_GT(mit.nicht_zugeordnet.size(), 30u);
    EXPECT_GT(
        std::count_if(mit.zugeordnet.begin(), mit.zugeordnet.end(),
                      [](const Eintrag& e) { return e.methode.startsWith("Verwendungszweck"); }),
        10);

    // Booked for real, the index keeps payments back and writes them at the end: the database
    // must come out as the plain lookup leaves it, row ids included.
    auto gebucht = [&](bool ohne_index) {
        // The test relies on this transaction undoing the run when the lambda ends, so that the
        // second call starts from the same rows and hands out the same ids. The tables must be
        // read before that.
        Transaktion zurueck(*conn);
        abgleichen(buchungen,
                   {.gebuehr_als_forderung = true, .toleranz_cent = 3, .ohne_index = ohne_index});
        QStringList z;
        for (const QString& sql :
             {QStringLiteral("SELECT id, sollstellung_id, mitglied_id, datum, betrag_cent, weg, "
                             "verwendungszweck FROM zahlungen ORDER BY id"),
              QStringLiteral("SELECT id, mitglied_id, betrag_cent, status FROM sollstellungen "
                             "ORDER BY id"),
              QStringLiteral("SELECT id, status FROM sepa_transaktionen ORDER BY id"),
              QStringLiteral("SELECT ergebnis, zahlung_id FROM camt_umsaetze ORDER BY id"),
              QStringLiteral("SELECT aktion, datensatz_id, details FROM audit_log "
                             "WHERE aktion LIKE 'camt%' ORDER BY id")})
            for (const Zeile& r : conn->alle(sql)) {
                QStringList werte;
                for (const QVariant& w : r.werte()) werte << w.toString();
                z << werte.join('|');
            }
        return z;
    };
    const QStringList mit_index = gebucht(false);
    EXPECT_EQ(mit_index, gebucht(true));
    // Guards against two runs that agree because neither wrote anything: at least one stored row
    // has to contain the word from the purpose texts.
    EXPECT_GT(mit_index.filter("Beitrag").size(), 0);
}

// The audit details written per record must read as the JSON library writes them.
TEST(DetailText, WieDieJsonBibliothek) {
    // The two halves of one character outside the 16-bit range, here the 𝄞. Together in this order
    // they are valid; alone or swapped they are not.
    const QChar hoch(0xD834), tief(0xDD1E);
    // Covers quotes and backslashes, control characters with and without a short escape, a NUL
    // inside the text, umlauts, and broken surrogate pairs. The NUL is built from a QChar because
    // a literal would end there.
    const QStringList texte = {"",
                               "E2E-1",
                               "Zitat \"x\" und \\",
                               "Zeile\nzwei\t",
                               "Anna\tBecker",
                               QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f),
                               QString(QChar(0)) + "nach NUL",
                               "Müller ß €",
                               "\b\f\r/",
                               QString::fromUtf8("Noten 𝄞 und 😀"),
                               QString("allein ") + hoch + "x",
                               QString("allein ") + tief,
                               QString("verdreht ") + tief + hoch,
                               QString("am Ende ") + hoch};
    // The library gets UTF-8 from toStdString, which has no form for a lone surrogate half.
    // DetailText must therefore write the same substitute as that conversion, and the negative
    // amount checks the sign.
    for (const QString& t : texte)
        EXPECT_EQ(camt::detail::DetailText()
                      .zahl(QLatin1String("betrag_cent"), -6000)
                      .text(QLatin1String("e2e"), t)
                      .fertig(),
                  camt::detail::details(
                      nlohmann::ordered_json{{"betrag_cent", -6000}, {"e2e", t.toStdString()}}))
            << t.toStdString();
}

}  // namespace
