/*
 * Shows one member as a form and turns the filled-in form back into name and value pairs for the
 * register. A static table drives both directions: its field name finds the member's value,
 * becomes the widget's object name and later serves as the key under which the value is saved. The
 * constructor fills the widgets and keeps the text and date fields in two separate lists, because
 * they are read differently. On OK, uebernehmen() collects them all and either changes the given
 * member or creates a new one. Salutation and fee class are combo boxes outside the table and are
 * handled by hand in both places.
 */
#include "kolmbar/gui/mitglieder/dialog_mitglied.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

namespace kolmbar::gui {

namespace {

// One row of the form. The name must match a branch in wert_von() and a field name the register
// accepts, since it is used for both.
struct Formularfeld {
    const char* name;
    const char* label;
    bool datum = false;
};

// The order here is the order of the rows on screen. The names "vorname", "nachname" and
// "eintritt" are also looked for in uebernehmen(), and "eintritt" in the constructor, so renaming
// one means changing it there too.
const Formularfeld FORMULAR[] = {
    {"vorname", "Vorname *"},
    {"nachname", "Nachname *"},
    {"geburtsdatum", "Geburtsdatum", true},
    {"strasse", "Strasse"},
    {"plz", "PLZ"},
    {"ort", "Ort"},
    {"email", "E-Mail"},
    {"telefon", "Telefon"},
    {"eintritt", "Eintritt *", true},
    {"abteilung", "Abteilung"},
};

// The label without the mark of a required field, for the field's own messages.
QString bezeichnung(const char* label) {
    // "Eintritt *" becomes "Eintritt"; a label without the mark passes unchanged. The labels are
    // read as Latin-1, so a UTF-8 umlaut in the table would come out garbled.
    return QString::fromLatin1(label).remove(QStringLiteral(" *"));
}

// An unknown name and a value the member lacks both give an absent result, which the form shows as
// an empty field. A table row without a branch here would therefore look empty and be saved as
// empty over the stored value.
std::optional<QString> wert_von(const mitglieder::Mitglied& m, const QString& feld) {
    if (feld == "vorname") return m.vorname;
    if (feld == "nachname") return m.nachname;
    if (feld == "geburtsdatum") return m.geburtsdatum;
    if (feld == "strasse") return m.strasse;
    if (feld == "plz") return m.plz;
    if (feld == "ort") return m.ort;
    if (feld == "email") return m.email;
    if (feld == "telefon") return m.telefon;
    if (feld == "eintritt") return m.eintritt;
    if (feld == "abteilung") return m.abteilung;
    return std::nullopt;
}

QString klassen_text(const mitglieder::Beitragsklasse& k) {
    return k.name + " (" + tab_eur(k.betrag_cent) + ")";
}

}  // namespace

MitgliedDialog::MitgliedDialog(Verbindung& conn,
                               const std::optional<mitglieder::Mitglied>& mitglied, QWidget* parent)
    : FormularDialog(parent), conn_(conn), mitglied_(mitglied) {
    setWindowTitle(mitglied_ ? QStringLiteral("Mitglied bearbeiten")
                             : QStringLiteral("Neues Mitglied"));
    setMinimumWidth(440);

    QFormLayout* form = formular();
    // The letters' salutation follows it ("Herr"/"Frau" formal, anything else "Liebe/r ...").
    anrede_ = new QComboBox(this);
    anrede_->setObjectName(QStringLiteral("anrede"));
    anrede_->setEditable(true);
    anrede_->addItems({QString(), QStringLiteral("Herr"), QStringLiteral("Frau")});
    // The box is editable, so a stored salutation that is not among the offered items still
    // appears as its text.
    anrede_->setCurrentText(mitglied_ ? mitglied_->anrede.value_or(QString()) : QString());
    form->addRow(QStringLiteral("Anrede"), anrede_);
    for (const Formularfeld& f : FORMULAR) {
        const QString name = QLatin1String(f.name);
        const QString wert = mitglied_ ? wert_von(*mitglied_, name).value_or(QString()) : QString();
        if (f.datum) {
            auto* feld = new DatumFeld(bezeichnung(f.label), this);
            feld->setObjectName(name);
            feld->setze_iso(wert);
            form->addRow(QLatin1String(f.label), feld);
            daten_.push_back(feld);
        } else {
            auto* feld = new QLineEdit(wert, this);
            feld->setObjectName(name);
            form->addRow(QLatin1String(f.label), feld);
            felder_.push_back(feld);
        }
    }
    // Must run after the loop, which creates this field. A date already shown is kept; an empty
    // one, as for a new member, starts with today.
    auto* eintritt = findChild<DatumFeld*>(QStringLiteral("eintritt"));
    if (eintritt->eingabe()->text().isEmpty()) eintritt->setze_iso(heute_iso());

    klasse_ = new QComboBox(this);
    klasse_->setObjectName(QStringLiteral("beitragsklasse"));
    // Carries no data, unlike the classes below; uebernehmen() recognises "no class" by that. As
    // the first item in an empty box it also becomes the current one, at index 0.
    klasse_->addItem(QStringLiteral("(keine)"));
    // Class ids start at 1; 0 stands for none.
    const std::int64_t eigene = mitglied_ ? mitglied_->beitragsklasse_id.value_or(0) : 0;
    for (const auto& k : mitglieder::beitragsklassen_auflisten(conn_)) {
        klasse_->addItem(klassen_text(k), QVariant::fromValue(qint64(k.id)));
        // The item just added is the last one: the first class sits at index 1, when count() is 2.
        if (eigene == k.id) klasse_->setCurrentIndex(klasse_->count() - 1);
    }
    // An inactive class stays offered to its member, so that saving other changes does not drop it.
    if (eigene != 0 && klasse_->currentIndex() == 0) {
        for (const auto& k : mitglieder::beitragsklassen_auflisten(conn_, false)) {
            if (k.id != eigene) continue;
            klasse_->addItem(klassen_text(k), QVariant::fromValue(qint64(k.id)));
            klasse_->setCurrentIndex(klasse_->count() - 1);
        }
    }
    form->addRow(QStringLiteral("Beitragsklasse"), klasse_);
}

void MitgliedDialog::uebernehmen() {
    mitglieder::MitgliedFelder felder;
    for (QLineEdit* feld : felder_) {
        QString text = feld->text().trimmed();
        // A field left blank or holding just spaces is sent as an empty Wert, not as an empty
        // text, so clearing a field in the form clears it in the register.
        felder.emplace_back(feld->objectName(), text.isEmpty() ? Wert() : Wert(text));
    }
    for (DatumFeld* feld : daten_) {
        const QString iso = feld->iso();
        felder.emplace_back(feld->objectName(), iso.isEmpty() ? Wert() : Wert(iso));
    }
    const QString anrede = anrede_->currentText().trimmed();
    felder.emplace_back(QStringLiteral("anrede"), anrede.isEmpty() ? Wert() : Wert(anrede));
    QVariant klasse = klasse_->currentData();
    felder.emplace_back(QStringLiteral("beitragsklasse_id"),
                        klasse.isValid() ? Wert(klasse) : Wert());

    // A change sends every field of the form, untouched ones included. The id is set after the
    // call has returned, so a refused change leaves gespeichert_ as it was.
    if (mitglied_) {
        mitglieder::mitglied_aendern(conn_, mitglied_->id, felder);
        gespeichert_ = mitglied_->id;
        return;
    }
    // Name and joining date go as text, an empty one included, so the register names the fault.
    QString pflicht[3];
    mitglieder::MitgliedFelder rest;
    // Takes the three required values out of the list, because mitglied_anlegen() wants them as
    // arguments of their own, in the order of the indexes. Everything else goes along in rest.
    for (const auto& [name, wert] : felder) {
        if (name == "vorname")
            pflicht[0] = wert.variant().toString();
        else if (name == "nachname")
            pflicht[1] = wert.variant().toString();
        else if (name == "eintritt")
            pflicht[2] = wert.variant().toString();
        else
            rest.emplace_back(name, wert);
    }
    gespeichert_ = mitglieder::mitglied_anlegen(conn_, pflicht[0], pflicht[1], pflicht[2], rest);
}

}  // namespace kolmbar::gui
