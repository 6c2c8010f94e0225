#pragma once

#include "kolmbar/camt/abgleich.h"
#include "kolmbar/gui/abgleich/berichtszeilen.h"
#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/gui/gemeinsam/tab.h"

#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// The lines of the last confirmed reconciliation.
class ErgebnisModell : public ListenModell<Berichtszeile> {
  public:
    explicit ErgebnisModell(QObject* eltern = nullptr);
};

class TabKontoabgleich : public QWidget, public Aktualisierbar {
    Q_OBJECT
  public:
    explicit TabKontoabgleich(Verbindung& conn, QWidget* parent = nullptr);

    // The table shows the last run, which is not read from the database: nothing to reload.
    void aktualisieren() override {}

    void einlesen();
    void beispiel_erzeugen();
    void manuell_zuordnen();
    void zuordnung_loesen();
    // A left-over line into the cash book or the donations, and back.
    void in_kasse_buchen();
    void als_spende_erfassen();
    void verbuchung_aufheben();

    // Replaceable so tests can drive the real buttons; an empty result means cancelled.
    std::function<QString(const QString& titel, const QString& filter)> oeffnen_aus;
    std::function<QString(const QString& titel, const QString& vorschlag, const QString& filter)>
        speichern_unter;

    // The last run confirmed in this session; kept in memory only.
    const std::optional<camt::Bericht>& letzter_bericht() const { return letzter_bericht_; }

    QTableView* tabelle() const { return tabelle_; }
    const ErgebnisModell& modell() const { return *modell_; }
    QLineEdit* toleranz() const { return toleranz_; }
    QCheckBox* gebuehr_als_forderung() const { return gebuehr_; }
    QLabel* status() const { return status_; }
    QPushButton* knopf(const QString& text) const;

  private:
    // The entry of the selected row when it is a line left over.
    const camt::Eintrag* gewaehlter_rest() const;
    void abschluss_melden(const camt::Bericht& b);
    // The selected left-over line, or a hint under `titel` and nothing.
    camt::Eintrag* gewaehlte_restzeile(const QString& titel);
    // Shows what the line now goes to and tells the user.
    void weitergebucht(camt::Eintrag& e, const QString& zuordnung, const QString& titel,
                       const QString& meldung);

    Verbindung& conn_;
    std::optional<camt::Bericht> letzter_bericht_;
    QLineEdit* toleranz_;
    QCheckBox* gebuehr_;
    QTableView* tabelle_;
    ErgebnisModell* modell_;
    QLabel* status_;
};

}  // namespace kolmbar::gui
