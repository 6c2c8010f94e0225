/*
 * Builds the donation form, fills it from an existing donation when one is given, and turns the
 * input into a SpendeDaten for the core. The kind of donation steers the rest: art_gewechselt()
 * enables the matching fields, and uebernehmen() reads the same choice to decide which of them to
 * take. Whether vorher_ is set decides between changing and recording. Errors leave uebernehmen()
 * as exceptions, and spende_id_ is assigned only once the core call has returned.
 */
#include "kolmbar/gui/spenden/dialog_spende.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"
#include "kolmbar/gui/spenden/mitglied_auswahl.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

namespace kolmbar::gui {

namespace {

// Blank input becomes an absent value, so a field holding just spaces is passed on as "not given"
// and not as an empty string.
std::optional<QString> falls_gefuellt(const QLineEdit* feld) {
    const QString text = feld->text().trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Selects by the item's stored key, not its label. An unknown key leaves the selection as it was.
void waehlen(QComboBox* combo, const QString& wert) {
    const int i = combo->findData(wert);
    if (i >= 0) combo->setCurrentIndex(i);
}

}  // namespace

SpendeDialog::SpendeDialog(Verbindung& conn, const std::optional<spenden::SpendenEintrag>& vorher,
                           QWidget* parent)
    : FormularDialog(parent),
      conn_(conn),
      vorher_(vorher),
      mitglied_(new MitgliedAuswahl(mitglieder::mitglieder_liste(conn),
                                    QStringLiteral("- externe/r Spender/in -"))),
      name_(new QLineEdit),
      anschrift_(new QLineEdit),
      datum_(new DatumFeld(QStringLiteral("Datum"))),
      art_(new QComboBox),
      betrag_(new QLineEdit),
      verzicht_(new QCheckBox(
          QStringLiteral("Verzicht auf Erstattung von Aufwendungen (Aufwandsspende)"))),
      sache_(new QLineEdit),
      herkunft_(new QComboBox),
      wertermittlung_(new QLineEdit),
      unterlagen_(
          new QCheckBox(QStringLiteral("Geeignete Unterlagen zur Wertermittlung liegen vor"))) {
    setWindowTitle(vorher_ ? QStringLiteral("Spende korrigieren")
                           : QStringLiteral("Neue Spende erfassen"));
    anschrift_->setPlaceholderText(
        QStringLiteral("Strasse Nr, PLZ Ort (Pflicht fuer Bestaetigung)"));
    // Today is the starting value for a new donation; vorbelegen() overwrites it in a correction.
    datum_->setze_iso(heute_iso());
    // The second argument is the key that uebernehmen() passes to the core and waehlen() searches
    // for; the first is only the label. Labels can be reworded, keys cannot without changing the
    // comparisons below.
    art_->addItem(QStringLiteral("Geldzuwendung"), QStringLiteral("geld"));
    art_->addItem(QStringLiteral("Sachzuwendung"), QStringLiteral("sach"));
    betrag_->setPlaceholderText(QStringLiteral("z.B. 150,00 (bei Sachspende: Wert)"));
    sache_->setPlaceholderText(
        QStringLiteral("Genaue Bezeichnung (Alter, Zustand, Kaufpreis ...)"));
    herkunft_->addItem(QStringLiteral("Privatvermoegen"), QStringLiteral("privatvermoegen"));
    herkunft_->addItem(QStringLiteral("Betriebsvermoegen (Entnahmewert)"),
                       QStringLiteral("betriebsvermoegen"));
    herkunft_->addItem(QStringLiteral("Keine Angabe des Zuwendenden"),
                       QStringLiteral("keine_angabe"));
    wertermittlung_->setPlaceholderText(
        QStringLiteral("Grundlage der Wertermittlung (Rechnung, Gutachten ...)"));

    // The input widgets were created without a parent; adding them to the form layout gives them
    // one, which then owns them.
    QFormLayout* form = formular();
    form->addRow(QStringLiteral("Mitglied"), mitglied_);
    form->addRow(QStringLiteral("Name (extern) *"), name_);
    form->addRow(QStringLiteral("Anschrift *"), anschrift_);
    form->addRow(QStringLiteral("Datum *"), datum_);
    form->addRow(QStringLiteral("Art"), art_);
    form->addRow(QStringLiteral("Betrag/Wert EUR *"), betrag_);
    form->addRow(QString(), verzicht_);
    form->addRow(QStringLiteral("Sache (Bezeichnung)"), sache_);
    form->addRow(QStringLiteral("Sach-Herkunft"), herkunft_);
    form->addRow(QStringLiteral("Sach-Wertermittlung"), wertermittlung_);
    form->addRow(QString(), unterlagen_);

    connect(art_, &QComboBox::currentIndexChanged, this, &SpendeDialog::art_gewechselt);
    if (vorher_) vorbelegen(*vorher_);
    // Called by hand because the signal fires only on a change: a new donation, or a correction of
    // a money donation, stays on index 0 and would otherwise leave the goods fields enabled.
    art_gewechselt();
    setMinimumWidth(520);
}

void SpendeDialog::vorbelegen(const spenden::SpendenEintrag& e) {
    const spenden::SpendeDaten& d = e.daten;
    mitglied_->setze_mitglied(d.mitglied_id);
    name_->setText(d.spender_name.value_or(QString()));
    anschrift_->setText(d.spender_adresse.value_or(QString()));
    datum_->setze_iso(d.datum);
    // An expense waiver is a money donation with the box ticked.
    waehlen(art_, d.art == QLatin1String("sach") ? d.art : QStringLiteral("geld"));
    // Shown in the notation the user types, so 15000 cents appear as 150,00 and uebernehmen() can
    // parse an untouched field again.
    betrag_->setText(eur(d.betrag_cent));
    verzicht_->setChecked(d.art == QLatin1String("aufwandsverzicht"));
    sache_->setText(d.sach_beschreibung.value_or(QString()));
    // Without a stored origin the list keeps its first entry.
    if (d.sach_herkunft) waehlen(herkunft_, *d.sach_herkunft);
    wertermittlung_->setText(d.sach_wertermittlung.value_or(QString()));
    unterlagen_->setChecked(d.sach_unterlagen);
}

// Only the fields of the chosen kind are taken; the others stay as typed but greyed out.
void SpendeDialog::art_gewechselt() {
    const bool sach = art_->currentData().toString() == QLatin1String("sach");
    verzicht_->setEnabled(!sach);
    for (QWidget* w : {static_cast<QWidget*>(sache_), static_cast<QWidget*>(herkunft_),
                       static_cast<QWidget*>(wertermittlung_), static_cast<QWidget*>(unterlagen_)})
        w->setEnabled(sach);
}

// Collects the fields and writes them in one core call. An unreadable amount throws before that
// call, so nothing has been stored at that point.
void SpendeDialog::uebernehmen() {
    spenden::SpendeDaten d;
    d.datum = datum_->iso();
    const QString betrag = betrag_->text().trimmed();
    const std::optional<Cent> cent = betrag_eingabe(betrag);
    // The message quotes the trimmed input so that the user sees what could not be read.
    if (!cent) throw UngueltigerWert(QStringLiteral("Betrag nicht lesbar: '%1'").arg(betrag));
    d.betrag_cent = *cent;
    d.mitglied_id = mitglied_->mitglied_id();
    d.spender_name = falls_gefuellt(name_);
    d.spender_adresse = falls_gefuellt(anschrift_);
    // An expense waiver leaves here as kind "geld" plus the flag set below, whereas vorbelegen()
    // recognises a stored one by the kind "aufwandsverzicht".
    d.art = art_->currentData().toString();
    if (d.art == QLatin1String("sach")) {
        d.sach_beschreibung = falls_gefuellt(sache_);
        d.sach_herkunft = herkunft_->currentData().toString();
        d.sach_wertermittlung = falls_gefuellt(wertermittlung_);
        d.sach_unterlagen = unterlagen_->isChecked();
    } else {
        d.verzicht_auf_aufwendungsersatz = verzicht_->isChecked();
    }
    if (vorher_) {
        // The link to the cash book is not edited here and stays.
        d.kassenbuch_id = vorher_->daten.kassenbuch_id;
        spenden::spende_aendern(conn_, vorher_->id, d);
        // Set after the call, so a refused correction leaves no id behind.
        spende_id_ = vorher_->id;
    } else {
        spende_id_ = spenden::spende_erfassen(conn_, d);
    }
}

}  // namespace kolmbar::gui
