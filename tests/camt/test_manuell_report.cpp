/*
 * Single bank lines are booked on claims by hand, refused or undone, and reconciliation reports
 * are written as CSV and PDF and read back. The booking tests share a database with one member and
 * check the payments, the remembered bank lines, the debits and the audit log. The report tests
 * mostly fill a Bericht in memory, so they need no statement, and compare the written cells and
 * text. The last test joins both sides by letting a reconciliation write its own reports.
 */
#include "kolmbar/camt/manuell.h"
#include "kolmbar/camt/report.h"

#include "hilfen/brief_lesen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/sepa/beitraege.h"

#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

using namespace kolmbar;
using namespace kolmbar::camt;
using namespace kolmbar::test;

namespace {

class Manuell : public ::testing::Test {
  protected:
    void SetUp() override {
        conn = frische_db();
        stammdaten_anlegen(*conn);
        mitglied = mitglied_anlegen(
            *conn, {.vorname = "Anna", .nachname = "Becker", .mitgliedsnummer = QString("000001")});
    }

    // The claim belongs to the fixture's member, and its period is just the due day.
    std::int64_t soll(Cent betrag, const QString& tag) {
        return sollstellung_anlegen(*conn, mitglied,
                                    {.von = tag, .bis = tag, .betrag = betrag, .faellig = tag});
    }

    // Returns the message of a CamtFehler. Any other exception passes through and fails the test,
    // and the fixed text for a call that did not throw cannot match an expected message.
    QString fehler(const std::function<void()>& f) {
        try {
            f();
        } catch (const CamtFehler& e) {
            return e.nachricht();
        }
        return "(kein Fehler)";
    }

    int zahl(const QString& sql) { return conn->wert(sql).toInt(); }

    std::unique_ptr<Verbindung> conn;
    std::int64_t mitglied = 0;
    TempOrdner ordner;
};

TEST_F(Manuell, ZuordnenTeilzahlungUeberzahlungUndText) {
    const auto s60 = soll(6000, "2026-01-01");
    const auto s20 = soll(2000, "2026-02-01");
    const ManuelleZuordnung a =
        manuell_zuordnen(*conn, {.betrag_cent = 2500, .datum = "2026-12-01"}, s60);
    EXPECT_EQ(a.status, "teilbezahlt");
    EXPECT_EQ(a.rest_cent, 3500);
    // With neither a purpose nor a comment, only the prefix is stored, without a trailing space.
    EXPECT_EQ(conn->wert("SELECT verwendungszweck FROM zahlungen WHERE id = ?", {a.zahlung_id})
                  .toString(),
              "MANUELLE ZUORDNUNG:");

    // No date is given, so the payment is booked under today's, as the check below shows.
    const ManuelleZuordnung b = manuell_zuordnen(
        *conn,
        {.betrag_cent = 2500, .gegenpartei = QString::fromUtf8("Jörg"), .end_to_end_id = "E2E-9"},
        s20, "Bar bezahlt", Zahlungsweg::ueberweisung);
    EXPECT_EQ(b.status, "bezahlt");
    // 2500 against a claim of 2000 leaves -500. The claim counts as paid, and the negative rest is
    // what shows the overpayment.
    EXPECT_EQ(b.rest_cent, -500);
    // The two spaces after the colon come from the empty purpose, which keeps its place before the
    // comment.
    EXPECT_EQ(conn->wert("SELECT verwendungszweck || '|' || datum FROM zahlungen WHERE id = ?",
                         {b.zahlung_id})
                  .toString(),
              "MANUELLE ZUORDNUNG:  - Bar bezahlt|" + heute_iso());
    // Compared as plain text, so the order of the keys, the spacing and the unescaped umlaut are
    // all part of the expectation.
    EXPECT_EQ(conn->wert("SELECT details FROM audit_log WHERE aktion = 'camt_manuelle_zuordnung' "
                         "ORDER BY id DESC LIMIT 1")
                  .toString(),
              QString::fromUtf8("{\"sollstellung_id\": %1, \"betrag_cent\": 2500, \"datum\": "
                                "\"%2\", \"gegenpartei\": \"Jörg\", \"end_to_end_id\": \"E2E-9\", "
                                "\"kommentar\": \"Bar bezahlt\", \"status_danach\": \"bezahlt\", "
                                "\"rest_cent\": -500}")
                  .arg(s20)
                  .arg(heute_iso()));
}

TEST_F(Manuell, AblehnungenAendernNichts) {
    const auto s = soll(6000, "2026-01-01");
    const auto bezahlt = soll(1000, "2026-02-01");
    beitraege::zahlung_erfassen(*conn, bezahlt, 1000, "2026-02-01");
    // Stands for a line that an earlier statement has already assigned; the last case below uses
    // its fingerprint.
    conn->ausfuehren(
        "INSERT INTO camt_umsaetze (fingerprint, datei, ergebnis) "
        "VALUES ('fp-bekannt', 'auszug.xml', 'zugeordnet')");
    conn->commit();
    const int zahlungen = zahl("SELECT COUNT(*) FROM zahlungen");

    struct Fall {
        ManuellerUmsatz u;
        std::int64_t soll;
        QString meldung;
    };
    // Each case breaks one rule and is otherwise acceptable, so the message shows which check
    // refused it. Where the amount is 100, it would fit easily into the open claim of 6000.
    const std::vector<Fall> faelle = {
        {{.betrag_cent = 0},
         s,
         "umsatz['betrag_cent'] muss ein positiver Integer (Cent) sein - keine floats fuer Geld."},
        {{.betrag_cent = 100, .richtung = "DBIT"},
         s,
         "Nur Gutschriften (CRDT) koennen einer Forderung zugeordnet werden."},
        {{.betrag_cent = 100}, 999, "Sollstellung 999 nicht gefunden."},
        {{.betrag_cent = 100},
         bezahlt,
         QString("Sollstellung %1 ist 'bezahlt' - manuelle Zuordnung nur auf "
                 "offene/teilbezahlte Forderungen.")
             .arg(bezahlt)},
        {{.betrag_cent = 100, .waehrung = "USD"},
         s,
         "Umsatz in USD - nur Euro-Umsaetze koennen "
         "zugeordnet werden."},
        {{.betrag_cent = 100, .buchungsstatus = "PDNG"}, s, "Umsatz mit Status 'PDNG'"},
        {{.betrag_cent = 100, .ohne_einzelbetrag = true}, s, "Sammelbuchung"},
        {{.betrag_cent = 100, .fingerprint = "fp-bekannt"},
         s,
         "Dieser Umsatz ist bereits verbucht"},
    };
    for (const Fall& f : faelle) {
        // Some cases hold the whole message and others only a telling part of it, so a partial
        // match is enough.
        const QString m = fehler([&] { manuell_zuordnen(*conn, f.u, f.soll); });
        EXPECT_TRUE(m.startsWith(f.meldung) || m.contains(f.meldung)) << m.toStdString();
    }
    // A refusal must leave no payment behind and no transaction open, or the next write would run
    // inside it.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM zahlungen"), zahlungen);
    EXPECT_FALSE(conn->in_transaktion());
}

TEST_F(Manuell, LoesenOeffnetWiederUndVergisstDenUmsatz) {
    const auto s = soll(3000, "2026-01-01");
    conn->ausfuehren("INSERT INTO sepa_laeufe (id, ausfuehrung_am) VALUES (1, '2026-01-02')");
    conn->ausfuehren(
        "INSERT INTO sepa_transaktionen (sepa_lauf_id, sollstellung_id, "
        "end_to_end_id, mandatsreferenz, betrag_cent) VALUES (1, ?, 'E1', 'M', 3000)",
        {s});
    conn->commit();
    const auto zehn = manuell_zuordnen(*conn, {.betrag_cent = 1000, .fingerprint = "fp-10"}, s);
    // 1000 and 2000 together pay the claim of 3000. The end-to-end id E1 links this second payment
    // to the debit, which turns 'bezahlt' although the amount is less than the debit's.
    const auto zwanzig = manuell_zuordnen(
        *conn, {.betrag_cent = 2000, .end_to_end_id = "E1", .fingerprint = "fp-20"}, s);
    EXPECT_EQ(zwanzig.status, "bezahlt");
    EXPECT_EQ(conn->wert("SELECT status FROM sepa_transaktionen").toString(), "bezahlt");

    // Takes back only the 2000; the first 1000 stays, so 2000 of 3000 is open again and the debit
    // returns to 'offen'.
    const GeloesteZuordnung g = zuordnung_loesen(*conn, zwanzig.zahlung_id, "falsches Mitglied");
    EXPECT_EQ(g.status, "teilbezahlt");
    EXPECT_EQ(g.rest_cent, 2000);
    EXPECT_EQ(g.betrag_cent, 2000);
    EXPECT_EQ(conn->wert("SELECT status FROM sepa_transaktionen").toString(), "offen");
    // The remembered line is kept and marked as lifted, not deleted. That mark lets the same
    // fingerprint be assigned again, while the other payment's line stays in force.
    EXPECT_EQ(zahl("SELECT aufgehoben FROM camt_umsaetze WHERE fingerprint = 'fp-20'"), 1);
    EXPECT_EQ(zahl("SELECT aufgehoben FROM camt_umsaetze WHERE fingerprint = 'fp-10'"), 0);
    // The forgotten entry can be assigned again.
    EXPECT_NO_THROW(manuell_zuordnen(*conn, {.betrag_cent = 2000, .fingerprint = "fp-20"}, s));
    (void)zehn;

    EXPECT_EQ(fehler([&] { zuordnung_loesen(*conn, 4711); }), "Zahlung 4711 nicht gefunden.");
    // A payment that belongs to no claim has nothing to reopen, so its undo is refused with a
    // message of its own.
    conn->ausfuehren("INSERT INTO zahlungen (id, datum, betrag_cent) VALUES (50, '2026-01-01', 5)");
    conn->commit();
    EXPECT_EQ(fehler([&] { zuordnung_loesen(*conn, 50); }),
              "Zahlung 50 gehoert zu keiner Sollstellung - nichts zu loesen.");

    const auto protokoll = zuordnungs_protokoll(*conn, 1);
    ASSERT_EQ(protokoll.size(), 1u);
    EXPECT_EQ(protokoll[0].aktion, "camt_manuelle_zuordnung");
    // Three assignments by hand and one undo make four entries; the two refused undos left none.
    // The 1 passed above limits the list to a single entry.
    EXPECT_EQ(zuordnungs_protokoll(*conn).size(), 4u);
    // Only what a reconciliation or a hand assignment booked can be undone.
    beitraege::zahlung_erfassen(*conn, s, -500, "2026-03-01",
                                {.verwendungszweck = "RUECKLASTSCHRIFT E1: MD06"});
    const auto loesbar = loesbare_zahlungen(*conn);
    // Four payments exist by now: the 1000, the reassigned 2000, the one without a claim and the
    // return of -500. Only the first two came from an assignment by hand.
    ASSERT_EQ(loesbar.size(), 2u);
    EXPECT_EQ(loesbar[0].mitglied, "Anna Becker");
    EXPECT_TRUE(loesbar[0].verwendungszweck.startsWith("MANUELLE ZUORDNUNG"));
}

// One assigned line, two returns and one unassigned line of 6000 each. The quotes, the semicolon
// and the umlauts are there to test the quoting and encoding of the written files.
Bericht beispielbericht(bool vorschau) {
    Bericht b;
    b.datei = "dez.xml";
    b.version = "camt.053.001.02";
    b.vorschau = vorschau;
    Eintrag z;
    z.umsatz.datum = "2026-12-15";
    z.umsatz.richtung = "CRDT";
    z.umsatz.betrag_cent = 6000;
    z.umsatz.gegenpartei = QString::fromUtf8("Jörg \"Jogi\" Groß");
    z.umsatz.verwendungszweck = "Beitrag; 2026";
    z.zuordnung = "Sollstellung 1 - Jörg Groß (1), jetzt 'bezahlt'";
    z.methode = "Verwendungszweck+Betrag";
    b.zugeordnet.push_back(z);
    Eintrag r = z;
    r.grund = "MS03";
    r.gebuehr_cent = 300;
    b.ruecklaeufer.push_back(r);
    // The vector holds a copy of the first return, so clearing the fee here affects only the
    // second one.
    r.gebuehr_cent = 0;
    b.ruecklaeufer.push_back(r);
    Eintrag n = z;
    n.hinweis = "Keine eindeutige offene Forderung gefunden - bitte manuell zuordnen.";
    b.nicht_zugeordnet.push_back(n);
    // Set by hand in the order assigned, returned, unassigned; they have to agree with the entries
    // above, since nothing here adds them up.
    b.summen = {6000, 12000, 6000};
    return b;
}

TEST_F(Manuell, BerichtAlsCsvUndPdf) {
    // The ampersand and the angle brackets must appear in the PDF as written and not be taken for
    // markup.
    conn->ausfuehren("UPDATE verein_stammdaten SET name = 'Turn & <Sport>'");
    conn->commit();
    const QString csv = report_csv(*conn, beispielbericht(true), ordner.pfad("r/bericht.csv"));
    // The file starts with the UTF-8 byte order mark, and the preview notice comes even before the
    // column headings.
    EXPECT_TRUE(datei_lesen(csv).startsWith("\xEF\xBB\xBFVORSCHAU - es wurde NICHTS verbucht\r\n"));
    const auto zeilen = csv_mit_python(csv);
    // Notice, headings, four entries, an empty row and three sums make ten rows.
    ASSERT_EQ(zeilen.size(), 10u);
    EXPECT_EQ(zeilen[1][0], "kategorie");
    EXPECT_EQ(zeilen[2],
              (QStringList{"zugeordnet", "2026-12-15", "CRDT", "60.00", "6000",
                           QString::fromUtf8("Jörg \"Jogi\" Groß"), "", "", "Beitrag; 2026",
                           QString::fromUtf8("Sollstellung 1 - Jörg Groß (1), jetzt "
                                             "'bezahlt'"),
                           "Verwendungszweck+Betrag"}));
    // The last column depends on the category: the method for an assigned line, the reason for a
    // return, the hint for an unassigned one.
    EXPECT_EQ(zeilen[3][10], "MS03");
    EXPECT_EQ(zeilen[5][0], "nicht_zugeordnet");
    EXPECT_EQ(zeilen[6], QStringList());
    EXPECT_EQ(zeilen[8],
              (QStringList{"SUMME ruecklastschriften", "", "", "120.00", "12000", "2 Umsaetze"}));

    const QString pdf = report_pdf(*conn, beispielbericht(true), ordner.pfad("r/bericht.pdf"));
    const GelesenesPdf gelesen = pdf_lesen(pdf);
    EXPECT_EQ(gelesen.titel, "CAMT-Kontoabgleich");
    const QString text = gelesen.alles();
    EXPECT_TRUE(text.contains("CAMT-Kontoabgleich - Turn & <Sport>"));
    EXPECT_TRUE(text.contains("VORSCHAU - es wurde NICHTS verbucht."));
    // The PDF writes amounts with a decimal comma, the CSV with a point.
    EXPECT_TRUE(text.contains("(2 Umsatz/Umsaetze, Summe 120,00 EUR)"));
    EXPECT_TRUE(text.contains("3,00 EUR"));
    EXPECT_TRUE(text.contains("IBAN -"));

    Bericht leer;
    leer.datei = "leer.xml";
    const auto leer_zeilen = csv_mit_python(report_csv(*conn, leer, ordner.pfad("leer.csv")));
    // Without a preview notice and without entries, the headings, the empty row and the three sums
    // remain.
    ASSERT_EQ(leer_zeilen.size(), 5u);
    EXPECT_EQ(leer_zeilen[4],
              (QStringList{"SUMME nicht zugeordnet", "", "", "0.00", "0", "0 Umsaetze"}));
    const QString leer_text = pdf_lesen(report_pdf(*conn, leer, ordner.pfad("leer.pdf"))).alles();
    EXPECT_EQ(leer_text.count("(0 Umsatz/Umsaetze, Summe 0,00 EUR)"), 3);
    // An empty section has no table, so its column headings are missing as well.
    EXPECT_FALSE(leer_text.contains("Gegenpartei"));
}

// Texts the payer chose must reach a spreadsheet as text, never as a formula; amounts stay numbers.
TEST_F(Manuell, BerichtCsvEntschaerftFormelnAusDemAuszug) {
    Bericht b;
    b.datei = "formeln.xml";
    // Six texts begin with a character that can start a formula or hide one, including tab and
    // carriage return. The last has its equals sign in the middle and must stay unchanged.
    const QStringList texte = {"=2+3",   "@SUM(1+1)", "+49 30 1234", "-Beitrag",
                               "\t=1+1", "\r=1+1",    "Beitrag =2+3"};
    for (const QString& t : texte) {
        Eintrag e;
        e.umsatz.datum = t;
        e.umsatz.richtung = t;
        // Negative on purpose: the amount also begins with a minus sign but must not get the
        // apostrophe.
        e.umsatz.betrag_cent = -500;
        e.umsatz.gegenpartei = t;
        e.umsatz.end_to_end_id = t;
        e.umsatz.mandatsreferenz = t;
        e.umsatz.verwendungszweck = t;
        e.hinweis = t;
        b.nicht_zugeordnet.push_back(e);
    }
    const auto zeilen = csv_mit_python(report_csv(*conn, b, ordner.pfad("formeln.csv")));
    ASSERT_EQ(zeilen.size(), 1 + texte.size() + 4);
    for (qsizetype i = 0; i < texte.size(); ++i) {
        const QString& t = texte[i];
        SCOPED_TRACE(t.toStdString());
        // The expected guard is a leading apostrophe, with the text after it kept in full.
        const QString erwartet = t.startsWith("Beitrag") ? t : "'" + t;
        const QStringList& z = zeilen[std::size_t(i) + 1];
        // The empty cell is the assignment, which this entry does not have.
        EXPECT_EQ(z, (QStringList{"nicht_zugeordnet", erwartet, erwartet, "-5.00", "-500", erwartet,
                                  erwartet, erwartet, erwartet, "", erwartet}));
    }
}

TEST_F(Manuell, AbgleichSchreibtBerichteUndMeldetSchreibfehler) {
    soll(6000, "2026-01-01");
    const QString auszug = ordner.pfad("auszug.xml");
    datei_schreiben(auszug, datei_lesen(testdatei("camt/053_02_ruecklastschrift.xml")));
    // The ending of the given name is replaced, so monat.pdf leads to both monat.csv and
    // monat.pdf.
    const Bericht b = abgleich(*conn, auszug, {.report_basis = ordner.pfad("monat.pdf")});
    EXPECT_EQ(b.report_csv, ordner.pfad("monat.csv"));
    EXPECT_EQ(b.report_pdf, ordner.pfad("monat.pdf"));
    EXPECT_TRUE(QFile::exists(ordner.pfad("monat.pdf")));

    // A report that cannot be written does not undo the run, and the run says so.
    soll(1200, "2026-02-01");
    // A plain file takes the place where the report path needs a folder, so the folders below it
    // cannot be created.
    datei_schreiben(ordner.pfad("datei"), "kein Ordner");
    const Bericht c = abgleich(*conn, auszug, {.report_basis = ordner.pfad("datei/unter/monat")});
    // The failure comes back as a field of the returned report and not as an exception, and no CSV
    // path is given for a file that was not written.
    EXPECT_TRUE(c.report_fehler);
    EXPECT_FALSE(c.report_csv);
}

}  // namespace
