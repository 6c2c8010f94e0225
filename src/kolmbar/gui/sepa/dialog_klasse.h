#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"

#include <cstdint>
#include <optional>

class QComboBox;
class QLineEdit;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// Creates a contribution class on OK; a refused entry is shown as "Eingabefehler" and the dialog
// stays open.
class KlasseDialog : public FormularDialog {
    Q_OBJECT
  public:
    explicit KlasseDialog(Verbindung& conn, QWidget* parent = nullptr);

    // The new class once the dialog was accepted.
    std::optional<std::int64_t> klasse_id() const { return klasse_id_; }

    QLineEdit* name_feld() const { return name_; }
    QLineEdit* betrag_feld() const { return betrag_; }
    QComboBox* intervall_feld() const { return intervall_; }

  private:
    void uebernehmen() override;

    Verbindung& conn_;
    QLineEdit* name_;
    QLineEdit* betrag_;
    QComboBox* intervall_;
    std::optional<std::int64_t> klasse_id_;
};

}  // namespace kolmbar::gui
