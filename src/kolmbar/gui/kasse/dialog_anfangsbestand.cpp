/*
 * Builds the form for an account's opening balance and books it on OK. FormularDialog::accept()
 * calls uebernehmen(), which parses the amount, books it and keeps the returned number in
 * `belegnr_`; if either step throws, that member is unchanged and the dialog stays open. The
 * connection is held by reference and must outlive the dialog.
 */
#include "kolmbar/gui/kasse/dialog_anfangsbestand.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"
#include "kolmbar/kasse/kasse.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace kolmbar::gui {

AnfangsbestandDialog::AnfangsbestandDialog(Verbindung& conn, QWidget* parent)
    : FormularDialog(parent),
      conn_(conn),
      konto_(new QComboBox),
      datum_(new DatumFeld(QStringLiteral("Datum"))),
      betrag_(new QLineEdit) {
    setWindowTitle(QStringLiteral("Anfangsbestand"));
    // The bank account is the one whose balance a statement shows.
    konto_->addItem(QStringLiteral("Bank"), int(Konto::bank));
    // The enum value travels as item data and is cast back in uebernehmen(), so captions and order
    // carry no meaning.
    konto_->addItem(QStringLiteral("Kasse"), int(Konto::kasse));
    betrag_->setPlaceholderText(QStringLiteral("z.B. 500,00 oder -120,00 (Konto ueberzogen)"));

    QFormLayout* form = formular();
    form->addRow(QStringLiteral("Konto"), konto_);
    form->addRow(QStringLiteral("Stand am (Datum) *"), datum_);
    form->addRow(QStringLiteral("Betrag (EUR) *"), betrag_);
    auto* hinweis = new QLabel(QStringLiteral(
        "Der Bestand des Kontos vor seiner ersten Buchung, z.B. laut Kontoauszug. Er ist weder "
        "Einnahme noch Ausgabe; je Konto gibt es einen (Korrektur per Storno), und Buchungen vor "
        "seinem Datum sind nicht moeglich."));
    hinweis->setWordWrap(true);
    unter_formular(hinweis);
    // Comes after all rows and the hint, since the height is taken from their size hint.
    resize(460, sizeHint().height());
    konto_->setFocus();
}

void AnfangsbestandDialog::uebernehmen() {
    QString text = betrag_->text().trimmed();
    const bool negativ = text.startsWith(QLatin1Char('-'));
    // The sign is cut off before parsing and applied to the result: "- 120,00" is parsed as
    // "120,00" and then negated.
    if (negativ) text = text.mid(1).trimmed();
    const std::optional<Cent> cent = betrag_eingabe(text);
    if (!cent)
        throw UngueltigerWert(
            QStringLiteral("Betrag ist keine gueltige Zahl: '%1'").arg(betrag_->text().trimmed()));
    belegnr_ = kasse::anfangsbestand_buchen(conn_, Konto(konto_->currentData().toInt()),
                                            datum_->iso(), negativ ? -*cent : *cent);
}

}  // namespace kolmbar::gui
