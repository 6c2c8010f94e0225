/*
 * Drives the reconciliation tab and its dialogs the way a user would, against a fresh database and
 * a temporary folder. A test usually creates a collection run, derives a bank statement from it,
 * and clicks a button of the tab; the file dialogs are replaced by functions that answer from two
 * fixture strings. Steps for the dialogs that will open are registered with test::Antworten before
 * the click, because the click does not return until they are done. Afterwards the test compares
 * the dialogs and boxes seen, the tables, and what the database holds. The order is fixed: the run
 * has to exist before a statement with its entries can be written, and manual assignment needs a
 * finished reconciliation in the same tab.
 */
#include "hilfen/brief_lesen.h"
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/camt/beispiel.h"
#include "kolmbar/gui/abgleich/dialog_vorschau.h"
#include "kolmbar/gui/abgleich/dialog_zuordnung.h"
#include "kolmbar/gui/abgleich/tab_kontoabgleich.h"
#include "kolmbar/gui/fenster/hauptfenster.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

// data() without a role gives the display text, so the tests compare what a user sees and not the
// stored values.
QStringList zeile(const QAbstractItemModel& m, int r) {
    QStringList werte;
    for (int c = 0; c < m.columnCount(); ++c) werte << m.index(r, c).data().toString();
    return werte;
}

QStringList spalte(const QAbstractItemModel& m, int c) {
    QStringList werte;
    for (int r = 0; r < m.rowCount(); ++r) werte << m.index(r, c).data().toString();
    return werte;
}

QStringList koepfe(const QAbstractItemModel& m) {
    QStringList k;
    for (int c = 0; c < m.columnCount(); ++c) k << m.headerData(c, Qt::Horizontal).toString();
    return k;
}

// Clears first, so that exactly the one row is selected whatever the selection mode does with
// earlier rows.
void waehlen(QTableView* t, int r) {
    t->selectionModel()->clearSelection();
    t->selectRow(r);
}

// The dialog must contain a button box; the result of findChild is used without a check.
QPushButton* knopf(QDialog& d, QDialogButtonBox::StandardButton k) {
    return d.findChild<QDialogButtonBox*>()->button(k);
}

// A dialog step that expects a dialog of type D and hands it on.
template <class D>
std::function<void(QDialog&)> als(std::function<void(D&)> schritt) {
    // The step is copied into the returned function, so it may outlive the call to als. With a
    // dialog of another type the ASSERT leaves the lambda before the step runs, and the failure
    // names the window title.
    return [schritt](QDialog& dialog) {
        auto* d = qobject_cast<D*>(&dialog);
        ASSERT_TRUE(d) << dialog.windowTitle().toStdString();
        schritt(*d);
    };
}

// The usual step for tests that just need a booked statement: it agrees to the preview without
// looking at it.
std::function<void(QDialog&)> ausfuehren() {
    return als<AbgleichVorschauDialog>([](auto& d) { d.ausfuehren_knopf()->click(); });
}

// Cancels the progress dialog of `eltern` as soon as the work first lets events through, and
// notes whether the busy cursor was on at that moment.
void beim_ersten_schritt_abbrechen(QWidget* eltern, bool* warten) {
    // A timer of 0 ms fires when events are next processed, so it has to be armed before the click
    // that starts the work. With eltern as context it is dropped if that widget goes away first.
    // The flag behind warten has to live until then.
    QTimer::singleShot(0, eltern, [eltern, warten] {
        auto* fortschritt = eltern->findChild<QProgressDialog*>();
        // The progress dialog has to be a child of eltern by this time, else it is not found and
        // nothing gets cancelled.
        ASSERT_TRUE(fortschritt);
        *warten = QApplication::overrideCursor() &&
                  QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        fortschritt->cancel();
    });
}

// Shared ground of the tests: the database, the folder for the files, and the answers of the file
// dialogs. A test sets datei and basis, connects its tab with ziele(), and may change both strings
// between clicks.
class Kontoabgleich : public ::testing::Test {
  protected:
    // Runs before each test and puts the master data into the fresh database.
    void SetUp() override { test::stammdaten_anlegen(*conn); }

    // The file dialogs answer with `datei` and `basis`; the titles asked are noted.
    void ziele(TabKontoabgleich& tab) {
        // The functions read datei and basis when they are called, so a later change counts for
        // the next click. An empty string stands for a cancelled dialog. They capture the fixture,
        // which outlives a tab created inside a test.
        tab.oeffnen_aus = [this](const QString& titel, const QString& filter) {
            dateidialoge << titel + " | " + filter;
            return datei;
        };
        tab.speichern_unter = [this](const QString& titel, const QString& vorschlag,
                                     const QString& filter) {
            dateidialoge << titel + " | " + vorschlag + " | " + filter;
            return basis;
        };
    }

    // A collection run of three debits of 60.00 EUR (Alt, Berg, Christ), not posted.
    void lauf() {
        // The payers have to exist before the file is made, since the run collects from the
        // members it finds in the database.
        for (const char* name : {"Alt", "Berg", "Christ"})
            test::zahler_anlegen(
                *conn,
                {.vorname = "Eva", .nachname = name, .mitgliedsnummer = QString("M-") + name});
        sepa::pain008_erzeugen(*conn, ordner.pfad("lauf.xml"));
    }

    // A valid camt.053 written by the sample writer, its message id changed so that it counts as
    // a bank's file: with the run, a credit per debit, Christ's debit returned, an unknown credit
    // of 50.00 EUR; then `zusatz`.
    QString bankauszug(const std::vector<camt::ZusatzUmsatz>& zusatz = {}, bool mit_lauf = true,
                       const QString& name = "auszug.xml") {
        const QString pfad = ordner.pfad(name);
        // Reads the last run from the database, so lauf() has to come first unless mit_lauf is
        // false.
        camt::beispiel_camt053_erzeugen(
            *conn, pfad, {.zusatz_gutschriften = zusatz, .mit_lauf_umsaetzen = mit_lauf});
        QByteArray xml = test::datei_lesen(pfad);
        // The reader recognises a sample by the prefix of its message id and then refuses to book
        // it; with another prefix the statement passes as a bank's file.
        xml.replace(camt::BEISPIEL_MSGID_PRAEFIX.toUtf8(), "BANK-");
        test::datei_schreiben(pfad, xml);
        return pfad;
    }

    // A result that is no number counts as 0, so a wrong query can look like an empty table.
    int zahl(const QString& sql) { return conn->wert(sql).toInt(); }
    // Meant for surnames that occur once with a single claim; with several the query does not say
    // which status comes back.
    QString status_von(const QString& nachname) {
        return conn
            ->wert(
                "SELECT s.status FROM sollstellungen s JOIN mitglieder m ON m.id = "
                "s.mitglied_id WHERE m.nachname = ?",
                {nachname})
            .toString();
    }

    std::unique_ptr<Verbindung> conn = test::frische_db();
    test::TempOrdner ordner;
    // datei answers the open dialog, basis the save dialog.
    QString datei, basis;
    QStringList dateidialoge;
};

}  // namespace

TEST_F(Kontoabgleich, AufbauUndToleranzAusDenEinstellungen) {
    // Written before the tab is built, because the field takes its value from the settings at
    // construction.
    wert_setzen(*conn, "camt_toleranz_cent", "25");
    TabKontoabgleich tab(*conn);
    QStringList knoepfe;
    for (auto* k : tab.findChildren<QPushButton*>()) knoepfe << k->text();
    // The doubled ampersand is how Qt writes a literal one in a button text. text() returns it
    // doubled, so lookups by text need it as well.
    EXPECT_EQ(knoepfe, QStringList({"camt einlesen && abgleichen (mit Vorschau) ...",
                                    "Beispiel-camt.053 erzeugen ...", "Manuell zuordnen ...",
                                    "Zuordnung loesen ...", "In Kasse/Bank buchen ...",
                                    "Als Spende erfassen ...", "Verbuchung aufheben ..."}));
    EXPECT_EQ(tab.toleranz()->text(), "25");
    EXPECT_EQ(tab.toleranz()->maximumWidth(), 50);
    EXPECT_EQ(tab.gebuehr_als_forderung()->text(),
              "Ruecklastschrift-Gebuehr als neue Forderung vermerken");
    EXPECT_FALSE(tab.gebuehr_als_forderung()->isChecked());
    EXPECT_EQ(koepfe(tab.modell()),
              QStringList({"Kategorie", "Datum", "Betrag", "Gegenpartei", "Zuordnung", "Hinweis"}));
    EXPECT_EQ(tab.modell().rowCount(), 0);
    EXPECT_TRUE(tab.tabelle()->isSortingEnabled());
    EXPECT_TRUE(tab.status()->wordWrap());
    EXPECT_TRUE(
        tab.status()->text().startsWith("camt.053.001.02 / camt.053.001.08 / "
                                        "camt.052.001.02 einlesen (Version wird"));
    EXPECT_TRUE(tab.status()->text().endsWith(
        "Keine Geldbewegung - nur Verbuchung/Report in dieser Datenbank."));

    // Without the setting the field falls back to 0; a new tab is built to see that.
    conn->ausfuehren("DELETE FROM einstellungen WHERE schluessel = 'camt_toleranz_cent'");
    conn->commit();
    EXPECT_EQ(TabKontoabgleich(*conn).toleranz()->text(), "0");

    Hauptfenster fenster(*conn);
    // Ties the tab to its place in the main window, so moving it there has to change this number
    // too.
    EXPECT_EQ(fenster.tabs()->tabText(4), "Kontoabgleich");
    EXPECT_TRUE(qobject_cast<TabKontoabgleich*>(fenster.tabs()->widget(4)));
}

TEST_F(Kontoabgleich, ToleranzfeldWirdVorJedemDateidialogGeprueft) {
    lauf();
    datei = bankauszug();
    // One row of the table: what is typed into the field and the tolerance that should reach the
    // preview.
    struct Fall {
        QString eingabe;
        long long toleranz;  // -1: refused before any file dialog
    };
    // Blanks around the number are ignored, an empty field counts as 0, and a negative number
    // becomes 0 instead of being refused. Text, decimals and units are refused.
    const Fall faelle[] = {{"abc", -1}, {"1.5", -1}, {"5 Cent", -1}, {"", 0},
                           {"  ", 0},   {"-5", 0},   {" +7 ", 7},    {"1000", 1000}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.eingabe.toStdString());
        // A new tab per case keeps the text and results of the case before out of this one.
        TabKontoabgleich tab(*conn);
        ziele(tab);
        dateidialoge.clear();
        tab.toleranz()->setText(f.eingabe);
        test::Antworten a;
        // Starts at -1 so that a preview that never opened cannot pass for a tolerance of 0.
        long long gezeigt = -1;
        a.dialog(
            als<AbgleichVorschauDialog>([&](auto& d) { gezeigt = d.vorschau().toleranz_cent; }));
        tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
        if (f.toleranz < 0) {
            const Gezeigt box = a.einzige();
            EXPECT_EQ(box.titel, "Eingabefehler");
            EXPECT_EQ(box.text, "Toleranz muss eine ganze Zahl (Cent) sein.");
            EXPECT_EQ(box.symbol, QMessageBox::Warning);
            // The field is read before the user is asked for a file, so a typing error does not
            // cost a file choice.
            EXPECT_TRUE(dateidialoge.isEmpty());
        } else {
            EXPECT_EQ(gezeigt, f.toleranz);
            // The preview alone was seen: no result box follows, so nothing was booked and the
            // same statement serves the next case.
            EXPECT_EQ(a.titel(), QStringList({"CAMT-Abgleich - Vorschau und Bestaetigung"}));
        }
    }
    // Above what the core allows: its own refusal, before the preview shows.
    TabKontoabgleich tab(*conn);
    ziele(tab);
    // One above the limit: the field itself accepts the number, so the message comes from the code
    // that reads the statement.
    tab.toleranz()->setText("1001");
    test::Antworten a;
    tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    const Gezeigt box = a.einzige();
    EXPECT_EQ(box.titel, "CAMT-Fehler");
    EXPECT_EQ(box.text, "toleranz_cent darf hoechstens 1000 Cent betragen.");
}

TEST_F(Kontoabgleich, VorschauDannBuchenMitReport) {
    lauf();
    datei = bankauszug();
    // Given with an ending on purpose: the report is expected as monat.csv and monat.pdf, not as
    // monat.pdf.csv.
    basis = ordner.pfad("berichte/monat.pdf");
    TabKontoabgleich tab(*conn);
    ziele(tab);

    test::Antworten a;
    // These checks run while the dialog is open, in the middle of the click further down.
    a.dialog(als<AbgleichVorschauDialog>([&](AbgleichVorschauDialog& d) {
        EXPECT_EQ(d.size(), QSize(980, 560));
        EXPECT_TRUE(d.isModal());
        EXPECT_EQ(d.zusammenfassung()->textFormat(), Qt::RichText);
        // The three matched credits of 60.00 EUR make the 180.00; the return is counted by itself
        // and not subtracted.
        EXPECT_EQ(d.zusammenfassung()->text(),
                  "<b>VORSCHAU</b> fuer auszug.xml (camt.053.001.02, Toleranz 0 Cent) - es wurde "
                  "noch NICHTS verbucht.<br>3 Zuordnung(en) (180.00 EUR), 1 Ruecklastschrift(en), "
                  "1 ohne Zuordnung.");
        // isVisibleTo asks whether the label would show together with the dialog, so the answer
        // does not depend on the dialog being on screen already.
        EXPECT_FALSE(d.hinweise()->isVisibleTo(&d));
        EXPECT_EQ(koepfe(d.modell()), QStringList({"Aktion", "Datum", "Betrag (EUR)", "Gegenpartei",
                                                   "Zuordnung/Hinweis", "Methode"}));
        // Three credits, Christ's return and the unknown credit. An ASSERT, because rows up to
        // index 4 are read below.
        ASSERT_EQ(d.modell().rowCount(), 5);
        EXPECT_EQ(spalte(d.modell(), 0),
                  QStringList({"wird verbucht", "wird verbucht", "wird verbucht",
                               "Ruecklastschrift", "KEINE Aenderung"}));
        const QStringList erste = zeile(d.modell(), 0);
        EXPECT_EQ(erste[2], "60.00");
        EXPECT_TRUE(erste[4].contains("Eva Alt (M-Alt), jetzt 'bezahlt'"))
            << erste[4].toStdString();
        EXPECT_EQ(erste[5], "EndToEndId");
        EXPECT_TRUE(zeile(d.modell(), 3)[5].startsWith("MS03"));
        const QStringList rest = zeile(d.modell(), 4);
        EXPECT_EQ(rest[2], "50.00");
        EXPECT_EQ(rest[3], "Baeckerei Kruemel");
        // The preview gives the left-over line a hint in this column, while the table of the tab
        // later leaves it empty.
        EXPECT_FALSE(rest[4].isEmpty());
        EXPECT_EQ(rest[5], "");
        EXPECT_EQ(d.ausfuehren_knopf()->text(), "Abgleich ausfuehren");
        EXPECT_TRUE(d.ausfuehren_knopf()->isEnabled());
        EXPECT_EQ(knopf(d, QDialogButtonBox::Cancel)->text(), "Abbrechen");
        // Enter does not book; it takes a click on the button.
        EXPECT_FALSE(d.ausfuehren_knopf()->isDefault());
        EXPECT_TRUE(knopf(d, QDialogButtonBox::Cancel)->isDefault());
        bool hinweis = false;
        // The dialog offers no access to this label, so it is found by its full text among the
        // labels.
        for (auto* l : d.findChildren<QLabel*>())
            hinweis |= l->text() ==
                       "Mit 'Abgleich ausfuehren' werden die oben gezeigten Zahlungen verbucht "
                       "(nur in dieser Datenbank - keine Geldbewegung).";
        EXPECT_TRUE(hinweis);
        // Nothing is booked while the preview shows.
        EXPECT_EQ(zahl("SELECT COUNT(*) FROM zahlungen"), 0);
        // Has to be the last step, since booking ends the dialog.
        d.ausfuehren_knopf()->click();
    }));
    tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();

    // The list also fixes the order: first the statement is chosen, then the report name, with a
    // suggestion that has no ending.
    EXPECT_EQ(dateidialoge,
              QStringList({"camt-Datei waehlen | camt.053/.052 (*.xml);;Alle Dateien (*)",
                           "Report speichern unter (ohne Endung, .csv/.pdf werden ergaenzt) | "
                           "camt_abgleich_report | Report-Basis (*)"}));
    // The preview and the closing message; the second is read by index below.
    ASSERT_EQ(a.gesehen().size(), 2u);
    const Gezeigt fertig = a.gesehen()[1];
    EXPECT_EQ(fertig.titel, "Abgleich abgeschlossen");
    EXPECT_EQ(fertig.symbol, QMessageBox::Information);
    const QString csv = ordner.pfad("berichte/monat.csv");
    const QString pdf = ordner.pfad("berichte/monat.pdf");
    EXPECT_EQ(fertig.text, "3 zugeordnet, 1 Ruecklaeufer, 1 nicht zugeordnet\n\nReport: " + csv +
                               "\n        " + pdf);

    EXPECT_EQ(status_von("Alt"), "bezahlt");
    // Christ's debit was credited and then returned, so the claim is open again in the end.
    EXPECT_EQ(status_von("Christ"), "offen");
    ASSERT_TRUE(tab.letzter_bericht());
    // The stored report has to be that of the booking, not the one made for the preview.
    EXPECT_FALSE(tab.letzter_bericht()->vorschau);
    ASSERT_EQ(tab.modell().rowCount(), 5);
    EXPECT_EQ(spalte(tab.modell(), 0), QStringList({"zugeordnet", "zugeordnet", "zugeordnet",
                                                    "Ruecklaeufer", "nicht zugeordnet"}));
    const QStringList erste = zeile(tab.modell(), 0);
    // The unit stands in the cell here, whereas the preview names it in the column heading.
    EXPECT_EQ(erste[2], "60.00 EUR");
    EXPECT_EQ(erste[5], "EndToEndId");
    EXPECT_TRUE(zeile(tab.modell(), 3)[5].startsWith("MS03"));
    EXPECT_EQ(zeile(tab.modell(), 4)[4], "");

    // The report as outside readers see it.
    const auto zeilen = test::csv_mit_python(csv);
    // A heading and the five entries; more lines may follow and are not compared.
    ASSERT_GE(zeilen.size(), 6u);
    EXPECT_EQ(zeilen[0][0], "kategorie");
    QStringList kategorien;
    // Starts at 1 to skip the heading. The file uses its own lower case category names, not those
    // shown in the table.
    for (size_t i = 1; i < 6; ++i) kategorien << zeilen[i][0];
    EXPECT_EQ(kategorien, QStringList({"zugeordnet", "zugeordnet", "zugeordnet", "ruecklastschrift",
                                       "nicht_zugeordnet"}));
    const test::GelesenesPdf gelesen = test::pdf_lesen(pdf);
    EXPECT_EQ(gelesen.titel, "CAMT-Kontoabgleich");
    const QString text = gelesen.alles();
    EXPECT_TRUE(text.contains("Kontoauszug: auszug.xml (camt.053.001.02)"));
    EXPECT_TRUE(text.contains("Baeckerei Kruemel"));
    // The same report type serves preview and booking, so the mark of the preview must be gone
    // from the printed one.
    EXPECT_FALSE(text.contains("VORSCHAU"));
}

TEST_F(Kontoabgleich, AbbrechenAendertNichts) {
    lauf();
    datei = bankauszug();
    basis = ordner.pfad("monat");
    TabKontoabgleich tab(*conn);
    ziele(tab);
    // Counted after lauf(), so entries that creating the run may leave do not disturb the
    // comparison.
    const int audit = zahl("SELECT COUNT(*) FROM audit_log");

    test::Antworten a;
    a.dialog([](QDialog& d) { knopf(d, QDialogButtonBox::Cancel)->click(); });
    tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    EXPECT_EQ(a.titel(), QStringList({"CAMT-Abgleich - Vorschau und Bestaetigung"}));
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM zahlungen"), 0);
    // Entries of the statement must not be stored either, or a later real run could take them for
    // known ones.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM camt_umsaetze"), 0);
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM audit_log"), audit);
    EXPECT_FALSE(QFile::exists(ordner.pfad("monat.csv")));
    EXPECT_FALSE(tab.letzter_bericht());
    EXPECT_EQ(tab.modell().rowCount(), 0);

    // A cancelled file choice ends it at once; a cancelled report name only drops the report.
    datei.clear();
    tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    // The collector keeps the preview of the first attempt; an unchanged count proves that no
    // further dialog opened.
    EXPECT_EQ(a.gesehen().size(), 1u);
    datei = bankauszug();
    basis.clear();
    a.dialog(ausfuehren());
    tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    // One preview from the start, then the second preview and its closing message.
    ASSERT_EQ(a.gesehen().size(), 3u);
    // Without a report name the message ends after the counts and has no part about files.
    EXPECT_EQ(a.gesehen()[2].text, "3 zugeordnet, 1 Ruecklaeufer, 1 nicht zugeordnet");
    EXPECT_EQ(QDir(ordner.pfad()).entryList({"*.csv", "*.pdf"}), QStringList());
}

TEST_F(Kontoabgleich, FehlerDesEinlesensUndDesBuchens) {
    // An unreadable statement: the core's message, no preview.
    datei = test::testdatei("camt/053_02_ungueltig.xml");
    TabKontoabgleich tab(*conn);
    ziele(tab);
    {
        test::Antworten a;
        tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
        const Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "CAMT-Fehler");
        EXPECT_EQ(box.symbol, QMessageBox::Warning);
        EXPECT_FALSE(box.text.isEmpty());
    }

    // An account other than the club's is named in the preview.
    lauf();
    // The statement has to be written before the IBAN changes; written afterwards, it would carry
    // the new one and no warning would show.
    datei = bankauszug();
    conn->ausfuehren("UPDATE verein_stammdaten SET iban = 'DE89370400440532013000'");
    conn->commit();
    // A database error while booking is shown under the dialog's title, and the dialog stays
    // open with nothing booked.
    test::Antworten a;
    a.dialog(als<AbgleichVorschauDialog>([&](AbgleichVorschauDialog& d) {
        EXPECT_TRUE(d.hinweise()->isVisibleTo(&d));
        EXPECT_TRUE(d.hinweise()->text().startsWith("Achtung: Der Auszug gehoert zum Konto "))
            << d.hinweise()->text().toStdString();
        // Created while the preview is open, so reading still works and the first insert of a
        // payment fails. The word 'gesperrt' is what the message is searched for later.
        conn->ausfuehren(
            "CREATE TRIGGER kein_geld BEFORE INSERT ON zahlungen "
            "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
        conn->commit();
        d.ausfuehren_knopf()->click();
        EXPECT_TRUE(d.isVisible());
        // A failed booking must leave no result behind, because the caller would take it for a
        // finished one.
        EXPECT_FALSE(d.ergebnis());
    }));
    tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    ASSERT_EQ(a.gesehen().size(), 2u);
    EXPECT_EQ(a.gesehen()[1].titel, "CAMT-Abgleich - Vorschau und Bestaetigung");
    EXPECT_TRUE(a.gesehen()[1].text.contains("gesperrt")) << a.gesehen()[1].text.toStdString();
    EXPECT_FALSE(tab.letzter_bericht());
    // The failure came at the payments, yet the entries of the statement are gone too: the booking
    // is kept or dropped as a whole.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM camt_umsaetze"), 0);
}

TEST_F(Kontoabgleich, ReportFehlerSagtDassGebuchtWurde) {
    lauf();
    datei = bankauszug();
    // A plain file stands where the report path needs a folder, so the folder below it cannot be
    // created and writing the report fails.
    test::datei_schreiben(ordner.pfad("datei"), "kein Ordner");
    basis = ordner.pfad("datei/unter/monat");
    TabKontoabgleich tab(*conn);
    ziele(tab);
    test::Antworten a;
    a.dialog(ausfuehren());
    tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    ASSERT_EQ(a.gesehen().size(), 2u);
    const Gezeigt box = a.gesehen()[1];
    EXPECT_EQ(box.titel, "Abgleich abgeschlossen");
    // The title is the same as after full success; the symbol and the added text make the
    // difference.
    EXPECT_EQ(box.symbol, QMessageBox::Warning);
    // Guards both dereferences in the comparison below: the report itself and its error text.
    ASSERT_TRUE(tab.letzter_bericht() && tab.letzter_bericht()->report_fehler);
    EXPECT_EQ(box.text,
              "3 zugeordnet, 1 Ruecklaeufer, 1 nicht zugeordnet\n\nDie Zahlungen WURDEN "
              "verbucht - nur der Report (CSV/PDF) konnte nicht geschrieben werden:\n" +
                  *tab.letzter_bericht()->report_fehler);
    // The claim is paid and the table filled although the report failed, so writing it must not
    // undo the booking.
    EXPECT_EQ(status_von("Alt"), "bezahlt");
    EXPECT_EQ(tab.modell().rowCount(), 5);
}

TEST_F(Kontoabgleich, BeispieldateiErzeugenUndNurVorschauen) {
    datei = ordner.pfad("beispiel.xml");
    // Same path for saving and opening, so the sample written first is the one the preview reads
    // later.
    basis = datei;
    TabKontoabgleich tab(*conn);
    ziele(tab);
    {
        test::Antworten a;
        // There is no run yet, and the sample is built from the last one.
        tab.knopf("Beispiel-camt.053 erzeugen ...")->click();
        const Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "Nicht moeglich");
        EXPECT_EQ(box.text, "Kein SEPA-Lauf vorhanden - erst pain.008 erzeugen.");
    }
    lauf();
    // Drops whatever the refused attempt asked, so the list below holds the questions of this
    // click alone.
    dateidialoge.clear();
    test::Antworten a;
    tab.knopf("Beispiel-camt.053 erzeugen ...")->click();
    EXPECT_EQ(dateidialoge, QStringList({"Beispiel-camt.053 speichern | camt053_beispiel.xml | "
                                         "camt.053 (*.xml)"}));
    const Gezeigt box = a.einzige();
    EXPECT_EQ(box.titel, "Beispiel erzeugt");
    EXPECT_EQ(box.text, "Synthetische (XSD-gueltige) camt.053-Beispieldatei erzeugt:\n" + datei +
                            "\n\nSie passt zum letzten SEPA-Lauf und dient nur zum Testen des "
                            "Abgleichs - es ist KEINE echte Bankdatei.");

    // The sample is previewed like a bank file, but cannot be booked.
    basis = ordner.pfad("report");
    a.dialog(als<AbgleichVorschauDialog>([&](AbgleichVorschauDialog& d) {
        EXPECT_TRUE(d.beispieldatei());
        EXPECT_EQ(d.modell().rowCount(), 5);
        // The preview shows the sample's five lines as usual; the locked button is what keeps it
        // from being booked.
        EXPECT_FALSE(d.ausfuehren_knopf()->isEnabled());
        EXPECT_TRUE(d.hinweise()->text().contains("Beispieldatei"))
            << d.hinweise()->text().toStdString();
        // Calls accept() directly, past the disabled button: the dialog has to refuse by itself
        // and stay open.
        d.accept();
        EXPECT_TRUE(d.isVisible());
    }));
    tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    // The message about the written sample and the preview; a third one would mean that something
    // was booked.
    EXPECT_EQ(a.gesehen().size(), 2u);
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM zahlungen"), 0);
    EXPECT_FALSE(tab.letzter_bericht());

    // Cancelled file choice: nothing written, nothing shown.
    dateidialoge.clear();
    basis.clear();
    tab.knopf("Beispiel-camt.053 erzeugen ...")->click();
    // The question was asked once, and the empty answer ended the action without a further box.
    EXPECT_EQ(dateidialoge.size(), 1);
    EXPECT_EQ(a.gesehen().size(), 2u);
}

// A long file name wraps instead of widening the dialog past the screen.
TEST_F(Kontoabgleich, LangeTexteMachenNichtsBreiter) {
    lauf();
    // 204 characters without a blank, so a label that breaks lines at word ends alone would stay
    // that wide.
    const QString lang = QString(200, 'x') + ".xml";
    const QString pfad = bankauszug({}, true, lang);
    AbgleichVorschauDialog d(*conn, pfad, {});
    EXPECT_TRUE(d.zusammenfassung()->text().contains(lang));
    // The minimum width is what the layout forces on the window, so a text that does not wrap
    // would show up here.
    EXPECT_LT(d.minimumSizeHint().width(), 700);
    TabKontoabgleich tab(*conn);
    EXPECT_LT(tab.minimumSizeHint().width(), 700);
}

TEST_F(Kontoabgleich, ManuellZuordnenFindetDieZeileAuchSortiert) {
    lauf();
    test::mitglied_anlegen(
        *conn, {.vorname = "Karl", .nachname = "Zänder", .mitgliedsnummer = QString("0042")});
    // Has to be read before the next insert, which would change the last id.
    const std::int64_t zander = conn->letzte_id();
    // Amounts are in cents: 9000 is the 90.00 EUR expected in the dialog.
    const std::int64_t offen = test::sollstellung_anlegen(*conn, zander, {.betrag = 9000});
    // Two more lines that match no claim: a credit of 40.00 EUR against Karl's 90.00 EUR, and a
    // debit of 15.00 EUR, which can never be assigned by hand.
    datei = bankauszug({{.betrag_cent = 4000,
                         .zweck = "Ueberweisung Karl",
                         .partei = "K. Zander",
                         .unterfamilie = "ESCT"},
                        {.betrag_cent = 1500,
                         .richtung = "DBIT",
                         .zweck = "Kontofuehrung",
                         .partei = "Bank",
                         .unterfamilie = "ESCT"}});
    // The sample writer dates every entry on the day of the run.
    const QString tag = conn->wert("SELECT ausfuehrung_am FROM sepa_laeufe").toString();
    TabKontoabgleich tab(*conn);
    ziele(tab);
    const QString titel = "Manuelle Zuordnung";
    {
        test::Antworten a;
        // Clicked before the first reconciliation, when the tab has no lines to assign.
        tab.knopf("Manuell zuordnen ...")->click();
        const Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, titel);
        EXPECT_EQ(box.text,
                  "Bitte zuerst einen Abgleich ausfuehren - danach koennen nicht zugeordnete "
                  "Umsaetze manuell zugeordnet werden.");
    }
    {
        test::Antworten a;
        a.dialog(ausfuehren());
        tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    }
    // The five usual lines and the two added ones.
    ASSERT_EQ(tab.modell().rowCount(), 7);

    const QString waehle_rest =
        "Bitte in der Tabelle einen Umsatz der Kategorie 'nicht zugeordnet' auswaehlen.";
    // Sorted by category, the left-over lines come first; the rows are found by their record.
    tab.tabelle()->sortByColumn(0, Qt::AscendingOrder);
    // The bakery, Karl and the bank fee. By character code 'Ruecklaeufer' with its capital R would
    // stand before them, so the order is not a plain comparison of codes.
    EXPECT_EQ(spalte(tab.modell(), 0).mid(0, 3),
              QStringList({"nicht zugeordnet", "nicht zugeordnet", "nicht zugeordnet"}));
    // Gives the row in the present order, so it has to be called after sorting; the numbers go
    // stale with the next sort.
    const int booked = tab.modell().finden(
        [](const Berichtszeile& z) { return z.kategorie == Kategorie::zugeordnet; });
    const int karl =
        tab.modell().finden([](const Berichtszeile& z) { return z.betrag_cent == 4000; });
    const int bank =
        tab.modell().finden([](const Berichtszeile& z) { return z.betrag_cent == 1500; });
    struct Fall {
        int zeile;  // -1: nothing selected
        QString text;
    };
    // No selection, a line that is booked already, and a left-over line of the wrong direction.
    // The first two share one message, the debit has its own.
    for (const Fall& f : {Fall{-1, waehle_rest}, Fall{booked, waehle_rest},
                          Fall{bank, "Nur Gutschriften (CRDT) koennen zugeordnet werden."}}) {
        tab.tabelle()->selectionModel()->clearSelection();
        if (f.zeile >= 0) waehlen(tab.tabelle(), f.zeile);
        test::Antworten a;
        tab.knopf("Manuell zuordnen ...")->click();
        const Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, titel);
        EXPECT_EQ(box.text, f.text);
    }

    waehlen(tab.tabelle(), karl);
    test::Antworten a;
    a.dialog(als<ManuelleZuordnungDialog>([&](ManuelleZuordnungDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Umsatz manuell zuordnen");
        EXPECT_EQ(d.size(), QSize(900, 520));
        // Built from the record of the selected line. If the sorted row were taken as an index
        // into the unsorted report, another amount would appear here.
        EXPECT_EQ(d.umsatz()->text(), "Umsatz: " + tag +
                                          " | 40.00 EUR | K. Zander | "
                                          "Ueberweisung Karl");
        EXPECT_EQ(koepfe(d.modell()), QStringList({"Sollstellung", "Mitglied", "Zeitraum",
                                                   "Betrag (EUR)", "Rest (EUR)", "Status"}));
        // Christ's claim is open again after the return, Karl's was never paid.
        EXPECT_EQ(d.modell().rowCount(), 2);
        // The search ignores case and takes 'ae' for 'ä', so 'zaend' finds 'Zänder'.
        QTest::keyClicks(d.suche(), "zaend");
        ASSERT_EQ(d.modell().rowCount(), 1);
        EXPECT_EQ(zeile(d.modell(), 0),
                  QStringList({QString::number(offen), "Karl Zänder (0042)",
                               "2026-01-01 - 2026-12-31", "90.00", "90.00", "offen"}));
        // Words are looked for one by one and in any order: the number and the first name lie in
        // different parts of the shown text.
        d.suche()->setText("0042 KARL");
        EXPECT_EQ(d.modell().rowCount(), 1);
        d.suche()->setText("niemand");
        EXPECT_EQ(d.modell().rowCount(), 0);
        d.suche()->setText("");
        EXPECT_EQ(d.modell().rowCount(), 2);
        d.suche()->setText("Zänder");
        EXPECT_EQ(d.modell().rowCount(), 1);

        // No row is selected yet, so this click gives the refusal that is checked as the second
        // box below, and the dialog stays.
        d.zuordnen_knopf()->click();
        EXPECT_TRUE(d.isVisible());
        waehlen(d.tabelle(), 0);
        // The blanks are there to be cut off; the audit entry is expected without them.
        d.kommentar()->setText("  Bar angekuendigt ");
        EXPECT_EQ(d.zuordnen_knopf()->text(), "Zuordnen");
        d.zuordnen_knopf()->click();
    }));
    tab.knopf("Manuell zuordnen ...")->click();
    // The dialog, the refusal for the missing selection, and the message after booking.
    ASSERT_EQ(a.titel(), QStringList({"Umsatz manuell zuordnen", titel, titel}));
    EXPECT_EQ(a.gesehen()[1].text, "Bitte eine offene Forderung auswaehlen.");
    const std::int64_t zahlung = conn->wert("SELECT MAX(id) FROM zahlungen").toLongLong();
    // 90.00 less the assigned 40.00 leaves 50.00 EUR, so the claim is partly paid and not settled.
    EXPECT_EQ(a.gesehen()[2].text,
              QString("Zahlung %1 verbucht - Sollstellung %2 ist jetzt 'teilbezahlt' (Rest 50.00 "
                      "EUR). Der Vorgang wurde protokolliert.")
                  .arg(zahlung)
                  .arg(offen));
    EXPECT_TRUE(conn->wert("SELECT details FROM audit_log WHERE aktion = "
                           "'camt_manuelle_zuordnung'")
                    .toString()
                    .contains("\"kommentar\": \"Bar angekuendigt\""));
    // The table keeps showing the run as it was.
    EXPECT_EQ(tab.modell().zeile(karl).kategorie, Kategorie::nicht_zugeordnet);

    // The same bank entry again: the core refuses, the dialog stays open.
    a.dialog(als<ManuelleZuordnungDialog>([&](ManuelleZuordnungDialog& d) {
        // The claim still has a rest and is listed again, so the refusal can come from the bank
        // entry alone.
        waehlen(d.tabelle(), 0);
        d.zuordnen_knopf()->click();
        EXPECT_TRUE(d.isVisible());
    }));
    // The row selected for the first assignment is still selected, as the table was not rebuilt.
    tab.knopf("Manuell zuordnen ...")->click();
    // Three boxes from before, then the dialog and its refusal.
    ASSERT_EQ(a.gesehen().size(), 5u);
    EXPECT_EQ(a.gesehen()[4].titel, titel);
    EXPECT_EQ(a.gesehen()[4].symbol, QMessageBox::Warning);
    EXPECT_TRUE(a.gesehen()[4].text.startsWith("Dieser Umsatz ist bereits verbucht"))
        << a.gesehen()[4].text.toStdString();
    // The refused second attempt must not have left a payment.
    EXPECT_EQ(zahl("SELECT COUNT(*) FROM zahlungen WHERE verwendungszweck LIKE 'MANUELLE%'"), 1);
}

TEST_F(Kontoabgleich, DoppelklickAufEinenRestOeffnetDieZuordnung) {
    lauf();
    datei = bankauszug();
    TabKontoabgleich tab(*conn);
    ziele(tab);
    tab.resize(900, 500);
    tab.show();
    // Positions of rows are real only once the window is laid out and on screen, and the mouse
    // events below depend on them.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    {
        test::Antworten a;
        a.dialog(ausfuehren());
        tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    }
    // A double click as the window system sends it: a click, then the double click.
    auto doppelklick = [&](int r) {
        // Item views receive mouse events in their viewport; sent to the table itself they would
        // miss the rows.
        QWidget* flaeche = tab.tabelle()->viewport();
        const QPoint punkt = tab.tabelle()->visualRect(tab.modell().index(r, 1)).center();
        QTest::mouseClick(flaeche, Qt::LeftButton, {}, punkt);
        QTest::mouseDClick(flaeche, Qt::LeftButton, {}, punkt);
    };
    test::Antworten a;
    // No dialog step is registered yet, so a dialog opening on a booked line would be noticed.
    doppelklick(0);  // booked line
    EXPECT_TRUE(a.gesehen().empty());
    a.dialog(als<ManuelleZuordnungDialog>([](ManuelleZuordnungDialog& d) {
        EXPECT_TRUE(d.umsatz()->text().contains("| 50.00 EUR | Baeckerei Kruemel |"));
    }));
    // The table is in the order of the report here, with the left-over line last.
    doppelklick(4);
    EXPECT_EQ(a.titel(), QStringList({"Umsatz manuell zuordnen"}));
    // Proves that the registered step ran, so its check of the amount was really made.
    EXPECT_TRUE(a.alle_benutzt());
}

TEST_F(Kontoabgleich, ZuordnungLoesenUeberDenDialog) {
    lauf();
    datei = bankauszug();
    TabKontoabgleich tab(*conn);
    ziele(tab);
    {
        test::Antworten a;
        a.dialog(ausfuehren());
        tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    }
    ASSERT_EQ(status_von("Berg"), "bezahlt");
    // Found by the member's name, since the ids depend on what the setup inserted before.
    const std::int64_t berg = conn->wert(
                                      "SELECT z.id FROM zahlungen z JOIN sollstellungen s ON "
                                      "s.id = z.sollstellung_id JOIN mitglieder m ON m.id = "
                                      "s.mitglied_id WHERE m.nachname = 'Berg'")
                                  .toLongLong();
    // Read beforehand, because releasing removes the payment and with it the link to the claim.
    const std::int64_t soll =
        conn->wert("SELECT sollstellung_id FROM zahlungen WHERE id = ?", {berg}).toLongLong();

    test::Antworten a;
    a.dialog(als<ZuordnungLoesenDialog>([&](ZuordnungLoesenDialog& d) {
        EXPECT_EQ(d.size(), QSize(950, 520));
        EXPECT_EQ(koepfe(d.modell()), QStringList({"Zahlung", "Datum", "Betrag (EUR)", "Mitglied",
                                                   "Sollstellung", "Verwendungszweck"}));
        EXPECT_EQ(d.loesen_knopf()->text(), "Zuordnung loesen");
        // Without a selected row the click leads to a message and the dialog stays open.
        d.loesen_knopf()->click();
        EXPECT_TRUE(d.isVisible());
        // The row is looked up by the payment's id, so the test does not depend on the order of
        // the list.
        const int r =
            d.modell().finden([&](const camt::LoesbareZahlung& z) { return z.zahlung_id == berg; });
        ASSERT_GE(r, 0);
        EXPECT_EQ(zeile(d.modell(), r)[2], "60.00");
        EXPECT_EQ(zeile(d.modell(), r)[3], "Eva Berg");
        waehlen(d.tabelle(), r);
        // The reason is expected in the audit entry further down.
        d.grund()->setText(" falsches Mitglied ");
        d.loesen_knopf()->click();
    }));
    tab.knopf("Zuordnung loesen ...")->click();
    ASSERT_EQ(a.titel(),
              QStringList({"Zuordnung loesen", "Zuordnung loesen", "Zuordnung geloest"}));
    EXPECT_EQ(a.gesehen()[1].text, "Bitte eine Zahlung auswaehlen.");
    // With its single payment gone, the claim is open again over the full 60.00 EUR.
    EXPECT_EQ(a.gesehen()[2].text,
              QString("Zahlung ueber 60.00 EUR entfernt - Sollstellung %1 ist jetzt 'offen' (Rest "
                      "60.00 EUR). Der Vorgang wurde protokolliert.")
                  .arg(soll));
    EXPECT_EQ(status_von("Berg"), "offen");
    // Takes the newest matching entry, in case other actions have names that match as well.
    EXPECT_TRUE(conn->wert("SELECT details FROM audit_log WHERE aktion LIKE '%loes%' ORDER BY id "
                           "DESC LIMIT 1")
                    .toString()
                    .contains("falsches Mitglied"));

    // A payment gone in the meantime: the core's refusal, the dialog stays open.
    a.dialog(als<ZuordnungLoesenDialog>([&](ZuordnungLoesenDialog& d) {
        waehlen(d.tabelle(), 0);
        // Deletes the payment behind the open dialog, whose list still shows it. The refusal then
        // has to come from looking it up again on the click.
        conn->ausfuehren("DELETE FROM zahlungen WHERE id = ?", {d.modell().zeile(0).zahlung_id});
        conn->commit();
        d.loesen_knopf()->click();
        EXPECT_TRUE(d.isVisible());
    }));
    tab.knopf("Zuordnung loesen ...")->click();
    // Three boxes from the first pass, then the dialog and its refusal.
    ASSERT_EQ(a.gesehen().size(), 5u);
    EXPECT_EQ(a.gesehen()[4].titel, "Zuordnung loesen");
    EXPECT_EQ(a.gesehen()[4].symbol, QMessageBox::Warning);
    EXPECT_TRUE(a.gesehen()[4].text.endsWith("nicht gefunden."))
        << a.gesehen()[4].text.toStdString();
}

// Ten thousand lines: progress with a busy cursor, cancel before and while booking keeps
// nothing, and the whole run lands in the table.
TEST_F(Kontoabgleich, GrosserAuszugMitFortschrittUndAbbruch) {
    std::vector<camt::ZusatzUmsatz> zusatz(
        10000, {.betrag_cent = 1234, .zweck = "Spende", .partei = "Unbekannt"});
    // The run's entries are left out, so no run is needed and the statement holds just the 10000
    // lines.
    datei = bankauszug(zusatz, false);
    // Left-over lines are not stored; a committed run leaves its audit entry.
    const QString lauf_protokolliert =
        "SELECT COUNT(*) FROM audit_log WHERE aktion = 'camt_abgleich'";
    TabKontoabgleich tab(*conn);
    ziele(tab);

    test::Antworten a;
    bool warten = false;
    // Armed for the tab, which owns the progress dialog while the statement is read. The click
    // below returns once the work has stopped.
    beim_ersten_schritt_abbrechen(&tab, &warten);
    tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    EXPECT_TRUE(warten);
    // Cancelling the reading ends quietly, with neither a preview nor a message.
    EXPECT_TRUE(a.gesehen().empty());
    // The busy cursor has to be taken back on the cancelled path as well.
    EXPECT_FALSE(QApplication::overrideCursor());

    a.dialog(als<AbgleichVorschauDialog>([&](AbgleichVorschauDialog& d) {
        EXPECT_EQ(d.modell().rowCount(), 10000);
        // Reset, because the flag is still true from the first cancel and would hide a missing
        // cursor here.
        warten = false;
        // This time the progress dialog belongs to the preview, so the timer has to search there.
        beim_ersten_schritt_abbrechen(&d, &warten);
        d.ausfuehren_knopf()->click();
        EXPECT_TRUE(warten);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(zahl(lauf_protokolliert), 0);
        // The second click in the same dialog runs without a cancel, which shows that an aborted
        // booking can simply be repeated.
        d.ausfuehren_knopf()->click();
    }));
    tab.knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
    // The box about the cancelled booking lies between the preview and the closing message; the
    // cancelled reading added none.
    ASSERT_EQ(a.titel(), QStringList({"CAMT-Abgleich - Vorschau und Bestaetigung",
                                      "Abgleich abgebrochen", "Abgleich abgeschlossen"}));
    EXPECT_EQ(a.gesehen()[1].text, "Der Abgleich wurde abgebrochen - es wurde nichts verbucht.");
    EXPECT_EQ(a.gesehen()[2].text, "0 zugeordnet, 0 Ruecklaeufer, 10000 nicht zugeordnet");
    EXPECT_EQ(tab.modell().rowCount(), 10000);
    // Exactly one: the cancelled attempt left no entry and the repeated one was logged once.
    EXPECT_EQ(zahl(lauf_protokolliert), 1);
}
