#pragma once

#include "kolmbar/speicher/db.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <vector>

class QTableWidget;

namespace kolmbar::gui {

// The collection runs, newest first, with posting and reversal of the run in the current row.
class LaeufeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit LaeufeDialog(Verbindung& conn, QWidget* parent = nullptr);

    void laden();
    QTableWidget* tabelle() const { return tabelle_; }

  private:
    // The current row's run; a "SEPA-Laeufe" box and absent when no row is current.
    std::optional<std::int64_t> ausgewaehlter_lauf();
    void verbuchen();
    void stornieren();

    Verbindung& conn_;
    QTableWidget* tabelle_;
    std::vector<Zeile> laeufe_;
};

}  // namespace kolmbar::gui
