#pragma once

#include "kolmbar/camt/abgleich.h"
#include "kolmbar/gui/abgleich/berichtszeilen.h"
#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/speicher/db.h"

#include <QDialog>

#include <optional>

class QLabel;
class QPushButton;
class QTableView;

namespace kolmbar::gui {

// Shows what a reconciliation would book and books it on confirmation. The statement is read once,
// so what is booked is exactly what was shown.
class AbgleichVorschauDialog : public QDialog {
    Q_OBJECT
  public:
    // Reads the statement and runs the preview, with progress, before the dialog shows; a
    // CamtFehler reaches the caller. `optionen` are the booking's own, report base included; the
    // preview runs them without a report.
    AbgleichVorschauDialog(Verbindung& conn, const QString& camt_pfad,
                           const camt::AbgleichOptionen& optionen, QWidget* parent = nullptr);

    // The preview was cancelled through its progress dialog: there is nothing to show.
    bool abgebrochen() const { return vorschau_.abgebrochen; }
    // One of the program's own sample statements: it can only be previewed.
    bool beispieldatei() const { return beispieldatei_; }
    const camt::Bericht& vorschau() const { return vorschau_; }
    // The booked run, once the dialog was accepted.
    const std::optional<camt::Bericht>& ergebnis() const { return ergebnis_; }

    QLabel* zusammenfassung() const { return zusammenfassung_; }
    QLabel* hinweise() const { return hinweise_; }
    QTableView* tabelle() const { return tabelle_; }
    const ListenModell<Berichtszeile>& modell() const { return *modell_; }
    QPushButton* ausfuehren_knopf() const { return ausfuehren_; }

    // Books the statement; stays open when the core refuses or the run is cancelled.
    void accept() override;

  private:
    Verbindung& conn_;
    camt::AbgleichOptionen optionen_;
    camt::Auszug auszug_;
    camt::Bericht vorschau_;
    bool beispieldatei_ = false;
    std::optional<camt::Bericht> ergebnis_;
    QLabel* zusammenfassung_;
    QLabel* hinweise_;
    QTableView* tabelle_;
    ListenModell<Berichtszeile>* modell_;
    QPushButton* ausfuehren_;
};

}  // namespace kolmbar::gui
