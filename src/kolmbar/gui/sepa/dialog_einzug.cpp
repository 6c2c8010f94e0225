#include "kolmbar/gui/sepa/dialog_einzug.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/sepa/sepa_auswahl.h"
#include "kolmbar/sepa/sepa_regeln.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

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
    : QDialog(parent) {
    setWindowTitle(titel);
    setModal(true);
    setMinimumWidth(420);

    const auto angekuendigt = sepa::angekuendigter_termin(conn);
    const QDate vorschlag = angekuendigt ? QDate::fromString(*angekuendigt, Qt::ISODate)
                                         : sepa::naechster_einzugstermin(
                                               QStringLiteral("FRST"),
                                               {.vorlauf_frst = sepa::vorlaeufe_lesen(conn).frst});
    stichtag_ = datumsfeld(this, QDate::currentDate());
    termin_ = datumsfeld(this, vorschlag);

    QString text = QStringLiteral(
        "Der Termin wird bei Bedarf auf die Bank-Vorlauffrist bzw. den naechsten "
        "TARGET-Tag verschoben.");
    if (angekuendigt)
        text += QStringLiteral(
                    "\nAngekuendigt per Vorabankuendigung: %1 - frueher ist nicht zulaessig.")
                    .arg(de_datum(*angekuendigt));
    hinweis_ = new QLabel(text, this);
    hinweis_->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Posten faellig bis (Stichtag)"), stichtag_);
    form->addRow(QStringLiteral("Gewuenschter Einzugstermin"), termin_);

    auto* knoepfe = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(knoepfe, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(knoepfe, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hinweis_);
    layout->addWidget(knoepfe);
}

QString EinzugDialog::stichtag() const {
    return iso_text(stichtag_->date());
}
QString EinzugDialog::wunschtermin() const {
    return iso_text(termin_->date());
}

}  // namespace kolmbar::gui
