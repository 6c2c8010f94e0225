#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/euer/euer.h"
#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/gui/gemeinsam/tab.h"

#include <QDate>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// One line of the result table: a sphere's sums, one of its positions, or the grand total.
struct EuerZeile {
    QString bezeichnung;
    Cent einnahmen_cent = 0;
    Cent ausgaben_cent = 0;
    Cent ergebnis_cent = 0;
    bool summe = false;  // sphere and total lines, set in bold
};

// The statement as a read-only table; sums in bold so the positions read as their parts.
class EuerModell : public ListenModell<EuerZeile> {
  public:
    explicit EuerModell(QObject* eltern = nullptr);
    QVariant data(const QModelIndex& index, int rolle = Qt::DisplayRole) const override;
};

// The lines of the table: each sphere in the fixed order followed by its positions, then GESAMT.
std::vector<EuerZeile> euer_zeilen(const euer::Euer& e);

// The year a statement is usually made for: until the end of March the books of the past year are
// still being closed, so that one.
int startjahr(const QDate& heute);

// The annual income-surplus statement by spheres, its PDF and CSV, and which sphere each cash-book
// category counts in.
class TabEuer : public QWidget, public Aktualisierbar {
    Q_OBJECT
  public:
    explicit TabEuer(Verbindung& conn, QWidget* parent = nullptr);
    // `heute` chooses the year shown first.
    TabEuer(Verbindung& conn, const QDate& heute, QWidget* parent = nullptr);

    // Rebuilds the category mapping; the statement is made only on request, as each one is
    // recorded in the audit log.
    void aktualisieren() override;
    void berechnen();
    void speichern();

    // Replaceable so tests can drive the real button; an empty result means cancelled.
    std::function<QString(const QString& titel)> ordner_waehlen;

    QSpinBox* jahr() const { return jahr_; }
    QTableView* tabelle() const { return tabelle_; }
    EuerModell* modell() const { return modell_; }
    QLabel* rechtshinweis() const { return hinweis_; }
    QLabel* freigrenze() const { return freigrenze_; }
    QTableWidget* zuordnung() const { return zuordnung_; }
    // The cash-book bookings left out as duplicates and what each is counted through; hidden
    // while there are none.
    QTableWidget* duplikate() const { return duplikate_; }
    // The sphere drop-down of a category, or null.
    QComboBox* sphaere_auswahl(const QString& kategorie) const;
    QPushButton* knopf(const QString& text) const;

  private:
    // Makes the statement of the chosen year and shows it; absent after an error, which is shown.
    std::optional<euer::Euer> rechnen();
    void anzeigen(const euer::Euer& e);
    void zuordnung_aufbauen();
    void sphaere_gewaehlt(QComboBox* auswahl, const QString& kategorie);

    Verbindung& conn_;
    QSpinBox* jahr_;
    EuerModell* modell_;
    QTableView* tabelle_;
    QLabel* freigrenze_;
    QLabel* hinweis_;
    QTableWidget* duplikate_;
    QTableWidget* zuordnung_;
};

}  // namespace kolmbar::gui
