#pragma once

#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/spenden/bestaetigung.h"

#include <QDialog>

class QTableView;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// "gueltig", "storniert", or the note that a fee receipt now states too much.
QString bestaetigung_status_text(const spenden::BestaetigungZeile& b);

// Every issued receipt, newest first, with the cancellation of the current one: the way to cancel
// a membership-fee receipt, which no donation row stands for.
class BestaetigungenDialog : public QDialog {
    Q_OBJECT
  public:
    explicit BestaetigungenDialog(Verbindung& conn, QWidget* parent = nullptr);

    void laden();
    QTableView* tabelle() const { return tabelle_; }
    const ListenModell<spenden::BestaetigungZeile>& modell() const { return *modell_; }

  private:
    void stornieren();

    Verbindung& conn_;
    QTableView* tabelle_;
    ListenModell<spenden::BestaetigungZeile>* modell_;
};

}  // namespace kolmbar::gui
