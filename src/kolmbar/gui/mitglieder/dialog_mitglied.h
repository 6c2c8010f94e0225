#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <cstdint>
#include <optional>

class QComboBox;
class QLineEdit;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

class DatumFeld;

// Creates a member (without a member row) or changes the given one. Saving happens on OK; a refused
// entry is shown as "Eingabefehler" and the dialog stays open.
class MitgliedDialog : public FormularDialog {
    Q_OBJECT
  public:
    MitgliedDialog(Verbindung& conn, const std::optional<mitglieder::Mitglied>& mitglied,
                   QWidget* parent = nullptr);

    // The saved member's id once the dialog was accepted.
    std::optional<std::int64_t> mitglied_id() const { return gespeichert_; }

  private:
    void uebernehmen() override;

    Verbindung& conn_;
    std::optional<mitglieder::Mitglied> mitglied_;
    std::optional<std::int64_t> gespeichert_;
    // Text and date fields, each named after its member field.
    std::vector<QLineEdit*> felder_;
    std::vector<DatumFeld*> daten_;
    QComboBox* anrede_ = nullptr;
    QComboBox* klasse_ = nullptr;
};

}  // namespace kolmbar::gui
