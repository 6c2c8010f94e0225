#pragma once

#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/sepa/sepa_laeufe.h"
#include "kolmbar/speicher/db.h"

#include <QDialog>

#include <cstdint>
#include <optional>

class QTableView;

namespace kolmbar::gui {

// The collection runs, newest first, with posting and reversal of the run in the current row.
class LaeufeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit LaeufeDialog(Verbindung& conn, QWidget* parent = nullptr);

    void laden();
    QTableView* tabelle() const { return tabelle_; }
    const ListenModell<sepa::Lauf>& modell() const { return *modell_; }

  private:
    // The current row's run; a "SEPA-Laeufe" box and absent when no row is current.
    std::optional<std::int64_t> ausgewaehlter_lauf();
    void verbuchen();
    void stornieren();

    Verbindung& conn_;
    QTableView* tabelle_;
    ListenModell<sepa::Lauf>* modell_;
};

}  // namespace kolmbar::gui
