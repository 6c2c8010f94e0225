#include "kolmbar/gui/gemeinsam/fortschritt_anzeige.h"

#include <QApplication>
#include <QProgressDialog>

#include <algorithm>
#include <limits>

namespace kolmbar::gui {

FortschrittAnzeige::FortschrittAnzeige(QWidget* eltern, const QString& titel, const QString& text)
    : dialog_(std::make_unique<QProgressDialog>(text, QStringLiteral("Abbrechen"), 0, 0, eltern)) {
    dialog_->setWindowTitle(titel);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
    // A short import should not flash a window. The first value starts the dialog's clock, by
    // which it decides when to show itself.
    dialog_->setMinimumDuration(500);
    dialog_->setValue(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

FortschrittAnzeige::~FortschrittAnzeige() {
    QApplication::restoreOverrideCursor();
}

Fortschritt FortschrittAnzeige::fortschritt() {
    return [this](long long erledigt, long long gesamt) { return schritt(erledigt, gesamt); };
}

bool FortschrittAnzeige::abgebrochen() const {
    return dialog_->wasCanceled();
}

bool FortschrittAnzeige::schritt(long long erledigt, long long gesamt) {
    if (dialog_->wasCanceled()) return false;
    // The bar counts in int; very large totals are scaled down.
    const long long teiler = gesamt > std::numeric_limits<int>::max() / 2
                                 ? gesamt / (std::numeric_limits<int>::max() / 2) + 1
                                 : 1;
    if (gesamt > 0 && dialog_->maximum() != int(gesamt / teiler))
        dialog_->setMaximum(int(gesamt / teiler));
    dialog_->setValue(int(std::min(erledigt, gesamt > 0 ? gesamt : erledigt) / teiler));
    // Until the dialog shows, clicks would reach the window behind it and could start a second
    // action in the middle of this one; once it shows, it blocks that window itself.
    QApplication::processEvents(dialog_->isVisible() ? QEventLoop::AllEvents
                                                     : QEventLoop::ExcludeUserInputEvents);
    return !dialog_->wasCanceled();
}

}  // namespace kolmbar::gui
