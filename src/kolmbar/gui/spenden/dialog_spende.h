#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"
#include "kolmbar/spenden/spenden.h"

#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

class DatumFeld;
class MitgliedAuswahl;

// Records a donation, or corrects one given as `vorher`, when OK is pressed; stays open and shows
// the error while the core refuses the entries.
class SpendeDialog : public FormularDialog {
    Q_OBJECT
  public:
    SpendeDialog(Verbindung& conn, const std::optional<spenden::SpendenEintrag>& vorher = {},
                 QWidget* parent = nullptr);

    // The donation recorded or corrected, once the dialog was accepted.
    std::optional<std::int64_t> spende_id() const { return spende_id_; }

    MitgliedAuswahl* mitglied() const { return mitglied_; }
    QLineEdit* name() const { return name_; }
    QLineEdit* anschrift() const { return anschrift_; }
    DatumFeld* datum() const { return datum_; }
    QComboBox* art() const { return art_; }
    QLineEdit* betrag() const { return betrag_; }
    QCheckBox* verzicht() const { return verzicht_; }
    QLineEdit* sache() const { return sache_; }
    QComboBox* herkunft() const { return herkunft_; }
    QLineEdit* wertermittlung() const { return wertermittlung_; }
    QCheckBox* unterlagen() const { return unterlagen_; }

  private:
    void uebernehmen() override;
    void art_gewechselt();
    void vorbelegen(const spenden::SpendenEintrag& e);

    Verbindung& conn_;
    std::optional<spenden::SpendenEintrag> vorher_;
    MitgliedAuswahl* mitglied_;
    QLineEdit* name_;
    QLineEdit* anschrift_;
    DatumFeld* datum_;
    QComboBox* art_;
    QLineEdit* betrag_;
    QCheckBox* verzicht_;
    QLineEdit* sache_;
    QComboBox* herkunft_;
    QLineEdit* wertermittlung_;
    QCheckBox* unterlagen_;
    std::optional<std::int64_t> spende_id_;
};

}  // namespace kolmbar::gui
