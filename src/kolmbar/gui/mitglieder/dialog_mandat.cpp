#include "kolmbar/gui/mitglieder/dialog_mandat.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

QLineEdit* feld(QWidget* eltern, const char* name, const QString& text = {}) {
    auto* f = new QLineEdit(text, eltern);
    f->setObjectName(QLatin1String(name));
    return f;
}

}  // namespace

MandatDialog::MandatDialog(Verbindung& conn, const mitglieder::Mitglied& mitglied, QWidget* parent)
    : QDialog(parent),
      conn_(conn),
      mitglied_(mitglied),
      kontoinhaber_(feld(this, "kontoinhaber", mitglied.vorname + " " + mitglied.nachname)),
      iban_(feld(this, "iban")),
      bic_(feld(this, "bic")),
      datum_(feld(this, "unterschrift_datum", heute_iso())) {
    setWindowTitle(
        QStringLiteral("SEPA-Mandat fuer %1 %2").arg(mitglied.vorname, mitglied.nachname));
    setModal(true);
    setMinimumWidth(440);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Kontoinhaber *"), kontoinhaber_);
    form->addRow(QStringLiteral("IBAN *"), iban_);
    form->addRow(QStringLiteral("BIC"), bic_);
    form->addRow(QStringLiteral("Unterschrift (JJJJ-MM-TT) *"), datum_);

    auto* hinweis = new QLabel(QStringLiteral("Sequenz startet mit FRST und wird nach dem ersten "
                                              "Einzug automatisch auf RCUR gestellt."),
                               this);
    hinweis->setWordWrap(true);

    auto* knoepfe = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(knoepfe, &QDialogButtonBox::accepted, this, &MandatDialog::speichern);
    connect(knoepfe, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hinweis);
    layout->addWidget(knoepfe);
}

void MandatDialog::speichern() {
    QString bic = bic_->text().trimmed();
    try {
        gespeichert_ = mitglieder::mandat_anlegen(
            conn_, mitglied_.id, kontoinhaber_->text().trimmed(), iban_->text().trimmed(),
            datum_->text().trimmed(),
            {.bic = bic.isEmpty() ? std::nullopt : std::optional<QString>(bic)});
    } catch (const Fehler& e) {
        QMessageBox::warning(this, QStringLiteral("Eingabefehler"), e.nachricht());
        return;
    }
    accept();
}

}  // namespace kolmbar::gui
