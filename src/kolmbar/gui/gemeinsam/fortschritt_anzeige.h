#pragma once

#include "kolmbar/basis/fortschritt.h"

#include <QString>

#include <memory>

class QProgressDialog;
class QWidget;

namespace kolmbar::gui {

// Progress of one long operation: a window-modal progress dialog with "Abbrechen" that appears
// once the work takes noticeably long, and the busy cursor for as long as the object lives.
// Create it right before the operation and pass fortschritt() to it.
class FortschrittAnzeige {
  public:
    FortschrittAnzeige(QWidget* eltern, const QString& titel, const QString& text);
    ~FortschrittAnzeige();
    FortschrittAnzeige(const FortschrittAnzeige&) = delete;
    FortschrittAnzeige& operator=(const FortschrittAnzeige&) = delete;

    // Moves the bar and lets the window repaint; false once the user cancelled. Valid while this
    // object lives.
    Fortschritt fortschritt();
    bool abgebrochen() const;
    QProgressDialog* dialog() const { return dialog_.get(); }

  private:
    bool schritt(long long erledigt, long long gesamt);

    std::unique_ptr<QProgressDialog> dialog_;
};

}  // namespace kolmbar::gui
