/*
 * Drives the website tab and its dialogs through their real buttons and checks table rows, message
 * texts, the database list and the exported JSON file. Where a click opens a dialog, the test
 * first queues a step with test::Antworten; the step fills in the dialog while click() is still
 * running, and the checks follow once it returns. Boxes and dialogs land in one record in the
 * order they opened, so an index into gesehen() depends on every click made before it in that
 * test. Expected messages are compared word for word, so a changed text in the program needs the
 * same change here.
 */
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/gui/fenster/hauptfenster.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"
#include "kolmbar/gui/website/dialoge.h"
#include "kolmbar/gui/website/tab_website.h"
#include "kolmbar/website/veranstaltungen.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

// Collects the cells of row `r` as the table displays them, because data() without a role asks for
// the display text. Stored values that differ from their display, such as an absent hint, need the
// model's own zeile().
QStringList zeile(const QAbstractItemModel* m, int r) {
    QStringList werte;
    for (int c = 0; c < m->columnCount(); ++c) werte << m->index(r, c).data().toString();
    return werte;
}

QStringList koepfe(const QAbstractItemModel* m) {
    QStringList k;
    for (int c = 0; c < m->columnCount(); ++c) k << m->headerData(c, Qt::Horizontal).toString();
    return k;
}

// Counts from today, so negative values lie in the past: -1 gives yesterday. Tests of the export
// need such moving dates because it leaves out past events.
QString iso_in_tagen(int tage) {
    return QDate::currentDate().addDays(tage).toString("yyyy-MM-dd");
}

}  // namespace

TEST(TabWebsite, AufbauUndHauptfenster) {
    auto conn = test::frische_db();
    Hauptfenster fenster(*conn);
    TabWebsite* tab = nullptr;
    // The tab is looked up by its label, not by position, so other tabs may move. In Qt a doubled
    // && in a label shows a single & instead of marking a shortcut key.
    for (int i = 0; i < fenster.tabs()->count(); ++i)
        if (fenster.tabs()->tabText(i) == "Termine && Website")
            tab = qobject_cast<TabWebsite*>(fenster.tabs()->widget(i));
    // Ends the test when the label was not found or the widget has another type, since everything
    // below dereferences the pointer.
    ASSERT_TRUE(tab);

    QStringList gruppen;
    // The titles are compared as an ordered list, so reordering the group boxes fails the test
    // just as renaming one does.
    for (const QGroupBox* g : tab->findChildren<QGroupBox*>()) gruppen << g->title();
    EXPECT_EQ(gruppen, QStringList({"Termine", "Aktuelles (News)",
                                    "Website-Export (vereins-website-daten.json)"}));
    EXPECT_EQ(koepfe(tab->termin_modell()),
              QStringList({"Datum", "Uhrzeit", "Titel", "Ort", "Hinweis"}));
    EXPECT_EQ(koepfe(tab->news_modell()), QStringList({"Datum", "Kategorie", "Titel", "Text"}));
    for (const char* k : {"Anlegen", "Bearbeiten", "Loeschen"}) {
        // The buttons are looked up by their label, and the streamed label tells which one is
        // missing when the check fails.
        EXPECT_TRUE(tab->termin_knopf(k)) << k;
        EXPECT_TRUE(tab->news_knopf(k)) << k;
    }
    for (const char* k :
         {"Waehlen ...", "Dokument hinzufuegen ...", "Entfernen", "Export erzeugen"})
        EXPECT_TRUE(tab->export_knopf(k)) << k;
    EXPECT_EQ(tab->zielordner()->placeholderText(), "Ordner fuer JSON + dokumente/ waehlen ...");
    EXPECT_LE(tab->dokumentliste()->maximumHeight(), 80);

    // Switching to the tab shows what changed meanwhile.
    website::termin_anlegen(*conn, "06.07.2026", "18:00", "Fest");
    // The event was written straight to the database after the window was built, so the row can
    // only appear if switching tabs reloads the model.
    fenster.tabs()->setCurrentWidget(tab);
    EXPECT_EQ(tab->termin_modell()->rowCount(), 1);
}

TEST(TabWebsite, TermineAnlegenBearbeitenLoeschen) {
    auto conn = test::frische_db();
    TabWebsite tab(*conn);
    test::Antworten a;

    // Without a selection edit and delete only ask for one.
    tab.termin_knopf("Bearbeiten")->click();
    // No answers are queued here: each box is recorded and closed at once, which gives exactly the
    // three entries checked below.
    tab.termin_knopf("Loeschen")->click();
    tab.news_knopf("Loeschen")->click();
    ASSERT_EQ(a.gesehen().size(), 3u);
    EXPECT_EQ(a.gesehen()[0].titel, "Hinweis");
    EXPECT_EQ(a.gesehen()[0].text, "Bitte zuerst einen Termin auswaehlen.");
    EXPECT_EQ(a.gesehen()[1].text, "Bitte zuerst einen Termin auswaehlen.");
    EXPECT_EQ(a.gesehen()[2].text, "Bitte zuerst eine Meldung auswaehlen.");

    // Queued before the click on "Anlegen", because that click returns only after the dialog has
    // closed.
    a.dialog([](QDialog& dialog) {
        auto* d = qobject_cast<TerminDialog*>(&dialog);
        // A failed ASSERT leaves only this step, not the test; the dialog is then still open and
        // gets rejected.
        ASSERT_TRUE(d);
        EXPECT_EQ(d->windowTitle(), "Neuer Termin");
        EXPECT_EQ(d->uhrzeit()->placeholderText(), "HH:MM");
        EXPECT_EQ(d->hinweis()->placeholderText(), "optional, z.B. Anmeldung erforderlich");
        d->datum()->eingabe()->setText("6.7.2026");
        d->uhrzeit()->setText("18:00");
        d->titel()->setText(" Sommerfest ");
        // The event dialog wants two-digit days and months, so 6.7.2026 is refused. The dialog
        // stays open after the error, which lets the same step correct the field and try again.
        d->ok_knopf()->click();
        EXPECT_TRUE(d->isVisible());
        d->datum()->eingabe()->setText(" 06.07.2026 ");
        d->uhrzeit()->setText("9:30");
        // The date now passes despite its blanks, so the second error is about the time: 9:30
        // lacks the leading zero.
        d->ok_knopf()->click();
        d->uhrzeit()->setText(" 09:30 ");
        d->ort()->setText(" Festwiese ");
        d->hinweis()->setText("   ");
        d->ok_knopf()->click();
    });
    tab.termin_knopf("Anlegen")->click();
    // Skips the three hints from above. Entry 3 is the dialog itself, recorded when it opened, and
    // entries 4 and 5 are the two errors raised inside it.
    ASSERT_EQ(a.titel().mid(3), QStringList({"Neuer Termin", "Eingabefehler", "Eingabefehler"}));
    EXPECT_EQ(a.gesehen()[4].text, "Datum muss TT.MM.JJJJ oder JJJJ-MM-TT sein: '6.7.2026'");
    EXPECT_EQ(a.gesehen()[5].text, "Uhrzeit muss im Format HH:MM angegeben werden: '9:30'");
    ASSERT_EQ(tab.termin_modell()->rowCount(), 1);
    EXPECT_EQ(zeile(tab.termin_modell(), 0),
              QStringList({"06.07.2026", "09:30", "Sommerfest", "Festwiese", ""}));
    // A hint of blanks only is stored as no hint at all; the cell text above could not tell that
    // from an empty string.
    EXPECT_FALSE(tab.termin_modell()->zeile(0).hinweis);

    // Edit and delete act on the current row, so it has to be set first.
    tab.termine()->setCurrentIndex(tab.termin_modell()->index(0, 0));
    a.dialog([](QDialog& dialog) {
        auto* d = qobject_cast<TerminDialog*>(&dialog);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->windowTitle(), "Termin bearbeiten");
        EXPECT_EQ(d->datum()->eingabe()->text(), "06.07.2026");
        EXPECT_EQ(d->titel()->text(), "Sommerfest");
        d->hinweis()->setText("Anmeldung erforderlich");
        d->ok_knopf()->click();
    });
    tab.termin_knopf("Bearbeiten")->click();
    EXPECT_EQ(zeile(tab.termin_modell(), 0)[4], "Anmeldung erforderlich");

    // Answers are used up in the order they were queued: the first delete gets No and keeps the
    // row, the second gets Yes. The row is not selected again after the edit, so the selection
    // must survive the table's refresh.
    a.box(QMessageBox::No).box(QMessageBox::Yes);
    tab.termin_knopf("Loeschen")->click();
    EXPECT_EQ(tab.termin_modell()->rowCount(), 1);
    tab.termin_knopf("Loeschen")->click();
    EXPECT_EQ(tab.termin_modell()->rowCount(), 0);
    const auto g = a.gesehen();
    EXPECT_EQ(g[g.size() - 1].titel, "Termin loeschen");
    EXPECT_EQ(g[g.size() - 1].text, "Termin 'Sommerfest' am 06.07.2026 loeschen?");
    // Catches a queued answer that no window asked for, for example when a confirmation no longer
    // appears.
    EXPECT_TRUE(a.alle_benutzt());
}

TEST(TabWebsite, NewsMitLangemTextUndLoeschen) {
    auto conn = test::frische_db();
    TabWebsite tab(*conn);
    test::Antworten a;
    const QString zeile1 = QString(100, 'a');
    // 100 + 1 + 99 characters make 200, well over the table's limit, with a line break in the
    // middle that the stored text must keep.
    const QString text = zeile1 + "\n" + QString(99, 'b');
    a.dialog([&](QDialog& dialog) {
        auto* d = qobject_cast<NewsDialog*>(&dialog);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->windowTitle(), "Neue Meldung");
        d->titel()->setText("Neuer Vorstand");
        // All fields but the title are still empty, yet only the missing date is reported. The
        // step then fills in the rest and confirms again.
        d->ok_knopf()->click();
        d->datum()->setText(" 6. Juli 2026 ");
        d->kategorie()->setText(" Verein ");
        d->text()->setPlainText("  " + text + "\n\n");
        d->ok_knopf()->click();
    });
    tab.news_knopf("Anlegen")->click();
    ASSERT_EQ(a.titel(), QStringList({"Neue Meldung", "Eingabefehler"}));
    EXPECT_EQ(a.gesehen()[1].text, "Datum (Anzeigetext) ist Pflichtfeld.");
    ASSERT_EQ(tab.news_modell()->rowCount(), 1);
    EXPECT_EQ(tab.news_modell()->zeile(0).text, text);  // the body is trimmed as a whole
    // The text column shows at most 80 characters: 77 of the text plus three dots.
    EXPECT_EQ(zeile(tab.news_modell(), 0),
              QStringList({"6. Juli 2026", "Verein", "Neuer Vorstand", QString(77, 'a') + "..."}));
    // Each line break turns into one blank, and \r\n counts as a single break.
    EXPECT_EQ(news_kurztext("a\nb\r\nc"), "a b c");
    // Exactly 80 characters still fit, so nothing is cut; together with the 200-character case
    // this pins the limit.
    EXPECT_EQ(news_kurztext(QString(80, 'x')), QString(80, 'x'));

    // Column 2 is enough: a current cell anywhere in the row selects the message.
    tab.news()->setCurrentIndex(tab.news_modell()->index(0, 2));
    a.dialog([](QDialog& dialog) {
        auto* d = qobject_cast<NewsDialog*>(&dialog);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->windowTitle(), "Meldung bearbeiten");
        EXPECT_EQ(d->datum()->text(), "6. Juli 2026");
        d->titel()->setText("  ");
        d->ok_knopf()->click();
        d->titel()->setText("Vorstand gewählt");
        d->ok_knopf()->click();
    });
    tab.news_knopf("Bearbeiten")->click();
    // The last entry is the error, not the dialog, because the dialog was recorded on opening and
    // the successful second OK shows no box.
    EXPECT_EQ(a.gesehen().back().text, "titel ist Pflichtfeld.");
    EXPECT_EQ(zeile(tab.news_modell(), 0)[2], "Vorstand gewählt");

    a.box(QMessageBox::Yes);
    tab.news_knopf("Loeschen")->click();
    EXPECT_EQ(a.gesehen().back().text, "Meldung 'Vorstand gewählt' loeschen?");
    EXPECT_EQ(tab.news_modell()->rowCount(), 0);
}

TEST(TabWebsite, DokumenteUndExport) {
    auto conn = test::frische_db();
    test::TempOrdner tmp;
    test::datei_schreiben(tmp.pfad("quelle/Satzung 2026.pdf"), "S");
    test::datei_schreiben(tmp.pfad("quelle/Antrag.docx"), "A");
    // One event from yesterday and one from today mark the export's border: today still counts as
    // upcoming.
    website::termin_anlegen(*conn, iso_in_tagen(-1), "10:00", "Vorbei");
    website::termin_anlegen(*conn, iso_in_tagen(0), "10:00", "Heute");
    auto tab = std::make_unique<TabWebsite>(*conn);
    EXPECT_EQ(tab->termin_modell()->rowCount(), 2);  // the past one stays in the table
    // Handed out one per click on the browse button, first the statutes, then the form.
    // takeFirst() needs a non-empty list, so another browse click on this tab needs another entry
    // here.
    QStringList gewaehlte_dateien = {tmp.pfad("quelle/Satzung 2026.pdf"),
                                     tmp.pfad("quelle/Antrag.docx")};
    tab->datei_dialog = [&](const QString& titel) {
        EXPECT_EQ(titel, "Dokument waehlen");
        return gewaehlte_dateien.takeFirst();
    };
    tab->ordner_dialog = [&](const QString& titel) {
        EXPECT_EQ(titel, "Zielordner waehlen");
        return tmp.pfad("web");
    };
    test::Antworten a;

    tab->export_knopf("Export erzeugen")->click();
    EXPECT_EQ(a.einzige().text, "Bitte zuerst einen Zielordner waehlen.");
    EXPECT_EQ(a.gesehen()[0].titel, "Hinweis");
    // The refused export must not create anything. It also shows that the test itself never made
    // the folder, so the later export has to.
    EXPECT_FALSE(QFileInfo::exists(tmp.pfad("web")));

    a.dialog([&](QDialog& dialog) {
        auto* d = qobject_cast<DokumentDialog*>(&dialog);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->windowTitle(), "Dokument fuer Website-Export");
        d->datei()->setText(tmp.pfad("gibt es nicht.pdf"));
        // The typed path does not exist, so OK is refused; browsing then replaces it and fills the
        // empty title with the file name without its extension.
        d->ok_knopf()->click();
        d->durchsuchen()->click();
        EXPECT_EQ(d->titel()->text(), "Satzung 2026");
        // Has the form of a date but names a day that does not exist, so it is an error and not
        // taken as free text.
        d->stand()->eingabe()->setText("31.02.2026");
        d->ok_knopf()->click();
        d->stand()->eingabe()->setText("2026-01-15");
        d->ok_knopf()->click();
    });
    tab->export_knopf("Dokument hinzufuegen ...")->click();
    // Entry 0 is the hint about the folder and entry 1 the dialog, so its errors start at 2.
    EXPECT_EQ(a.gesehen()[2].text, "Bitte eine vorhandene Datei waehlen.");
    EXPECT_EQ(a.gesehen()[3].text, "Ungueltiges Datum: '31.02.2026'");
    a.dialog([&](QDialog& dialog) {
        auto* d = qobject_cast<DokumentDialog*>(&dialog);
        ASSERT_TRUE(d);
        d->titel()->setText("Mitgliedsantrag");
        d->kategorie()->setText(" Formulare ");
        d->durchsuchen()->click();
        EXPECT_EQ(d->titel()->text(), "Mitgliedsantrag");  // typed before, so it stays
        d->ok_knopf()->click();
    });
    tab->export_knopf("Dokument hinzufuegen ...")->click();
    ASSERT_EQ(tab->dokumentliste()->count(), 2);
    // Without a category the entry says so, and the ISO date typed above appears as 15.01.2026.
    // The second entry has no date, so that part is left out.
    EXPECT_EQ(
        tab->dokumentliste()->item(0)->text(),
        "Satzung 2026 (ohne Kategorie, Stand 15.01.2026) - " + tmp.pfad("quelle/Satzung 2026.pdf"));
    EXPECT_EQ(tab->dokumentliste()->item(1)->text(),
              "Mitgliedsantrag (Formulare) - " + tmp.pfad("quelle/Antrag.docx"));

    // A restart keeps the list.
    tab = std::make_unique<TabWebsite>(*conn);
    tab->datei_dialog = [](const QString&) { return QString(); };
    tab->ordner_dialog = [&](const QString&) { return tmp.pfad("web"); };
    ASSERT_EQ(tab->dokumentliste()->count(), 2);

    tab->export_knopf("Waehlen ...")->click();
    EXPECT_EQ(tab->zielordner()->text(), tmp.pfad("web"));
    a.gesehen();
    // Keeps the count as a number, because gesehen() returns a reference to a record that goes on
    // growing.
    const size_t vorher = a.gesehen().size();
    tab->export_knopf("Export erzeugen")->click();
    ASSERT_EQ(a.gesehen().size(), vorher + 1);
    const QString json = tmp.pfad("web/vereins-website-daten.json");
    EXPECT_EQ(a.gesehen().back().titel, "Website-Export");
    EXPECT_EQ(a.gesehen().back().text,
              "Export erzeugt: " + json +
                  "\n\nJSON-Datei und Ordner 'dokumente' bitte selbst auf den Webspace kopieren - "
                  "die Software laedt nichts hoch.");
    QString text = QString::fromUtf8(test::datei_lesen(json));
    EXPECT_TRUE(text.contains("\"Heute\""));
    EXPECT_FALSE(text.contains("\"Vorbei\""));
    // The copied file gets a web-friendly name: lower case, with the blank turned into an
    // underscore.
    EXPECT_TRUE(text.contains("\"datei\": \"dokumente/satzung_2026.pdf\""));
    EXPECT_TRUE(text.contains("\"stand\": \"15.01.2026\""));
    EXPECT_TRUE(text.contains("\"datei\": \"dokumente/antrag.docx\""));
    EXPECT_EQ(tab->dokumente().size(), 2u);  // an export keeps the list

    // A document gone from the disk stops the export and leaves the last file.
    QFile::remove(tmp.pfad("quelle/Antrag.docx"));
    tab->export_knopf("Export erzeugen")->click();
    EXPECT_EQ(a.gesehen().back().titel, "Export nicht moeglich");
    EXPECT_EQ(a.gesehen().back().text,
              "Dokument nicht gefunden: " + tmp.pfad("quelle/Antrag.docx"));
    // Compares the whole file with the text read before the failed export, so even a partial
    // rewrite would show.
    EXPECT_EQ(QString::fromUtf8(test::datei_lesen(json)), text);

    // Removing needs a selection; removing every document exports an empty list.
    tab->export_knopf("Entfernen")->click();
    EXPECT_EQ(tab->dokumentliste()->count(), 2);
    for (int i = 0; i < 2; ++i) {
        // Row 0 both times, since the remaining document moves up after the first removal.
        tab->dokumentliste()->setCurrentRow(0);
        tab->export_knopf("Entfernen")->click();
    }
    EXPECT_EQ(tab->dokumentliste()->count(), 0);
    EXPECT_TRUE(website::dokumentliste_lesen(*conn).empty());
    tab->export_knopf("Export erzeugen")->click();
    EXPECT_EQ(a.gesehen().back().titel, "Website-Export");
    // Also fixes the layout: the documents are the last key, and nothing follows the closing
    // brace.
    EXPECT_TRUE(QString::fromUtf8(test::datei_lesen(json)).endsWith("\"dokumente\": []\n}"));
}

// A document's date is read as every date field reads it; any other text is the document's own
// word on its state and stays as typed.
TEST(TabWebsite, DokumentStandIstDatumOderText) {
    test::TempOrdner tmp;
    test::datei_schreiben(tmp.pfad("Satzung.pdf"), "S");
    const struct {
        const char* eingabe;
        std::optional<QString> stand;
    } faelle[] = {
        {"1.2.2026", "01.02.2026"}, {" 2026-01-15 ", "15.01.2026"},
        {"Entwurf", "Entwurf"},     {"Januar 2026", "Januar 2026"},
        {"", std::nullopt},
    };
    // Records any box a case might open, so an unexpected error shows up in the last check instead
    // of waiting for a click.
    test::Antworten a;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.eingabe);
        // A new dialog for each case keeps input from carrying over. The file picker is a dummy,
        // as the path is typed in and browse is not clicked.
        DokumentDialog d([](const QString&) { return QString(); });
        d.datei()->setText(tmp.pfad("Satzung.pdf"));
        d.stand()->eingabe()->setText(QString::fromUtf8(f.eingabe));
        d.ok_knopf()->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // Dates come back as TT.MM.JJJJ, so 1.2.2026 becomes 01.02.2026, while an empty field
        // gives no value instead of an empty string.
        EXPECT_EQ(d.dokument().stand, f.stand);
    }
    EXPECT_TRUE(a.gesehen().empty());
}
