#pragma once

#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QDialog;

namespace kolmbar::test {

// Answers the message boxes and dialogs that the code under test opens, through Meldung's hooks,
// and collects what they showed in the order they opened. Nothing waits for a window: a box or
// dialog without a queued answer is recorded and closed at once (NoButton, Rejected). Starts and
// ends with Meldung's queues and record empty, so nothing carries over between tests.
class Antworten {
  public:
    Antworten();
    ~Antworten();
    Antworten(const Antworten&) = delete;
    Antworten& operator=(const Antworten&) = delete;

    // The next box returns `knopf`.
    Antworten& box(QMessageBox::StandardButton knopf = QMessageBox::Ok);
    // The next dialog is shown and handed to `schritt`; one it leaves open is rejected.
    Antworten& dialog(std::function<void(QDialog&)> schritt);

    // Everything shown so far.
    const std::vector<gui::Gezeigt>& gesehen();
    QStringList titel();
    // The one window shown so far; a test failure when there is not exactly one.
    gui::Gezeigt einzige();
    // Whether every queued answer and step was used.
    bool alle_benutzt() const;

  private:
    std::vector<gui::Gezeigt> gesehen_;
};

}  // namespace kolmbar::test
