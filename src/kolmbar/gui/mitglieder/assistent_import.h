#pragma once

#include "kolmbar/mitglieder/import_assistent.h"
#include "kolmbar/mitglieder/importer.h"

#include <QWizard>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// The assistant for member lists from other programs: file, mapping of the columns, preview of
// each row's verdict, then the import in one transaction. Accepted once the import has run (its
// report in bericht()); nothing is written before the last page.
class ImportAssistent : public QWizard {
    Q_OBJECT
  public:
    enum Seite { DATEI, ZUORDNUNG, VORSCHAU };

    explicit ImportAssistent(Verbindung& conn, QWidget* parent = nullptr);

    // The chosen path, empty when cancelled. A file open dialog by default; tests replace it.
    std::function<QString()> datei_waehlen;

    QLineEdit* pfad_feld() const { return pfad_; }
    QLabel* datei_info() const { return datei_info_; }
    QLabel* zuordnung_info() const { return zuordnung_info_; }
    QTableWidget* spalten() const { return spalten_; }
    // The target box of a column of the file.
    QComboBox* ziel_auswahl(int spalte) const;
    QLabel* vorschau_info() const { return vorschau_info_; }
    QTableWidget* vorschau_tabelle() const { return vorschau_; }

    import_assistent::Zuordnung zuordnung() const;
    const std::optional<importer::ImportBericht>& bericht() const { return bericht_; }

    bool validateCurrentPage() override;
    void initializePage(int id) override;
    // Runs the import; stays open when it could not run.
    void accept() override;

  private:
    bool datei_lesen();
    void zuordnung_zeigen();
    void vorschau_zeigen();

    Verbindung& conn_;
    QLineEdit* pfad_;
    QLabel* datei_info_;
    QLabel* zuordnung_info_;
    QTableWidget* spalten_;
    QLabel* vorschau_info_;
    QTableWidget* vorschau_;
    import_assistent::Tabelle tabelle_;
    std::optional<importer::ImportBericht> bericht_;
};

}  // namespace kolmbar::gui
