/*
 * Takes a member list from file to import through three wizard pages that share one parsed table.
 * Leaving the file page reads the file into tabelle_, entering the mapping page builds one row per
 * file column from it, and entering the preview applies the chosen mapping to the first rows. The
 * combo boxes of the mapping table are the only store of that choice; zuordnung() reads them anew
 * for the check, the preview and the import. Finishing calls accept(), which closes the wizard
 * only after a complete run.
 */
#include "kolmbar/gui/mitglieder/assistent_import.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/fortschritt_anzeige.h"
#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWizardPage>

namespace kolmbar::gui {

namespace {

const QString TITEL = QStringLiteral("Import-Assistent");
// Limits the preview only; accept() hands over the whole table.
constexpr int VORSCHAUZEILEN = 20;

// Starts without rows and with one column per heading. An empty list is allowed: the preview
// passes one, as its columns depend on the mapping and are set later. The edit lock covers the
// items, not combo boxes placed in cells.
QTableWidget* tabelle_bauen(QWidget* eltern, const QStringList& kopf) {
    auto* t = new QTableWidget(0, int(kopf.size()), eltern);
    t->setHorizontalHeaderLabels(kopf);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->setVisible(false);
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// The tooltip keeps the full text readable where a column cuts it. The table takes ownership of
// the item with setItem().
QTableWidgetItem* zelle(const QString& text) {
    auto* z = new QTableWidgetItem(text);
    z->setToolTip(text);
    return z;
}

// Without a default label the compiler can warn when the enum gains a value. fehler leaves the
// switch for the last return, which also covers a value outside the enum.
QString ampel_text(import_assistent::Ampel a) {
    switch (a) {
        case import_assistent::Ampel::ok:
            return QStringLiteral("ok");
        case import_assistent::Ampel::warnung:
            return QStringLiteral("Warnung");
        case import_assistent::Ampel::fehler:
            break;
    }
    return QStringLiteral("Fehler");
}

}  // namespace

// Builds all three pages at once but leaves their tables empty; initializePage() fills them when
// the user gets there.
ImportAssistent::ImportAssistent(Verbindung& conn, QWidget* parent) : QWizard(parent), conn_(conn) {
    setWindowTitle(TITEL);
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setButtonText(QWizard::FinishButton, QStringLiteral("Importieren"));
    setButtonText(QWizard::NextButton, QStringLiteral("Weiter >"));
    setButtonText(QWizard::BackButton, QStringLiteral("< Zurueck"));
    setButtonText(QWizard::CancelButton, QStringLiteral("Abbrechen"));
    resize(860, 560);
    datei_waehlen = [this] {
        return datei_oeffnen(this, QStringLiteral("Mitgliederliste waehlen"), QString(),
                             QStringLiteral("Listen (*.csv *.txt *.xlsx);;Alle Dateien (*)"));
    };

    auto* datei = new QWizardPage(this);
    datei->setTitle(QStringLiteral("Datei"));
    datei->setSubTitle(QStringLiteral(
        "Eine Mitgliederliste aus einem anderen Programm oder einer Tabelle: CSV (Semikolon, "
        "Komma oder Tabulator; UTF-8 oder Windows-1252) oder XLSX."));
    pfad_ = new QLineEdit(datei);
    auto* waehlen = new QPushButton(QStringLiteral("Durchsuchen ..."), datei);
    // Choosing a file only fills the field, and reading waits for the next button. A cancelled
    // dialog leaves a path typed earlier in place.
    connect(waehlen, &QPushButton::clicked, this, [this] {
        if (const QString p = datei_waehlen(); !p.isEmpty()) pfad_->setText(p);
    });
    datei_info_ = new QLabel(datei);
    datei_info_->setWordWrap(true);
    auto* zeile = new QHBoxLayout;
    zeile->addWidget(pfad_, 1);
    zeile->addWidget(waehlen);
    auto* l1 = new QVBoxLayout(datei);
    l1->addLayout(zeile);
    l1->addWidget(datei_info_);
    l1->addStretch(1);
    // QWizard starts at the lowest page id and moves on to the next higher one, so the order of
    // the Seite values is the order of the pages.
    setPage(DATEI, datei);

    auto* zuordnung = new QWizardPage(this);
    zuordnung->setTitle(QStringLiteral("Spalten zuordnen"));
    zuordnung->setSubTitle(QStringLiteral(
        "Jede Spalte der Datei wird einem Feld zugeordnet, geteilt (Name, PLZ und Ort) oder nicht "
        "uebernommen. Datumsangaben, Anreden und Lastschriftarten werden umgewandelt."));
    zuordnung_info_ = new QLabel(zuordnung);
    zuordnung_info_->setWordWrap(true);
    spalten_ =
        tabelle_bauen(zuordnung, {QStringLiteral("Spalte"), QStringLiteral("Beispiel"),
                                  QStringLiteral("Vorschlag"), QStringLiteral("Uebernehmen als")});
    auto* l2 = new QVBoxLayout(zuordnung);
    l2->addWidget(zuordnung_info_);
    l2->addWidget(spalten_, 1);
    setPage(ZUORDNUNG, zuordnung);

    auto* vorschau = new QWizardPage(this);
    vorschau->setTitle(QStringLiteral("Vorschau"));
    vorschau->setSubTitle(QStringLiteral(
        "So wuerde der Import die ersten Zeilen behandeln. Gespeichert wird erst mit "
        "\"Importieren\", alles in einem Schritt; Abbrechen waehrend des Imports speichert "
        "nichts."));
    vorschau_info_ = new QLabel(vorschau);
    vorschau_info_->setWordWrap(true);
    vorschau_ = tabelle_bauen(vorschau, {});
    auto* l3 = new QVBoxLayout(vorschau);
    l3->addWidget(vorschau_info_);
    l3->addWidget(vorschau_, 1);
    setPage(VORSCHAU, vorschau);
}

// Column 3 is where zuordnung_zeigen() puts the boxes, so the two must agree. A row without a box
// gives nullptr.
QComboBox* ImportAssistent::ziel_auswahl(int spalte) const {
    return qobject_cast<QComboBox*>(spalten_->cellWidget(spalte, 3));
}

// Entry i belongs to column i of the file. A row without a box still adds an empty string, because
// skipping it would shift the later entries to the wrong columns.
import_assistent::Zuordnung ImportAssistent::zuordnung() const {
    import_assistent::Zuordnung z;
    for (int i = 0; i < spalten_->rowCount(); ++i)
        z << (ziel_auswahl(i) ? ziel_auswahl(i)->currentData().toString() : QString());
    return z;
}

// QWizard calls this on Next and on Finish, and false keeps the page open. On the file page,
// reading the file is itself the check; the mapping page passes only if zuordnung_pruefen() does
// not throw.
bool ImportAssistent::validateCurrentPage() {
    if (currentId() == DATEI) return datei_lesen();
    if (currentId() == ZUORDNUNG)
        return mit_meldung(
            this, TITEL, [&] { import_assistent::zuordnung_pruefen(tabelle_.kopf, zuordnung()); });
    return QWizard::validateCurrentPage();
}

// QWizard calls this when a page is entered by Next, not by Back. Going back to the file and
// forward again therefore rebuilds the mapping from the table just read and replaces choices made
// before.
void ImportAssistent::initializePage(int id) {
    QWizard::initializePage(id);
    if (id == ZUORDNUNG) zuordnung_zeigen();
    if (id == VORSCHAU) vorschau_zeigen();
}

// tabelle_ is assigned only after tabelle_lesen() has returned, so a file that cannot be read
// leaves the earlier table and its description in place.
bool ImportAssistent::datei_lesen() {
    const QString pfad = pfad_->text().trimmed();
    if (pfad.isEmpty()) {
        Meldung::warnung(this, TITEL, QStringLiteral("Bitte eine Datei waehlen."));
        return false;
    }
    return mit_meldung(this, TITEL,
                       [&] {
                           tabelle_ = import_assistent::tabelle_lesen(pfad);
                           QString info = QStringLiteral("%1 mit %2 Spalten und %3 Zeilen")
                                              .arg(tabelle_.format)
                                              .arg(tabelle_.kopf.size())
                                              .arg(tabelle_.zeilen.size());
                           if (tabelle_.format == u"CSV") {
                               // A tab would be invisible in the label, so it is shown by name.
                               const QString trenner = tabelle_.trenner == u'\t'
                                                           ? QStringLiteral("Tabulator")
                                                           : QString(tabelle_.trenner);
                               info += QStringLiteral(", Zeichensatz %1, Trennzeichen %2")
                                           .arg(tabelle_.kodierung, trenner);
                           }
                           datei_info_->setText(info + u'.');
                       },
                       {.vorspann = QStringLiteral("Die Datei kann nicht gelesen werden:\n")});
}

// Both mappings are fetched because both are shown: the guess fills the suggestion column in any
// case, while the box starts on the saved choice if this header has one. Each is indexed by column
// and needs an entry for every heading.
void ImportAssistent::zuordnung_zeigen() {
    const import_assistent::Zuordnung geraten = import_assistent::zuordnung_raten(tabelle_.kopf);
    const auto gespeichert = import_assistent::gespeicherte_zuordnung(conn_, tabelle_.kopf);
    zuordnung_info_->setText(
        gespeichert ? QStringLiteral("Die beim letzten Import dieser Kopfzeile gewaehlte "
                                     "Zuordnung ist eingestellt.")
                    : QStringLiteral("Die Zuordnung ist aus den Spaltennamen geraten - bitte "
                                     "pruefen."));
    const import_assistent::Zuordnung& gewaehlt = gespeichert ? *gespeichert : geraten;
    spalten_->setRowCount(int(tabelle_.kopf.size()));
    for (int i = 0; i < tabelle_.kopf.size(); ++i) {
        // Takes the first value in the column that is not blank: from "", " " and "Ulm" it shows
        // "Ulm". value(i) yields an empty text for a row shorter than the header, and a wholly
        // blank column shows no example.
        QString beispiel;
        for (const auto& z : tabelle_.zeilen)
            if (beispiel = z.werte.value(i).trimmed(); !beispiel.isEmpty()) break;
        spalten_->setItem(i, 0, zelle(tabelle_.kopf[i]));
        spalten_->setItem(i, 1, zelle(beispiel));
        spalten_->setItem(i, 2,
                          zelle(geraten[i].isEmpty() ? QStringLiteral("-")
                                                     : import_assistent::bezeichnung(geraten[i])));
        auto* auswahl = new QComboBox(spalten_);
        for (const auto& f : import_assistent::zielfelder())
            auswahl->addItem(f.bezeichnung, f.name);
        // findData() returns -1 for a field missing from the target list; max() turns that into
        // the first entry, so the box does not end up without a selection.
        auswahl->setCurrentIndex(std::max(0, auswahl->findData(gewaehlt[i])));
        // The table takes ownership of the box and deletes the one left from an earlier visit.
        spalten_->setCellWidget(i, 3, auswahl);
    }
    spalten_->resizeColumnsToContents();
}

void ImportAssistent::vorschau_zeigen() {
    const import_assistent::Zuordnung z = zuordnung();
    std::vector<import_assistent::Vorschauzeile> zeilen;
    if (!mit_meldung(this, TITEL, [&] {
            zeilen = import_assistent::vorschau(conn_, tabelle_, z, VORSCHAUZEILEN);
        }))
        return;
    // The fields the mapping fills, in the order of the target list.
    QStringList felder;
    // The target list is the outer loop, so the column order does not depend on which row fills a
    // field first. The break adds a field once even if many rows contain it; an entry without a
    // name is no field and gets no column.
    for (const auto& f : import_assistent::zielfelder())
        for (const auto& v : zeilen)
            if (!f.name.isEmpty() && v.daten.contains(f.name)) {
                felder << f.name;
                break;
            }
    QStringList kopf = {QStringLiteral("Zeile"), QStringLiteral("Ergebnis"),
                        QStringLiteral("Meldung")};
    for (const QString& f : felder) kopf << import_assistent::bezeichnung(f);
    vorschau_->clear();
    // The column count must come before the labels, because labels beyond the existing columns are
    // dropped.
    vorschau_->setColumnCount(int(kopf.size()));
    vorschau_->setHorizontalHeaderLabels(kopf);
    vorschau_->setRowCount(int(zeilen.size()));
    int ok = 0, warnung = 0, fehler = 0;
    for (int r = 0; r < int(zeilen.size()); ++r) {
        const auto& v = zeilen[std::size_t(r)];
        // Each comparison adds 0 or 1, so a row raises only the counter of its own verdict.
        ok += v.ampel == import_assistent::Ampel::ok;
        warnung += v.ampel == import_assistent::Ampel::warnung;
        fehler += v.ampel == import_assistent::Ampel::fehler;
        vorschau_->setItem(r, 0, zelle(QString::number(v.nummer)));
        auto* ergebnis = zelle(ampel_text(v.ampel));
        if (v.ampel != import_assistent::Ampel::ok)
            ergebnis->setForeground(v.ampel == import_assistent::Ampel::fehler ? Qt::red
                                                                               : Qt::darkYellow);
        vorschau_->setItem(r, 1, ergebnis);
        vorschau_->setItem(r, 2, zelle(v.meldung));
        // The offset skips the three fixed columns, so the second field lands in column 4. A field
        // this row lacks shows as an empty cell.
        for (int c = 0; c < felder.size(); ++c)
            vorschau_->setItem(r, 3 + c, zelle(v.daten.value(felder[c])));
    }
    vorschau_->resizeColumnsToContents();
    // The verdict counts cover the previewed rows only: with 20 of 250 rows shown, the text starts
    // "Erste 20 von 250 Zeilen" and the three counts add up to 20.
    vorschau_info_->setText(
        QStringLiteral("Erste %1 von %2 Zeilen: %3 ok, %4 mit Warnung, %5 mit Fehler. Zeilen mit "
                       "Fehler werden nicht importiert.")
            .arg(zeilen.size())
            .arg(tabelle_.zeilen.size())
            .arg(ok)
            .arg(warnung)
            .arg(fehler));
}

// The report is collected in a local first, so bericht_ is set only by a completed run. A failure
// or a cancel returns without QWizard::accept(), which keeps the wizard open for another try.
void ImportAssistent::accept() {
    const import_assistent::Zuordnung z = zuordnung();
    importer::ImportBericht b;
    const bool gelaufen = mit_meldung(
        this, TITEL,
        [&] {
            // The display lives inside the lambda, so it is gone before an error or the cancel
            // message appears.
            FortschrittAnzeige anzeige(this, TITEL,
                                       QStringLiteral("Mitglieder werden importiert ..."));
            b = import_assistent::importieren(conn_, tabelle_, z, anzeige.fortschritt());
        },
        {.vorspann = QStringLiteral("Die Datei konnte nicht importiert werden:\n")});
    if (!gelaufen) return;
    // A cancel is no error, so mit_meldung returned true and the flag has to be checked
    // separately.
    if (b.abgebrochen) {
        Meldung::information(this, TITEL,
                             QStringLiteral("Import abgebrochen - es wurde nichts gespeichert."));
        return;
    }
    // Stored before QWizard::accept(), so code reacting to its signals already finds the report.
    bericht_ = std::move(b);
    QWizard::accept();
}

}  // namespace kolmbar::gui
