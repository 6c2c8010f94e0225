// A direct debit's money where collection runs, statements, transfers, undo and returns meet: it is
// booked once, a return takes back exactly that, and a transfer never lands on a claim whose debit
// brings the same money.
#include "hilfen/camt_auszug.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/camt/manuell.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/sepa_laeufe.h"
#include "kolmbar/sepa/vorabankuendigung.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/spenden/bestaetigung.h"

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::camt;
using namespace kolmbar::test;

namespace {

// Member, claims and collection runs are set up in a fresh database, the real export,
// reconciliation, posting and undo functions run over them, and the outcome is read from the
// returned reports and from zahlungen, sollstellungen and sepa_transaktionen. The usual path is
// zahler, then einzug to create the debits, then abgleichen with credits or returns. Those lines
// carry the end-to-end id that the run stored, so gutschrift and rueckgabe need a debit for the
// claim before they are called. Amounts are whole cents, except in the report texts, which show
// euros.
const QString KONTO = QStringLiteral("DE02120300000000202051");
// A booking day after every collection date the tests' runs get.
const QString SPAETER = QStringLiteral("2027-03-01");

class Lastschriftgeld : public ::testing::Test {
  protected:
    void SetUp() override {
        conn = frische_db();
        stammdaten_anlegen(*conn);
    }

    // Erika Muster (000001) with her mandate and the claims (amount, due date).
    std::vector<std::int64_t> zahler(const std::vector<std::pair<Cent, QString>>& posten) {
        // Tests that pass member id 1 to the library count on this being the first member of a
        // fresh database.
        const auto m = mitglied_anlegen(
            *conn, {.vorname = "Erika", .nachname = "Muster", .mitgliedsnummer = "000001"});
        mandat_anlegen(*conn, m, {.referenz = "M-ERIKA"});
        std::vector<std::int64_t> ids;
        // The period is just the due day. The ids come back in the order of `posten`, so ids[0] is
        // the first pair a test wrote.
        for (const auto& [betrag, faellig] : posten)
            ids.push_back(sollstellung_anlegen(
                *conn, m, {.von = faellig, .bis = faellig, .betrag = betrag, .faellig = faellig}));
        return ids;
    }

    // A collection file of the claims due up to `stichtag`; returns the run.
    std::int64_t einzug(const QString& stichtag) {
        const auto e =
            sepa::pain008_erzeugen(*conn, ordner.pfad(QStringLiteral("lauf%1.xml").arg(++dateien)),
                                   {.stichtag = stichtag});
        return e.lauf_id;
    }

    // The highest id is the claim's latest debit, so after a second collection this follows the
    // newer one.
    QString e2e(std::int64_t soll) {
        return conn
            ->wert(
                "SELECT end_to_end_id FROM sepa_transaktionen WHERE sollstellung_id = ? "
                "ORDER BY id DESC LIMIT 1",
                {soll})
            .toString();
    }
    QString tx_status(std::int64_t soll) {
        return conn
            ->wert(
                "SELECT status FROM sepa_transaktionen WHERE sollstellung_id = ? ORDER BY id "
                "DESC LIMIT 1",
                {soll})
            .toString();
    }
    // Nets the claim's payments: 6000 credited and 6000 taken back gives 0. COALESCE makes a claim
    // without payments 0 as well, so a zero alone does not tell the two cases apart; the tests
    // check the status or the report for that.
    Cent bezahlt(std::int64_t soll) {
        return conn
            ->wert("SELECT COALESCE(SUM(betrag_cent), 0) FROM zahlungen WHERE sollstellung_id = ?",
                   {soll})
            .toLongLong();
    }
    QString status(std::int64_t soll) {
        return conn->wert("SELECT status FROM sollstellungen WHERE id = ?", {soll}).toString();
    }

    // Writes the lines into a new statement with its own BANK message id and reconciles it. A test
    // that passes the same Buchung twice therefore delivers the same line in two different
    // statements.
    Bericht abgleichen(const std::vector<Buchung>& b) {
        const QString pfad = ordner.pfad(QStringLiteral("auszug%1.xml").arg(++dateien));
        datei_schreiben(
            pfad, statement(b, KONTO, "camt.053.001.02", QStringLiteral("BANK-%1").arg(dateien)));
        return abgleich(*conn, pfad, {.validieren = false});
    }

    // Without a mandate reference, the end-to-end id is what ties this line to its debit.
    Buchung gutschrift(std::int64_t soll, Cent betrag) {
        return {.betrag = betrag, .e2e = e2e(soll), .zweck = "Mitgliedsbeitrag"};
    }
    // The amount stays positive; DBIT marks the money as leaving the account. The default MD06 is
    // a reason that leaves the mandate usable, so tests that pass no reason do not run into the
    // mandate lock.
    Buchung rueckgabe(std::int64_t soll, Cent betrag, const QString& grund = "MD06") {
        return {.betrag = betrag,
                .richtung = "DBIT",
                .e2e = e2e(soll),
                .zweck = "RETOURE",
                .rueckgabe = true,
                .grund = grund};
    }

    // A run of one debit collected on `am`, as an earlier export left it.
    std::int64_t lauf_am(std::int64_t soll, const QString& e2e, Cent betrag, const QString& am) {
        // Inserted directly because the export picks the collection date itself, while the tests
        // of payment years need a given one.
        conn->ausfuehren("INSERT INTO sepa_laeufe (ausfuehrung_am, msg_id) VALUES (?, ?)",
                         {am, "MSG-" + e2e});
        // Has to be read before the next insert, which creates an id of its own.
        const auto lauf = conn->letzte_id();
        conn->ausfuehren(
            "INSERT INTO sepa_transaktionen (sepa_lauf_id, sollstellung_id, end_to_end_id, "
            "mandatsreferenz, betrag_cent, sequenz) VALUES (?, ?, ?, 'M-ERIKA', ?, 'RCUR')",
            {lauf, soll, e2e, betrag});
        conn->commit();
        return lauf;
    }

    // at() and value() throw when the line was not booked, so a wrong index or a missing payment
    // fails the test instead of passing on a meaningless id.
    std::int64_t zahlung_von(const Bericht& b, std::size_t i = 0) {
        return b.zugeordnet.at(i).zahlung_id.value();
    }

    std::unique_ptr<Verbindung> conn;
    TempOrdner ordner;
    // Raised before a file name is formed, so exports and statements in the same folder never
    // overwrite each other.
    int dateien = 0;
};

TEST_F(Lastschriftgeld, UeberweisungMeidetForderungMitLaufenderLastschrift) {
    const auto ids = zahler({{1500, "2026-01-15"}, {1500, "2026-04-15"}});
    einzug("2026-01-31");  // the first quarter is under way

    // 10.00 equals neither claim of 15.00, so the amount cannot decide. The text and the running
    // debit both point to the second quarter, where it becomes a part payment with 5.00 left open.
    const Bericht r = abgleichen({{.betrag = 1000, .zweck = "Beitrag 2. Quartal Erika Muster"}});
    ASSERT_EQ(r.zugeordnet.size(), 1u);
    EXPECT_EQ(r.zugeordnet[0].sollstellung_id, ids[1]);
    EXPECT_EQ(r.zugeordnet[0].art, "teilzahlung");

    // The first claim still has its full 15.00 open, so the debit fits exactly. Had the transfer
    // landed there, 25.00 would have met a claim of 15.00.
    const Bericht lastschrift = abgleichen({gutschrift(ids[0], 1500)});
    ASSERT_EQ(lastschrift.zugeordnet.size(), 1u);
    EXPECT_EQ(lastschrift.zugeordnet[0].art, "exakt");
    EXPECT_EQ(bezahlt(ids[0]), 1500);
    EXPECT_EQ(bezahlt(ids[1]), 1000);
}

TEST_F(Lastschriftgeld, UeberweisungAufEinzigeForderungMitLaufenderLastschriftSagtEs) {
    const auto ids = zahler({{1500, "2026-01-15"}});
    const auto lauf = einzug("2026-01-31");

    // No other claim can take the transfer, so it is booked here after all, and the report names
    // the run that is collecting the same money.
    const Bericht r = abgleichen({{.betrag = 1500, .zweck = "Beitrag Erika Muster"}});
    ASSERT_EQ(r.zugeordnet.size(), 1u);
    EXPECT_TRUE(r.zugeordnet[0].zuordnung.contains(
        QStringLiteral("LASTSCHRIFT UNTERWEGS: diese Forderung wird bereits per Lastschrift "
                       "eingezogen (SEPA-Lauf %1)")
            .arg(lauf)))
        << r.zugeordnet[0].zuordnung.toStdString();

    // The debit's money then is too much, and says so.
    const Bericht lastschrift = abgleichen({gutschrift(ids[0], 1500)});
    ASSERT_EQ(lastschrift.zugeordnet.size(), 1u);
    EXPECT_EQ(lastschrift.zugeordnet[0].art, "ueberzahlung");
    EXPECT_TRUE(lastschrift.zugeordnet[0].zuordnung.endsWith(
        "; UEBERZAHLUNG 15.00 EUR (zu viel erhalten - bitte klaeren/erstatten)"));
}

TEST_F(Lastschriftgeld, TeilbezahltDannVollePerEndToEndIdIstUeberzahlung) {
    const auto ids = zahler({{6000, "2026-01-15"}});
    einzug("2026-01-31");
    // Recorded after the export, so the debit still asks for the full 60.00 although only 30.00
    // remains open.
    beitraege::zahlung_erfassen(*conn, ids[0], 3000, "2026-01-10");

    const Bericht r = abgleichen({gutschrift(ids[0], 6000)});
    ASSERT_EQ(r.zugeordnet.size(), 1u);
    EXPECT_EQ(r.zugeordnet[0].art, "ueberzahlung");
    // 3000 paid plus 6000 credited exceeds the claim of 6000 by 3000. The difference reports that
    // excess as a positive number, the rest as a negative one.
    EXPECT_EQ(r.zugeordnet[0].differenz_cent, 3000);
    EXPECT_EQ(r.zugeordnet[0].rest_cent, -3000);
    EXPECT_TRUE(r.zugeordnet[0].zuordnung.endsWith(
        "; UEBERZAHLUNG 30.00 EUR (zu viel erhalten - bitte klaeren/erstatten)"));
}

TEST_F(Lastschriftgeld,
       GutschriftPerMandatsreferenzBezahltDieLastschriftUndIhreRueckgabeNimmtZurueck) {
    const auto ids = zahler({{6000, "2026-01-15"}});
    einzug("2026-01-31");

    // Not before its collection date: then it is a transfer of the member.
    const Bericht frueh = abgleichen(
        {{.betrag = 6000, .mref = "M-ERIKA", .zweck = "Beitrag", .datum = "2026-12-01"}});
    ASSERT_EQ(frueh.zugeordnet.size(), 1u);
    EXPECT_EQ(frueh.zugeordnet[0].methode, "Mandatsreferenz+Betrag");
    EXPECT_TRUE(frueh.zugeordnet[0].zuordnung.contains("LASTSCHRIFT UNTERWEGS"));
    // Frees the claim again; otherwise the next credit would meet a claim that is already paid.
    zuordnung_loesen(*conn, zahlung_von(frueh));

    const Bericht r =
        abgleichen({{.betrag = 6000, .mref = "M-ERIKA", .zweck = "Beitrag", .datum = SPAETER}});
    ASSERT_EQ(r.zugeordnet.size(), 1u);
    // From the collection date on, the same reference and amount count as the debit's own money.
    // That marks the debit as paid, which the early transfer was not meant to do.
    EXPECT_EQ(tx_status(ids[0]), "bezahlt");

    // The return names the end-to-end id, while the credit came with the mandate reference alone.
    // It must still find that payment through the debit and take back the whole 6000.
    const Bericht z = abgleichen({rueckgabe(ids[0], 6000)});
    ASSERT_EQ(z.ruecklaeufer.size(), 1u);
    EXPECT_EQ(bezahlt(ids[0]), 0);
    EXPECT_EQ(status(ids[0]), "offen");
    EXPECT_TRUE(z.ruecklaeufer[0].zuordnung.contains("wieder 'offen' (ruecklaeufig)"));
}

TEST_F(Lastschriftgeld, LoesenNachRueckgabeAbgelehntVorherBuchtDerAuszugNeu) {
    const auto ids = zahler({{6000, "2026-01-15"}});
    einzug("2026-01-31");
    // Kept in a variable so that the later statement carries exactly the same line.
    const Buchung gut = gutschrift(ids[0], 6000);

    // Undo before a return: the line is left over in the report shown and can be assigned by
    // hand; undone again, the same statement books it again.
    Bericht erst = abgleichen({gut});
    const std::int64_t zahlung = zahlung_von(erst);
    zuordnung_loesen(*conn, zahlung, "Test");
    EXPECT_EQ(tx_status(ids[0]), "offen");
    EXPECT_EQ(status(ids[0]), "offen");
    // zuordnung_loesen changed the database; this brings the report in memory into line by moving
    // the entry to the unassigned ones and adding its 6000 to their sum.
    ASSERT_TRUE(im_bericht_loesen(erst, zahlung));
    ASSERT_EQ(erst.nicht_zugeordnet.size(), 1u);
    EXPECT_TRUE(erst.zugeordnet.empty());
    EXPECT_EQ(erst.summen.nicht_zugeordnet_cent, 6000);
    // The entry taken from the report still leads to the debit, which turns 'bezahlt' again
    // through the assignment by hand.
    const auto hand =
        manuell_zuordnen(*conn, ManuellerUmsatz::aus(erst.nicht_zugeordnet[0]), ids[0]);
    EXPECT_EQ(tx_status(ids[0]), "bezahlt");
    zuordnung_loesen(*conn, hand.zahlung_id);
    const Bericht neu = abgleichen({gut});
    ASSERT_EQ(neu.zugeordnet.size(), 1u);
    EXPECT_EQ(bezahlt(ids[0]), 6000);

    // After the return the credit cannot be undone alone.
    abgleichen({rueckgabe(ids[0], 6000)});
    const std::int64_t gutschrift_id = zahlung_von(neu);
    for (const auto& l : loesbare_zahlungen(*conn)) EXPECT_NE(l.zahlung_id, gutschrift_id);
    // Credit and return cancel each other out. Removing the credit alone would leave the return
    // standing and the claim at -6000, so the undo is refused and the list of undoable payments
    // leaves it out.
    EXPECT_THROW(zuordnung_loesen(*conn, gutschrift_id), CamtFehler);
    EXPECT_EQ(bezahlt(ids[0]), 0);
}

TEST_F(Lastschriftgeld, LoesenEinerTeilzahlungLaesstDenVerbuchtenLaufBezahlt) {
    const auto ids = zahler({{6000, "2026-01-15"}});
    // Assigned before the export, so the run collects only the remaining 4000, and posting it
    // brings the claim to 6000.
    const auto teil = manuell_zuordnen(*conn, {.betrag_cent = 2000, .datum = "2026-01-05"}, ids[0]);
    const auto lauf = einzug("2026-01-31");
    EXPECT_EQ(sepa::lauf_verbuchen(*conn, lauf).zahlungen, 1);
    EXPECT_EQ(bezahlt(ids[0]), 6000);

    zuordnung_loesen(*conn, teil.zahlung_id);
    // The undone 2000 was not the debit's money, so the debit keeps its status and its 4000.
    EXPECT_EQ(tx_status(ids[0]), "bezahlt");
    // The claim has 2000 open again, yet this credit is the money the posted run already booked.
    // Booking it once more would bring the claim to 8000.
    const Bericht r = abgleichen({gutschrift(ids[0], 4000)});
    EXPECT_TRUE(r.zugeordnet.empty());
    EXPECT_EQ(bezahlt(ids[0]), 4000);
}

TEST_F(Lastschriftgeld, VerbuchterLaufUndGutschriftNurMitMandatsreferenz) {
    const auto ids = zahler({{6000, "2026-01-15"}, {6000, "2026-04-15"}});
    // Only the January claim is due by this date, so the April claim has no debit.
    sepa::lauf_verbuchen(*conn, einzug("2026-01-31"));

    // Amount and mandate fit the open April claim as well. The line must be recognised as the
    // January debit that was already posted, or April would be paid with money that came in once.
    const Bericht r =
        abgleichen({{.betrag = 6000, .mref = "M-ERIKA", .zweck = "Beitrag", .datum = SPAETER}});
    EXPECT_TRUE(r.zugeordnet.empty());
    ASSERT_EQ(r.nicht_zugeordnet.size(), 1u);
    EXPECT_TRUE(r.nicht_zugeordnet[0].hinweis.contains("bereits als bezahlt verbucht"));
    EXPECT_EQ(bezahlt(ids[1]), 0);
}

TEST_F(Lastschriftgeld, VerbuchenNachUeberweisungMeldetUeberzahlungUndRueckgabeNimmtNurDasZurueck) {
    const auto ids = zahler({{6000, "2026-01-15"}});
    const auto lauf = einzug("2026-01-31");
    beitraege::zahlung_erfassen(*conn, ids[0], 6000, "2026-01-10");  // transfer meanwhile

    // The transfer paid the claim after the export, so posting the debit brings it to 12000
    // against 6000. The 6000 too much is reported both by the posting and by the list of runs.
    const sepa::LaufVerbuchung v = sepa::lauf_verbuchen(*conn, lauf);
    ASSERT_EQ(v.ueberzahlungen.size(), 1u);
    EXPECT_EQ(v.ueberzahlungen[0].betrag_cent, 6000);
    EXPECT_EQ(sepa::laeufe_auflisten(*conn).front().ueberzahlung_cent, 6000);

    // Takes back the debit's 6000 only. The transfer still covers the claim, and the run's
    // overpayment falls to zero.
    abgleichen({rueckgabe(ids[0], 6000)});
    EXPECT_EQ(bezahlt(ids[0]), 6000);
    EXPECT_EQ(status(ids[0]), "bezahlt");
    EXPECT_EQ(sepa::laeufe_auflisten(*conn).front().ueberzahlung_cent, 0);
}

TEST_F(Lastschriftgeld, LoesenDerUeberzahlungDannRueckgabeNimmtNichtsZurueck) {
    const auto ids = zahler({{6000, "2026-01-15"}});
    einzug("2026-01-31");
    beitraege::zahlung_erfassen(*conn, ids[0], 6000, "2026-01-10");
    const Bericht r = abgleichen({gutschrift(ids[0], 6000)});
    ASSERT_EQ(r.zugeordnet.size(), 1u);
    // Removes the debit's credit and leaves the transfer, which alone pays the claim.
    zuordnung_loesen(*conn, zahlung_von(r));
    EXPECT_EQ(tx_status(ids[0]), "offen");

    // The return is still listed, but the debit has no booked money left to take back. Deducting
    // 6000 anyway would eat up the member's transfer and reopen the claim.
    const Bericht z = abgleichen({rueckgabe(ids[0], 6000)});
    ASSERT_EQ(z.ruecklaeufer.size(), 1u);
    EXPECT_EQ(bezahlt(ids[0]), 6000);
}

TEST_F(Lastschriftgeld, LoesenDerUeberweisungLaesstDieEingezogeneLastschriftBezahlt) {
    const auto ids = zahler({{6000, "2026-01-15"}});
    const auto ueberweisung = beitraege::zahlung_erfassen(*conn, ids[0], 2000, "2026-01-05");
    einzug("2026-01-31");  // the rest, 40.00
    ASSERT_EQ(abgleichen({gutschrift(ids[0], 4000)}).zugeordnet.size(), 1u);

    // Undoing the transfer must not reset the debit. If it did, the return below would find
    // nothing to take back, as in the test before, and 4000 would stay booked that the bank has
    // withdrawn.
    zuordnung_loesen(*conn, ueberweisung, "falsches Mitglied");
    EXPECT_EQ(tx_status(ids[0]), "bezahlt");
    abgleichen({rueckgabe(ids[0], 4000)});
    EXPECT_EQ(bezahlt(ids[0]), 0);
    EXPECT_EQ(status(ids[0]), "offen");
}

TEST_F(Lastschriftgeld, AlterAuszugNachRueckgabeBuchtNichtsUndManuellAbgelehnt) {
    const auto ids = zahler({{6000, "2026-01-15"}});
    sepa::lauf_verbuchen(*conn, einzug("2026-01-31"));
    abgleichen({rueckgabe(ids[0], 6000)});
    EXPECT_EQ(bezahlt(ids[0]), 0);

    // A statement with the credit arrives after its return. The claim is open again and the
    // end-to-end id fits, but the money has already gone back, so neither the reconciliation nor
    // an assignment by hand may book it.
    const Bericht r = abgleichen({gutschrift(ids[0], 6000)});
    EXPECT_TRUE(r.zugeordnet.empty());
    ASSERT_EQ(r.nicht_zugeordnet.size(), 1u);
    EXPECT_TRUE(r.nicht_zugeordnet[0].hinweis.contains("bereits als bezahlt verbucht"));
    EXPECT_THROW(manuell_zuordnen(*conn, ManuellerUmsatz::aus(r.nicht_zugeordnet[0]), ids[0]),
                 CamtFehler);
    EXPECT_EQ(bezahlt(ids[0]), 0);
}

TEST_F(Lastschriftgeld, BeitragsbestaetigungZaehltDieRueckgabeImJahrDerZahlung) {
    conn->ausfuehren(
        "UPDATE verein_stammdaten SET strasse = 'Weg 1', plz = '12345', ort = 'Murnfeld', "
        "finanzamt = 'Murnfeld-Land', steuernummer = '12/345/67890', steuerzweck = 'des Sports', "
        "freistellung_datum = '2024-06-30'");
    wert_setzen(*conn, "freistellung_veranlagungszeitraum", "2023");
    wert_setzen(*conn, "mitgliedsbeitraege_abziehbar", "1");
    // The first claim is December's, the second June's; the steps below refer to them in that
    // order.
    const auto ids = zahler({{6000, "2025-12-01"}, {6000, "2025-06-01"}});
    conn->ausfuehren("UPDATE mitglieder SET strasse = 'Hof 1', plz = '12345', ort = 'Murnfeld'");
    conn->commit();
    // December's fee collected, returned in January, paid again in February.
    sepa::lauf_verbuchen(*conn, lauf_am(ids[0], "E2E-DEZ", 6000, "2025-12-02"));
    // Half of June's paid in 2025, the rest collected in January and returned.
    beitraege::zahlung_erfassen(*conn, ids[1], 3000, "2025-06-10");
    sepa::lauf_verbuchen(*conn, lauf_am(ids[1], "E2E-JAN", 3000, "2026-01-05"));
    Buchung zurueck_dez = rueckgabe(ids[0], 6000), zurueck_jan = rueckgabe(ids[1], 3000);
    // Both returns are dated 2026, so December's falls in a later year than the payment it takes
    // back.
    zurueck_dez.datum = "2026-01-10";
    zurueck_jan.datum = "2026-01-20";
    ASSERT_EQ(abgleichen({zurueck_dez, zurueck_jan}).ruecklaeufer.size(), 2u);
    beitraege::zahlung_erfassen(*conn, ids[0], 6000, "2026-02-05");

    const auto jahr = [&](int j) {
        return spenden::beitragsbestaetigung_erzeugen(
                   *conn, 1, j, ordner.pfad(QString("beitrag%1.pdf").arg(j)), "2026-12-10")
            .betrag_cent;
    };
    // 2025 holds December's 6000 less its return, which is 0, plus the 3000 paid for June. 2026
    // holds June's 3000 less its return, plus the 6000 paid in February. Had the returns counted
    // in their own year, 2025 would show 9000 and 2026 nothing.
    EXPECT_EQ(jahr(2025), 3000);
    EXPECT_EQ(jahr(2026), 6000);
}

TEST_F(Lastschriftgeld, RueckgabegrundDerDasMandatBeendetSperrtEsBisZurBestaetigung) {
    for (const char* grund : {"AC04", "AC06", "MD07", "MD01", "MD06"}) {
        SCOPED_TRACE(grund);
        // The loop runs inside one test, so the fixture is set up again by hand to give each
        // reason a fresh database. The folder and the file counter carry on, which keeps the file
        // names apart.
        SetUp();
        const auto ids = zahler({{6000, "2026-01-15"}, {6000, "2026-04-15"}});
        sepa::lauf_verbuchen(*conn, einzug("2026-01-31"));
        abgleichen({rueckgabe(ids[0], 6000, grund)});
        // MD06 is the one reason in the list that leaves the mandate alone; the others flag it for
        // checking.
        const bool endet = QString(grund) != "MD06";
        const auto mandat = mitglieder::aktives_mandat(*conn, 1).value();
        EXPECT_EQ(mandat.pruefung.has_value(), endet);

        // By 30 April both claims are due: the returned January one, open again, and the April
        // one. An export that goes through therefore holds 2 debits.
        const auto naechster = [&] {
            return sepa::pain008_erzeugen(*conn, ordner.pfad(QString("n%1.xml").arg(++dateien)),
                                          {.stichtag = "2026-04-30"});
        };
        if (!endet) {
            EXPECT_EQ(naechster().anzahl, 2);
            continue;
        }
        // Nor is it announced.
        try {
            // With the only mandate flagged, no claim is left to announce, so this ends in the
            // general message. The export below names the mandate instead.
            vorabankuendigung::vorabankuendigungen_erzeugen(
                *conn, ordner.pfad(QString("vorab%1").arg(grund)), {.stichtag = "2026-04-30"});
            ADD_FAILURE() << "angekuendigt trotz Mandat zu pruefen";
        } catch (const VorabankuendigungFehler& f) {
            EXPECT_EQ(f.nachricht(), "Keine offenen Sollstellungen mit aktivem Mandat gefunden.");
        }
        try {
            naechster();
            ADD_FAILURE() << "eingezogen trotz Mandat zu pruefen";
        } catch (const SepaFehler& f) {
            EXPECT_TRUE(f.nachricht().contains("Mandat M-ERIKA ist zu pruefen")) << f.what();
        }
        // Lifts the flag, and the next export collects both claims.
        mitglieder::mandat_bestaetigen(*conn, mandat.id);
        EXPECT_EQ(naechster().anzahl, 2);
    }
}

// A run whose debits the statements credited and returned shows what the bank confirmed: the
// posting that closes it books nothing more.
TEST_F(Lastschriftgeld, LaufZeigtWasDerKontoauszugBestaetigt) {
    const auto ids = zahler({{6000, "2026-01-15"}, {4000, "2026-01-20"}});
    const auto lauf = einzug("2026-01-31");
    // Reads the run anew at every call, so the checks see the state after the latest statement.
    // The database holds just one run, which makes front() the right one.
    const auto stand = [&] { return sepa::laeufe_auflisten(*conn).front(); };

    abgleichen({gutschrift(ids[0], 6000)});
    // Of the run's 10000, the first credit confirms 6000; the other debit of 4000 is still open,
    // so the run is not confirmed yet.
    EXPECT_EQ(stand().offen, 1);
    EXPECT_EQ(stand().offen_cent, 4000);
    EXPECT_EQ(stand().gutgeschrieben_cent, 6000);
    EXPECT_FALSE(stand().bestaetigt());

    // Credit and return of the same debit arrive in one statement. The credited sum still grows to
    // 10000, the return is counted separately as 4000, and the net is 6000.
    abgleichen({gutschrift(ids[1], 4000), rueckgabe(ids[1], 4000)});
    const sepa::Lauf l = stand();
    EXPECT_EQ(l.gutgeschrieben_cent, 10000);
    EXPECT_EQ(l.zurueck_cent, 4000);
    EXPECT_EQ(l.netto_cent(), 6000);
    EXPECT_TRUE(l.bestaetigt());

    const auto zahlungen = [&] { return conn->wert("SELECT COUNT(*) FROM zahlungen").toInt(); };
    const int vorher = zahlungen();
    // No debit is open any more. Posting must not book the returned one again, which would wrongly
    // pay the second claim.
    EXPECT_EQ(sepa::lauf_verbuchen(*conn, lauf).zahlungen, 0);
    EXPECT_EQ(zahlungen(), vorher);
    EXPECT_EQ(status(ids[1]), "offen");
    EXPECT_FALSE(stand().bestaetigt());  // posted now
}

}  // namespace
