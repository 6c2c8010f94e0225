#include "kolmbar/gui/sepa/dialog_einzug.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/sepa/sepa_auswahl.h"

#include <QDateEdit>
#include <QFormLayout>
#include <QLabel>

namespace kolmbar::gui {

namespace {

QDateEdit* datumsfeld(QWidget* eltern, const QDate& wert) {
    auto* f = new QDateEdit(wert, eltern);
    f->setCalendarPopup(true);
    f->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    return f;
}

}  // namespace

QString iso_text(const QDate& datum) {
    return QStringLiteral("%1-%2-%3")
        .arg(datum.year(), 4, 10, QLatin1Char('0'))
        .arg(datum.month(), 2, 10, QLatin1Char('0'))
        .arg(datum.day(), 2, 10, QLatin1Char('0'));
}

EinzugDialog::EinzugDialog(Verbindung& conn, const QString& titel, QWidget* parent)
    : FormularDialog(parent) {
    setWindowTitle(titel);
    setMinimumWidth(420);

    const auto angekuendigt = sepa::angekuendigter_termin(conn);
    stichtag_ = datumsfeld(this, QDate::currentDate());
    termin_ = datumsfeld(this, sepa::einzugstermin_vorschlag(conn));

    QString text = QStringLiteral(
        "Der Termin wird bei Bedarf auf die Bank-Vorlauffrist bzw. den naechsten "
        "TARGET-Tag verschoben.");
    if (angekuendigt)
        text += QStringLiteral(
                    "\nAngekuendigt per Vorabankuendigung: %1 - frueher ist nicht zulaessig.")
                    .arg(de_datum(*angekuendigt));
    hinweis_ = new QLabel(text, this);
    hinweis_->setWordWrap(true);

    formular()->addRow(QStringLiteral("Posten faellig bis (Stichtag)"), stichtag_);
    formular()->addRow(QStringLiteral("Gewuenschter Einzugstermin"), termin_);
    unter_formular(hinweis_);
}

QString EinzugDialog::stichtag() const {
    return iso_text(stichtag_->date());
}
QString EinzugDialog::wunschtermin() const {
    return iso_text(termin_->date());
}

}  // namespace kolmbar::gui
