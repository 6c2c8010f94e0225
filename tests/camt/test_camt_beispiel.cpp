/*
 * Checks that sample bank files made from a recorded SEPA collection run are valid against their
 * schema, mirror that run and can be read and reconciled. Each test gets a new database and a
 * temporary folder from the fixture; lauf() records the run that the generator reads back, so it
 * has to come first wherever run entries are wanted. The generated file is examined as XML through
 * XPath queries and then through camt_lesen and abgleich, whose bookings are looked up in the same
 * database. Refusals are compared by their wording.
 */
#include "kolmbar/camt/beispiel.h"

#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/sepa_laeufe.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace kolmbar;
using namespace kolmbar::camt;
using namespace kolmbar::test;

namespace {

class Beispiel : public ::testing::Test {
  protected:
    void SetUp() override {
        // The generator reads the club's own account from these master data, so they must exist
        // before a test body runs; Ablehnungen deletes them again to provoke the refusal.
        conn = frische_db();
        stammdaten_anlegen(*conn);
    }

    // A collection run of three debits, not posted.
    std::vector<Zahler> lauf() {
        std::vector<Zahler> z;
        // The order counts: the first test expects the returned debit to belong to zahler[2], so
        // Christ has to stay last.
        for (const char* name : {"Alt", "Berg", "Christ"})
            z.push_back(zahler_anlegen(*conn, {.nachname = name}));
        // The generator works from what this call records in the database. Without it, asking for
        // run entries ends in "Kein SEPA-Lauf vorhanden".
        sepa::pain008_erzeugen(*conn, ordner.pfad("lauf.xml"));
        return z;
    }

    // Returns the message of a CamtFehler, or a fixed text when f runs through, so a missing
    // refusal shows up as an ordinary mismatch. Exceptions of other types pass through and fail
    // the test.
    QString fehler(const std::function<void()>& f) {
        try {
            f();
        } catch (const CamtFehler& e) {
            return e.nachricht();
        }
        return "(kein Fehler)";
    }

    std::unique_ptr<Verbindung> conn;
    TempOrdner ordner;
};

TEST_F(Beispiel, SpiegeltDenLaufUndGleichtIhnAb) {
    const auto zahler = lauf();
    for (const QString version : {"camt.053.001.02", "camt.053.001.08"}) {
        const QString pfad =
            beispiel_camt053_erzeugen(*conn, ordner.pfad(version + ".xml"), {.version = version});
        XmlDatei xml(pfad);
        EXPECT_EQ(xml.xsd_fehler(xsd_quelle(version + ".xsd")), QStringList())
            << version.toStdString();
        // Three credits of the run, one returned debit and one credit from a stranger.
        EXPECT_EQ(xml.anzahl("//p:Ntry"), 5);
        EXPECT_TRUE(xml.text("//p:GrpHdr/p:MsgId").startsWith("CAMT-DEMO-"));
        // From an opening balance of 1000.00, three credits of 60.00 and a return of 63.00 lead to
        // 1117.00; the stranger's credit accounts for the remaining 50.00.
        EXPECT_EQ(xml.text("//p:Bal[p:Tp/p:CdOrPrtry/p:Cd='CLBD']/p:Amt"), "1167.00")
            << version.toStdString();
    }
    XmlDatei v08(ordner.pfad("camt.053.001.08.xml"));
    EXPECT_EQ(v08.anzahl("//p:Ntry/p:Sts/p:Cd"), 5);
    EXPECT_EQ(v08.anzahl("//p:RltdPties/p:Dbtr/p:Pty/p:Nm"), 4);
    EXPECT_EQ(v08.text("//p:Chrgs/p:Rcrd/p:Amt"), "3.00");

    // Both versions read back to the same records.
    const Auszug a02 = camt_lesen(ordner.pfad("camt.053.001.02.xml"));
    const Auszug a08 = camt_lesen(ordner.pfad("camt.053.001.08.xml"));
    ASSERT_EQ(a02.umsaetze.size(), a08.umsaetze.size());
    for (std::size_t i = 0; i < a02.umsaetze.size(); ++i)
        EXPECT_EQ(umsatz_fingerprint(a02.umsaetze[i], a02.iban),
                  umsatz_fingerprint(a08.umsaetze[i], a08.iban))
            << i;
    // Index 3 is the return, written after the three credits: the 60.00 debit plus the bank's fee
    // of 3.00 gives 6300 cent.
    EXPECT_EQ(a02.umsaetze[3].betrag_cent, 6300);
    EXPECT_EQ(a02.umsaetze[3].gebuehr_cent, 300);

    // A sample is booked only on purpose; then the run's credits match by end-to-end id, the
    // return re-opens the third claim and the stranger's credit is left over.
    const QString pfad = ordner.pfad("camt.053.001.02.xml");
    // The refusal must come before anything is booked, because the next call on the same database
    // still expects all three claims to match.
    EXPECT_THROW(abgleich(*conn, pfad), CamtFehler);
    const Bericht b = abgleich(*conn, pfad, {.beispieldatei_buchen = true});
    ASSERT_EQ(b.zugeordnet.size(), 3u);
    for (const auto& e : b.zugeordnet) EXPECT_EQ(e.methode, "EndToEndId");
    ASSERT_EQ(b.ruecklaeufer.size(), 1u);
    EXPECT_EQ(b.ruecklaeufer[0].gebuehr_cent, 300);
    EXPECT_EQ(b.ruecklaeufer[0].sollstellung_id, zahler[2].sollstellung_id);
    ASSERT_EQ(b.nicht_zugeordnet.size(), 1u);
    EXPECT_EQ(b.nicht_zugeordnet[0].umsatz.gegenpartei, "Baeckerei Kruemel");
    EXPECT_EQ(
        conn->wert("SELECT status FROM sollstellungen WHERE id = ?", {zahler[2].sollstellung_id})
            .toString(),
        "offen");
}

TEST_F(Beispiel, OhneGebuehrUndNurZusatzbuchungen) {
    lauf();
    // With the fee at 0 the return drops from 63.00 to the bare 60.00, and Chrgs is left out
    // instead of being written as 0.00.
    XmlDatei ohne(
        beispiel_camt053_erzeugen(*conn, ordner.pfad("ohne.xml"), {.ruecklauf_gebuehr_cent = 0}));
    EXPECT_EQ(ohne.anzahl("//p:Chrgs"), 0);
    EXPECT_EQ(ohne.text("//p:Ntry[p:CdtDbtInd='DBIT']/p:Amt"), "60.00");

    // A run exists, yet mit_lauf_umsaetzen = false keeps its entries out. The closing balance is
    // 1000.00 + 12.34 - 10.00 = 1002.34.
    XmlDatei zusatz(beispiel_camt053_erzeugen(
        *conn, ordner.pfad("unter/ordner/zusatz.xml"),
        {.zusatz_gutschriften = {{.betrag_cent = 1234, .zweck = "Spende"},
                                 {.betrag_cent = 1000, .richtung = "DBIT", .zweck = "Miete"}},
         .mit_lauf_umsaetzen = false}));
    EXPECT_EQ(zusatz.anzahl("//p:Ntry"), 2);
    EXPECT_EQ(zusatz.texte("//p:Ntry/p:BookgDt/p:Dt").value(0), heute_iso());
    EXPECT_EQ(zusatz.text("//p:Bal[p:Tp/p:CdOrPrtry/p:Cd='CLBD']/p:Amt"), "1002.34")
        << "a debit lowers the balance";
    EXPECT_EQ(zusatz.texte("//p:Ntry//p:EndToEndId").value(0), "NOTPROVIDED");
}

TEST_F(Beispiel, Ablehnungen) {
    // The steps build on each other: first no run at all, then a run without transactions, then no
    // master data. Reordering them changes which refusal is reached.
    EXPECT_EQ(fehler([&] { beispiel_camt053_erzeugen(*conn, ordner.pfad("a.xml")); }),
              "Kein SEPA-Lauf vorhanden - erst pain.008 erzeugen.");
    EXPECT_EQ(fehler([&] {
                  beispiel_camt053_erzeugen(*conn, ordner.pfad("a.xml"),
                                            {.mit_lauf_umsaetzen = false});
              }),
              "Beispieldatei ohne Inhalt: weder SEPA-Lauf-Umsaetze noch zusatz_gutschriften "
              "angegeben.");
    // There is still no run at this point, so getting this message shows that the version is
    // checked before the run is looked up.
    EXPECT_EQ(fehler([&] {
                  beispiel_camt053_erzeugen(*conn, ordner.pfad("a.xml"),
                                            {.version = "camt.052.001.02"});
              }),
              "Unbekannte camt.053-Version 'camt.052.001.02' (camt.053.001.02 oder "
              "camt.053.001.08).");
    conn->ausfuehren("INSERT INTO sepa_laeufe (ausfuehrung_am) VALUES ('2026-12-01')");
    conn->commit();
    EXPECT_TRUE(fehler([&] {
                    beispiel_camt053_erzeugen(*conn, ordner.pfad("a.xml"));
                }).endsWith("hat keine protokollierten Transaktionen (sepa_transaktionen)."));
    conn->ausfuehren("DELETE FROM verein_stammdaten");
    conn->commit();
    EXPECT_EQ(fehler([&] { beispiel_camt052_erzeugen(*conn, ordner.pfad("a.xml")); }),
              "Vereins-Stammdaten fehlen (fuer Konto-IBAN der Beispieldatei).");
    // None of the refused calls above may leave a file behind, not even an empty one.
    EXPECT_FALSE(QFile::exists(ordner.pfad("a.xml")));
}

TEST_F(Beispiel, TagesberichtBuchtNichtsAutomatisch) {
    // A master data row without an IBAN is accepted and gives DE followed by twenty zeros; a
    // missing row is refused, as in Ablehnungen.
    conn->ausfuehren("UPDATE verein_stammdaten SET iban = NULL");
    conn->commit();
    const QString pfad = beispiel_camt052_erzeugen(*conn, ordner.pfad("bericht.xml"));
    XmlDatei xml(pfad);
    EXPECT_EQ(xml.xsd_fehler(xsd_quelle("camt.052.001.02.xsd")), QStringList());
    EXPECT_EQ(xml.text("//p:Acct/p:Id/p:IBAN"), "DE00000000000000000000");
    EXPECT_EQ(xml.text("//p:Bal[p:Tp/p:CdOrPrtry/p:Cd='ITBD']/p:Amt"), "1025.00");

    // A preview is allowed for a sample file without beispieldatei_buchen, unlike the booking call
    // in the first test.
    const Bericht b = abgleich(*conn, pfad, {.nur_vorschau = true});
    EXPECT_EQ(b.zugeordnet.size(), 0u);
    ASSERT_EQ(b.nicht_zugeordnet.size(), 2u);
    EXPECT_TRUE(b.nicht_zugeordnet[1].hinweis.startsWith("Vormerkung"));
}

}  // namespace
