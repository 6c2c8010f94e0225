#pragma once

#include "kolmbar/camt/weiterbuchen.h"
#include "kolmbar/gui/gemeinsam/formulardialog.h"

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

namespace kolmbar::gui {

class MitgliedAuswahl;

// Books a left-over statement line into the cash book's bank account. Date, amount and direction
// are the line's; text, category and VAT rate can be changed. Stays open while refused.
class KasseAusUmsatzDialog : public FormularDialog {
    Q_OBJECT
  public:
    KasseAusUmsatzDialog(Verbindung& conn, const camt::Eintrag& eintrag, const QString& datei,
                         QWidget* parent = nullptr);

    const std::optional<camt::Weiterbuchung>& ergebnis() const { return ergebnis_; }

    QLabel* umsatz() const { return umsatz_; }
    QLineEdit* text() const { return text_; }
    QComboBox* kategorie() const { return kategorie_; }
    QComboBox* ust() const { return ust_; }

  private:
    void uebernehmen() override;

    Verbindung& conn_;
    const camt::Eintrag eintrag_;
    const QString datei_;
    QLabel* umsatz_;
    QLineEdit* text_;
    QComboBox* kategorie_;
    QComboBox* ust_;
    std::optional<camt::Weiterbuchung> ergebnis_;
};

// Records a left-over credit as a money donation of its day and amount, by the member the payer
// names or by an external donor.
class SpendeAusUmsatzDialog : public FormularDialog {
    Q_OBJECT
  public:
    SpendeAusUmsatzDialog(Verbindung& conn, const camt::Eintrag& eintrag, const QString& datei,
                          QWidget* parent = nullptr);

    const std::optional<camt::Weiterbuchung>& ergebnis() const { return ergebnis_; }

    QLabel* umsatz() const { return umsatz_; }
    MitgliedAuswahl* mitglied() const { return mitglied_; }
    QLineEdit* name() const { return name_; }
    QLineEdit* anschrift() const { return anschrift_; }

  private:
    void uebernehmen() override;

    Verbindung& conn_;
    const camt::Eintrag eintrag_;
    const QString datei_;
    QLabel* umsatz_;
    MitgliedAuswahl* mitglied_;
    QLineEdit* name_;
    QLineEdit* anschrift_;
    std::optional<camt::Weiterbuchung> ergebnis_;
};

}  // namespace kolmbar::gui
