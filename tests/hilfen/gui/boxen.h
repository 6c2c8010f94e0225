#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

namespace kolmbar::test {

// What the next message box showed.
struct BoxInhalt {
    bool gesehen = false;
    QString titel;
    QString text;
    QMessageBox::Icon symbol = QMessageBox::NoIcon;
};

// Answers the next modal message box (or the next modal dialog, by closing it) with `knopf` and
// records what it showed. Call before the action that opens the box.
std::shared_ptr<BoxInhalt> naechste_box_beantworten(
    QMessageBox::StandardButton knopf = QMessageBox::Ok);

}  // namespace kolmbar::test
