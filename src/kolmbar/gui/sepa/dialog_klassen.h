#pragma once

#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QDialog>

#include <optional>

class QTableView;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// Every contribution class, active or not, with renaming and deactivation of the current row, so
// a class entered wrongly can be mended or withdrawn.
class KlassenDialog : public QDialog {
    Q_OBJECT
  public:
    explicit KlassenDialog(Verbindung& conn, QWidget* parent = nullptr);

    void laden();
    QTableView* tabelle() const { return tabelle_; }
    const ListenModell<mitglieder::Beitragsklasse>& modell() const { return *modell_; }

  private:
    // The current row's class; a "Beitragsklassen" box and absent when no row is current.
    std::optional<mitglieder::Beitragsklasse> ausgewaehlte_klasse();
    void umbenennen();
    void deaktivieren();

    Verbindung& conn_;
    QTableView* tabelle_;
    ListenModell<mitglieder::Beitragsklasse>* modell_;
};

}  // namespace kolmbar::gui
