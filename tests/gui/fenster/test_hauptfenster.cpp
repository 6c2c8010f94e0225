/*
 * Exercises the main window from outside: its start geometry, tabs, title, menu, handbook, the
 * question about unsaved settings, the database path and the icon. Window tests build a
 * Hauptfenster on a fresh database, drive it through tabs, buttons, keys or close(), and compare
 * what the widgets show with what the database holds. Where a message box is expected, a
 * test::Antworten object has to exist before the triggering action, with its reply queued, because
 * the box is answered while that action is still running. The geometry functions are also tested
 * alone, with fixed rectangles instead of a real screen.
 */
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/gui/fenster/app.h"
#include "kolmbar/gui/fenster/handbuch.h"
#include "kolmbar/gui/fenster/hauptfenster.h"
#include "kolmbar/gui/gemeinsam/tab.h"
#include "kolmbar/gui/kasse/tab_kasse.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"
#include "kolmbar/gui/sepa/tab_beitraege.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kolmbar;
using namespace kolmbar::gui;

TEST(Startgeometrie, InnenflaecheWirdMitRahmenZentriert) {
    struct Fall {
        QRect verfuegbar;
        QRect innen;
    };
    // The expected values assume a frame of 8 pixels left, right and below and 32 above. For
    // 1920x1040 the frame of 1100x700 is 1116x740, so it starts at (1920-1116)/2 = 402 and
    // (1040-740)/2 = 150, and the inner area at 410 and 182. Small areas shrink the window to the
    // area less 32 in width and 56 in height: 800x600 gives 768x544. The 20x20 row shows the lower
    // limit of 1x1, where the top offset -10.5 rounds down to -11 and gives y = 21.
    const Fall faelle[] = {
        {{0, 0, 1920, 1040}, {410, 182, 1100, 700}},    {{0, 0, 1366, 768}, {133, 46, 1100, 700}},
        {{0, 0, 1366, 728}, {133, 40, 1100, 672}},      {{0, 0, 800, 600}, {16, 40, 768, 544}},
        {{1920, 0, 1280, 984}, {2010, 154, 1100, 700}}, {{0, 0, 20, 20}, {9, 21, 1, 1}},
    };
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.verfuegbar.width());
        EXPECT_EQ(startgeometrie(f.verfuegbar), f.innen);
    }
}

TEST(Startgeometrie, EinpassenNachDerAnzeige) {
    // The frame is 740 high but the area only 728, so the frame moves to the top edge and the
    // content gives up the 12 pixels: 700 becomes 688. The width fits, so x stays at 125.
    auto e = nach_anzeige_einpassen({125, 14, 1116, 740}, {133, 46, 1100, 700}, {0, 0, 1366, 728});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rahmen_position, QPoint(125, 0));
    EXPECT_EQ(e->innen_groesse, QSize(1100, 688));
    // A frame that fits, edges touching the area, needs nothing.
    EXPECT_FALSE(nach_anzeige_einpassen({0, 0, 1366, 728}, {8, 32, 1350, 688}, {0, 0, 1366, 728}));
    // Off to the left on a second screen: moved in, size kept.
    auto links = nach_anzeige_einpassen({1900, 100, 1116, 740}, {1908, 132, 1100, 700},
                                        {1920, 0, 1280, 984});
    ASSERT_TRUE(links);
    EXPECT_EQ(links->rahmen_position, QPoint(1920, 100));
    EXPECT_EQ(links->innen_groesse, QSize(1100, 700));
}

namespace {

class ZaehlTab : public QWidget, public Aktualisierbar {
  public:
    int aufrufe = 0;
    void aktualisieren() override { ++aufrufe; }
};

}  // namespace

TEST(Hauptfenster, TitelTabsMenueUndStatuszeile) {
    auto conn = test::frische_db();
    Hauptfenster fenster(*conn);
    EXPECT_EQ(fenster.windowTitle(), "Kolmbar 1.6.2 - Murnfeld (lokal, ohne Cloud, ohne Abo)");
    QStringList labels;
    for (int i = 0; i < fenster.tabs()->count(); ++i) labels << fenster.tabs()->tabText(i);
    // tabText returns the raw label, in which "&&" stands for one visible ampersand; a single one
    // would mark a keyboard shortcut.
    EXPECT_EQ(labels,
              QStringList({"Mitglieder", "Beitraege && SEPA", "Kasse", "Spenden", "Kontoabgleich",
                           "Termine && Website", "Jahresabschluss (EUeR)", "Einstellungen"}));
    EXPECT_EQ(fenster.tabs()->currentIndex(), 0);
    EXPECT_EQ(fenster.statusBar()->currentMessage(),
              "Bereit - alle Daten bleiben lokal auf diesem Rechner.");
    auto menues = fenster.menuBar()->actions();
    ASSERT_EQ(menues.size(), 1);
    EXPECT_EQ(menues[0]->text(), "&Hilfe");
    // ASSERT rather than EXPECT, because the lines below index into this list.
    ASSERT_EQ(menues[0]->menu()->actions().size(), 2);
    EXPECT_EQ(menues[0]->menu()->actions()[0]->text(), "Handbuch");
    EXPECT_EQ(menues[0]->menu()->actions()[0]->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(menues[0]->menu()->actions()[1]->text(), "Ueber Kolmbar");

    test::Antworten a;
    menues[0]->menu()->actions()[1]->trigger();
    const gui::Gezeigt box = a.einzige();
    EXPECT_EQ(box.titel, "Ueber Kolmbar");
    EXPECT_EQ(box.symbol, QMessageBox::Information);
    EXPECT_EQ(box.text.split('\n'),
              QStringList(
                  {"Kolmbar 1.6.2 - Murnfeld", "",
                   "Lokale Vereinsverwaltung: Mitglieder, Beitraege, SEPA, GoBD-Kassenbuch, "
                   "Spenden/Zuwendungsbestaetigungen, Kontoabgleich, EUeR, Termine/Aktuelles mit "
                   "Website-Export.",
                   "",
                   "Laeuft lokal auf diesem Rechner - ohne Cloud, ohne Abo. Die Software versendet "
                   "nichts und bewegt kein Geld."}));
}

TEST(Hauptfenster, TabwechselLaedtNurAktualisierbareTabs) {
    auto conn = test::frische_db();
    Hauptfenster fenster(*conn);
    // addTab hands the page to the tab widget, which deletes it together with the window.
    auto* tab = new ZaehlTab;
    int index = fenster.tabs()->addTab(tab, "Test");
    // Adding a page behind existing ones does not select it, so nothing has been loaded yet.
    EXPECT_EQ(tab->aufrufe, 0);
    fenster.tabs()->setCurrentIndex(index);
    EXPECT_EQ(tab->aufrufe, 1);
    test::Antworten a;
    fenster.tabs()->setCurrentIndex(7);  // settings: no reload, nothing happens
    EXPECT_TRUE(a.gesehen().empty());
    // Coming back loads again: the count goes from 1 to 2, so a page is refreshed on every visit
    // in this test and not just on the first.
    fenster.tabs()->setCurrentIndex(index);
    EXPECT_EQ(tab->aufrufe, 2);
}

// The first steps on the empty members tab lead to the settings and the contributions tab.
TEST(Hauptfenster, ErsteSchritteWechselnDenTab) {
    auto conn = test::frische_db();
    Hauptfenster fenster(*conn);
    auto* mitglieder = qobject_cast<TabMitglieder*>(fenster.tabs()->widget(0));
    ASSERT_TRUE(mitglieder);
    for (const auto& [text, index] : std::vector<std::pair<QString, int>>{
             {"Zu den Einstellungen", 7}, {"Zu Beitraege && SEPA", 1}}) {
        // The buttons sit on the members tab, and the round before has left it, so each round
        // starts from index 0.
        fenster.tabs()->setCurrentIndex(0);
        QPushButton* knopf = nullptr;
        for (auto* k : mitglieder->erste_schritte()->findChildren<QPushButton*>())
            if (k->text() == text) knopf = k;
        ASSERT_TRUE(knopf) << text.toStdString();
        test::Antworten a;
        knopf->click();
        EXPECT_EQ(fenster.tabs()->currentIndex(), index) << text.toStdString();
        // With no settings changed, the jump must not raise a question or a message.
        EXPECT_TRUE(a.gesehen().empty());
    }
}

// Rows written behind the tabs' backs show up once the user switches to each tab.
TEST(Hauptfenster, TabwechselZeigtNeueDaten) {
    auto conn = test::frische_db();
    Hauptfenster fenster(*conn);
    auto* mitglieder = qobject_cast<TabMitglieder*>(fenster.tabs()->widget(0));
    auto* beitraege = qobject_cast<TabBeitraege*>(fenster.tabs()->widget(1));
    auto* kasse = qobject_cast<TabKasse*>(fenster.tabs()->widget(2));
    ASSERT_TRUE(mitglieder && beitraege && kasse);
    // Written after the window was built, so the tabs cannot have picked these rows up while
    // loading at the start.
    test::zahler_anlegen(*conn);  // a member with one open claim
    kasse::buchen(*conn, "2025-01-01", "Spende", 2500, Richtung::einnahme);

    const struct {
        int index;
        // The tabs hand out their models differently, one as a pointer and two as references; the
        // function hides that and counts at the moment of the call.
        std::function<int()> zeilen;
    } faelle[] = {
        {0, [&] { return mitglieder->modell().rowCount(); }},
        {1, [&] { return beitraege->modell().rowCount(); }},
        {2, [&] { return kasse->modell()->rowCount(); }},
    };
    // The window starts on tab 0, and selecting the current tab again is no change. Going to the
    // settings first makes the switch to 0 in the first round a real one.
    fenster.tabs()->setCurrentIndex(7);
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.index);
        // Still 0 although the row is in the database: this shows that the switch below does the
        // loading, and not the write itself.
        EXPECT_EQ(f.zeilen(), 0);
        fenster.tabs()->setCurrentIndex(f.index);
        EXPECT_EQ(f.zeilen(), 1);
    }
}

namespace {

// Position of the settings page in the tab order that the title and tabs test pins down; it has to
// follow when a tab is inserted before it.
constexpr int EINSTELLUNGEN = 7;

// Looks a settings field up by its Qt object name, which here equals the key the value is stored
// under. EXPECT is used because ASSERT cannot leave a function that returns a value; a wrong name
// is reported and yields null.
QLineEdit* einstellungsfeld(Hauptfenster& fenster, const char* name) {
    auto* feld = fenster.tabs()->widget(EINSTELLUNGEN)->findChild<QLineEdit*>(name);
    EXPECT_TRUE(feld) << name;
    return feld;
}

}  // namespace

// The club's name leads the title as soon as the master data hold it.
TEST(Hauptfenster, TitelNenntDenVerein) {
    const QString programm = "Kolmbar 1.6.2 - Murnfeld (lokal, ohne Cloud, ohne Abo)";
    auto conn = test::frische_db();
    // Saved before the window exists, so the title has to pick the name up during construction;
    // the second half covers a change while the window is open.
    stammdaten_speichern(*conn, {{"name", "TSV Murnfeld 1898 e.V."}});
    Hauptfenster fenster(*conn);
    EXPECT_EQ(fenster.windowTitle(), "TSV Murnfeld 1898 e.V. - " + programm);

    fenster.tabs()->setCurrentIndex(EINSTELLUNGEN);
    // The spaces around the name are deliberate: the title below must show it trimmed.
    einstellungsfeld(fenster, "name")->setText("  SV Blau-Weiss e.V. ");
    test::Antworten a;
    for (auto* k : fenster.tabs()->widget(EINSTELLUNGEN)->findChildren<QPushButton*>())
        if (k->text() == "Stammdaten speichern") k->click();
    EXPECT_EQ(a.einzige().text, "Stammdaten gespeichert.");
    // Same window object as before, so saving has to refresh the title without a restart.
    EXPECT_EQ(fenster.windowTitle(), "SV Blau-Weiss e.V. - " + programm);
}

// F1 opens the handbook at the section of the tab in front; every link and every tab's section
// leads to an anchor of the page.
TEST(Hauptfenster, HandbuchOeffnetBeimAbschnittDesTabs) {
    QFile datei(":/resources/handbuch.html");
    ASSERT_TRUE(datei.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(datei.readAll());
    QStringList anker;
    // The delimiter "re" is needed because the pattern itself contains a closing parenthesis
    // followed by a quote, which would end a plain raw string early.
    static const QRegularExpression name_muster(R"re(<a name="([a-z_]+)">)re");
    for (const auto& m : name_muster.globalMatch(html)) anker << m.captured(1);
    static const QRegularExpression link_muster(R"re(href="#([a-z_]+)")re");
    for (const auto& m : link_muster.globalMatch(html))
        EXPECT_TRUE(anker.contains(m.captured(1))) << m.captured(1).toStdString();

    auto conn = test::frische_db();
    Hauptfenster fenster(*conn);
    fenster.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fenster));
    // The handbook window is created on demand; until the first F1 there is none.
    EXPECT_FALSE(fenster.handbuch());
    for (int i = 0; i < fenster.tabs()->count(); ++i) {
        // Each page names its handbook section in a dynamic property. A page without one yields an
        // empty string, which is not among the anchors, so a new tab without a section fails here.
        const QString abschnitt =
            fenster.tabs()->widget(i)->property("handbuch_abschnitt").toString();
        SCOPED_TRACE(abschnitt.toStdString());
        EXPECT_TRUE(anker.contains(abschnitt));
        fenster.tabs()->setCurrentIndex(i);
        // The handbook opened in the round before may hold the activation, and the F1 shortcut
        // reacts only in the active window, so the main window is brought back to the front first.
        fenster.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&fenster));
        QTest::keyClick(&fenster, Qt::Key_F1);
        ASSERT_TRUE(fenster.handbuch());
        EXPECT_TRUE(fenster.handbuch()->isVisible());
        EXPECT_EQ(fenster.handbuch()->browser()->source().fragment(), abschnitt);
        // Scrolled to the section, not left at the top.
        EXPECT_GT(fenster.handbuch()->browser()->verticalScrollBar()->value(), 0);
    }
    // One handbook window serves all tabs: later key presses move it to another section instead of
    // opening a second one.
    EXPECT_EQ(fenster.findChildren<Handbuch*>().size(), 1);
}

// Leaving the settings with changed fields asks first: Cancel stays with the entries, No puts the
// saved values back, Yes saves them; an entry the save refuses keeps the user on the page.
TEST(Hauptfenster, UngespeicherteEinstellungenBeimTabwechsel) {
    auto conn = test::frische_db();
    stammdaten_speichern(*conn, {{"name", "TSV Alt e.V."}});
    Hauptfenster fenster(*conn);
    fenster.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fenster));
    QTabBar* leiste = fenster.tabs()->tabBar();
    // Clicks the tab itself, as a user would, instead of setting the index from code. The position
    // comes from the tab bar, so the window has to be shown first.
    const auto tab_klicken = [&](int i) {
        QTest::mouseClick(leiste, Qt::LeftButton, {}, leiste->tabRect(i).center());
    };
    // Reads the database anew on each call, so the checks compare the stored name and not the text
    // in the field.
    const auto gespeichert = [&] { return stammdaten_lesen(*conn)->text("name"); };
    tab_klicken(EINSTELLUNGEN);
    QLineEdit* name = einstellungsfeld(fenster, "name");
    {
        test::Antworten a;  // nothing changed: nothing asked
        tab_klicken(2);
        EXPECT_EQ(fenster.tabs()->currentIndex(), 2);
        tab_klicken(EINSTELLUNGEN);
        EXPECT_TRUE(a.gesehen().empty());
    }

    // Puts the cursor at the end without selecting, so the typed text is appended and gives "TSV
    // Alt e.V. Neu" instead of replacing the name.
    name->end(false);
    QTest::keyClicks(name, " Neu");
    {
        test::Antworten a;
        a.box(QMessageBox::Cancel);
        tab_klicken(2);
        const gui::Gezeigt frage = a.einzige();
        EXPECT_EQ(frage.titel, "Einstellungen");
        EXPECT_EQ(frage.text,
                  "Es gibt ungespeicherte Aenderungen in: Vereins-Stammdaten.\n\nJetzt speichern?");
        QStringList knoepfe = frage.knoepfe;  // their order is the platform's
        knoepfe.sort();
        EXPECT_EQ(knoepfe, QStringList({"Abbrechen", "Ja", "Nein"}));
        EXPECT_EQ(fenster.tabs()->currentIndex(), EINSTELLUNGEN);
        EXPECT_EQ(name->text(), "TSV Alt e.V. Neu");
    }
    {
        test::Antworten a;
        a.box(QMessageBox::No);
        tab_klicken(2);
        EXPECT_EQ(a.titel(), QStringList({"Einstellungen"}));
        EXPECT_EQ(fenster.tabs()->currentIndex(), 2);
        EXPECT_EQ(name->text(), "TSV Alt e.V.");
        EXPECT_EQ(gespeichert(), "TSV Alt e.V.");
    }

    tab_klicken(EINSTELLUNGEN);
    // Changes fields in two groups at once: the question has to list both, and the empty name
    // makes the save fail, since a club name is mandatory.
    name->clear();
    einstellungsfeld(fenster, "camt_toleranz_cent")->setText("5");
    {
        test::Antworten a;
        a.box(QMessageBox::Yes);
        tab_klicken(0);
        // The refusal follows the question as a second box. ASSERT protects the two index accesses
        // below.
        ASSERT_EQ(a.titel(), QStringList({"Einstellungen", "Eingabefehler"}));
        EXPECT_EQ(a.gesehen()[0].text,
                  "Es gibt ungespeicherte Aenderungen in: Vereins-Stammdaten, SEPA-Format und "
                  "Kontoabgleich.\n\nJetzt speichern?");
        EXPECT_EQ(a.gesehen()[1].text, "Vereinsname ist Pflicht.");
        EXPECT_EQ(fenster.tabs()->currentIndex(), EINSTELLUNGEN);
    }
    // Only the name is corrected. The tolerance is not entered again, so the 5 read from the
    // database below is the one typed before the refusal.
    name->setText("TSV Neu e.V.");
    {
        test::Antworten a;
        a.box(QMessageBox::Yes);
        tab_klicken(0);
        // Just the question: saving through Yes adds no success message, unlike the save button on
        // the page.
        EXPECT_EQ(a.titel(), QStringList({"Einstellungen"}));
        EXPECT_EQ(fenster.tabs()->currentIndex(), 0);
        EXPECT_EQ(gespeichert(), "TSV Neu e.V.");
        EXPECT_EQ(wert_lesen(*conn, "camt_toleranz_cent", ""), "5");
        // Saved is saved: leaving again asks nothing.
        tab_klicken(EINSTELLUNGEN);
        tab_klicken(0);
        EXPECT_EQ(a.titel(), QStringList({"Einstellungen"}));
    }
}

TEST(Hauptfenster, UngespeicherteEinstellungenBeimSchliessen) {
    auto conn = test::frische_db();
    Hauptfenster fenster(*conn);
    fenster.tabs()->setCurrentIndex(EINSTELLUNGEN);
    // The rows build on each other, as window and database are shared. A fresh database holds "5";
    // Cancel leaves it so and the window open, Yes stores the 9, and No drops the 3, so the 9
    // remains.
    const struct {
        QMessageBox::StandardButton antwort;
        const char* eingabe;
        bool geschlossen;
        const char* gespeichert;
    } faelle[] = {
        {QMessageBox::Cancel, "9", false, "5"},
        {QMessageBox::Yes, "9", true, "9"},
        {QMessageBox::No, "3", true, "9"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.antwort);
        // A successful close has hidden the window in the round before; it must be visible again
        // for the isVisible check to mean anything.
        fenster.show();
        einstellungsfeld(fenster, "sepa_vorlauf_frst")->setText(f.eingabe);
        test::Antworten a;
        a.box(f.antwort);
        EXPECT_EQ(fenster.close(), f.geschlossen);
        EXPECT_EQ(a.titel(), QStringList({"Einstellungen"}));
        EXPECT_EQ(fenster.isVisible(), !f.geschlossen);
        EXPECT_EQ(wert_lesen(*conn, "sepa_vorlauf_frst", ""), f.gespeichert);
    }
    // Nothing changed: closes without a question.
    fenster.show();
    // This also shows that No put the field back to 9: with the 3 still in it, closing would ask
    // again.
    test::Antworten a;
    EXPECT_TRUE(fenster.close());
    EXPECT_TRUE(a.gesehen().empty());
}

TEST(Hauptfenster, AnpassenSetztGroesseUndRahmenposition) {
    auto conn = test::frische_db();
    Hauptfenster fenster(*conn);
    fenster.an_bildschirm_anpassen();
    // The expected values come from startgeometrie for the actual screen, so the test does not
    // depend on its resolution.
    const QRect innen = startgeometrie(fenster.screen()->availableGeometry());
    EXPECT_EQ(fenster.size(), innen.size());
    // The frame goes where the assumed 8-pixel side and 32-pixel top borders put it.
    const QPoint rahmen = innen.topLeft() - QPoint(8, 32);
    // pos() of a window includes the frame, while startgeometrie describes the inside. On an area
    // of 1920x1040, the inside at (410, 182) means a frame at (402, 150).
    EXPECT_EQ(fenster.pos(), rahmen);
    fenster.show();
    EXPECT_EQ(fenster.frameGeometry().topLeft(), rahmen);
}

namespace {

// Sets or clears environment variables for one test and restores them.
class Umgebung {
  public:
    void setzen(const char* name, const QByteArray& wert) {
        merken(name);
        qputenv(name, wert);
    }
    void loeschen(const char* name) {
        merken(name);
        qunsetenv(name);
    }
    ~Umgebung() {
        for (const auto& [name, alt] : alt_) {
            if (alt)
                qputenv(name, *alt);
            else
                qunsetenv(name);
        }
    }

  private:
    void merken(const char* name) {
        // Empty means the variable was not set, which is not the same as set to an empty text;
        // qgetenv alone returns an empty array for both.
        std::optional<QByteArray> alt;
        if (qEnvironmentVariableIsSet(name)) alt = qgetenv(name);
        alt_.emplace_back(name, alt);
    }
    // Holds the bare name pointers, so the names must outlive this object; string literals do.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> alt_;
};

}  // namespace

TEST(Datenbankpfad, UmgebungsvariablenUndOrdner) {
    test::TempOrdner tmp;
    Umgebung env;

    // An explicit path is taken as it stands, and its folder is not created.
    env.setzen("KOLMBAR_DB", tmp.pfad("fehlt/x.db").toUtf8());
    EXPECT_EQ(standard_db_pfad(), tmp.pfad("fehlt/x.db"));
    EXPECT_FALSE(QDir(tmp.pfad("fehlt")).exists());

    // An empty KOLMBAR_DB counts as not set, so APPDATA decides; here the Kolmbar folder below it
    // is created.
    env.setzen("KOLMBAR_DB", "");
    env.setzen("APPDATA", tmp.pfad("roaming").toUtf8());
    EXPECT_EQ(standard_db_pfad(), QDir(tmp.pfad("roaming/Kolmbar")).filePath("verein.db"));
    EXPECT_TRUE(QDir(tmp.pfad("roaming/Kolmbar")).exists());

    // With neither variable giving a path, the folder is placed below HOME. KOLMBAR_DB is still
    // empty from the step before.
    env.loeschen("APPDATA");
    env.setzen("HOME", tmp.pfad("heim").toUtf8());
    EXPECT_EQ(standard_db_pfad(), QDir(tmp.pfad("heim/Kolmbar")).filePath("verein.db"));
    EXPECT_TRUE(QDir(tmp.pfad("heim/Kolmbar")).exists());
}

TEST(Icon, EingebautesLogoWirdGefunden) {
    EXPECT_EQ(icon_pfad(), ":/assets/logo.ico");
    EXPECT_FALSE(QIcon(icon_pfad()).isNull());
}

namespace {

// Repeats nach_anzeige in its public part so that the tests can call the correction directly
// instead of waiting for it after show().
class PruefFenster : public Hauptfenster {
  public:
    using Hauptfenster::Hauptfenster;
    using Hauptfenster::nach_anzeige;
};

}  // namespace

TEST(Hauptfenster, KorrekturNachAnzeigeLaesstMaximiertesFensterInRuhe) {
    auto conn = test::frische_db();
    PruefFenster fenster(*conn);
    const QRect a = fenster.screen()->availableGeometry();
    fenster.show();
    // The inside starts 100 pixels above the lower edge and is 300 high, so 200 pixels stand out
    // below.
    fenster.setGeometry(a.x() + 10, a.y() + a.height() - 100, 400, 300);
    // The maximised state is set at once, the maximised geometry only arrives with the platform's
    // next event: the frame still stands out, as when the user maximises within the 400 ms.
    fenster.showMaximized();
    // Precondition: if the frame already fitted, the correction would have nothing to do and the
    // test would pass without proving anything.
    ASSERT_FALSE(a.contains(fenster.frameGeometry()));
    const QRect vorher = fenster.geometry();
    fenster.nach_anzeige();
    EXPECT_TRUE(fenster.isMaximized());
    EXPECT_EQ(fenster.geometry(), vorher);
}

TEST(Hauptfenster, KorrekturNachAnzeigeZiehtDenRahmenInDieFlaeche) {
    auto conn = test::frische_db();
    PruefFenster fenster(*conn);
    const QRect a = fenster.screen()->availableGeometry();
    fenster.show();
    fenster.setGeometry(a.x() + 10, a.y() + a.height() - 100, 400, 300);
    // Taken before the correction, as its x and size are the expected ones afterwards. With an
    // area from 0 to 1000 and a frame 340 high, the new top is 660.
    const QRect rahmen = fenster.frameGeometry();
    ASSERT_FALSE(a.contains(rahmen));
    fenster.nach_anzeige();
    // Pulled up until the frame's bottom edge meets the area's; x and size stay.
    EXPECT_EQ(fenster.frameGeometry(),
              QRect(QPoint(rahmen.x(), a.y() + a.height() - rahmen.height()), rahmen.size()));
}
