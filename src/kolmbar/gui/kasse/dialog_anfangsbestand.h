#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"
#include "kolmbar/speicher/db.h"

#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace kolmbar::gui {

class DatumFeld;

// Books the opening balance of one account; stays open and shows the error while it is refused.
class AnfangsbestandDialog : public FormularDialog {
    Q_OBJECT
  public:
    explicit AnfangsbestandDialog(Verbindung& conn, QWidget* parent = nullptr);

    // The receipt number of the booking made, once the dialog was accepted.
    std::optional<std::int64_t> belegnr() const { return belegnr_; }

    QComboBox* konto() const { return konto_; }
    DatumFeld* datum() const { return datum_; }
    QLineEdit* betrag() const { return betrag_; }
    QPushButton* ok() const { return ok_knopf(); }

  private:
    void uebernehmen() override;

    Verbindung& conn_;
    QComboBox* konto_;
    DatumFeld* datum_;
    QLineEdit* betrag_;
    std::optional<std::int64_t> belegnr_;
};

}  // namespace kolmbar::gui
