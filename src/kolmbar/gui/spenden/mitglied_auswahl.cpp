/*
 * Fills an editable combo box with member entries and translates the chosen or typed text back to
 * a member id. The entries and ids_ are parallel lists: index i in the box belongs to ids_[i], so
 * both must be extended together. The small dialog below wraps the box and copies its answer when
 * it is confirmed.
 */
#include "kolmbar/gui/spenden/mitglied_auswahl.h"

#include "kolmbar/basis/fehler.h"

#include <QCompleter>
#include <QFormLayout>
#include <QLineEdit>
#include <QListView>

namespace kolmbar::gui {

MitgliedAuswahl::MitgliedAuswahl(const std::vector<mitglieder::Listeneintrag>& mitglieder,
                                 const std::optional<QString>& ohne_mitglied, QWidget* eltern)
    : QComboBox(eltern) {
    QStringList texte;
    texte.reserve(qsizetype(mitglieder.size()) + 1);
    ids_.reserve(mitglieder.size() + 1);
    if (ohne_mitglied) {
        texte << *ohne_mitglied;
        // Keeps the ids in step with the texts; without it each member's id would sit one place
        // too early.
        ids_.push_back(std::nullopt);
    }
    for (const mitglieder::Listeneintrag& m : mitglieder) {
        texte << bezeichnung(m);
        ids_.push_back(m.id);
    }
    // Measuring every entry would be slow with a large register, and a long name would widen
    // the dialog.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(28);
    auto* liste = new QListView(this);
    liste->setUniformItemSizes(true);
    setView(liste);
    addItems(texte);

    // Must come before the completer() calls: a combo box that is not editable has no completer
    // and returns null.
    setEditable(true);
    // Typed text must not become a new entry, as that would have no counterpart in ids_.
    setInsertPolicy(QComboBox::NoInsert);
    // Part of a name or the member number anywhere in the entry narrows the list.
    completer()->setCompletionMode(QCompleter::PopupCompletion);
    completer()->setFilterMode(Qt::MatchContains);
    completer()->setCaseSensitivity(Qt::CaseInsensitive);
    setCurrentIndex(count() > 0 ? 0 : -1);
}

QString MitgliedAuswahl::bezeichnung(const mitglieder::Listeneintrag& m) {
    QString text = m.nachname + QStringLiteral(", ") + m.vorname;
    if (m.mitgliedsnummer && !m.mitgliedsnummer->isEmpty())
        text += QStringLiteral(" (") + *m.mitgliedsnummer + QLatin1Char(')');
    return text;
}

std::optional<std::int64_t> MitgliedAuswahl::mitglied_id() const {
    // Typed text may not have reached the current index yet (no Enter pressed).
    const QString text = currentText().trimmed();
    int i = currentIndex();
    // The current index wins if its text still matches, which keeps the right one of two identical
    // entries. Otherwise the whole entry is compared, ignoring case: "meyer, anna" finds "Meyer,
    // Anna", but "meyer" alone does not.
    if (i < 0 || itemText(i) != text) i = findText(text, Qt::MatchFixedString);
    if (i < 0)
        throw UngueltigerWert(
            QStringLiteral("Kein Mitglied gefunden: '%1' - bitte aus der Liste waehlen.")
                .arg(text));
    return ids_[size_t(i)];
}

void MitgliedAuswahl::setze_mitglied(std::optional<std::int64_t> id) {
    // An absent id equals the absent first entry, so "no member" needs no special case.
    for (size_t i = 0; i < ids_.size(); ++i)
        if (ids_[i] == id) {
            setCurrentIndex(int(i));
            return;
        }
    setCurrentIndex(ids_.empty() ? -1 : 0);
}

MitgliedWahlDialog::MitgliedWahlDialog(const std::vector<mitglieder::Listeneintrag>& mitglieder,
                                       const QString& titel, const QString& beschriftung,
                                       QWidget* eltern)
    : FormularDialog(eltern), auswahl_(new MitgliedAuswahl(mitglieder, std::nullopt)) {
    setWindowTitle(titel);
    formular()->addRow(beschriftung, auswahl_);
    setMinimumWidth(420);
}

void MitgliedWahlDialog::uebernehmen() {
    gewaehlt_ = auswahl_->mitglied_id();
}

}  // namespace kolmbar::gui
