#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace kolmbar::gui {

// The program's handbook (resources/handbuch.html, compiled in) in a window of its own beside the
// main window, so the steps can be read while they are done.
class Handbuch : public QDialog {
    Q_OBJECT
  public:
    explicit Handbuch(QWidget* eltern = nullptr);

    // Shows the section with the anchor `abschnitt` (the start when empty) and brings the window
    // to the front.
    void zeigen(const QString& abschnitt);

    QTextBrowser* browser() const { return browser_; }

  private:
    QTextBrowser* browser_;
};

}  // namespace kolmbar::gui
