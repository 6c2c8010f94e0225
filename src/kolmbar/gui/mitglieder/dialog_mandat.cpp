/*
 * Collects the account holder, IBAN, BIC and signature date for a member's SEPA mandate and has it
 * created. The constructor presets the member's name and today's date; uebernehmen() reads the
 * fields and keeps the new id for mandat_id().
 */
#include "kolmbar/gui/mitglieder/dialog_mandat.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace kolmbar::gui {

namespace {

// The object name lets findChild() locate the field.
QLineEdit* feld(QWidget* eltern, const char* name, const QString& text = {}) {
    auto* f = new QLineEdit(text, eltern);
    f->setObjectName(QLatin1String(name));
    return f;
}

}  // namespace

// The member is copied, so the caller's object may go away; the connection is held by reference
// and must outlive the dialog.
MandatDialog::MandatDialog(Verbindung& conn, const mitglieder::Mitglied& mitglied, QWidget* parent)
    : FormularDialog(parent),
      conn_(conn),
      mitglied_(mitglied),
      kontoinhaber_(feld(this, "kontoinhaber", mitglied.vorname + " " + mitglied.nachname)),
      iban_(feld(this, "iban")),
      bic_(feld(this, "bic")),
      datum_(new DatumFeld(QStringLiteral("Unterschrift"), this)) {
    datum_->setObjectName(QStringLiteral("unterschrift_datum"));
    datum_->setze_iso(heute_iso());
    setWindowTitle(
        QStringLiteral("SEPA-Mandat fuer %1 %2").arg(mitglied.vorname, mitglied.nachname));
    setMinimumWidth(440);

    QFormLayout* form = formular();
    form->addRow(QStringLiteral("Kontoinhaber *"), kontoinhaber_);
    form->addRow(QStringLiteral("IBAN *"), iban_);
    form->addRow(QStringLiteral("BIC"), bic_);
    form->addRow(QStringLiteral("Unterschrift *"), datum_);

    auto* hinweis = new QLabel(QStringLiteral("Sequenz startet mit FRST und wird nach dem ersten "
                                              "Einzug automatisch auf RCUR gestellt."),
                               this);
    hinweis->setWordWrap(true);
    unter_formular(hinweis);
}

// If creating the mandate throws, gespeichert_ keeps its previous value. A blank BIC is passed as
// absent, not as an empty text.
void MandatDialog::uebernehmen() {
    const QString bic = bic_->text().trimmed();
    gespeichert_ = mitglieder::mandat_anlegen(
        conn_, mitglied_.id, kontoinhaber_->text().trimmed(), iban_->text().trimmed(),
        datum_->iso(), {.bic = bic.isEmpty() ? std::nullopt : std::optional<QString>(bic)});
}

}  // namespace kolmbar::gui
