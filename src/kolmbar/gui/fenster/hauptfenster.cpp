/*
 * Builds the main window around a row of tabs that share one database connection, and decides
 * where the window sits on the screen. Page changes run through tab_gewechselt, which first asks
 * the page being left, then refreshes the new one; letzter_tab_ remembers the page to return to on
 * a refusal. Placement takes two steps: startgeometrie centres the window with an assumed frame,
 * and a timer later corrects the position with the real frame. A replaced database makes the
 * window discard its tabs and build new ones.
 */
#include "kolmbar/gui/fenster/hauptfenster.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/abgleich/tab_kontoabgleich.h"
#include "kolmbar/gui/einstellungen/tab_einstellungen.h"
#include "kolmbar/gui/euer/tab_euer.h"
#include "kolmbar/gui/fenster/handbuch.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/gui/gemeinsam/tab.h"
#include "kolmbar/gui/kasse/tab_kasse.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"
#include "kolmbar/gui/sepa/tab_beitraege.h"
#include "kolmbar/gui/spenden/tab_spenden.h"
#include "kolmbar/gui/website/tab_website.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenuBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

namespace kolmbar::gui {

namespace {

// Integer division rounding towards negative infinity.
int floor_div(int a, int b) {
    int q = a / b;
    // C++ division cuts towards zero, so an odd negative value needs one step down: -5 / 2 gives q
    // = -2 with remainder -1, and the differing signs make it -3.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

QRect startgeometrie(const QRect& a, QSize wunsch, int rand, QSize rahmen) {
    // With the defaults and an available area of 1920 x 1040 at (0, 0), the limits are 1920 - 16 -
    // 16 = 1888 and 1040 - 16 - 40 = 984, so the wanted 1100 x 700 fits. The lower bound of 1
    // keeps the size positive on a tiny area.
    int max_b = std::max(1, a.width() - 2 * rand - rahmen.width());
    int max_h = std::max(1, a.height() - 2 * rand - rahmen.height());
    int b = std::min(wunsch.width(), max_b);
    int h = std::min(wunsch.height(), max_h);
    // The assumed frame: half the width allowance on each side and at the bottom, the rest on top.
    int seite = rahmen.width() / 2;
    int oben = rahmen.height() - seite;
    // The frame is centred and the inner corner then moved in by the frame's left and top parts.
    // In the 1920 x 1040 example x = (1920 - 1116) / 2 + 8 = 410 and y = (1040 - 740) / 2 + 32 =
    // 182. The difference is negative when the window is larger than the area, hence floor_div.
    int x = a.x() + floor_div(a.width() - (b + rahmen.width()), 2) + seite;
    int y = a.y() + floor_div(a.height() - (h + rahmen.height()), 2) + oben;
    return QRect(x, y, b, h);
}

std::optional<Einpassung> nach_anzeige_einpassen(const QRect& aussen, const QRect& innen,
                                                 const QRect& a) {
    if (a.contains(aussen)) return std::nullopt;
    // Thickness of the real frame at the left, top, right and bottom. The far edges are computed
    // as position plus width because QRect::right() and bottom() lie one pixel short of that.
    int l = innen.x() - aussen.x();
    int t = innen.y() - aussen.y();
    int r = (aussen.x() + aussen.width()) - (innen.x() + innen.width());
    int u = (aussen.y() + aussen.height()) - (innen.y() + innen.height());
    // Only the inner area shrinks, as the frame keeps its thickness. For an area of 1024 x 600 and
    // a frame of 8, 32, 8 and 8, an inner 1100 x 700 becomes 1008 x 560.
    int b = std::max(1, std::min(innen.width(), a.width() - l - r));
    int h = std::max(1, std::min(innen.height(), a.height() - t - u));
    // Moves the frame right to the near edge if needed, then left until its far edge fits. In the
    // 1024 wide example an outer x of -46 becomes 0, and the upper limit 1024 - (1008 + 16) is 0
    // as well.
    int x = std::min(std::max(aussen.x(), a.x()), a.x() + a.width() - (b + l + r));
    int y = std::min(std::max(aussen.y(), a.y()), a.y() + a.height() - (h + t + u));
    return Einpassung{QPoint(x, y), QSize(b, h)};
}

Hauptfenster::Hauptfenster(Verbindung& conn, QWidget* parent)
    : QMainWindow(parent), conn_(conn), tabs_(new QTabWidget(this)) {
    titel_aktualisieren();
    resize(WUNSCH_GROESSE);

    tabs_aufbauen();
    setCentralWidget(tabs_);
    // Connected after the tabs are in, because adding the first tab already emits currentChanged
    // and would run tab_gewechselt during construction.
    connect(tabs_, &QTabWidget::currentChanged, this, &Hauptfenster::tab_gewechselt);

    QMenu* hilfe = menuBar()->addMenu(QStringLiteral("&Hilfe"));
    QAction* handbuch =
        hilfe->addAction(QStringLiteral("Handbuch"), this, &Hauptfenster::handbuch_anzeigen);
    handbuch->setShortcut(QKeySequence(Qt::Key_F1));
    hilfe->addAction(QStringLiteral("Ueber Kolmbar"), this, &Hauptfenster::ueber_anzeigen);

    auto* status = new QStatusBar(this);
    setStatusBar(status);
    status->showMessage(QStringLiteral("Bereit - alle Daten bleiben lokal auf diesem Rechner."));
}

void Hauptfenster::titel_aktualisieren() {
    QString titel = QStringLiteral("%1 %2 - %3 (lokal, ohne Cloud, ohne Abo)")
                        .arg(QLatin1String(PROGRAMM_NAME), QLatin1String(PROGRAMM_VERSION),
                             QLatin1String(HERSTELLER));
    QString name;
    try {
        // simplified() turns line breaks and runs of blanks into single blanks; a name made only
        // of blanks becomes empty and leaves the plain title.
        if (const auto stamm = stammdaten_lesen(conn_))
            name = stamm->text(QStringLiteral("name")).simplified();
    } catch (const Fehler&) {
        // The title is no place for an error; the tabs report a database that cannot be read.
    }
    setWindowTitle(name.isEmpty() ? titel : name + QStringLiteral(" - ") + titel);
}

void Hauptfenster::tabs_aufbauen() {
    // Each tab names its section of the handbook.
    auto hinzu = [this](QWidget* tab, const QString& titel, const char* abschnitt) {
        // Read back by handbuch_anzeigen from the tab in front.
        tab->setProperty("handbuch_abschnitt", QString::fromLatin1(abschnitt));
        // addTab makes the tab widget the parent, which is why the tabs are created without one.
        tabs_->addTab(tab, titel);
    };
    auto* mitglieder = new TabMitglieder(conn_);
    hinzu(mitglieder, QStringLiteral("Mitglieder"), "mitglieder");
    hinzu(new TabBeitraege(conn_), QStringLiteral("Beitraege && SEPA"), "beitraege");
    hinzu(new TabKasse(conn_), QStringLiteral("Kasse"), "kasse");
    hinzu(new TabSpenden(conn_), QStringLiteral("Spenden"), "spenden");
    hinzu(new TabKontoabgleich(conn_), QStringLiteral("Kontoabgleich"), "kontoabgleich");
    hinzu(new TabWebsite(conn_), QStringLiteral("Termine && Website"), "website");
    hinzu(new TabEuer(conn_), QStringLiteral("Jahresabschluss (EUeR)"), "euer");
    auto* einstellungen = new TabEinstellungen(conn_);
    hinzu(einstellungen, QStringLiteral("Einstellungen"), "einstellungen");
    // By title, so the members tab need not know the order of the tabs.
    connect(mitglieder, &TabMitglieder::zu_tab_gewuenscht, this, [this](const QString& titel) {
        // In a tab text "&&" stands for one visible ampersand, so a request for "Beitraege & SEPA"
        // finds "Beitraege && SEPA". A title that matches no tab leaves the current one in front.
        for (int i = 0; i < tabs_->count(); ++i)
            if (tabs_->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&")) == titel)
                tabs_->setCurrentIndex(i);
    });
    // Made again on each rebuild, since the settings tab is then a new object; the old connections
    // end with the old tab.
    connect(einstellungen, &TabEinstellungen::datenbank_ersetzt, this,
            &Hauptfenster::tabs_neu_aufbauen);
    connect(einstellungen, &TabEinstellungen::stammdaten_gespeichert, this,
            &Hauptfenster::titel_aktualisieren);
}

// Every tab read the old database when it was built; new ones read the restored one. The old tabs
// go later, as the settings tab asking for this is still running its button's action.
void Hauptfenster::tabs_neu_aufbauen() {
    const int aktuell = tabs_->currentIndex();
    {
        // Removing and adding pages changes the current index; unblocked, that would run
        // tab_gewechselt on tabs about to go, asking or refreshing them.
        const QSignalBlocker still(tabs_);
        while (tabs_->count() > 0) {
            QWidget* alt = tabs_->widget(0);
            // removeTab only takes the page out and does not delete it, so the pointer stays valid
            // for deleteLater.
            tabs_->removeTab(0);
            alt->deleteLater();
        }
        tabs_aufbauen();
        tabs_->setCurrentIndex(aktuell);
    }
    // The blocked signals kept tab_gewechselt from recording the page, so it is set by hand.
    letzter_tab_ = aktuell;
    titel_aktualisieren();
}

void Hauptfenster::closeEvent(QCloseEvent* ereignis) {
    for (int i = 0; i < tabs_->count(); ++i) {
        // The cast gives null for a tab without this interface, which then has no say. The first
        // refusal ends the round, and later tabs are not asked.
        auto* tab = dynamic_cast<Verlassbar*>(tabs_->widget(i));
        if (tab && !tab->verlassen_erlaubt()) {
            ereignis->ignore();
            return;
        }
    }
    ereignis->accept();
}

void Hauptfenster::an_bildschirm_anpassen() {
    QScreen* bildschirm = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!bildschirm) return;
    QRect innen = startgeometrie(bildschirm->availableGeometry());
    resize(innen.size());
    // resize() takes the inner size but move() places the frame's corner, so the assumed frame is
    // subtracted: an inner corner at (410, 182) puts the frame at (402, 150).
    move(innen.x() - RAHMEN.width() / 2, innen.y() - (RAHMEN.height() - RAHMEN.width() / 2));
    QTimer::singleShot(400, this, &Hauptfenster::nach_anzeige);
}

void Hauptfenster::nach_anzeige() {
    QScreen* bildschirm = screen() ? screen() : QGuiApplication::primaryScreen();
    // By the time the timer fires the window may be hidden or maximized; its geometry is then left
    // alone.
    if (!bildschirm || !isVisible() || isMaximized()) return;
    auto ergebnis =
        nach_anzeige_einpassen(frameGeometry(), geometry(), bildschirm->availableGeometry());
    if (!ergebnis) return;
    resize(ergebnis->innen_groesse);
    move(ergebnis->rahmen_position);
}

void Hauptfenster::tab_gewechselt(int index) {
    // The tab bar has already switched; a tab that keeps the user gets its page back.
    auto* verlassen = dynamic_cast<Verlassbar*>(tabs_->widget(letzter_tab_));
    // letzter_tab_ still names the page being left here. The blocker keeps the switch back from
    // calling this slot again and asking the user twice.
    if (index != letzter_tab_ && verlassen && !verlassen->verlassen_erlaubt()) {
        const QSignalBlocker still(tabs_);
        tabs_->setCurrentIndex(letzter_tab_);
        return;
    }
    letzter_tab_ = index;
    auto* tab = dynamic_cast<Aktualisierbar*>(tabs_->widget(index));
    if (!tab) return;
    // A tab that cannot load says so instead of showing stale rows without a word.
    QString titel = tabs_->tabText(index);
    mit_meldung(this, titel.replace(QStringLiteral("&&"), QStringLiteral("&")),
                [tab] { tab->aktualisieren(); });
}

void Hauptfenster::handbuch_anzeigen() {
    // Created at the first request and then reused; as a child of the main window it is deleted
    // with it.
    if (!handbuch_) handbuch_ = new Handbuch(this);
    const QWidget* tab = tabs_->currentWidget();
    handbuch_->zeigen(tab ? tab->property("handbuch_abschnitt").toString() : QString());
}

void Hauptfenster::ueber_anzeigen() {
    Meldung::information(
        this, QStringLiteral("Ueber Kolmbar"),
        QStringLiteral(
            "Kolmbar %1 - Murnfeld\n\n"
            "Lokale Vereinsverwaltung: Mitglieder, Beitraege, SEPA, GoBD-Kassenbuch, "
            "Spenden/Zuwendungsbestaetigungen, Kontoabgleich, EUeR, Termine/Aktuelles mit "
            "Website-Export.\n\n"
            "Laeuft lokal auf diesem Rechner - ohne Cloud, ohne Abo. Die Software "
            "versendet nichts und bewegt kein Geld.")
            .arg(QLatin1String(PROGRAMM_VERSION)));
}

}  // namespace kolmbar::gui
