#pragma once

#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/gui/gemeinsam/tab.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// The member list behind the tab's table: one row per member, in the order of the register until
// a header is clicked.
class MitgliederModell : public ListenModell<mitglieder::Listeneintrag> {
  public:
    explicit MitgliederModell(QObject* eltern = nullptr);

    std::int64_t id(int zeile_) const { return zeile(zeile_).id; }
    // View row of the member, or -1.
    int zeile_von(std::int64_t id) const;
};

class TabMitglieder : public QWidget, public Aktualisierbar {
    Q_OBJECT
  public:
    explicit TabMitglieder(Verbindung& conn, QWidget* parent = nullptr);

    // Reloads the list with the current search text; members who left are listed too.
    void aktualisieren() override;

    // The actions of the member list import, the application import and the mail merge add their
    // buttons here, in this order, after "Austritt".
    QHBoxLayout* weitere_knoepfe() const { return weitere_knoepfe_; }

    QLineEdit* suchfeld() const { return suche_; }
    QTableView* tabelle() const { return tabelle_; }
    const MitgliederModell& modell() const { return *modell_; }
    // "{n} Mitglieder" under the list, for the rows the last reload listed.
    QLabel* anzahl() const { return anzahl_; }
    // The first steps shown in place of the list while the register has no member at all.
    QWidget* erste_schritte() const { return erste_schritte_; }

  signals:
    // A first-steps button asks for another tab of the main window, named by its title.
    void zu_tab_gewuenscht(const QString& titel);

  private:
    QWidget* erste_schritte_bauen(QPushButton* neu_knopf);
    // The current row's member, read fresh; a "Hinweis" box and absent when no row is current.
    std::optional<mitglieder::Mitglied> ausgewaehltes_mitglied();
    void neu();
    void bearbeiten();
    void mandat();
    void austritt();
    void auswaehlen(std::int64_t id);

    Verbindung& conn_;
    QLineEdit* suche_;
    QTableView* tabelle_;
    MitgliederModell* modell_;
    QHBoxLayout* weitere_knoepfe_;
    QLabel* anzahl_;
    QStackedWidget* stapel_;
    QWidget* erste_schritte_;
};

}  // namespace kolmbar::gui
