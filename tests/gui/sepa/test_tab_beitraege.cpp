/*
 * Drives the contributions tab and the dialogs behind it the way a user would, and checks both
 * what they display and what reaches the database. The fixture gives each test its own connection
 * and folder; data is set up through helpers or plain SQL, then a button is clicked by its text.
 * Clicks run modal dialogs to their end, so replies are queued in a test::Antworten object
 * beforehand, and the recorded titles, texts and icons are compared afterwards. The money takes
 * one path through the tests: claim, pre-notification, pain.008 run, posted payment. Expected
 * texts are compared literally, so rewording a message in the GUI breaks the matching test.
 */
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/gui/fenster/hauptfenster.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"
#include "kolmbar/gui/sepa/dialog_einzug.h"
#include "kolmbar/gui/sepa/dialog_klasse.h"
#include "kolmbar/gui/sepa/dialog_klassen.h"
#include "kolmbar/gui/sepa/dialog_laeufe.h"
#include "kolmbar/gui/sepa/dialog_vorpruefung.h"
#include "kolmbar/gui/sepa/tab_beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/sepa_auswahl.h"
#include "kolmbar/sepa/sepa_laeufe.h"
#include "kolmbar/sepa/sepa_regeln.h"
#include "kolmbar/sepa/vorabankuendigung.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>

#include <gtest/gtest.h>

#include <functional>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

// Searches the whole widget tree below w and returns the first button whose text matches exactly,
// accelerators and dots included. A missing button is recorded as a test failure and yields null,
// so callers have to check the result before using it.
QAbstractButton* knopf_in(QWidget* w, const QString& text) {
    for (auto* k : w->findChildren<QAbstractButton*>())
        if (k->text() == text) return k;
    // A non-fatal failure is used because the ASSERT macros of GoogleTest return without a value
    // and do not compile in a function that returns a pointer.
    ADD_FAILURE() << "Knopf fehlt: " << text.toStdString();
    return nullptr;
}

// Requires a dialog that contains a QDialogButtonBox with an Ok button; neither pointer is
// checked. The signature is that of a dialog step, so the function can be queued directly, as in
// a.dialog(ok_klicken).
void ok_klicken(QDialog& d) {
    d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// The step for the year question of the contribution run: checks it and enters `j`.
std::function<void(QDialog&)> jahr(int j) {
    // The year is captured by value because the step runs later, when the dialog opens, long after
    // jahr has returned.
    return [j](QDialog& w) {
        auto* d = qobject_cast<QInputDialog*>(&w);
        // A failed ASSERT leaves just this lambda, not the test that queued it; the test notices
        // through the titles it compares afterwards.
        ASSERT_TRUE(d);
        EXPECT_EQ(d->labelText(), "Sollstellungen erzeugen fuer Jahr:");
        EXPECT_EQ(d->intValue(), QDate::currentDate().year());
        EXPECT_EQ(d->intMinimum(), 2000);
        EXPECT_EQ(d->intMaximum(), 2100);
        d->setIntValue(j);
        d->accept();
    };
}

// Returns the displayed text of a cell in the run list, not the stored value. Columns used by the
// tests: 0 number, 2 collection date, 3 count, 4 sum, 5 status, 6 credited, 7 returned, 8 net.
QString zelle(const LaeufeDialog& d, int r, int c) {
    return d.modell().index(r, c).data().toString();
}

// Selects a row as a click on it would. Posting and cancelling act on the selected run, so this
// has to come before those buttons are pressed.
void lauf_waehlen(LaeufeDialog& d, int r) {
    d.tabelle()->setCurrentIndex(d.modell().index(r, 0));
}

// Collects the displayed texts of one row in column order, so that a whole row of open items can
// be compared in a single check.
QStringList zeile(const TabBeitraege& tab, int r) {
    QStringList werte;
    for (int c = 0; c < tab.modell().columnCount(); ++c)
        werte << tab.modell().index(r, c).data().toString();
    return werte;
}

// GoogleTest builds a new fixture object for each test, so neither rows nor files carry over from
// one test to the next. Tabs and dialogs are locals of the test bodies that work on *conn, hence
// they are gone before the fixture releases the connection.
class TabTest : public ::testing::Test {
  protected:
    std::unique_ptr<Verbindung> conn = test::frische_db();
    test::TempOrdner ordner;
    // Taken from the clock, so that claims of this year lie in the past on whatever day the tests
    // run and count as due without further setup.
    const int vorjahr = QDate::currentDate().year() - 1;

    void SetUp() override { test::stammdaten_anlegen(*conn); }

    // A member with a contribution class and an active first-use mandate.
    std::int64_t mitglied(std::int64_t klasse, const QString& vorname, const QString& nachname,
                          const QString& nummer) {
        auto id = test::mitglied_anlegen(*conn, {.vorname = vorname,
                                                 .nachname = nachname,
                                                 .klasse_id = klasse,
                                                 .mitgliedsnummer = nummer});
        // The mandate refers to the member by id, so the member has to be inserted first.
        test::mandat_anlegen(*conn, id, {.kontoinhaber = vorname + ' ' + nachname});
        return id;
    }
    // A member with a mandate and one open claim of last year.
    test::Zahler zahler(const QString& vorname, Cent betrag = 6000) {
        const QString j = QString::number(vorjahr);
        // The first name doubles as member number, which is why such a payer shows up as "Neu,
        // Spaet (Spaet)" in the table. Without an amount the claim is 6000 cents, 60,00 EUR.
        return test::zahler_anlegen(
            *conn, {.vorname = vorname, .nachname = "Neu", .mitgliedsnummer = vorname},
            {.kontoinhaber = vorname + " Neu"},
            {.von = j + "-01-01", .bis = j + "-12-31", .betrag = betrag, .faellig = j + "-01-15"});
    }
    // Replaces the tab's two path choosers with functions that check what they are asked and
    // answer with paths inside the temporary folder, so no file dialog opens. The functions
    // capture this, so the fixture has to outlive the tab.
    void ziele(TabBeitraege& tab) {
        tab.ordner_waehlen = [this](const QString& titel) {
            EXPECT_EQ(titel, "Ordner fuer Vorabankuendigungen waehlen");
            return ordner.pfad("briefe");
        };
        tab.datei_waehlen = [this](const QString& titel, const QString& vorschlag,
                                   const QString& filter) {
            EXPECT_EQ(titel, "pain.008-Datei speichern");
            // The proposed file name carries the current date and is worked out when the chooser
            // is called, not when it is installed.
            EXPECT_EQ(vorschlag, "pain008_" + heute_iso() + ".xml");
            EXPECT_EQ(filter, "SEPA-XML (*.xml)");
            return ordner.pfad("pain.xml");
        };
    }
    // Returns the first value of the query as an int. It therefore serves for sums as well as
    // counts, as long as the result fits into an int.
    int anzahl(const char* sql) { return conn->wert(QString::fromUtf8(sql)).toInt(); }
    // The click is synchronous: if it opens a modal dialog, this call returns after that dialog
    // has closed. Replies must therefore be queued before it, and results can be checked right
    // after it. A missing button has already been recorded as a failure and is skipped here.
    static void klicken(QWidget& w, const QString& text) {
        if (auto* k = knopf_in(&w, text)) k->click();
    }
};

// What the statements confirmed is shown per run; posting the rest says first what it books, and
// posting a run the statements confirmed whole says that it only closes it.
TEST_F(TabTest, LaeufeZeigenWasDerKontoauszugBestaetigt) {
    zahler("Erste", 6000);
    zahler("Zweite", 4000);
    const auto lauf = sepa::pain008_erzeugen(*conn, ordner.pfad("lauf.xml"));
    // A collection date in the past keeps the question about a date that still lies ahead out of
    // this test, so the box about the confirmed direct debits is the one that appears.
    conn->ausfuehren("UPDATE sepa_laeufe SET ausfuehrung_am = '2026-01-15' WHERE id = ?",
                     {lauf.lauf_id});
    // Stands in for matching a bank statement. The two amounts differ, so the amount is enough to
    // pick one transaction of the run.
    conn->ausfuehren("UPDATE sepa_transaktionen SET status = 'bezahlt' WHERE betrag_cent = 6000");
    conn->commit();
    {
        LaeufeDialog d(*conn);
        lauf_waehlen(d, 0);
        // With one of two transactions confirmed the run keeps its status; the credited amount and
        // the net amount are both 60.00 EUR because nothing has come back yet.
        EXPECT_EQ(zelle(d, 0, 5), "erzeugt");
        EXPECT_EQ(zelle(d, 0, 6), tab_eur(6000));
        EXPECT_EQ(zelle(d, 0, 8), tab_eur(6000));
        test::Antworten a;
        a.box(QMessageBox::No);
        klicken(d, "Lauf verbuchen");
        EXPECT_EQ(a.einzige().text,
                  "1 von 2 Lastschriften dieses Laufs sind per Kontoauszug bestaetigt "
                  "(gutgeschrieben 60.00 EUR, zurueck 0.00 EUR).\n\nDie uebrigen 1 Lastschriften "
                  "(40.00 EUR) als eingezogen verbuchen?");
        // The answer No must leave the remaining 40.00 EUR unposted.
        EXPECT_EQ(anzahl("SELECT count(*) FROM zahlungen"), 0);
    }
    // Now neither transaction is open any more. The returned 40.00 EUR still count as credited
    // first, so the figures become 100.00 credited in total against the run, or 60.00 confirmed,
    // 40.00 back and 20.00 net as the columns show them.
    conn->ausfuehren("UPDATE sepa_transaktionen SET status = 'rueckgabe' WHERE betrag_cent = 4000");
    conn->commit();
    // A new dialog is built so that its list is read after the change made by SQL.
    LaeufeDialog d(*conn);
    lauf_waehlen(d, 0);
    EXPECT_EQ(zelle(d, 0, 5), "abgeglichen");
    EXPECT_EQ(zelle(d, 0, 7), tab_eur(4000));
    EXPECT_EQ(zelle(d, 0, 8), tab_eur(2000));
    test::Antworten a;
    klicken(d, "Lauf verbuchen");
    // No reply was queued: a plain notice is recorded all the same. Zero payments are posted, yet
    // the run moves to its final status, which the last check reads from the same dialog.
    EXPECT_EQ(a.einzige().text,
              "0 Zahlung(en) verbucht.\n\nAlle Lastschriften dieses Laufs waren schon per "
              "Kontoauszug bestaetigt (gutgeschrieben 60.00 EUR, zurueck 40.00 EUR, netto 20.00 "
              "EUR) - der Lauf ist damit abgeschlossen.");
    EXPECT_EQ(zelle(d, 0, 5), "verbucht");
}

}  // namespace

// Checks the layout of the tab, the rows and total of the open items, the refresh button and the
// place of the tab in the main window.
TEST_F(TabTest, AufbauUndOffenePosten) {
    auto klasse = test::klasse_anlegen(*conn, {.betrag = 12000});
    auto erika = mitglied(klasse, "Erika", "Muster", "0001");
    auto s = test::sollstellung_anlegen(*conn, erika, {.betrag = 12345});
    conn->ausfuehren(
        "INSERT INTO zahlungen (sollstellung_id, betrag_cent, datum, weg) VALUES (?, 2345, "
        "'2026-01-20', 'bar')",
        {s});
    // The payment was inserted by plain SQL, so the status of the claim is set by hand to match
    // it.
    conn->ausfuehren("UPDATE sollstellungen SET status = 'teilbezahlt' WHERE id = ?", {s});
    conn->commit();
    // No amount is given, so the helper's default of 6000 cents applies, which the second row
    // shows as 60,00 EUR.
    test::sollstellung_anlegen(*conn, erika,
                               {.von = "2027-01-01", .bis = "2027-12-31", .faellig = "2027-01-15"});

    // Built after the data, because the tab loads its rows on construction; rows added later
    // appear after a refresh.
    TabBeitraege tab(*conn);
    QStringList knoepfe;
    for (auto* k : tab.findChildren<QPushButton*>()) knoepfe << k->text();
    // The comparison depends on order, so it fixes the sequence of the buttons as well as their
    // texts.
    EXPECT_EQ(knoepfe, QStringList({"Neue Beitragsklasse", "Beitragsklassen", "Beitragslauf (Jahr)",
                                    "Vorabankuendigungen (PDF)", "SEPA pain.008 erzeugen",
                                    "SEPA-Laeufe ...", "Aktualisieren"}));
    QStringList kopf;
    for (int c = 0; c < tab.modell().columnCount(); ++c)
        kopf << tab.modell().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(kopf,
              QStringList({"Mitglied", "Zeitraum", "Faellig", "Betrag", "Bezahlt", "Status"}));
    EXPECT_EQ(tab.tabelle()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(tab.tabelle()->editTriggers(), QAbstractItemView::NoEditTriggers);

    ASSERT_EQ(tab.modell().rowCount(), 2);
    EXPECT_EQ(zeile(tab, 0), QStringList({"Muster, Erika (0001)", "2026-01-01 - 2026-12-31",
                                          "2026-01-15", "123,45 EUR", "23,45 EUR", "teilbezahlt"}));
    EXPECT_EQ(zeile(tab, 1)[3], "60,00 EUR");
    // The total counts what is still owed, not the claimed amounts: 123,45 less the paid 23,45
    // gives 100,00, plus 60,00 for the second claim.
    EXPECT_EQ(tab.zusammenfassung()->text(), "2 offene Posten, offener Gesamtbetrag: 160,00 EUR");

    // Inserted behind the tab's back, so the third row can come from nothing but the refresh
    // button.
    test::sollstellung_anlegen(*conn, erika,
                               {.von = "2028-01-01", .bis = "2028-12-31", .faellig = "2028-01-15"});
    klicken(tab, "Aktualisieren");
    EXPECT_EQ(tab.modell().rowCount(), 3);

    Hauptfenster fenster(*conn);
    auto* tabs = fenster.findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    // Qt reads a single ampersand in a tab label as a shortcut marker; the doubled one is
    // displayed as one literal ampersand.
    EXPECT_EQ(tabs->tabText(1), "Beitraege && SEPA");
    EXPECT_TRUE(qobject_cast<TabBeitraege*>(tabs->widget(1)));
}

TEST_F(TabTest, KlasseDialogRechnetBetraegeUndWeistFehlerAb) {
    // The cases fix how separators are read. A comma is the decimal sign, and a dot before three
    // digits groups thousands, so "1.234" is 123400 cents; a dot before two digits is decimal, so
    // "120.50" is 12050. One decimal digit counts as tenths: " 0,5 " is 50 cents.
    struct Fall {
        QString text;
        Cent cent;
    } faelle[] = {
        {"1.200,00", 120000}, {"120", 12000}, {"120.50", 12050}, {"1.234", 123400}, {" 0,5 ", 50}};
    for (const Fall& f : faelle) {
        KlasseDialog d(*conn);
        EXPECT_EQ(d.windowTitle(), "Neue Beitragsklasse");
        EXPECT_EQ(d.betrag_feld()->placeholderText(), "z.B. 120,00");
        // The padding checks that the name is trimmed at both ends. Spaces inside it survive: with
        // " 0,5 " the stored name keeps two blanks after "Klasse".
        d.name_feld()->setText("  Klasse " + f.text + " ");
        d.betrag_feld()->setText(f.text);
        d.intervall_feld()->setCurrentText("monatlich");
        // The dialog has to be visible first, otherwise the later check that it is hidden would
        // hold even if Ok had not closed it.
        d.show();
        ok_klicken(d);
        // The id is set once the class has been stored, so it tells success from refusal; in the
        // error cases further down it stays empty.
        ASSERT_TRUE(d.klasse_id()) << f.text.toStdString();
        EXPECT_FALSE(d.isVisible());
        auto k = conn->eine("SELECT name, betrag_cent, intervall FROM beitragsklassen WHERE id = ?",
                            {*d.klasse_id()});
        EXPECT_EQ(k->text("name"), QString("Klasse " + f.text).trimmed());
        EXPECT_EQ(k->zahl("betrag_cent"), f.cent) << f.text.toStdString();
        EXPECT_EQ(k->text("intervall"), "monatlich");
    }

    // Each case has one thing wrong, so the message can be pinned down. The negative amount is
    // readable as a number and gets its own message rather than the one for an invalid amount; the
    // blank name comes with a valid amount.
    struct Fehlerfall {
        QString name, betrag, meldung;
    } fehler[] = {{"A", "zwoelf", "Ungueltiger Betrag: 'zwoelf' (z.B. 120,00)."},
                  {"A", "", "Ungueltiger Betrag: '' (z.B. 120,00)."},
                  {"  ", "10", "Bitte einen Namen fuer die Beitragsklasse angeben."},
                  {"A", "-5,00", "Der Betrag darf nicht negativ sein."}};
    const int vorher = anzahl("SELECT count(*) FROM beitragsklassen");
    for (const Fehlerfall& f : fehler) {
        KlasseDialog d(*conn);
        EXPECT_EQ(d.intervall_feld()->currentText(), "jaehrlich");
        d.name_feld()->setText(f.name);
        d.betrag_feld()->setText(f.betrag);
        d.show();
        // A new recorder for each case, since einzige expects exactly one box to have been shown.
        test::Antworten a;
        ok_klicken(d);
        const gui::Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "Eingabefehler");
        EXPECT_EQ(box.text, f.meldung);
        EXPECT_EQ(box.symbol, QMessageBox::Warning);
        // After a refusal the dialog stays open with the input, and nothing may have been
        // inserted, which the unchanged count after the loop confirms.
        EXPECT_TRUE(d.isVisible());
        EXPECT_FALSE(d.klasse_id());
    }
    EXPECT_EQ(anzahl("SELECT count(*) FROM beitragsklassen"), vorher);
}

TEST_F(TabTest, KlassenDialogBenenntUmUndDeaktiviert) {
    auto falsch = test::klasse_anlegen(*conn, {.name = "Erwachsne", .betrag = 600});
    test::klasse_anlegen(*conn, {.name = "Jugend", .betrag = 2400, .intervall = "monatlich"});
    auto erika = mitglied(falsch, "Erika", "Muster", "0001");
    // This claim of 600 cents exists before the class is renamed and deactivated; the end of the
    // test checks that its amount has not moved.
    auto soll = test::sollstellung_anlegen(*conn, erika, {.betrag = 600});

    TabBeitraege tab(*conn);
    {
        // Only checks that the tab's button opens the dialog. No step is queued, yet the dialog is
        // recorded and the click returns; the rest of the test works on a dialog built directly.
        test::Antworten a;
        klicken(tab, "Beitragsklassen");
        EXPECT_EQ(a.einzige().titel, "Beitragsklassen");
    }

    KlassenDialog d(*conn);
    d.show();
    QStringList kopf;
    for (int c = 0; c < d.modell().columnCount(); ++c)
        kopf << d.modell().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(kopf, QStringList({"Name", "Betrag", "Intervall", "Aktiv"}));
    EXPECT_TRUE(d.tabelle()->isSortingEnabled());
    // Reads the model anew on each call, so the same lambda shows the row before and after a
    // change.
    auto zeile_von = [&](int r) {
        QStringList werte;
        for (int c = 0; c < d.modell().columnCount(); ++c)
            werte << d.modell().index(r, c).data().toString();
        return werte;
    };
    ASSERT_EQ(d.modell().rowCount(), 2);
    EXPECT_EQ(zeile_von(0), QStringList({"Erwachsne", "6,00 EUR", "jaehrlich", "Ja"}));
    EXPECT_EQ(zeile_von(1), QStringList({"Jugend", "24,00 EUR", "monatlich", "Ja"}));

    // Has to run before the first row is selected: with no selection both buttons must refuse with
    // the same request.
    for (const char* k : {"Umbenennen", "Deaktivieren"}) {
        test::Antworten a;
        klicken(d, k);
        const gui::Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "Beitragsklassen");
        EXPECT_EQ(box.text, "Bitte eine Beitragsklasse auswaehlen.");
    }

    d.tabelle()->setCurrentIndex(d.modell().index(0, 0));
    {
        // A blank name is refused in the open dialog; the corrected one is taken.
        test::Antworten a;
        a.dialog([&](QDialog& w) {
            EXPECT_EQ(w.windowTitle(), "Beitragsklasse umbenennen");
            auto* feld = w.findChild<QLineEdit*>();
            ASSERT_TRUE(feld);
            EXPECT_EQ(feld->text(), "Erwachsne");
            feld->setText("   ");
            // The error box opens and closes inside this click, so the step carries on with the
            // same dialog and can correct the name.
            ok_klicken(w);
            EXPECT_TRUE(w.isVisible());
            feld->setText(" Erwachsene ");
            ok_klicken(w);
        });
        klicken(d, "Umbenennen");
        // Titles are recorded in the order of opening: the rename dialog comes first although the
        // error box inside it was closed earlier.
        ASSERT_EQ(a.titel(), QStringList({"Beitragsklasse umbenennen", "Eingabefehler"}));
        EXPECT_EQ(a.gesehen()[1].text, "Bitte einen Namen fuer die Beitragsklasse angeben.");
    }
    EXPECT_EQ(zeile_von(0)[0], "Erwachsene");

    // The row is selected again, so the following steps do not depend on what the rename did to
    // the selection.
    d.tabelle()->setCurrentIndex(d.modell().index(0, 0));
    {
        test::Antworten a;
        a.box(QMessageBox::No);
        klicken(d, "Deaktivieren");
        const gui::Gezeigt frage = a.einzige();
        EXPECT_EQ(frage.titel, "Deaktivieren");
        EXPECT_EQ(frage.text,
                  "Beitragsklasse 'Erwachsene' deaktivieren?\nSie wird Mitgliedern nicht mehr "
                  "angeboten; bestehende Sollstellungen behalten ihren Betrag.");
        EXPECT_EQ(zeile_von(0)[3], "Ja");
    }
    {
        // No new selection is needed: answering No has left the row selected.
        test::Antworten a;
        a.box(QMessageBox::Yes);
        klicken(d, "Deaktivieren");
        // The question is the sole box; success shows in the table and not in a further message.
        EXPECT_EQ(a.titel(), QStringList({"Deaktivieren"}));
        EXPECT_TRUE(a.alle_benutzt());
    }
    EXPECT_EQ(zeile_von(0), QStringList({"Erwachsene", "6,00 EUR", "jaehrlich", "Nein"}));
    // Deactivating keeps the row of the class and merely clears its flag, so "Jugend" is the one
    // class left active.
    EXPECT_EQ(anzahl("SELECT count(*) FROM beitragsklassen WHERE aktiv = 1"), 1);
    EXPECT_EQ(conn->wert("SELECT betrag_cent FROM sollstellungen WHERE id = ?", {soll}).toInt(),
              600);
}

TEST_F(TabTest, EinzugDialogSchlaegtDenAngekuendigtenTerminVor) {
    // The dialog reads the lead time from the settings when it is constructed, so the value must
    // be stored first. The expected date is computed with the same seven days.
    wert_setzen(*conn, "sepa_vorlauf_frst", "7");
    {
        EinzugDialog d(*conn, "Titel");
        EXPECT_EQ(d.windowTitle(), "Titel");
        EXPECT_EQ(d.stichtag(), heute_iso());
        EXPECT_EQ(d.wunschtermin(),
                  sepa::naechster_einzugstermin(Sequenz::FRST, {.vorlauf_frst = 7})
                      .toString(Qt::ISODate));
        // The field displays the date in German notation while stichtag and wunschtermin return
        // ISO text, the form in which the tests also compare and store dates.
        EXPECT_EQ(d.stichtag_feld()->eingabe()->text(),
                  QDate::currentDate().toString("dd.MM.yyyy"));
        EXPECT_EQ(d.hinweis()->text(),
                  "Der Termin wird bei Bedarf auf die Bank-Vorlauffrist bzw. den naechsten "
                  "TARGET-Tag verschoben.");
    }
    // A stored announcement takes precedence over the computed date. The year lies far ahead so
    // that the announced date stays in the future.
    wert_setzen(*conn, sepa::ANGEKUENDIGT_SCHLUESSEL, "2099-03-02");
    EinzugDialog d(*conn, "Titel");
    EXPECT_EQ(d.wunschtermin(), "2099-03-02");
    EXPECT_TRUE(d.hinweis()->text().endsWith(
        "\nAngekuendigt per Vorabankuendigung: 02.03.2099 - frueher ist nicht zulaessig."));
    // Day and month may be typed without leading zeros: "4.3.2026" is read as 4 March and comes
    // back as 2026-03-04.
    d.stichtag_feld()->eingabe()->setText("4.3.2026");
    EXPECT_EQ(d.stichtag(), "2026-03-04");

    // Both dates are required: an emptied one keeps the dialog open.
    test::Antworten a;
    d.termin_feld()->eingabe()->clear();
    d.ok_knopf()->click();
    EXPECT_EQ(a.einzige().text, "Einzugstermin darf nicht leer sein.");
    // This dialog is never shown, so its visibility says nothing; the result code is what proves
    // that it was not accepted.
    EXPECT_NE(d.result(), QDialog::Accepted);
}

// A contribution run in December for claims due in January: the pre-notification proposes their
// due date, refuses a limit by which nothing is due before asking for the folder, and the pain.008
// then takes the announced date and limit.
TEST_F(TabTest, DezemberlaufFindetDieJanuarForderungen) {
    // The due date starts 28 days after the proposed collection date and moves on to the next
    // TARGET day. The announced date can then equal the due date without being shifted, on
    // whatever day the test runs.
    QDate faellig = sepa::einzugstermin_vorschlag(*conn).addDays(28);
    while (!sepa::ist_target_tag(faellig)) faellig = faellig.addDays(1);
    const QString tag = faellig.toString(Qt::ISODate);
    for (const char* name : {"Erika", "Hans", "Uwe"})
        test::zahler_anlegen(*conn, {.vorname = name, .nachname = "Jan", .mitgliedsnummer = name},
                             {}, {.faellig = tag});
    TabBeitraege tab(*conn);
    int ordner_gefragt = 0;
    // Must come before the next assignment, which wraps the chooser installed here.
    ziele(tab);
    // The init capture copies the old chooser before the member is overwritten, so the new one can
    // count the calls and still pass through the title check and the path.
    tab.ordner_waehlen = [&, vorher = tab.ordner_waehlen](const QString& titel) {
        ++ordner_gefragt;
        return vorher(titel);
    };
    // Both dialogs propose the January due date as collection date and limit.
    const auto mit_vorschlag = [&](QDialog& w) {
        auto* d = qobject_cast<EinzugDialog*>(&w);
        EXPECT_TRUE(d);
        // The lambda returns a value, so it cannot use ASSERT; it guards the pointer itself and
        // leaves the fatal check to the step that calls it.
        if (d) {
            EXPECT_EQ(d->wunschtermin(), tag);
            EXPECT_EQ(d->stichtag(), tag);
        }
        return d;
    };
    {
        test::Antworten a;
        a.dialog([&](QDialog& w) {
            auto* d = mit_vorschlag(w);
            ASSERT_TRUE(d);
            EXPECT_TRUE(d->hinweis()->text().contains(
                "ist keine offene Sollstellung faellig - vorgeschlagen ist die naechste "
                "Faelligkeit " +
                de_datum(tag) + "."))
                << d->hinweis()->text().toStdString();
            // The limit of old, today: refused with the next due date, the dialog stays open.
            d->stichtag_feld()->setze_datum(QDate::currentDate());
            d->ok_knopf()->click();
            // The refusal must keep the dialog open and come before the folder is asked for, hence
            // the counter is still zero here.
            EXPECT_TRUE(d->isVisible());
            EXPECT_EQ(ordner_gefragt, 0);
            d->stichtag_feld()->setze_iso(tag);
            d->ok_knopf()->click();
        });
        klicken(tab, "Vorabankuendigungen (PDF)");
        ASSERT_EQ(a.titel(), QStringList({"Vorabankuendigungen erzeugen", "Eingabefehler",
                                          "Vorabankuendigung"}));
        EXPECT_EQ(a.gesehen()[1].text,
                  "Bis zum Stichtag " + de_datum(heute_iso()) +
                      " ist keine offene Sollstellung mit aktivem Mandat faellig. Naechste "
                      "Faelligkeit: " +
                      de_datum(tag) + " (3 Posten) - bitte den Stichtag anpassen.");
        EXPECT_TRUE(a.gesehen()[2].text.startsWith("3 Vorabankuendigung(en) in "))
            << a.gesehen()[2].text.toStdString();
        EXPECT_TRUE(a.gesehen()[2].text.contains("Angekuendigter Einzugstermin: " + tag));
    }
    // Two attempts were confirmed with Ok, but the folder was asked for once, for the accepted
    // limit.
    EXPECT_EQ(ordner_gefragt, 1);
    // The announced date is stored, and the export dialog opened next takes its proposal from
    // there.
    EXPECT_EQ(sepa::angekuendigter_termin(*conn), tag);
    {
        test::Antworten a;
        a.dialog([&](QDialog& w) {
            ASSERT_TRUE(mit_vorschlag(w));
            ok_klicken(w);
        });
        klicken(tab, "SEPA pain.008 erzeugen");
        // All three claims were announced, so no box about unannounced items stands between the
        // dialog and the report.
        ASSERT_EQ(a.titel(), QStringList({"SEPA-Lastschrift erzeugen", "SEPA-Export"}));
        EXPECT_TRUE(a.gesehen()[1].text.contains("\nTransaktionen: 3\n"))
            << a.gesehen()[1].text.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(ordner.pfad("pain.xml")));
}

// Class, run, pre-notification, export (cancelled, then without the late claim, which is then
// announced anew) and posting the run.
TEST_F(TabTest, Hauptweg) {
    TabBeitraege tab(*conn);
    ziele(tab);
    {
        test::Antworten a;
        a.dialog([](QDialog& w) {
            auto* d = qobject_cast<KlasseDialog*>(&w);
            ASSERT_TRUE(d);
            d->name_feld()->setText("Standard");
            d->betrag_feld()->setText("1.200,00");
            ok_klicken(w);
        });
        klicken(tab, "Neue Beitragsklasse");
        ASSERT_EQ(a.titel(), QStringList({"Neue Beitragsklasse", "Beitragsklasse"}));
        EXPECT_EQ(a.gesehen()[1].text, "Beitragsklasse angelegt.");
    }
    // The dialog belonged to the tab and has closed, so the id is read back by name.
    const auto klasse =
        conn->wert("SELECT id FROM beitragsklassen WHERE name = 'Standard'").toLongLong();
    ASSERT_GT(klasse, 0);
    mitglied(klasse, "Erika", "Muster", "0001");
    mitglied(klasse, "Hans", "Albers", "0002");

    // The same year is run twice. The first round creates two claims, one for each member; the
    // second must create none, because the periods already exist.
    for (int runde = 0; runde < 2; ++runde) {
        test::Antworten a;
        a.dialog(jahr(vorjahr));
        klicken(tab, "Beitragslauf (Jahr)");
        ASSERT_EQ(a.titel(), QStringList({"Beitragslauf", "Beitragslauf"}));
        EXPECT_EQ(a.gesehen()[1].text,
                  QStringLiteral("%1 neue Sollstellung(en) erzeugt.\n(Bereits vorhandene Perioden "
                                 "wurden uebersprungen - kein Doppellauf.)")
                      .arg(runde == 0 ? 2 : 0));
    }
    // The table has been reloaded by the run itself, without the refresh button. Two claims of
    // 1200,00 give 2400,00; totals are written without a thousands separator.
    EXPECT_EQ(tab.modell().rowCount(), 2);
    EXPECT_EQ(tab.zusammenfassung()->text(), "2 offene Posten, offener Gesamtbetrag: 2400,00 EUR");

    // Declared outside the step because the export further down must propose and report exactly
    // this date.
    QString termin;
    {
        test::Antworten a;
        a.dialog([&](QDialog& w) {
            auto* d = qobject_cast<EinzugDialog*>(&w);
            ASSERT_TRUE(d);
            // The expectation is computed inside the step, as the date proposed by the dialog is
            // known once it is open. It has to be read before Ok closes the dialog.
            termin = vorabankuendigung::ankuendigungstermin(QDate::currentDate(), 14,
                                                            d->termin_feld()->datum(),
                                                            sepa::vorlaeufe_lesen(*conn))
                         .toString(Qt::ISODate);
            ok_klicken(w);
        });
        klicken(tab, "Vorabankuendigungen (PDF)");
        ASSERT_EQ(a.titel(), QStringList({"Vorabankuendigungen erzeugen", "Vorabankuendigung"}));
        EXPECT_EQ(a.gesehen()[1].text,
                  "2 Vorabankuendigung(en) in " + ordner.pfad("briefe") +
                      " erzeugt.\nAngekuendigter Einzugstermin: " + termin +
                      " - der SEPA-Export verwendet genau diesen Termin.\nBitte SOFORT zustellen - "
                      "KEIN automatischer Versand.");
    }
    // One letter and one communication entry for each of the two payers.
    EXPECT_EQ(QDir(ordner.pfad("briefe")).entryList({"*.pdf"}, QDir::Files).size(), 2);
    EXPECT_EQ(anzahl("SELECT count(*) FROM kommunikation"), 2);
    EXPECT_EQ(sepa::angekuendigter_termin(*conn), termin);

    // This claim comes into being after the letters, so it is missing from the announcement and
    // the next export must ask about it.
    zahler("Spaet", 1234);
    const QString warnung =
        "1 Posten stehen NICHT in der letzten Vorabankuendigung (spaeter entstanden oder hoeherer "
        "Betrag):\n"
        "- Spaet Neu: 12,34 EUR\n\n"
        "Empfohlen: ausschliessen und fuer diese Posten eine neue Vorabankuendigung erzeugen "
        "(Frist beachten).";
    {
        test::Antworten a;
        // The replies are used up in the order in which they are queued: first the step for the
        // date dialog, then the button for the message box.
        a.dialog([&](QDialog& w) {
             EXPECT_EQ(qobject_cast<EinzugDialog*>(&w)->wunschtermin(), termin);
             ok_klicken(w);
         }).box(QMessageBox::Cancel);
        klicken(tab, "SEPA pain.008 erzeugen");
        ASSERT_EQ(a.titel(),
                  QStringList({"SEPA-Lastschrift erzeugen", "Nicht angekuendigte Posten"}));
        const gui::Gezeigt wahl = a.gesehen()[1];
        EXPECT_EQ(wahl.text, warnung);
        EXPECT_EQ(wahl.symbol, QMessageBox::Warning);
        QStringList knoepfe = wahl.knoepfe;
        // Qt arranges message box buttons differently from platform to platform, so the list is
        // sorted and compared with an alphabetical one.
        knoepfe.sort();
        EXPECT_EQ(knoepfe, QStringList({"Abbrechen", "Ausschliessen (empfohlen)",
                                        "Einschliessen - anderweitig angekuendigt"}));
        EXPECT_EQ(wahl.gewaehlt, "Abbrechen");
        EXPECT_TRUE(a.alle_benutzt());
    }
    // Cancelling at the question must leave neither a file nor a run behind, so the second export
    // starts from the same state.
    EXPECT_FALSE(QFileInfo::exists(ordner.pfad("pain.xml")));
    EXPECT_EQ(anzahl("SELECT count(*) FROM sepa_laeufe"), 0);

    {
        test::Antworten a;
        // Five replies in order: accept the dates, exclude the late claim (Ok is that box's
        // recommended choice), close the export report, agree to a new announcement, close its
        // result.
        a.dialog(ok_klicken)
            .box(QMessageBox::Ok)
            .box(QMessageBox::Ok)
            .box(QMessageBox::Yes)
            .box(QMessageBox::Ok);
        klicken(tab, "SEPA pain.008 erzeugen");
        ASSERT_EQ(a.titel(),
                  QStringList({"SEPA-Lastschrift erzeugen", "Nicht angekuendigte Posten",
                               "SEPA-Export", "Neue Vorabankuendigung", "Vorabankuendigung"}));
        EXPECT_TRUE(a.alle_benutzt());
        EXPECT_EQ(a.gesehen()[1].gewaehlt, "Ausschliessen (empfohlen)");
        // Compares the beginning of the report only, as notes may follow it. Two transactions over
        // 2400,00 EUR show that the late 12,34 EUR were left out.
        EXPECT_TRUE(a.gesehen()[2].text.startsWith(
            "Datei erzeugt: " + ordner.pfad("pain.xml") +
            "\nTransaktionen: 2\nSumme: 2400,00 EUR\nEinzugstermin(e): " + termin +
            "\n\nDatei jetzt im Online-Banking als SEPA-Sammellastschrift "
            "hochladen. Nach erfolgreichem Einzug den Lauf unter 'SEPA-Laeufe ...' "
            "verbuchen (oder per Kontoabgleich)."))
            << a.gesehen()[2].text.toStdString();
        EXPECT_EQ(a.gesehen()[3].text,
                  "1 nicht angekuendigte(r) Posten wurde(n) NICHT eingezogen.\nJetzt eine neue "
                  "Vorabankuendigung fuer diese Posten erzeugen? (Der Einzug ist dann fruehestens "
                  "nach Ablauf der Frist moeglich.)");
        // The fallback avoids reading an empty optional; if no date had been stored, the text
        // comparison below would fail and show the question mark.
        const QString neuer = sepa::angekuendigter_termin(*conn).value_or("?");
        EXPECT_EQ(a.gesehen()[4].text,
                  "1 Vorabankuendigung(en) in " + ordner.pfad("briefe") +
                      " erzeugt, Einzugstermin " + neuer +
                      ".\nBitte SOFORT zustellen - KEIN automatischer Versand.");
    }
    EXPECT_TRUE(QFileInfo::exists(ordner.pfad("pain.xml")));
    // Only the late claim is announced again; the other two stand in the new run.
    EXPECT_EQ(sepa::angekuendigte_posten(*conn)->size(), 1u);
    // Two entries from the first announcement plus one for the late claim.
    EXPECT_EQ(anzahl("SELECT count(*) FROM kommunikation"), 3);

    {
        test::Antworten a;
        // The recorder is captured by reference because the step queues a further reply on it
        // while the run dialog is still open.
        a.dialog([&a](QDialog& w) {
            auto* d = qobject_cast<LaeufeDialog*>(&w);
            ASSERT_TRUE(d);
            EXPECT_EQ(d->size(), QSize(1040, 380));
            ASSERT_EQ(d->modell().rowCount(), 1);
            EXPECT_EQ(zelle(*d, 0, 3), "2");
            EXPECT_EQ(zelle(*d, 0, 4), "2400,00 EUR");
            EXPECT_EQ(zelle(*d, 0, 5), "erzeugt");
            lauf_waehlen(*d, 0);
            // The announced collection date still lies ahead; Yes books the run all the same.
            a.box(QMessageBox::Yes);
            klicken(*d, "Lauf verbuchen");
            ASSERT_EQ(a.titel(), QStringList({"SEPA-Laeufe", "Lauf verbuchen", "Verbuchen"}));
            EXPECT_EQ(a.gesehen()[1].text,
                      "Der Einzugstermin " + de_datum(zelle(*d, 0, 2)) +
                          " liegt in der Zukunft. Trotzdem als bezahlt verbuchen?");
            EXPECT_EQ(a.gesehen()[2].text, "2 Zahlung(en) verbucht.");
            EXPECT_EQ(zelle(*d, 0, 5), "verbucht");
            // The run dialog is modal, so the click on the tab's button returns once this has
            // closed it.
            klicken(*d, "Schliessen");
            EXPECT_FALSE(d->isVisible());
        });
        klicken(tab, "SEPA-Laeufe ...");
        EXPECT_TRUE(a.alle_benutzt());
        // The run dialog, the question and the result: closing the list must not raise another
        // box.
        EXPECT_EQ(a.gesehen().size(), 3u);
    }
    // The run's two claims are paid in full, one payment each; the late claim stays open.
    EXPECT_EQ(anzahl("SELECT count(*) FROM sollstellungen WHERE status = 'bezahlt'"), 2);
    EXPECT_EQ(anzahl("SELECT count(*) FROM zahlungen"), 2);
    EXPECT_EQ(anzahl("SELECT sum(betrag_cent) FROM zahlungen"), 240000);
    // The tab has reloaded its open items after the run dialog closed; the refresh button was not
    // pressed.
    ASSERT_EQ(tab.modell().rowCount(), 1);
    EXPECT_EQ(zeile(tab, 0)[0], "Neu, Spaet (Spaet)");
}

// An error of the contribution run reaches the user in a box titled after the run, and the run
// keeps nothing.
TEST_F(TabTest, BeitragslaufZeigtSeinenFehler) {
    const auto klasse = test::klasse_anlegen(*conn, {.betrag = 6000});
    mitglied(klasse, "Erika", "Muster", "0001");
    // The trigger makes SQLite abort any insert of a claim with this text, so the run fails in the
    // database after the year has been accepted.
    conn->ausfuehren(
        "CREATE TRIGGER gesperrt BEFORE INSERT ON sollstellungen "
        "BEGIN SELECT RAISE(ABORT, 'Sollstellungen gesperrt'); END");
    conn->commit();
    TabBeitraege tab(*conn);
    test::Antworten a;
    a.dialog(jahr(vorjahr));
    klicken(tab, "Beitragslauf (Jahr)");
    ASSERT_EQ(a.titel(), QStringList({"Beitragslauf", "Beitragslauf"}));
    EXPECT_EQ(a.gesehen()[1].symbol, QMessageBox::Warning);
    // Looks for the database text inside the message, so wording added around it does not matter.
    EXPECT_TRUE(a.gesehen()[1].text.contains("Sollstellungen gesperrt"))
        << a.gesehen()[1].text.toStdString();
    EXPECT_EQ(anzahl("SELECT count(*) FROM sollstellungen"), 0);
    EXPECT_EQ(tab.modell().rowCount(), 0);
}

TEST_F(TabTest, EinschliessenBietetKeineNeueAnkuendigungAn) {
    // The order matters: the first claim exists when the letters are created, the second does not,
    // so exactly one item counts as unannounced.
    zahler("Erste");
    vorabankuendigung::vorabankuendigungen_erzeugen(*conn, ordner.pfad("vorher"));
    zahler("Zweite");
    TabBeitraege tab(*conn);
    ziele(tab);
    test::Antworten a;
    // Discard stands for including the items in that box, where Ok excludes them and Cancel stops
    // the export.
    a.dialog(ok_klicken).box(QMessageBox::Discard);
    klicken(tab, "SEPA pain.008 erzeugen");
    // Included items are collected now, so the list ends with the report and no new announcement
    // is offered. Both claims are in the file, and the report carries notes.
    ASSERT_EQ(a.titel(), QStringList({"SEPA-Lastschrift erzeugen", "Nicht angekuendigte Posten",
                                      "SEPA-Export"}));
    EXPECT_EQ(a.gesehen()[1].gewaehlt, "Einschliessen - anderweitig angekuendigt");
    EXPECT_TRUE(a.gesehen()[2].text.contains("\nTransaktionen: 2\n"));
    EXPECT_TRUE(a.gesehen()[2].text.contains("\n\nHinweise:\n"));
}

TEST_F(TabTest, AbgelehnterExportBietetDieNeueAnkuendigungTrotzdemAn) {
    auto z = zahler("Erste");
    vorabankuendigung::vorabankuendigungen_erzeugen(*conn, ordner.pfad("vorher"));
    // A higher amount than announced: nothing collectible remains.
    conn->ausfuehren("UPDATE sollstellungen SET betrag_cent = 7000 WHERE id = ?",
                     {z.sollstellung_id});
    conn->commit();
    TabBeitraege tab(*conn);
    ziele(tab);
    test::Antworten a;
    // Ok excludes the single item, the next Ok closes the refusal of the now empty export, and No
    // declines the new announcement.
    a.dialog(ok_klicken).box(QMessageBox::Ok).box(QMessageBox::Ok).box(QMessageBox::No);
    klicken(tab, "SEPA pain.008 erzeugen");
    ASSERT_EQ(a.titel(), QStringList({"SEPA-Lastschrift erzeugen", "Nicht angekuendigte Posten",
                                      "SEPA-Export nicht moeglich", "Neue Vorabankuendigung"}));
    EXPECT_TRUE(a.alle_benutzt());
    EXPECT_EQ(a.gesehen()[2].symbol, QMessageBox::Warning);
    EXPECT_TRUE(a.gesehen()[2].text.contains("NICHT vorab angekuendigt"))
        << a.gesehen()[2].text.toStdString();
    EXPECT_EQ(anzahl("SELECT count(*) FROM sepa_laeufe"), 0);
    // The one entry stems from the announcement made during setup; declining has added none.
    EXPECT_EQ(anzahl("SELECT count(*) FROM kommunikation"), 1);
}

TEST_F(TabTest, VorabankuendigungZeigtFehlerUndAendertNichts) {
    zahler("Erste");
    TabBeitraege tab(*conn);
    // A plain file stands where the path below expects a folder, so creating "datei/briefe" has to
    // fail. This needs no special access rights.
    test::datei_schreiben(ordner.pfad("datei"), "x");
    tab.ordner_waehlen = [this](const QString&) { return ordner.pfad("datei/briefe"); };
    {
        test::Antworten a;
        a.dialog(ok_klicken);
        klicken(tab, "Vorabankuendigungen (PDF)");
        ASSERT_EQ(a.titel(), QStringList({"Vorabankuendigungen erzeugen", "Vorabankuendigung"}));
        EXPECT_EQ(a.gesehen()[1].symbol, QMessageBox::Warning);
        EXPECT_TRUE(a.gesehen()[1].text.contains(ordner.pfad("datei/briefe")))
            << a.gesehen()[1].text.toStdString();
    }
    // The folder chosen next is usable, so the missing creditor id is the one remaining reason for
    // the refusal.
    conn->ausfuehren("UPDATE verein_stammdaten SET glaeubiger_id = NULL");
    conn->commit();
    tab.ordner_waehlen = [this](const QString&) { return ordner.pfad("briefe"); };
    {
        test::Antworten a;
        a.dialog(ok_klicken);
        klicken(tab, "Vorabankuendigungen (PDF)");
        ASSERT_EQ(a.gesehen().size(), 2u);
        EXPECT_EQ(a.gesehen()[1].text,
                  "Glaeubiger-ID fehlt in den Vereins-Stammdaten - ohne sie ist keine "
                  "SEPA-Vorabankuendigung moeglich.");
    }
    // Cancelling the folder choice ends the action without a box.
    tab.ordner_waehlen = [](const QString&) { return QString(); };
    {
        test::Antworten a;
        a.dialog(ok_klicken);
        klicken(tab, "Vorabankuendigungen (PDF)");
        EXPECT_EQ(a.titel(), QStringList({"Vorabankuendigungen erzeugen"}));
    }
    // Holds over all three attempts: no communication entry and no announced date. Even the folder
    // is not created, although the second attempt had a usable path.
    EXPECT_EQ(anzahl("SELECT count(*) FROM kommunikation"), 0);
    EXPECT_FALSE(sepa::angekuendigter_termin(*conn));
    EXPECT_FALSE(QFileInfo::exists(ordner.pfad("briefe")));
}

TEST_F(TabTest, LaeufeDialogStorniertNurMitAuswahlUndBestaetigung) {
    // The first run collects these two claims and is posted at once, which makes two payments. The
    // third claim is added afterwards, so the second run contains it alone.
    zahler("Erste");
    zahler("Zweite");
    const auto erster = sepa::pain008_erzeugen(*conn, ordner.pfad("a.xml"));
    sepa::lauf_verbuchen(*conn, erster.lauf_id);
    zahler("Dritte");
    const auto zweiter = sepa::pain008_erzeugen(*conn, ordner.pfad("b.xml"));

    LaeufeDialog d(*conn);
    d.show();
    EXPECT_EQ(d.windowTitle(), "SEPA-Laeufe");
    ASSERT_EQ(d.modell().rowCount(), 2);
    // The newest run is listed first: row 0 is the open second run, row 1 the posted first one.
    EXPECT_EQ(zelle(d, 0, 0), QString::number(zweiter.lauf_id));
    QStringList kopf;
    for (int c = 0; c < d.modell().columnCount(); ++c)
        kopf << d.modell().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(kopf, QStringList({"Nr.", "Erstellt", "Einzug am", "Anzahl", "Summe", "Status",
                                 "Gutgeschrieben", "Zurueck", "Netto", "Zu erstatten"}));
    EXPECT_TRUE(d.tabelle()->isSortingEnabled());

    // Runs before a row is selected; both buttons must refuse without asking for confirmation.
    for (const char* k : {"Lauf verbuchen", "Lauf stornieren"}) {
        test::Antworten a;
        klicken(d, k);
        const gui::Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "SEPA-Laeufe");
        EXPECT_EQ(box.text, "Bitte einen Lauf auswaehlen.");
    }

    lauf_waehlen(d, 0);
    {
        test::Antworten a;
        a.box(QMessageBox::No);
        klicken(d, "Lauf stornieren");
        const gui::Gezeigt frage = a.einzige();
        EXPECT_EQ(frage.titel, "Lauf stornieren");
        EXPECT_EQ(frage.text,
                  QStringLiteral("Lauf %1 stornieren?\nNur, wenn die Datei NICHT bei der Bank "
                                 "eingereicht wurde (sonst droht ein Doppeleinzug).")
                      .arg(zweiter.lauf_id));
        EXPECT_EQ(zelle(d, 0, 5), "erzeugt");
    }
    {
        test::Antworten a;
        // The selection has survived the answer No, so the same run is meant.
        a.box(QMessageBox::Yes);
        klicken(d, "Lauf stornieren");
        ASSERT_EQ(a.titel(), QStringList({"Lauf stornieren", "Stornieren"}));
        // The second run held one claim, and cancelling it makes that claim available for a later
        // export.
        EXPECT_EQ(a.gesehen()[1].text, "Lauf storniert - 1 Posten wieder frei.");
        EXPECT_EQ(zelle(d, 0, 5), "storniert");
    }
    // A posted run cannot be reversed; the refusal is shown and the list stays.
    lauf_waehlen(d, 1);
    {
        test::Antworten a;
        a.box(QMessageBox::Yes);
        klicken(d, "Lauf stornieren");
        ASSERT_EQ(a.titel(), QStringList({"Lauf stornieren", "Stornieren"}));
        EXPECT_EQ(a.gesehen()[1].symbol, QMessageBox::Warning);
        EXPECT_EQ(zelle(d, 1, 5), "verbucht");
    }
    // Selected again so that the next step surely acts on the posted run: posting it twice must be
    // refused.
    lauf_waehlen(d, 1);
    {
        test::Antworten a;
        klicken(d, "Lauf verbuchen");
        const gui::Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "Verbuchen");
        EXPECT_EQ(box.symbol, QMessageBox::Warning);
        EXPECT_EQ(box.text,
                  QStringLiteral("SEPA-Lauf %1 wurde bereits verbucht.").arg(erster.lauf_id));
    }
    // Still the two payments of the first run; neither the cancelled run nor the refused second
    // posting has added any.
    EXPECT_EQ(anzahl("SELECT count(*) FROM zahlungen"), 2);
}

// Posting before the collection date asks first and No books nothing; a run due today or earlier
// is posted without the question.
TEST_F(TabTest, LaufVorDemEinzugsterminFragtVorDemVerbuchen) {
    const QDate heute = QDate::currentDate();
    struct Fall {
        QDate einzug;
        bool fragt;
    };
    // The boundary lies after today: tomorrow asks, today and three days ago do not.
    const Fall faelle[] = {{heute.addDays(1), true}, {heute, false}, {heute.addDays(-3), false}};
    for (const Fall& f : faelle) {
        SCOPED_TRACE(f.einzug.toString(Qt::ISODate).toStdString());
        // Each case a run of its own: the newest, listed first.
        zahler(f.einzug.toString(Qt::ISODate));
        const auto lauf = sepa::pain008_erzeugen(*conn, ordner.pfad("lauf.xml"));
        // Overwrites the date chosen by the export, which is the only way here to get a run due
        // today or earlier.
        conn->ausfuehren("UPDATE sepa_laeufe SET ausfuehrung_am = ? WHERE id = ?",
                         {f.einzug.toString(Qt::ISODate), lauf.lauf_id});
        LaeufeDialog d(*conn);
        lauf_waehlen(d, 0);
        ASSERT_EQ(zelle(d, 0, 0), QString::number(lauf.lauf_id));

        test::Antworten a;
        if (f.fragt) {
            a.box(QMessageBox::No);
            klicken(d, "Lauf verbuchen");
            const gui::Gezeigt frage = a.einzige();
            EXPECT_EQ(frage.titel, "Lauf verbuchen");
            EXPECT_EQ(frage.symbol, QMessageBox::Question);
            EXPECT_EQ(frage.text, "Der Einzugstermin " + f.einzug.toString("dd.MM.yyyy") +
                                      " liegt in der Zukunft. Trotzdem als bezahlt verbuchen?");
            EXPECT_EQ(zelle(d, 0, 5), "erzeugt");
        } else {
            klicken(d, "Lauf verbuchen");
            const gui::Gezeigt box = a.einzige();
            EXPECT_EQ(box.titel, "Verbuchen");
            EXPECT_EQ(box.text, "1 Zahlung(en) verbucht.");
            EXPECT_EQ(zelle(d, 0, 5), "verbucht");
        }
    }
    // One payment each from the cases due today and three days ago. The run answered with No stays
    // unposted, and its claim does not turn up in the later runs, each of which posts a single
    // payment.
    EXPECT_EQ(anzahl("SELECT count(*) FROM zahlungen"), 2);
}

// Lapsed mandates are confirmed before the file is written, in one scrollable list with their
// count; cancelling writes nothing, and the report after the file does not repeat them.
TEST_F(TabTest, VerfalleneMandateVorDemSchreibenBestaetigen) {
    // Five years is well beyond the 36 months after which an unused mandate is reported. These
    // mandates have no collection, so the signature date is the one shown as the start of disuse.
    const QString alt = QDate::currentDate().addYears(-5).toString(Qt::ISODate);
    for (const char* name : {"Alt", "Uralt"})
        test::zahler_anlegen(*conn, {.vorname = name, .nachname = "Mandat"},
                             {.kontoinhaber = "X", .unterschrift = alt});
    // This payer's mandate is not among the reported ones, but the claim still belongs in the
    // file: three claims of 60,00 EUR make 180,00 EUR, while the list names two mandates.
    zahler("Frisch");
    TabBeitraege tab(*conn);
    ziele(tab);
    // Cancelling comes first, because a written file puts the claims into a run and would leave
    // nothing for a second export.
    for (const bool schreiben : {false, true}) {
        SCOPED_TRACE(schreiben);
        test::Antworten a;
        // Two steps are queued: the date dialog is accepted, then the check dialog is inspected
        // and left by the button that fits the round.
        a.dialog(ok_klicken).dialog([&](QDialog& w) {
            auto* d = qobject_cast<VorpruefungDialog*>(&w);
            ASSERT_TRUE(d);
            const QString text = d->text_feld()->toPlainText();
            EXPECT_TRUE(text.startsWith("2 Mandat(e) seit ueber 36 Monaten ohne Einzug"))
                << text.toStdString();
            EXPECT_TRUE(text.contains("- M-1 (Alt Mandat): ungenutzt seit " + alt + ", 1 Posten"));
            EXPECT_TRUE(text.contains("In die Datei kommen 3 Lastschrift(en), Summe 180,00 EUR"));
            EXPECT_TRUE(d->text_feld()->isReadOnly());
            klicken(w, schreiben ? "Datei schreiben" : "Abbrechen");
        });
        klicken(tab, "SEPA pain.008 erzeugen");
        EXPECT_TRUE(a.alle_benutzt());
        if (!schreiben) {
            EXPECT_EQ(a.titel(), QStringList({"SEPA-Lastschrift erzeugen",
                                              "Vor dem Schreiben der pain.008-Datei"}));
            EXPECT_FALSE(QFileInfo::exists(ordner.pfad("pain.xml")));
            EXPECT_EQ(anzahl("SELECT count(*) FROM sepa_laeufe"), 0);
            // After cancelling there is no report, so the checks below apply to the second round
            // only.
            continue;
        }
        ASSERT_EQ(a.titel(), QStringList({"SEPA-Lastschrift erzeugen",
                                          "Vor dem Schreiben der pain.008-Datei", "SEPA-Export"}));
        const QString bericht = a.gesehen()[2].text;
        EXPECT_TRUE(bericht.contains("\nTransaktionen: 3\n"));
        // The lapsed mandates were confirmed beforehand, so the report must not list them a second
        // time.
        EXPECT_FALSE(bericht.contains("verfaellt")) << bericht.toStdString();
        EXPECT_TRUE(bericht.contains("keine Vorabankuendigung"));  // other notes stay
    }
    EXPECT_TRUE(QFileInfo::exists(ordner.pfad("pain.xml")));
}
