#pragma once

#include "kolmbar/camt/abgleich.h"
#include "kolmbar/camt/manuell.h"
#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/speicher/db.h"

#include <QDialog>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace kolmbar::gui {

// Books a left-over credit of a report on an open claim the user picks; stays open while the
// booking is refused.
class ManuelleZuordnungDialog : public QDialog {
    Q_OBJECT
  public:
    ManuelleZuordnungDialog(Verbindung& conn, const camt::Eintrag& eintrag,
                            QWidget* parent = nullptr);

    // The booking made, once the dialog was accepted.
    const std::optional<camt::ManuelleZuordnung>& ergebnis() const { return ergebnis_; }

    QLabel* umsatz() const { return umsatz_; }
    QLineEdit* suche() const { return suche_; }
    QTableView* tabelle() const { return tabelle_; }
    const ListenModell<const camt::Posten*>& modell() const { return *modell_; }
    QLineEdit* kommentar() const { return kommentar_; }
    QPushButton* zuordnen_knopf() const { return zuordnen_; }

    void accept() override;

  private:
    // Shows the claims whose member name or number contains every word of `text`.
    void filtern(const QString& text);

    Verbindung& conn_;
    camt::ManuellerUmsatz eintrag_;
    // Read once: typing filters this list, it never asks the database again.
    std::vector<camt::Posten> posten_;
    // Per claim: member name and number in the reconciliation's normalised form.
    std::vector<QString> suchtexte_;
    std::optional<camt::ManuelleZuordnung> ergebnis_;
    QLabel* umsatz_;
    QLineEdit* suche_;
    QTableView* tabelle_;
    ListenModell<const camt::Posten*>* modell_;
    QLineEdit* kommentar_;
    QPushButton* zuordnen_;
};

// Takes back a payment that a reconciliation or a manual assignment booked.
class ZuordnungLoesenDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ZuordnungLoesenDialog(Verbindung& conn, QWidget* parent = nullptr);

    const std::optional<camt::GeloesteZuordnung>& ergebnis() const { return ergebnis_; }
    // The payment removed.
    std::optional<std::int64_t> zahlung_id() const { return zahlung_id_; }

    QTableView* tabelle() const { return tabelle_; }
    const ListenModell<camt::LoesbareZahlung>& modell() const { return *modell_; }
    QLineEdit* grund() const { return grund_; }
    QPushButton* loesen_knopf() const { return loesen_; }

    void accept() override;

  private:
    Verbindung& conn_;
    std::optional<camt::GeloesteZuordnung> ergebnis_;
    std::optional<std::int64_t> zahlung_id_;
    QTableView* tabelle_;
    ListenModell<camt::LoesbareZahlung>* modell_;
    QLineEdit* grund_;
    QPushButton* loesen_;
};

}  // namespace kolmbar::gui
