/*
 * Decides which field gets the keyboard focus when a dialog appears and closes a form dialog only
 * once its work has succeeded. A plain QDialog gets an event filter for the focus, while
 * FormularDialog chooses in its own showEvent by form rows; both use the same search along Qt's
 * focus chain. OK travels from the button box through accept() into uebernehmen(), and an
 * exception there ends in a message box instead of closing.
 */
#include "kolmbar/gui/gemeinsam/formulardialog.h"

#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace kolmbar::gui {

namespace {

// isVisibleTo() asks whether the widget would show along with its window, so the answer does not
// depend on the window being on screen yet.
bool nimmt_eingaben(QWidget* w, QWidget* fenster) {
    return w->isEnabled() && w->isVisibleTo(fenster) && (w->focusPolicy() & Qt::TabFocus) &&
           !qobject_cast<QPushButton*>(w) && !qobject_cast<QToolButton*>(w);
}

// Widgets of a form row: the field itself or those of its nested layout.
void widgets_von(QLayoutItem* eintrag, std::vector<QWidget*>& ziel) {
    // A form row has no item for a role it does not use, so null is normal here.
    if (!eintrag) return;
    if (QWidget* w = eintrag->widget()) ziel.push_back(w);
    if (QLayout* l = eintrag->layout())
        for (int i = 0; i < l->count(); ++i) widgets_von(l->itemAt(i), ziel);
}

// Sets the focus at the first show of the dialog and each time again: a hidden and re-shown
// dialog would otherwise keep the field the user left.
class FokusBeimZeigen : public QObject {
  public:
    explicit FokusBeimZeigen(QDialog* dialog) : QObject(dialog) {}
    bool eventFilter(QObject* objekt, QEvent* ereignis) override {
        if (ereignis->type() == QEvent::Show)
            if (QWidget* feld = erstes_eingabefeld(static_cast<QWidget*>(objekt)))
                feld->setFocus(Qt::OtherFocusReason);
        // False passes the event on, so the dialog still handles its own show.
        return false;
    }
};

}  // namespace

QWidget* erstes_eingabefeld(QWidget* bereich) {
    QWidget* fenster = bereich->window();
    QWidget* w = bereich;
    // The focus chain is a ring through the whole window: the walk skips widgets outside `bereich`
    // and ends when it is back at its start.
    do {
        if ((w == bereich || bereich->isAncestorOf(w)) && w->window() == fenster &&
            nimmt_eingaben(w, fenster))
            return w;
        w = w->nextInFocusChain();
    } while (w && w != bereich);
    return nullptr;
}

void fokus_ins_erste_feld(QDialog* dialog) {
    dialog->installEventFilter(new FokusBeimZeigen(dialog));
}

FormularDialog::FormularDialog(QWidget* eltern)
    : QDialog(eltern),
      formular_(new QFormLayout),
      spalte_(new QVBoxLayout(this)),
      knoepfe_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    setModal(true);
    connect(knoepfe_, &QDialogButtonBox::accepted, this, &FormularDialog::accept);
    connect(knoepfe_, &QDialogButtonBox::rejected, this, &FormularDialog::reject);
    spalte_->addLayout(formular_);
    spalte_->addWidget(knoepfe_);
}

QPushButton* FormularDialog::ok_knopf() const {
    return knoepfe_->button(QDialogButtonBox::Ok);
}

void FormularDialog::accept() {
    if (mit_meldung(this, QStringLiteral("Eingabefehler"), [this] { uebernehmen(); }))
        QDialog::accept();
}

void FormularDialog::showEvent(QShowEvent* ereignis) {
    QDialog::showEvent(ereignis);
    // The rows' order, not the tab order: the buttons were made before the fields.
    std::vector<QWidget*> felder;
    for (int zeile = 0; zeile < formular_->rowCount(); ++zeile)
        for (const auto rolle : {QFormLayout::FieldRole, QFormLayout::SpanningRole})
            widgets_von(formular_->itemAt(zeile, rolle), felder);
    // A row without a usable input, such as a disabled one, yields null and the next row is tried.
    for (QWidget* feld : felder)
        if (QWidget* ziel = erstes_eingabefeld(feld)) {
            ziel->setFocus(Qt::OtherFocusReason);
            return;
        }
    if (QWidget* ziel = erstes_eingabefeld(this)) ziel->setFocus(Qt::OtherFocusReason);
}

void FormularDialog::unter_formular(QWidget* widget) {
    // Inserting at the button box's index keeps the buttons last and the hints in call order: the
    // first goes to index 1, the second to 2.
    spalte_->insertWidget(spalte_->indexOf(knoepfe_), widget);
}

}  // namespace kolmbar::gui
