/*
 * Declares a widget that lists claims in a table, with a summary label and private handlers for
 * its actions. The table's rows live in the model, and aktualisieren() is the public entry for a
 * refresh. The two pickers are public function members, so a caller can replace them after
 * construction without touching the handlers.
 */
#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/gui/gemeinsam/tab.h"

#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QTableView;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

struct OffenerPosten {
    QString mitglied, zeitraum, faellig;
    // Amounts are in cents: 12,50 EUR is 1250. Both start at 0, so a row filled only in part still
    // holds defined values.
    Cent betrag_cent = 0, bezahlt_cent = 0;
    QString status;
};

// The open and partly paid claims behind the tab's table.
class OffenePostenModell : public ListenModell<OffenerPosten> {
  public:
    using Posten = OffenerPosten;
    explicit OffenePostenModell(QObject* eltern = nullptr);

    const std::vector<Posten>& posten() const { return zeilen(); }
};

class TabBeitraege : public QWidget, public Aktualisierbar {
    Q_OBJECT
  public:
    explicit TabBeitraege(Verbindung& conn, QWidget* parent = nullptr);

    void aktualisieren() override;

    // Replaceable in tests; an empty result means Cancel. Default: the Qt file dialogs.
    std::function<QString(const QString& titel)> ordner_waehlen;
    std::function<QString(const QString& titel, const QString& vorschlag, const QString& filter)>
        datei_waehlen;

    QTableView* tabelle() const { return tabelle_; }
    const OffenePostenModell& modell() const { return *modell_; }
    QLabel* zusammenfassung() const { return zusammenfassung_; }

  private:
    void klasse_anlegen();
    void klassen();
    void beitragslauf();
    void vorabankuendigungen();
    void sepa_export();
    void laeufe();
    void neue_ankuendigung_anbieten(int anzahl, const QString& stichtag);

    // Kept as a reference, so the connection has to outlive the tab.
    Verbindung& conn_;
    QTableView* tabelle_;
    OffenePostenModell* modell_;
    QLabel* zusammenfassung_;
};

}  // namespace kolmbar::gui
