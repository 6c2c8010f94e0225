#pragma once

#include <QDialog>

class QDialogButtonBox;
class QFormLayout;
class QPushButton;
class QVBoxLayout;

namespace kolmbar::gui {

// A modal dialog of labelled fields over OK and Cancel. OK runs uebernehmen(); an error it throws
// is shown with its text as "Eingabefehler" and the dialog stays open for correction, otherwise
// the dialog closes as accepted. The subclass keeps what uebernehmen() produced for its caller.
class FormularDialog : public QDialog {
    Q_OBJECT
  public:
    explicit FormularDialog(QWidget* eltern = nullptr);

    QFormLayout* formular() const { return formular_; }
    QPushButton* ok_knopf() const;

    // OK: accepted only when uebernehmen() succeeds.
    void accept() override;

  protected:
    // Checks the entries and does the dialog's work (saving, or taking the value); throws a Fehler
    // with the German reason to refuse. Does nothing by default.
    virtual void uebernehmen() {}
    // Puts a widget (a hint) between the form and the buttons.
    void unter_formular(QWidget* widget);

  private:
    QFormLayout* formular_;
    QVBoxLayout* spalte_;
    QDialogButtonBox* knoepfe_;
};

}  // namespace kolmbar::gui
