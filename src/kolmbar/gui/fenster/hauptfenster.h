#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QTabWidget;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

class Handbuch;

inline constexpr const char* PROGRAMM_NAME = "Kolmbar";
inline constexpr const char* HERSTELLER = "Murnfeld";
inline constexpr const char* PROGRAMM_VERSION = "1.6.2";

inline constexpr QSize WUNSCH_GROESSE{1100, 700};
inline constexpr int RAND = 8;
inline constexpr QSize RAHMEN{16, 40};

// Inner (client) rectangle of the window, centred with its assumed frame in the available area.
QRect startgeometrie(const QRect& verfuegbar, QSize wunsch = WUNSCH_GROESSE, int rand = RAND,
                     QSize rahmen = RAHMEN);

struct Einpassung {
    QPoint rahmen_position;
    QSize innen_groesse;
};
// With the real frame known: where the frame must go and how large the inner area may be so that
// the whole window lies inside the available area; nothing when it already does.
std::optional<Einpassung> nach_anzeige_einpassen(const QRect& aussen, const QRect& innen,
                                                 const QRect& verfuegbar);

class Hauptfenster : public QMainWindow {
    Q_OBJECT
  public:
    explicit Hauptfenster(Verbindung& conn, QWidget* parent = nullptr);

    void an_bildschirm_anpassen();
    QTabWidget* tabs() const { return tabs_; }

    // "{Vereinsname} - " before the program's title, once the club's name is known.
    void titel_aktualisieren();
    // The handbook, opened at the section of the tab in front (F1); null until first opened.
    Handbuch* handbuch() const { return handbuch_; }

  public slots:
    void ueber_anzeigen();
    void handbuch_anzeigen();

  protected:
    // Run once by the timer 400 ms after an_bildschirm_anpassen().
    void nach_anzeige();
    // Tabs with unsaved entries are asked first; one of them can keep the window open.
    void closeEvent(QCloseEvent* ereignis) override;

  private:
    void tabs_aufbauen();
    void tabs_neu_aufbauen();
    void tab_gewechselt(int index);

    Verbindung& conn_;
    QTabWidget* tabs_;
    int letzter_tab_ = 0;
    Handbuch* handbuch_ = nullptr;
};

}  // namespace kolmbar::gui
