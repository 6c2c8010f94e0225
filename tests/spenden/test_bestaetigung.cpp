/*
 * Exercises issuing, cancelling and listing donation receipts against a fresh database and a
 * temporary folder. A typical test records donations, lets an issuing function write a PDF, and
 * compares places that must agree: the returned Bestaetigung, the database rows and the text read
 * back from the file. The common thread is that a receipt exists completely or not at all: after a
 * refusal the donations stay open and no half-made record or file remains. Donations must be
 * recorded before a receipt can cover them, and a receipt must be cancelled before its donations
 * can be confirmed again.
 */
#include "kolmbar/spenden/bestaetigung.h"

#include "hilfen/brief_lesen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/spenden/spenden.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <ostream>

using namespace kolmbar;
using namespace kolmbar::spenden;
using namespace kolmbar::test;

namespace {

// Fixed issue date, so that printed text such as "Murnfeld, den 10.12.2026" does not depend on the
// day the test runs.
const QString TAG = "2026-12-10";

// Gives each test its own database and folder, with one association whose master data suffices for
// a receipt. A test that wants a refusal removes one of these values, as AllesOderNichts does with
// finanzamt.
class Bestaetigungen : public ::testing::Test {
  protected:
    void SetUp() override {
        conn = frische_db();
        conn->ausfuehren(
            "INSERT INTO verein_stammdaten (id, name, strasse, plz, ort, finanzamt, steuernummer, "
            "steuerzweck, freistellung_datum) VALUES (1, 'TV Murnfeld & Co', 'Weg 1', '12345', "
            "'Murnfeld', 'Murnfeld-Land', '12/345/67890', 'der Jugendhilfe', '2024-06-30')");
        // The assessment period is a setting and not a column of verein_stammdaten; the receipt's
        // sentence on the exemption notice joins both: "vom 30.06.2024" from the table,
        // "Veranlagungszeitraum 2023" from here.
        wert_setzen(*conn, "freistellung_veranlagungszeitraum", "2023");
        conn->commit();
    }

    // Records one donation by an external donor and returns its id. The default name contains <, >
    // and &, which would be lost or altered if the receipt took the text for markup; several tests
    // search for it unchanged.
    std::int64_t spende(Cent betrag, const QString& datum, const QString& art = "geld",
                        const QString& name = "Eva <Extern> & Sohn",
                        const QString& adresse = "Weg 2, 12345 Murnfeld") {
        SpendeDaten d{.datum = datum,
                      .betrag_cent = betrag,
                      .spender_name = name,
                      .spender_adresse = adresse};
        // A waiver is requested through the flag alone and d.art keeps its default. The stored row
        // then carries 'aufwandsverzicht', as MitgliedArtenUndAudit checks.
        if (art == "aufwandsverzicht") d.verzicht_auf_aufwendungsersatz = true;
        // The description is mandatory for a donation in kind. Origin and valuation stay unset,
        // and Sachbestaetigung depends on that for its placeholder and its ticked box.
        if (art == "sach") {
            d.art = "sach";
            d.sach_beschreibung = QString("Beamer, 2 Jahre alt");
        }
        return spende_erfassen(*conn, d);
    }

    // Returns the message of the Fehler thrown by f, or a marker text if nothing was thrown, so a
    // missing refusal shows up as a failed comparison. An exception of another type passes through
    // and fails the test.
    QString fehler(const std::function<void()>& f) {
        try {
            f();
        } catch (const Fehler& e) {
            return e.nachricht();
        }
        return "(kein Fehler)";
    }

    // Hidden files are included so that a draft left under a dot name would be noticed too.
    // Subfolders are not listed.
    QStringList dateien() { return QDir(ordner.pfad()).entryList(QDir::Files | QDir::Hidden); }

    std::unique_ptr<Verbindung> conn;
    TempOrdner ordner;
};

// A receipt PDF that existed before its record was committed would, after a crash, block its
// number for good ("gibt es schon") and could be handed out without a record.
TEST_F(Bestaetigungen, PdfErscheintErstNachDemCommit) {
    const auto geld = spende(15000, "2026-03-01");
    conn->commit();
    // Created after the commit above, so the first listing it holds stems from a commit made while
    // the receipt is being issued.
    CommitBeobachter beobachter(*conn, ordner.pfad());
    const Bestaetigung b = einzelbestaetigung_erzeugen(*conn, geld, ordner.pfad("e.pdf"), TAG);
    // Without an observed commit front() below would read from an empty container, so the test has
    // to stop here.
    ASSERT_FALSE(beobachter.beim_commit().empty());
    EXPECT_EQ(beobachter.beim_commit().front(), QStringList());
    // The number is inserted before the extension: with receipt number 1, e.pdf becomes e_Nr1.pdf.
    // Comparing the whole folder also rules out a leftover draft.
    EXPECT_EQ(dateien(), QStringList({QString("e_Nr%1.pdf").arg(b.bestaetigung_id)}));
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM ausstehende_dateien").toInt(), 0);
}

// A tool without Qt's graphical layer gets an error instead of a crash while the font loads; no
// receipt is issued and nothing is created.
TEST_F(Bestaetigungen, OhneGrafikschichtFehlerStattAbsturz) {
    // This branch runs in a child process started by the loop below, because the test program's
    // own application object cannot be taken away for a single test.
    if (im_kindlauf()) {
        const auto geld = spende(15000, "2026-03-01");
        conn->commit();
        EXPECT_EQ(fehler([&] {
                      einzelbestaetigung_erzeugen(*conn, geld, ordner.pfad("aus/e.pdf"), TAG);
                  }),
                  "PDF-Dokumente koennen hier nicht erzeugt werden: die grafische Schicht von Qt "
                  "(QGuiApplication) laeuft in diesem Programm nicht.");
        EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM zuwendungsbestaetigungen").toInt(), 0);
        EXPECT_EQ(
            conn->wert("SELECT COUNT(*) FROM spenden WHERE bestaetigung_id IS NOT NULL").toInt(),
            0);
        // Unlike dateien() this lists folders as well: the target lies in "aus", and a refused
        // receipt must not even create that folder.
        EXPECT_EQ(QDir(ordner.pfad()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList());
        // The child has to end here, otherwise it would go on to start children itself.
        return;
    }
    // Expectations that fail in the child do not count in this process, so the result is carried
    // over through bestanden and the child's output is attached to the message.
    for (const char* anwendung : {"kern", "keine"}) {
        const Kindlauf k = kindlauf(QString::fromLatin1(anwendung));
        EXPECT_TRUE(k.bestanden) << anwendung << "\n" << k.ausgabe.toStdString();
    }
}

// A tax office entered with its "Finanzamt" in front is named once on the printed receipt.
TEST_F(Bestaetigungen, FinanzamtMitVorsilbeStehtEinmalAufDemPdf) {
    conn->ausfuehren("UPDATE verein_stammdaten SET finanzamt = 'Finanzamt Freiburg-Stadt'");
    conn->commit();
    const Bestaetigung b =
        einzelbestaetigung_erzeugen(*conn, spende(5000, "2026-03-01"), ordner.pfad("e.pdf"), TAG);
    // Joining the pages and collapsing white space lets the sentence match wherever the layout
    // breaks the line.
    const QString text = pdftotext_seiten(b.pdf).join(' ').simplified();
    EXPECT_TRUE(text.contains(QString::fromUtf8("des Finanzamtes Freiburg-Stadt, StNr.")))
        << text.toStdString();
    EXPECT_FALSE(text.contains("Finanzamtes Finanzamt")) << text.toStdString();
}

// Checks the printed wording of two single receipts, one for plain money and one for a waived
// reimbursement. They differ in which of the Ja/Nein boxes is ticked, so both are needed to show
// that the mark follows the donation.
TEST_F(Bestaetigungen, EinzelbestaetigungMitVerzichtUndWortlaut) {
    const auto geld = spende(15000, "2026-03-01");
    const auto verzicht = spende(2000, "2026-03-02", "aufwandsverzicht");
    const Bestaetigung b = einzelbestaetigung_erzeugen(*conn, geld, ordner.pfad("e.pdf"), TAG);
    EXPECT_EQ(b.pdf, ordner.pfad(QString("e_Nr%1.pdf").arg(b.bestaetigung_id)));
    // 15000 cents lie within the 30000 up to which hinweis_vereinfachter_nachweis answers true in
    // the donation tests.
    EXPECT_TRUE(b.hinweis_300);
    const GelesenesPdf pdf = pdf_lesen(b.pdf);
    ASSERT_EQ(pdf.seiten.size(), 1u) << "the body fits on one page";
    EXPECT_FALSE(pdftotext_seiten(b.pdf).join("").contains("Seite ")) << "no count on one page";
    EXPECT_EQ(pdf.titel, "Zuwendungsbestaetigung");
    const QString text = pdf.alles().simplified();
    // Each entry stands for one input: the amount in words for 15000 cents (150 euros), the
    // purpose from steuerzweck, the notice date 2024-06-30 turned into 30.06.2024, and place and
    // day of issue from ort and TAG.
    for (const char* satz :
         {"Bestätigung über Geldzuwendungen/Mitgliedsbeitrag", "Eva <Extern> & Sohn",
          "# einhundertfünfzig Euro #",
          "Es handelt sich um den Verzicht auf Erstattung von "
          "Aufwendungen: Ja [ ] Nein [X]",
          "Wir sind wegen Förderung (der Jugendhilfe) nach dem Freistellungsbescheid",
          "vom 30.06.2024 für den letzten Veranlagungszeitraum 2023",
          "Es wird bestätigt, dass die Zuwendung nur zur Förderung (der Jugendhilfe) verwendet "
          "wird.",
          "Murnfeld, den 10.12.2026", "(Unterschrift des Zuwendungsempfängers)",
          "Wer vorsätzlich oder grob fahrlässig", "(§ 63 Abs. 5 AO)"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(satz))) << satz << "\n" << text.toStdString();

    const QString v =
        pdf_lesen(einzelbestaetigung_erzeugen(*conn, verzicht, ordner.pfad("v.pdf"), TAG).pdf)
            .alles()
            .simplified();
    EXPECT_TRUE(v.contains("Aufwendungen: Ja [X] Nein [ ]")) << v.toStdString();
    // Two receipts have been issued by now. Ordering by id and taking one row picks the log entry
    // of the first, hence the id of geld and not of verzicht.
    EXPECT_EQ(conn->wert("SELECT details FROM audit_log WHERE aktion = "
                         "'zuwendungsbestaetigung_erstellt' ORDER BY id LIMIT 1")
                  .toString(),
              QString("{\"typ\": \"einzel\", \"spende_id\": %1}").arg(geld));
}

// Walks a donation through receipt, cancellation and a new receipt. The cancelled file stays on
// disk, while the donation ends up pointing to the new one.
TEST_F(Bestaetigungen, StornoBehaeltDieDateiUndGibtDieSpendeFrei) {
    const auto s = spende(5000, "2026-03-01");
    const Bestaetigung erste = einzelbestaetigung_erzeugen(*conn, s, ordner.pfad("b.pdf"), TAG);
    // The second attempt is refused because of the donation's link to a valid receipt, not because
    // of the file name, which gets a new number anyway.
    EXPECT_EQ(fehler([&] { einzelbestaetigung_erzeugen(*conn, s, ordner.pfad("b.pdf"), TAG); }),
              QString("Spende %1 ist bereits bestaetigt (Bestaetigung %2). Korrektur: Storno + "
                      "Neuausstellung.")
                  .arg(s)
                  .arg(erste.bestaetigung_id));
    bestaetigung_stornieren(*conn, erste.bestaetigung_id);
    // The same requested path works twice, since each receipt's number becomes part of its file
    // name.
    const Bestaetigung zweite = einzelbestaetigung_erzeugen(*conn, s, ordner.pfad("b.pdf"), TAG);
    EXPECT_TRUE(QFile::exists(erste.pdf));
    EXPECT_TRUE(QFile::exists(zweite.pdf));
    EXPECT_NE(erste.pdf, zweite.pdf);
    EXPECT_EQ(conn->wert("SELECT bestaetigung_id FROM spenden WHERE id = ?", {s}).toLongLong(),
              zweite.bestaetigung_id);
    EXPECT_EQ(fehler([&] { bestaetigung_stornieren(*conn, 999); }),
              "Bestaetigung 999 nicht gefunden.");
    // The list puts the newest receipt first: the valid replacement is at index 0, the cancelled
    // original at index 1.
    const auto liste = bestaetigungen_auflisten(*conn);
    ASSERT_EQ(liste.size(), 2u);
    EXPECT_FALSE(liste[0].storniert);
    EXPECT_TRUE(liste[1].storniert);
}

// Provokes a failure at two stages, once before anything is written and once while the record is
// being stored, and expects the same empty state after both.
TEST_F(Bestaetigungen, AllesOderNichts) {
    const auto s = spende(5000, "2026-03-01");
    // Refused prerequisites: neither record nor file.
    conn->ausfuehren("UPDATE verein_stammdaten SET finanzamt = NULL");
    conn->commit();
    EXPECT_TRUE(fehler([&] {
                    einzelbestaetigung_erzeugen(*conn, s, ordner.pfad("a.pdf"), TAG);
                }).startsWith("Zuwendungsbestaetigung VERWEIGERT"));
    conn->ausfuehren("UPDATE verein_stammdaten SET finanzamt = 'Murnfeld-Land'");
    // The record cannot be written after the PDF was: the draft goes too.
    conn->ausfuehren(
        "CREATE TEMP TRIGGER kaputt BEFORE INSERT ON zuwendungsbestaetigungen "
        "BEGIN SELECT RAISE(ABORT, 'Platte voll'); END");
    conn->commit();
    // The trigger aborts the INSERT, so the error arises in the database layer and not in the
    // checks; the exact type tells this case from the refusal above.
    EXPECT_THROW(einzelbestaetigung_erzeugen(*conn, s, ordner.pfad("a.pdf"), TAG), DatenbankFehler);
    // Covers both attempts at once: neither the refused nor the aborted one may leave a file,
    // hidden drafts included.
    EXPECT_EQ(dateien(), QStringList());
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM zuwendungsbestaetigungen").toInt(), 0);
    // The query needs no WHERE, because this test has recorded a single donation.
    EXPECT_TRUE(conn->wert("SELECT bestaetigung_id FROM spenden").isNull());
}

// Checks which donations a collective receipt gathers, how its annex spreads over pages, and which
// requests are refused. The order matters: the later refusals rely on the donations already being
// bound by the two receipts issued first.
TEST_F(Bestaetigungen, SammelbestaetigungMitAnlage) {
    spende(10000, "2026-01-05");
    spende(2500, "2026-02-05", "aufwandsverzicht");
    spende(30000, "2026-03-05", "sach");
    spende(700, "2026-04-05", "geld", "Eva <Extern> & Sohne");  // another name
    // Spreads sixty donations over 2025, five in each month, with the month padded to two digits:
    // i = 0 gives 2025-01-01, i = 11 gives 2025-12-01, i = 12 is January again.
    for (int i = 0; i < 60; ++i)
        spende(100 + i, QString("2025-%1-01").arg(i % 12 + 1, 2, 10, QChar('0')));

    const Bestaetigung b = sammelbestaetigung_erzeugen(
        *conn, ordner.pfad("s.pdf"),
        {.spender_name = QString("Eva <Extern> & Sohn"), .jahr = 2026, .ausgestellt_am = TAG});
    // Of the four donations in 2026 two count: 10000 + 2500 = 12500 cents. The donation in kind is
    // left out, and "Sohne" shows that the name must match in full and not just at its start.
    EXPECT_EQ(b.anzahl, 2);
    EXPECT_EQ(b.betrag_cent, 12500);
    const GelesenesPdf pdf = pdf_lesen(b.pdf);
    EXPECT_EQ(pdf.titel, "Sammelbestaetigung");
    ASSERT_EQ(pdf.seiten.size(), 2u);
    const QString anlage = pdf.seiten[1].simplified();
    EXPECT_TRUE(anlage.contains(QString::fromUtf8("Anlage zur Sammelbestätigung vom 10.12.2026")));
    EXPECT_TRUE(anlage.contains("05.02.2026 Geldzuwendung ja 25,00 EUR")) << anlage.toStdString();
    EXPECT_TRUE(pdf.seiten[0].simplified().contains("01.01.2026 bis 31.12.2026"));

    // Sixty donations of the year before: the annex runs over pages, header on each, total last.
    const Bestaetigung lang = sammelbestaetigung_erzeugen(
        *conn, ordner.pfad("lang.pdf"),
        {.spender_name = QString("Eva <Extern> & Sohn"), .jahr = 2025, .ausgestellt_am = TAG});
    const GelesenesPdf l = pdf_lesen(lang.pdf);
    ASSERT_GE(l.seiten.size(), 3u);
    // Page 0 is the receipt itself, so the annex and its repeated table header begin at index 1.
    for (std::size_t i = 1; i < l.seiten.size(); ++i)
        EXPECT_TRUE(l.seiten[i].contains("Datum der")) << i;
    EXPECT_TRUE(l.seiten.back().simplified().contains("Gesamtsumme"));
    // Every page says which of how many it is, so that a missing annex page shows.
    for (const QString& datei : {b.pdf, lang.pdf}) {
        const QStringList seiten = pdftotext_seiten(datei);
        ASSERT_GE(seiten.size(), 2);
        // The count must be exactly one per page, for example "Seite 1 von 2" on the first page of
        // b; a missing and a doubled footer both fail.
        for (qsizetype i = 0; i < seiten.size(); ++i)
            EXPECT_EQ(seiten[i].simplified().count(
                          QString("Seite %1 von %2").arg(i + 1).arg(seiten.size())),
                      1)
                << i << "\n"
                << seiten[i].toStdString();
    }

    // The receipt b has already taken both money donations of 2026, and the remaining donation in
    // kind does not qualify, so nothing is left to confirm.
    EXPECT_EQ(fehler([&] {
                  sammelbestaetigung_erzeugen(*conn, ordner.pfad("x.pdf"),
                                              {.spender_name = QString("Eva <Extern> & Sohn"),
                                               .jahr = 2026,
                                               .ausgestellt_am = TAG});
              }),
              "Keine unbestaetigten Geldzuwendungen im Zeitraum gefunden.");
    // 2026-02-30 has the right shape but does not exist. The donor "X" has no donations either, so
    // the message also shows that the dates are checked before the search.
    EXPECT_TRUE(fehler([&] {
                    sammelbestaetigung_erzeugen(*conn, ordner.pfad("x.pdf"),
                                                {.spender_name = QString("X"),
                                                 .zeitraum_von = QString("2026-02-01"),
                                                 .zeitraum_bis = QString("2026-02-30")});
                }).contains("kein gueltiges Kalenderdatum"));
    EXPECT_EQ(
        fehler([&] { sammelbestaetigung_erzeugen(*conn, ordner.pfad("x.pdf"), {.jahr = 2026}); }),
        "Genau eines angeben: mitglied_id ODER spender_name.");
    // A year without four digits is a typing error, not a year without donations.
    const std::pair<int, const char*> jahre[] = {
        {999, "Zeitraum muss ISO-Format JJJJ-MM-TT haben: '999-01-01'"},
        {-1, "Zeitraum muss ISO-Format JJJJ-MM-TT haben: '-1-01-01'"},
        {10000, "Zeitraum muss ISO-Format JJJJ-MM-TT haben: '10000-01-01'"},
        {1999, "Keine unbestaetigten Geldzuwendungen im Zeitraum gefunden."}};
    // The year is put into the date without padding, so 999 becomes '999-01-01' and fails the
    // format check. 1999 passes it and gets as far as the search, which finds nothing.
    for (const auto& [jahr, meldung] : jahre)
        EXPECT_EQ(fehler([&] {
                      sammelbestaetigung_erzeugen(
                          *conn, ordner.pfad("x.pdf"),
                          {.spender_name = QString("Eva <Extern> & Sohn"), .jahr = jahr});
                  }),
                  meldung)
            << jahr;
    // Cancelling releases the two donations of b. Together with the donation in kind and the one
    // under the other name, that makes four open donations in 2026.
    bestaetigung_stornieren(*conn, b.bestaetigung_id);
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM spenden WHERE bestaetigung_id IS NULL AND datum "
                         ">= '2026-01-01'")
                  .toInt(),
              4);
}

// Two external donors can share a name, and the address is what tells them apart. A request by
// name alone is refused as ambiguous, whereas the yearly run forms one group per name and address.
TEST_F(Bestaetigungen, ExterneMitGleichemNamenTeilenKeineBestaetigung) {
    spende(1000, "2026-01-05", "geld", "Max Meier", "Weg 3, 12345 Murnfeld");
    spende(2000, "2026-01-06", "geld", "Max Meier", "Bahnhofstr. 9, 54321 Anderswo");
    EXPECT_TRUE(
        fehler([&] {
            sammelbestaetigung_erzeugen(
                *conn, ordner.pfad("m.pdf"),
                {.spender_name = QString("Max Meier"), .jahr = 2026, .ausgestellt_am = TAG});
        }).contains("verschiedenen Anschriften"));
    // The refusal above must have left both donations open, or this run would not find two
    // receipts to issue.
    const JahresLauf lauf = jahres_sammelbestaetigungen(*conn, 2026, ordner.pfad("jahr"), TAG);
    EXPECT_EQ(lauf.fehler, QStringList());
    ASSERT_EQ(lauf.erstellt.size(), 2u);
    EXPECT_NE(lauf.erstellt[0].pdf, lauf.erstellt[1].pdf);
    EXPECT_EQ(conn->wert("SELECT COUNT(DISTINCT empfaenger_adresse) FROM zuwendungsbestaetigungen")
                  .toInt(),
              2);
}

// Follows the yearly run through a donor that fails in the middle and through a cancellation. Each
// donor is handled as a unit of its own, so a failure or a stop does not undo receipts issued
// earlier.
TEST_F(Bestaetigungen, JahreslaufLegtJedeBestaetigungMitIhrerDateiAb) {
    for (const char* name : {"Anna", "Bert", "Cora"}) {
        spende(1000, "2026-02-01", "geld", name);
        spende(2000, "2026-03-01", "aufwandsverzicht", name);
    }
    // Bert's receipt (number 2) finds its file name taken: refused alone, the others issued.
    const QString jahr = ordner.pfad("jahr");
    // The folder must exist before the blocking file can be opened in it; QFile does not create
    // folders.
    QDir().mkpath(jahr);
    QFile sperre(jahr + "/sammelbestaetigung_2026_Bert_Nr2.pdf");
    ASSERT_TRUE(sperre.open(QIODevice::WriteOnly));
    sperre.close();
    const JahresLauf lauf = jahres_sammelbestaetigungen(*conn, 2026, jahr, TAG);
    ASSERT_EQ(lauf.fehler.size(), 1);
    EXPECT_TRUE(lauf.fehler[0].startsWith("Bert: Die Datei")) << lauf.fehler[0].toStdString();
    ASSERT_EQ(lauf.erstellt.size(), 2u);
    EXPECT_FALSE(conn->in_transaktion()) << "the run commits what it issued";
    // Bert's file is the empty one created above. Cora's receipt also has number 2: the refused
    // attempt gave its number back, so the numbering has no gap.
    EXPECT_EQ(
        QDir(jahr).entryList(QDir::Files | QDir::Hidden),
        QStringList({"sammelbestaetigung_2026_Anna_Nr1.pdf", "sammelbestaetigung_2026_Bert_Nr2.pdf",
                     "sammelbestaetigung_2026_Cora_Nr2.pdf"}))
        << "no drafts are left";
    // The path stored in the database must be the final numbered one, since a later lookup by
    // record depends on it.
    for (const Bestaetigung& b : lauf.erstellt) {
        EXPECT_EQ(conn->wert("SELECT pdf_pfad FROM zuwendungsbestaetigungen WHERE id = ?",
                             {b.bestaetigung_id})
                      .toString(),
                  b.pdf);
        EXPECT_EQ(b.anzahl, 2);
        EXPECT_TRUE(
            pdf_lesen(b.pdf).alles().simplified().contains("01.03.2026 Geldzuwendung ja "
                                                           "20,00 EUR"));
    }
    // The two open donations are Bert's; Anna's and Cora's are bound to their receipts.
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM spenden WHERE bestaetigung_id IS NULL").toInt(), 2);

    // Cancelled after the first donor: that receipt is committed, nothing else happened.
    for (const char* name : {"Dora", "Emil"}) spende(500, "2025-01-10", "geld", name);
    // The callback answers false at its first call, which asks the run to stop. It takes effect
    // after the donor in hand is finished, so one receipt exists and the other donor remains
    // untouched.
    const JahresLauf halb = jahres_sammelbestaetigungen(*conn, 2025, ordner.pfad("halb"), TAG,
                                                        [](long long, long long) { return false; });
    EXPECT_TRUE(halb.abgebrochen);
    ASSERT_EQ(halb.erstellt.size(), 1u);
    EXPECT_FALSE(conn->in_transaktion());
    EXPECT_TRUE(QFile::exists(halb.erstellt[0].pdf));
    EXPECT_EQ(QDir(ordner.pfad("halb")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Donations in kind need their own form. The single receipt refuses them, and that refusal must
// leave the donation free for sachbestaetigung_erzeugen.
TEST_F(Bestaetigungen, Sachbestaetigung) {
    const auto s = spende(30000, "2026-03-05", "sach");
    EXPECT_TRUE(fehler([&] {
                    einzelbestaetigung_erzeugen(*conn, s, ordner.pfad("x.pdf"), TAG);
                }).startsWith("Sachzuwendungen haben ein eigenes amtliches Muster"));
    const QString text =
        pdf_lesen(sachbestaetigung_erzeugen(*conn, s, ordner.pfad("sach.pdf"), TAG).pdf)
            .alles()
            .simplified();
    // The donation carries neither origin nor valuation. The form therefore shows a bracketed
    // prompt in place of the valuation and ticks the box for missing information, while the boxes
    // for private assets and for documents stay empty.
    for (const char* satz :
         {"Bestätigung über Sachzuwendungen", "Wert der Zuwendung - in Ziffern -",
          "Beamer, 2 Jahre alt",
          "Grundlage der Wertermittlung: [Grundlage der Wertermittlung "
          "eintragen]",
          "[ ] Die Sachzuwendung stammt nach den Angaben des Zuwendenden aus dem Privatvermögen.",
          "[X] Der Zuwendende hat trotz Aufforderung keine Angaben",
          "[ ] Geeignete Unterlagen, die zur Wertermittlung gedient haben"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(satz))) << satz;
}

// A membership fee counts with what remains after returned payments, even if the return is booked
// in a later year than the payment. The test then books a return after the receipt was issued and
// follows it through marking, cancellation and a new request.
TEST_F(Bestaetigungen, MitgliedsbeitraegeZaehlenWasBezahltBleibt) {
    wert_setzen(*conn, "mitgliedsbeitraege_abziehbar", "1");
    conn->commit();
    const auto m = mitglied_anlegen(*conn, {.vorname = "Anna", .nachname = "Becker"});
    // The member is created with a name only, so the address is added directly in the table.
    conn->ausfuehren(
        "UPDATE mitglieder SET strasse = 'Hof 1', plz = '12345', ort = 'Murnfeld' "
        "WHERE id = ?",
        {m});
    conn->commit();
    auto soll = [&](const QString& von) {
        return sollstellung_anlegen(*conn, m,
                                    {.von = von, .bis = von, .betrag = 6000, .faellig = von});
    };
    const auto a = soll("2025-01-01"), b = soll("2025-07-01"), c = soll("2025-12-01");
    // Net result per fee: a is 6000 - 6000 = 0, b stays at 6000, c is 6000 - 6000 = 0 although its
    // return falls in 2026. That leaves one payment of 6000 cents for 2025.
    beitraege::zahlung_erfassen(*conn, a, 6000, "2025-01-15");
    beitraege::zahlung_erfassen(*conn, a, -6000, "2025-02-01");  // returned the same year
    beitraege::zahlung_erfassen(*conn, b, 6000, "2025-07-15");
    beitraege::zahlung_erfassen(*conn, c, 6000, "2025-12-15");
    beitraege::zahlung_erfassen(*conn, c, -6000, "2026-01-10");  // returned in January

    const Bestaetigung r =
        beitragsbestaetigung_erzeugen(*conn, m, 2025, ordner.pfad("beitrag.pdf"), TAG);
    EXPECT_EQ(r.betrag_cent, 6000);
    EXPECT_EQ(r.anzahl, 1);
    const QString text = pdf_lesen(r.pdf).alles().simplified();
    EXPECT_TRUE(text.contains(
        QString::fromUtf8("Sammelbestätigung über Geldzuwendungen/Mitgliedsbeiträge")));
    EXPECT_TRUE(text.contains("15.07.2025 Mitgliedsbeitrag nein 60,00 EUR")) << text.toStdString();
    // This sentence denies that the payment is a membership fee and would contradict a receipt
    // made out for one.
    EXPECT_FALSE(text.contains("Es wird bestätigt, dass es sich nicht um einen Mitgliedsbeitrag"));
    // A second request for the same member and year is refused while the first receipt is valid,
    // even with a different file name.
    EXPECT_TRUE(fehler([&] {
                    beitragsbestaetigung_erzeugen(*conn, m, 2025, ordner.pfad("b2.pdf"), TAG);
                }).contains("schon die gueltige Beitragsbestaetigung Nr."));

    // A return booked after the receipt: the list marks it for cancellation.
    EXPECT_FALSE(bestaetigungen_auflisten(*conn).front().zu_stornieren);
    // The return is dated after the issue date. It does not touch the receipt, which still states
    // 60 euros; only the marker in the list changes.
    beitraege::zahlung_erfassen(*conn, b, -6000, "2026-12-11");
    EXPECT_TRUE(bestaetigungen_auflisten(*conn).front().zu_stornieren);
    bestaetigung_stornieren(*conn, r.bestaetigung_id);
    // With b returned as well, all three fees net to zero, so no new receipt can replace the
    // cancelled one.
    EXPECT_TRUE(fehler([&] {
                    beitragsbestaetigung_erzeugen(*conn, m, 2025, ordner.pfad("b3.pdf"), TAG);
                }).startsWith("Keine gezahlten Mitgliedsbeitraege 2025"));

    wert_setzen(*conn, "mitgliedsbeitraege_abziehbar", "0");
    conn->commit();
    // There are still no paid fees, yet the message is a different one: the setting is checked
    // before the payments are looked at.
    EXPECT_TRUE(fehler([&] {
                    beitragsbestaetigung_erzeugen(*conn, m, 2025, ordner.pfad("b4.pdf"), TAG);
                }).startsWith("Mitgliedsbeitrags-Bestaetigung VERWEIGERT: "));
}

}  // namespace
