#include "kolmbar/gui/sepa/dialog_klasse.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace kolmbar::gui {

KlasseDialog::KlasseDialog(Verbindung& conn, QWidget* parent)
    : QDialog(parent),
      conn_(conn),
      name_(new QLineEdit(this)),
      betrag_(new QLineEdit(this)),
      intervall_(new QComboBox(this)) {
    setWindowTitle(QStringLiteral("Neue Beitragsklasse"));
    setModal(true);
    setMinimumWidth(360);
    betrag_->setPlaceholderText(QStringLiteral("z.B. 120,00"));
    intervall_->addItems({"jaehrlich", "halbjaehrlich", "vierteljaehrlich", "monatlich"});

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name *"), name_);
    form->addRow(QStringLiteral("Betrag je Intervall (EUR) *"), betrag_);
    form->addRow(QStringLiteral("Intervall"), intervall_);

    auto* knoepfe = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(knoepfe, &QDialogButtonBox::accepted, this, &KlasseDialog::speichern);
    connect(knoepfe, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(knoepfe);
}

void KlasseDialog::speichern() {
    try {
        const QString name = name_->text().trimmed();
        // The database would take an empty name and a negative amount; neither makes a class.
        if (name.isEmpty())
            throw UngueltigerWert(
                QStringLiteral("Bitte einen Namen fuer die Beitragsklasse angeben."));
        const auto cent = betrag_eingabe(betrag_->text());
        if (!cent)
            throw UngueltigerWert(QStringLiteral("Ungueltiger Betrag: '%1' (z.B. 120,00).")
                                      .arg(betrag_->text().trimmed()));
        if (*cent < 0) throw UngueltigerWert(QStringLiteral("Der Betrag darf nicht negativ sein."));
        klasse_id_ = mitglieder::beitragsklasse_anlegen(conn_, name, *cent,
                                                        {.intervall = intervall_->currentText()});
    } catch (const Fehler& e) {
        QMessageBox::warning(this, QStringLiteral("Eingabefehler"), e.nachricht());
        return;
    }
    accept();
}

}  // namespace kolmbar::gui
