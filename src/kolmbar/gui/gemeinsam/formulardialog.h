#pragma once

#include <QDialog>

class QDialogButtonBox;
class QFormLayout;
class QPushButton;
class QVBoxLayout;

namespace kolmbar::gui {

// The first widget inside `bereich` (itself included) that takes typed input, in tab order:
// enabled, not hidden, reached by Tab, and no push or tool button. Null when there is none.
QWidget* erstes_eingabefeld(QWidget* bereich);

// Puts the keyboard focus into the dialog's first input field each time it is shown. Without it
// QDialog gives the focus to the default button when that comes first in the tab order, and typed
// text goes nowhere.
void fokus_ins_erste_feld(QDialog* dialog);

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
    // The focus goes into the first field of the form, in the order of its rows.
    void showEvent(QShowEvent* ereignis) override;

  private:
    QFormLayout* formular_;
    QVBoxLayout* spalte_;
    QDialogButtonBox* knoepfe_;
};

}  // namespace kolmbar::gui
