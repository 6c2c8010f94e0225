/*
 * Two form dialogs that book a statement line left over by the reconciliation, one into the cash
 * book and one as a donation. Each constructor asks camt::vorschlagen() for a proposal, shows the
 * line as a fixed label and fills the editable fields from the proposal. uebernehmen() then hands
 * the stored line, the file name and the fields to the camt layer and keeps the returned booking
 * in ergebnis_. The caller reads ergebnis() afterwards and finds it empty if nothing was booked.
 */
#include "kolmbar/gui/abgleich/dialog_weiterbuchen.h"

#include "kolmbar/basis/geld.h"
#include "kolmbar/gui/abgleich/berichtszeilen.h"
#include "kolmbar/gui/spenden/mitglied_auswahl.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QComboBox>
#include <QDate>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace kolmbar::gui {

namespace {

// The line as it stands on the statement; these values are booked unchanged.
QString umsatz_text(const camt::Vorschlag& v, const camt::Eintrag& e) {
    // A date that does not parse as ISO is shown as it came instead of as an empty text:
    // "2024-03-05" becomes 05.03.2024, while "5.3.24" stays "5.3.24".
    const QDate tag = QDate::fromString(v.datum, Qt::ISODate);
    return QStringLiteral("Umsatz vom %1: %2 %3 - %4")
        .arg(tag.isValid() ? tag.toString(QStringLiteral("dd.MM.yyyy")) : v.datum,
             v.richtung == Richtung::ausgabe ? QStringLiteral("Ausgabe")
                                             : QStringLiteral("Einnahme"),
             tab_eur(v.betrag_cent), e.umsatz.gegenpartei);
}

// Blank and space-only fields count as not given, so the booking receives no value instead of an
// empty string.
std::optional<QString> falls_gefuellt(const QLineEdit* feld) {
    const QString text = feld->text().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

// ---------------------------------------------------------------- KasseAusUmsatzDialog

KasseAusUmsatzDialog::KasseAusUmsatzDialog(Verbindung& conn, const camt::Eintrag& eintrag,
                                           const QString& datei, QWidget* parent)
    : FormularDialog(parent),
      conn_(conn),
      eintrag_(eintrag),
      datei_(datei),
      text_(new QLineEdit),
      kategorie_(new QComboBox),
      ust_(new QComboBox) {
    setWindowTitle(QStringLiteral("In Kasse/Bank buchen"));
    // Refuses a line that cannot be booked before the dialog shows.
    const camt::Vorschlag v = camt::vorschlagen(conn_, eintrag_);
    umsatz_ = umbruch_label(umsatz_text(v, eintrag_) + QStringLiteral(" (Konto Bank)"), this);
    text_->setText(v.buchungstext);
    // Has to stay the first entry: uebernehmen() takes index 0 as no category and compares no
    // text.
    kategorie_->addItem(QStringLiteral("- ohne Kategorie -"));
    kategorie_->addItems(kasse::kategorien(conn_));
    ust_->addItems({"0", "7", "19"});

    QFormLayout* form = formular();
    form->addRow(umsatz_);
    form->addRow(QStringLiteral("Buchungstext *"), text_);
    form->addRow(QStringLiteral("Kategorie"), kategorie_);
    form->addRow(QStringLiteral("USt-Satz (%)"), ust_);
    auto* hinweis = new QLabel(QStringLiteral(
        "Datum, Betrag und Richtung kommen vom Kontoauszug. Der Umsatz wird mit der Buchung "
        "verknuepft und bei erneutem Einlesen nicht noch einmal verbucht."));
    hinweis->setWordWrap(true);
    unter_formular(hinweis);
    setMinimumWidth(520);
    text_->setFocus();
}

void KasseAusUmsatzDialog::uebernehmen() {
    std::optional<QString> kategorie;
    if (kategorie_->currentIndex() > 0) kategorie = kategorie_->currentText();
    // ergebnis_ is assigned only when the call returns, so a booking that throws is not reported
    // to the caller as made.
    ergebnis_ = camt::in_kasse_buchen(conn_, eintrag_, datei_,
                                      {.buchungstext = text_->text().trimmed(),
                                       .kategorie = kategorie,
                                       .ust_satz_prozent = ust_->currentText().toDouble()});
}

// ---------------------------------------------------------------- SpendeAusUmsatzDialog

SpendeAusUmsatzDialog::SpendeAusUmsatzDialog(Verbindung& conn, const camt::Eintrag& eintrag,
                                             const QString& datei, QWidget* parent)
    : FormularDialog(parent),
      conn_(conn),
      eintrag_(eintrag),
      datei_(datei),
      name_(new QLineEdit),
      anschrift_(new QLineEdit) {
    setWindowTitle(QStringLiteral("Als Spende erfassen"));
    // The target is passed so that the proposal is made for a donation; the cash dialog leaves it
    // at the default.
    const camt::Vorschlag v = camt::vorschlagen(conn_, eintrag_, camt::Ziel::spende);
    umsatz_ = umbruch_label(umsatz_text(v, eintrag_), this);
    mitglied_ = new MitgliedAuswahl(mitglieder::mitglieder_liste(conn_),
                                    QStringLiteral("- externe/r Spender/in -"));
    // Either a member is proposed or the external name is prefilled below, not both. With a member
    // the name field stays empty, and uebernehmen() then passes no name.
    mitglied_->setze_mitglied(v.mitglied_id);
    // A member's receipt takes the name and address of the register.
    if (!v.mitglied_id) name_->setText(v.spender_name);
    anschrift_->setPlaceholderText(
        QStringLiteral("Strasse Nr, PLZ Ort (Pflicht fuer Bestaetigung)"));

    QFormLayout* form = formular();
    form->addRow(umsatz_);
    form->addRow(QStringLiteral("Mitglied"), mitglied_);
    form->addRow(QStringLiteral("Name (extern) *"), name_);
    form->addRow(QStringLiteral("Anschrift *"), anschrift_);
    auto* hinweis = new QLabel(QStringLiteral(
        "Geldzuwendung mit Datum und Betrag des Kontoauszugs. Fuer ein Mitglied gelten Name und "
        "Anschrift aus dem Mitgliederverzeichnis, wenn die Felder leer bleiben."));
    hinweis->setWordWrap(true);
    unter_formular(hinweis);
    setMinimumWidth(520);
    mitglied_->setFocus();
}

void SpendeAusUmsatzDialog::uebernehmen() {
    // Empty name and address go out as absent values, which is what lets the register's data apply
    // for a member, as the hint in the form says.
    ergebnis_ = camt::als_spende_erfassen(conn_, eintrag_, datei_,
                                          {.mitglied_id = mitglied_->mitglied_id(),
                                           .spender_name = falls_gefuellt(name_),
                                           .spender_adresse = falls_gefuellt(anschrift_)});
}

}  // namespace kolmbar::gui
