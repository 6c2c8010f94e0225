/*
 * Drives the import wizard through its pages with simulated clicks and compares what each page
 * shows with what reaches the database. The clicks inside the wizard run in a callback that is
 * handed to test::Antworten before the button opening the wizard is pressed. The same object
 * records each dialog and message box in order, and the checks after the click read that record.
 * Every test builds its own database and temporary folder, so counts of members start at zero.
 */
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/gui/mitglieder/assistent_import.h"
#include "kolmbar/gui/mitglieder/import_knoepfe.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

// A cell without an item reads as an empty string, so a comparison fails with readable text
// instead of dereferencing null.
QString zelle(const QTableWidget* t, int r, int c) {
    auto* z = t->item(r, c);
    return z ? z->text() : QString();
}

// Finds a button by its visible text, so renaming a button means changing the tests too.
// ADD_FAILURE is used because the ASSERT macros return without a value and do not compile in a
// function that returns one.
QPushButton* knopf(QWidget& w, const QString& text) {
    for (auto* k : w.findChildren<QPushButton*>())
        if (k->text() == text) return k;
    ADD_FAILURE() << "Knopf fehlt: " << text.toStdString();
    return nullptr;
}

}  // namespace

// The way through: choose the file, check and change the guessed mapping, see each row's verdict
// before anything is written, import; the next list with this header gets the same mapping.
TEST(ImportAssistent, DateiZuordnungVorschauImport) {
    auto db = test::frische_db();
    test::TempOrdner ordner;
    const QString pfad = ordner.pfad("altprogramm.csv");
    test::datei_schreiben(pfad,
                          "Mitglied,Geburtstag,Bemerkung,PLZ Ort\r\n"
                          "\"Aal, Anna\",1.2.80,Turnen,50667 Koeln\r\n"
                          "Bert,,Fussball,\r\n"
                          "Cora Chor,31.2.1990,,\r\n");
    TabMitglieder tab(*db);
    test::Antworten a;
    a.dialog([&](QDialog& d) {
        auto* w = qobject_cast<ImportAssistent*>(&d);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->currentId(), ImportAssistent::DATEI);
        // The refusal opens a message box, checked after the run as a.gesehen()[1]; entry 0 is the
        // wizard itself.
        w->button(QWizard::NextButton)->click();  // no file yet
        EXPECT_EQ(w->currentId(), ImportAssistent::DATEI);

        // Stands in for the file dialog, so the browse button gets its path without user input.
        w->datei_waehlen = [&] { return pfad; };
        knopf(*w, "Durchsuchen ...")->click();
        EXPECT_EQ(w->pfad_feld()->text(), pfad);
        w->button(QWizard::NextButton)->click();
        ASSERT_EQ(w->currentId(), ImportAssistent::ZUORDNUNG);
        EXPECT_EQ(w->datei_info()->text(),
                  "CSV mit 4 Spalten und 3 Zeilen, Zeichensatz utf-8-sig, Trennzeichen ,.");
        EXPECT_TRUE(w->zuordnung_info()->text().contains("geraten"));
        QTableWidget* s = w->spalten();
        ASSERT_EQ(s->rowCount(), 4);
        // Column 1 shows a sample from the first data row, column 2 the target chosen for the
        // column. Bemerkung was not guessed: it shows "-" and its selection carries empty data.
        EXPECT_EQ(zelle(s, 0, 1), "Aal, Anna");
        EXPECT_EQ(zelle(s, 0, 2), "Name (Vor- und Nachname, wird geteilt)");
        EXPECT_EQ(zelle(s, 2, 2), "-");
        EXPECT_EQ(w->ziel_auswahl(2)->currentData().toString(), "");

        // Without a name column the assistant does not go on.
        w->ziel_auswahl(0)->setCurrentIndex(0);
        w->button(QWizard::NextButton)->click();
        EXPECT_EQ(w->currentId(), ImportAssistent::ZUORDNUNG);
        // Targets are looked up by their key, not by list position, so reordering the selection
        // does not break the test.
        w->ziel_auswahl(0)->setCurrentIndex(w->ziel_auswahl(0)->findData("name_ganz"));
        w->ziel_auswahl(2)->setCurrentIndex(w->ziel_auswahl(2)->findData("abteilung"));
        w->button(QWizard::NextButton)->click();
        ASSERT_EQ(w->currentId(), ImportAssistent::VORSCHAU);

        QTableWidget* v = w->vorschau_tabelle();
        ASSERT_EQ(v->rowCount(), 3);
        EXPECT_EQ(zelle(v, 0, 0), "2");
        EXPECT_EQ(zelle(v, 0, 1), "ok");
        EXPECT_EQ(zelle(v, 1, 1), "Fehler");
        EXPECT_EQ(zelle(v, 1, 2), "Vorname/Nachname fehlen.");
        EXPECT_EQ(zelle(v, 2, 1), "Fehler");
        EXPECT_EQ(zelle(v, 2, 2), "geburtsdatum ist kein gueltiges Kalenderdatum: '1990-02-31'");
        QStringList kopf;
        for (int c = 0; c < v->columnCount(); ++c) kopf << v->horizontalHeaderItem(c)->text();
        // After the three fixed columns come only the assigned fields. The one name column yields
        // Vorname and Nachname, "PLZ Ort" yields two fields, and Bemerkung appears under its new
        // target Abteilung.
        EXPECT_EQ(kopf, (QStringList{"Zeile", "Ergebnis", "Meldung", "Vorname", "Nachname",
                                     "Geburtsdatum", "PLZ", "Ort", "Abteilung"}));
        EXPECT_EQ(zelle(v, 0, 3), "Anna");
        // The day comes first and the two-digit year is completed: 1.2.80 becomes 1980-02-01.
        EXPECT_EQ(zelle(v, 0, 5), "1980-02-01");
        EXPECT_EQ(w->vorschau_info()->text(),
                  "Erste 3 von 3 Zeilen: 1 ok, 0 mit Warnung, 2 mit Fehler. Zeilen mit Fehler "
                  "werden nicht importiert.");
        // The verdicts are already shown here, yet the register must still be empty.
        EXPECT_EQ(db->wert("SELECT count(*) FROM mitglieder").toInt(), 0);

        EXPECT_EQ(w->button(QWizard::FinishButton)->text(), "Importieren");
        w->button(QWizard::FinishButton)->click();
    });
    // This click opens the wizard and runs the callback above; the checks below need its record
    // complete.
    knopf(tab, "Import-Assistent ...")->click();
    EXPECT_TRUE(a.alle_benutzt());
    // The wizard, two refusals to go on, and the result box, which all carry the same title.
    EXPECT_EQ(a.titel(), (QStringList{"Import-Assistent", "Import-Assistent", "Import-Assistent",
                                      "Import-Assistent"}));
    EXPECT_EQ(a.gesehen()[1].text, "Bitte eine Datei waehlen.");
    EXPECT_TRUE(a.gesehen()[2].text.startsWith("Spalten fuer Vorname/Nachname nicht gefunden"));
    EXPECT_EQ(a.gesehen()[3].text,
              "Angelegt: 1\nUebersprungen (Duplikate): 0\nFehler: 2\n\n"
              "Zeile 3: Vorname/Nachname fehlen.\n"
              "Zeile 4: geburtsdatum ist kein gueltiges Kalenderdatum: '1990-02-31'");
    ASSERT_EQ(tab.modell().rowCount(), 1);
    // The query needs no condition because just one member was created.
    const auto anna =
        mitglieder::mitglied_lesen(*db, db->wert("SELECT id FROM mitglieder").toLongLong());
    EXPECT_EQ(anna->nachname, "Aal");
    EXPECT_EQ(anna->abteilung, "Turnen");
    EXPECT_EQ(anna->plz, "50667");

    // The same header again: the mapping of the last import is set; cancelling writes nothing.
    test::Antworten b;
    b.dialog([&](QDialog& d) {
        auto* w = qobject_cast<ImportAssistent*>(&d);
        ASSERT_TRUE(w);
        w->pfad_feld()->setText(pfad);
        w->button(QWizard::NextButton)->click();
        ASSERT_EQ(w->currentId(), ImportAssistent::ZUORDNUNG);
        EXPECT_TRUE(w->zuordnung_info()->text().contains("letzten Import"));
        EXPECT_EQ(w->ziel_auswahl(2)->currentData().toString(), "abteilung");
        w->button(QWizard::NextButton)->click();
        EXPECT_EQ(zelle(w->vorschau_tabelle(), 0, 1), "Warnung");  // Anna is there already
        w->button(QWizard::CancelButton)->click();
    });
    knopf(tab, "Import-Assistent ...")->click();
    // A single entry means that cancelling showed no result box.
    EXPECT_EQ(b.titel(), QStringList{"Import-Assistent"});
    EXPECT_EQ(db->wert("SELECT count(*) FROM mitglieder").toInt(), 1);
}

TEST(ImportAssistent, UnlesbareDateiBleibtAufDerErstenSeite) {
    auto db = test::frische_db();
    test::TempOrdner ordner;
    ImportAssistent w(*db);
    // The wizard is opened with show() here, so the test clicks it directly without a queued
    // callback. The recorder must exist before the click that raises the warning.
    test::Antworten a;
    w.show();
    w.pfad_feld()->setText(ordner.pfad("fehlt.xlsx"));
    w.button(QWizard::NextButton)->click();
    EXPECT_EQ(w.currentId(), ImportAssistent::DATEI);
    const gui::Gezeigt box = a.einzige();
    EXPECT_EQ(box.symbol, QMessageBox::Warning);
    EXPECT_TRUE(box.text.startsWith("Die Datei kann nicht gelesen werden:\n"))
        << box.text.toStdString();
}
