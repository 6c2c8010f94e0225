#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <cstdint>
#include <optional>

class QLineEdit;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

class DatumFeld;

// Records a new SEPA mandate for the member (the reference is generated, the sequence starts
// with FRST); the member's active mandate is revoked by that.
class MandatDialog : public FormularDialog {
    Q_OBJECT
  public:
    MandatDialog(Verbindung& conn, const mitglieder::Mitglied& mitglied, QWidget* parent = nullptr);

    std::optional<std::int64_t> mandat_id() const { return gespeichert_; }

  private:
    void uebernehmen() override;

    Verbindung& conn_;
    mitglieder::Mitglied mitglied_;
    std::optional<std::int64_t> gespeichert_;
    QLineEdit* kontoinhaber_;
    QLineEdit* iban_;
    QLineEdit* bic_;
    DatumFeld* datum_;
};

}  // namespace kolmbar::gui
