#include "kolmbar/gui/sepa/dialog_einzug.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"
#include "kolmbar/sepa/sepa_auswahl.h"

#include <QFormLayout>
#include <QLabel>

namespace kolmbar::gui {

namespace {

DatumFeld* datumsfeld(QWidget* eltern, const QString& bezeichnung, const QDate& wert) {
    auto* f = new DatumFeld(bezeichnung, eltern);
    f->setze_datum(wert);
    return f;
}

}  // namespace

EinzugDialog::EinzugDialog(Verbindung& conn, const QString& titel, sepa::Einzugsschritt schritt,
                           QWidget* parent)
    : FormularDialog(parent), conn_(conn), schritt_(schritt) {
    setWindowTitle(titel);
    setMinimumWidth(420);

    const auto angekuendigt = sepa::angekuendigter_termin(conn);
    const sepa::EinzugVorschlag vorschlag = sepa::einzug_vorschlagen(conn, schritt);
    stichtag_ = datumsfeld(this, QStringLiteral("Stichtag"),
                           QDate::fromString(vorschlag.stichtag, Qt::ISODate));
    termin_ = datumsfeld(this, QStringLiteral("Einzugstermin"),
                         QDate::fromString(vorschlag.termin, Qt::ISODate));

    QString text = QStringLiteral(
        "Der Termin wird bei Bedarf auf die Bank-Vorlauffrist bzw. den naechsten "
        "TARGET-Tag verschoben.");
    if (angekuendigt)
        text += QStringLiteral(
                    "\nAngekuendigt per Vorabankuendigung: %1 - frueher ist nicht zulaessig.")
                    .arg(de_datum(*angekuendigt));
    if (vorschlag.verschoben_von)
        text += QStringLiteral(
                    "\nBis zum %1 ist keine offene Sollstellung faellig - vorgeschlagen ist die "
                    "naechste Faelligkeit %2.")
                    .arg(de_datum(*vorschlag.verschoben_von), de_datum(vorschlag.termin));
    hinweis_ = new QLabel(text, this);
    hinweis_->setWordWrap(true);

    formular()->addRow(QStringLiteral("Posten faellig bis (Stichtag)"), stichtag_);
    formular()->addRow(QStringLiteral("Gewuenschter Einzugstermin"), termin_);
    unter_formular(hinweis_);
}

QString EinzugDialog::stichtag() const {
    return stichtag_->iso();
}
QString EinzugDialog::wunschtermin() const {
    return termin_->iso();
}

// The runs read an empty date as "no limit"; here both were always given, so they stay required.
// An empty selection is refused here, while the dates can still be corrected, not after the folder
// or file was chosen.
void EinzugDialog::uebernehmen() {
    for (const DatumFeld* feld : {stichtag_, termin_})
        if (feld->iso().isEmpty())
            throw UngueltigerWert(
                QStringLiteral("%1 darf nicht leer sein.").arg(feld->bezeichnung()));
    // The collection names items whose mandate is marked for review as left out.
    if (const auto grund = sepa::nichts_faellig(
            conn_, {.stichtag = stichtag(),
                    .zu_pruefende = schritt_ == sepa::Einzugsschritt::lastschrift}))
        throw SepaFehler(*grund);
}

}  // namespace kolmbar::gui
