#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QComboBox>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// A member picked from a long register: "{nachname}, {vorname} ({mitgliedsnummer})" by last name,
// and typing part of a name narrows the list, so 20,000 members stay usable.
class MitgliedAuswahl : public QComboBox {
    Q_OBJECT
  public:
    // `ohne_mitglied`, when given, is a first entry that stands for no member.
    MitgliedAuswahl(const std::vector<mitglieder::Listeneintrag>& mitglieder,
                    const std::optional<QString>& ohne_mitglied, QWidget* eltern = nullptr);

    static QString bezeichnung(const mitglieder::Listeneintrag& m);

    // The member whose entry the text names; absent for the no-member entry. UngueltigerWert when
    // the text names no entry.
    std::optional<std::int64_t> mitglied_id() const;
    // Selects the member's entry (the no-member entry for an absent or unknown id).
    void setze_mitglied(std::optional<std::int64_t> id);

  private:
    // Per entry, in the list's order; absent for the no-member entry.
    std::vector<std::optional<std::int64_t>> ids_;
};

// Asks for one member; the first is preselected.
class MitgliedWahlDialog : public FormularDialog {
    Q_OBJECT
  public:
    MitgliedWahlDialog(const std::vector<mitglieder::Listeneintrag>& mitglieder,
                       const QString& titel, const QString& beschriftung,
                       QWidget* eltern = nullptr);

    MitgliedAuswahl* auswahl() const { return auswahl_; }
    // The chosen member once the dialog was accepted.
    std::optional<std::int64_t> mitglied_id() const { return gewaehlt_; }

  private:
    void uebernehmen() override;

    MitgliedAuswahl* auswahl_;
    std::optional<std::int64_t> gewaehlt_;
};

}  // namespace kolmbar::gui
