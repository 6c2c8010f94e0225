#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// A mail merge to all active members: subject, template and one output format. OK asks for the
// output folder, writes the letters and reports them; nothing is sent.
class SerienbriefDialog : public FormularDialog {
    Q_OBJECT
  public:
    explicit SerienbriefDialog(Verbindung& conn, QWidget* eltern = nullptr);

    void accept() override;

    QLineEdit* betreff_feld() const { return betreff_; }
    QPlainTextEdit* vorlage_feld() const { return vorlage_; }
    QComboBox* format_feld() const { return format_; }
    QPushButton* vorschau_knopf() const { return vorschau_knopf_; }

  private:
    void vorschau_zeigen();

    Verbindung& conn_;
    QLineEdit* betreff_;
    QPlainTextEdit* vorlage_;
    QComboBox* format_;
    QPushButton* vorschau_knopf_;
};

}  // namespace kolmbar::gui
