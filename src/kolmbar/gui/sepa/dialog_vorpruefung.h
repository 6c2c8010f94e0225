#pragma once

#include "kolmbar/sepa/pain008.h"

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// The check before a collection file is written, in a scrollable text: a list of a hundred lapsed
// mandates must not push the buttons off the screen. "Datei schreiben" accepts.
class VorpruefungDialog : public QDialog {
    Q_OBJECT
  public:
    VorpruefungDialog(const QString& text, QWidget* parent = nullptr);

    QPlainTextEdit* text_feld() const { return text_; }

  private:
    QPlainTextEdit* text_;
};

// Asks before the file is written when mandates have lapsed; true when the file may be written.
// `gezeigt` receives the warnings the user has confirmed, so the report after the file need not
// repeat them. A check that fails says nothing: the export itself refuses with its own message.
bool verfall_bestaetigen(QWidget* eltern, Verbindung& conn, const sepa::Pain008Optionen& opt,
                         QStringList& gezeigt);

}  // namespace kolmbar::gui
