/*
 * Asks for name, amount and interval of a new fee class and creates it on OK. The constructor
 * builds the form, and uebernehmen() has the input checked before anything is written, keeping the
 * new class's id.
 */
#include "kolmbar/gui/sepa/dialog_klasse.h"

#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

namespace kolmbar::gui {

KlasseDialog::KlasseDialog(Verbindung& conn, QWidget* parent)
    : FormularDialog(parent),
      conn_(conn),
      name_(new QLineEdit(this)),
      betrag_(new QLineEdit(this)),
      intervall_(new QComboBox(this)) {
    setWindowTitle(QStringLiteral("Neue Beitragsklasse"));
    setMinimumWidth(360);
    betrag_->setPlaceholderText(QStringLiteral("z.B. 120,00"));
    // The interval's number is stored with its text, so saving does not depend on the wording or
    // the position in the box.
    for (Intervall i : alle_werte<Intervall>()) intervall_->addItem(als_text(i), int(i));

    formular()->addRow(QStringLiteral("Name *"), name_);
    formular()->addRow(QStringLiteral("Betrag je Intervall (EUR) *"), betrag_);
    formular()->addRow(QStringLiteral("Intervall"), intervall_);
}

void KlasseDialog::uebernehmen() {
    const QString name = name_->text().trimmed();
    // Checks both entries together and gives the amount in cents.
    const Cent cent = mitglieder::beitragsklasse_eingabe_pruefen(name, betrag_->text());
    klasse_id_ = mitglieder::beitragsklasse_anlegen(
        conn_, name, cent, {.intervall = Intervall(intervall_->currentData().toInt())});
}

}  // namespace kolmbar::gui
