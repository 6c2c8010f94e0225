/*
 * Tests the members tab as a user meets it: list, search, sorting, keys, and the dialogs for
 * members, mandates and leaving. Most tests fill a fresh database through the register's
 * functions, build the tab on it, act through buttons or key events, and then compare the list
 * with the database. Dialogs opened by the tab are handled by callbacks queued in test::Antworten
 * before the action, which also records titles and texts in order. Other tests build
 * MitgliedDialog directly and press its OK button. Data written past the tab needs a reload before
 * the list shows it.
 */
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/gui/fenster/hauptfenster.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"
#include "kolmbar/gui/mitglieder/dialog_mandat.h"
#include "kolmbar/gui/mitglieder/dialog_mitglied.h"
#include "kolmbar/gui/mitglieder/import_knoepfe.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::gui;
using namespace kolmbar::mitglieder;

namespace {

// Written as the register stores it, without spaces and in capitals; the mandate test types it
// differently and expects this form back.
const QString IBAN = QStringLiteral("DE89370400440532013000");

// Searches only below w, so passing a part of the tab, such as the first steps, picks the button
// there and not one with the same text elsewhere.
QPushButton* knopf(QWidget* w, const QString& text) {
    for (auto* k : w->findChildren<QPushButton*>())
        if (k->text() == text) return k;
    ADD_FAILURE() << "Knopf fehlt: " << text.toStdString();
    return nullptr;
}

// Relies on the object names the dialogs give their fields. A missing name is recorded as a
// failure along with the name looked for.
QLineEdit* feld(QWidget* w, const char* name) {
    auto* f = w->findChild<QLineEdit*>(QLatin1String(name));
    EXPECT_TRUE(f) << name;
    return f;
}

// Date fields are a widget of their own: iso() gives the date as the register stores it, eingabe()
// the text as typed.
DatumFeld* datum(QWidget* w, const char* name) {
    auto* f = w->findChild<DatumFeld*>(QLatin1String(name));
    EXPECT_TRUE(f) << name;
    return f;
}

// Presses the real button, so the dialog's own checks run and refused input keeps it open.
void ok_klicken(QDialog* d) {
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// Reads the display text of one row through the model, column by column, so the comparison covers
// what the list shows and not the stored values.
QStringList zeile(const TabMitglieder& tab, int r) {
    QStringList werte;
    for (int c = 0; c < tab.modell().columnCount(); ++c)
        werte << tab.modell().index(r, c).data().toString();
    return werte;
}

// Column 1 is the surname; the names come in the order shown, which makes this the check for
// sorting and filtering.
QStringList nachnamen(const TabMitglieder& tab) {
    QStringList namen;
    for (int r = 0; r < tab.modell().rowCount(); ++r)
        namen << tab.modell().index(r, 1).data().toString();
    return namen;
}

// The framework creates a new fixture object for each test, so conn is a fresh database every time
// and member numbers start again at 000001.
class TabTest : public ::testing::Test {
  protected:
    std::unique_ptr<Verbindung> conn = test::frische_db();

    // The joining date is fixed, so expected rows do not depend on the day the tests run.
    std::int64_t mitglied(const QString& vorname, const QString& nachname,
                          MitgliedFelder felder = {}) {
        return mitglied_anlegen(*conn, vorname, nachname, "2020-01-01", felder);
    }
    // Goes from id to row, since the row depends on sorting and filter. A failed ASSERT leaves
    // just this helper, not the calling test. The tab's actions work on the current row that is
    // set here.
    void zeile_waehlen(TabMitglieder& tab, std::int64_t id) {
        int r = tab.modell().zeile_von(id);
        ASSERT_GE(r, 0);
        tab.tabelle()->setCurrentIndex(tab.modell().index(r, 0));
    }
};

}  // namespace

TEST_F(TabTest, ListeZeigtAlleMitgliederMitSpaltenUndKnoepfen) {
    auto klasse = beitragsklasse_anlegen(*conn, "Jugend", 2400);
    const auto hans =
        mitglied("Hans", "Meier", {{"email", "h@m.de"}, {"beitragsklasse_id", klasse}});
    // A return said the account is closed: the list shows the mandate is to be looked at.
    mandat_anlegen(*conn, hans, "Hans Meier", "DE89370400440532013000", "2024-01-01");
    // The update needs no condition: this is the only mandate in the database.
    conn->ausfuehren("UPDATE sepa_mandate SET pruefung = 'Ruecklastschrift AC04 (2026-01-10)'");
    conn->commit();
    // Created second, so she gets number 000002, yet she is listed first because the list is
    // ordered by surname.
    auto weg = mitglied("Anna", "Albers");
    mitglied_deaktivieren(*conn, weg, "2024-12-31");
    mitglied("Carl", "Zorn");

    TabMitglieder tab(*conn);
    EXPECT_EQ(tab.suchfeld()->placeholderText(), "Suche (Name oder Mitgliedsnummer) ...");
    QStringList knoepfe;
    // The parent of a nested layout is the layout holding it, which leads from the extra buttons
    // to the whole row: search field, four buttons, then the nested layout at position 5.
    auto* reihe = qobject_cast<QHBoxLayout*>(tab.weitere_knoepfe()->parent());
    ASSERT_TRUE(reihe);
    EXPECT_EQ(reihe->itemAt(0)->widget(), tab.suchfeld());
    for (int i = 1; i <= 4; ++i)
        knoepfe << qobject_cast<QPushButton*>(reihe->itemAt(i)->widget())->text();
    EXPECT_EQ(knoepfe, QStringList({"Neu", "Bearbeiten", "SEPA-Mandat", "Austritt"}));
    EXPECT_EQ(reihe->itemAt(5)->layout(), tab.weitere_knoepfe());

    QStringList kopf;
    for (int c = 0; c < tab.modell().columnCount(); ++c)
        kopf << tab.modell().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(kopf, QStringList({"Nr", "Nachname", "Vorname", "Status", "Beitragsklasse",
                                 "Eintritt", "E-Mail", "Mandat"}));
    EXPECT_EQ(tab.tabelle()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(tab.tabelle()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(tab.tabelle()->editTriggers(), QAbstractItemView::NoEditTriggers);

    ASSERT_EQ(tab.modell().rowCount(), 3);
    // Missing values are shown in different ways: no class is "-", no e-mail is empty and no
    // mandate is "fehlt". A member who has left stays in the list.
    EXPECT_EQ(zeile(tab, 0), QStringList({"000002", "Albers", "Anna", "ausgetreten", "-",
                                          "2020-01-01", "", "fehlt"}));
    EXPECT_EQ(zeile(tab, 1), QStringList({"000001", "Meier", "Hans", "aktiv", "Jugend",
                                          "2020-01-01", "h@m.de", "zu pruefen"}));
    EXPECT_EQ(nachnamen(tab), QStringList({"Albers", "Meier", "Zorn"}));
}

// A header click sorts by the German rules (the register's own order is by character code); the
// current member stays current, and a reload keeps the chosen order until the third click.
TEST_F(TabTest, KopfklickSortiertUndBehaeltDieAuswahl) {
    // The four names separate the two orders. By character code, capitals come before small
    // letters and Ä comes after both: Albers, Zorn, meier, Ärger. By German rules, Ä sorts with A
    // and case does not matter.
    mitglied("Hans", "Zorn");
    mitglied("Anna", "Ärger");
    auto meier = mitglied("Paul", "meier");
    mitglied("Carl", "Albers");
    TabMitglieder tab(*conn);
    // The header must be laid out and on screen, because the clicks below are aimed at pixel
    // positions.
    tab.resize(900, 500);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    EXPECT_EQ(nachnamen(tab), QStringList({"Albers", "Zorn", "meier", "Ärger"}));
    zeile_waehlen(tab, meier);

    QHeaderView* kopf = tab.tabelle()->horizontalHeader();
    // Clicks the middle of a column's header, in coordinates of the header's viewport, which is
    // why the event goes to the viewport.
    auto klick = [kopf](int spalte) {
        const QPoint mitte(kopf->sectionViewportPosition(spalte) + kopf->sectionSize(spalte) / 2,
                           kopf->height() / 2);
        QTest::mouseClick(kopf->viewport(), Qt::LeftButton, {}, mitte);
    };
    // Compares the id and not the row number, because sorting moves the member to another row.
    auto aktuell = [&tab] { return tab.modell().id(tab.tabelle()->currentIndex().row()); };

    // First click sorts upwards, the second downwards and the third returns to the register's own
    // order.
    klick(1);
    EXPECT_EQ(nachnamen(tab), QStringList({"Albers", "Ärger", "meier", "Zorn"}));
    EXPECT_EQ(aktuell(), meier);
    klick(1);
    EXPECT_EQ(nachnamen(tab), QStringList({"Zorn", "meier", "Ärger", "Albers"}));
    // Written past the tab, so it appears only after aktualisieren(). Berg must land between meier
    // and Ärger, which shows that the reload keeps the descending order.
    mitglied("Bodo", "Berg");
    tab.aktualisieren();
    EXPECT_EQ(nachnamen(tab), QStringList({"Zorn", "meier", "Berg", "Ärger", "Albers"}));
    EXPECT_EQ(aktuell(), meier);
    klick(1);
    // Back to character codes: Berg follows Albers, and the small m and the Ä are at the end
    // again.
    EXPECT_EQ(nachnamen(tab), QStringList({"Albers", "Berg", "Zorn", "meier", "Ärger"}));
    EXPECT_EQ(aktuell(), meier);
}

TEST_F(TabTest, SucheLaedtBeiJedemTastendruck) {
    mitglied("Hans", "Meier");
    mitglied("Reimei", "Zander");
    mitglied("Paul", "O'Brien");
    // Three members come before these 39, so they get the numbers 000004 to 000042.
    for (int i = 0; i < 39; ++i) mitglied("X", "Y");
    mitglied("Zweiund", "Vierzig");  // number 000043; 000042 is "Y"

    TabMitglieder tab(*conn);
    // "me" is found in Meier and in the first name Reimei; after two more letters "meie" fits only
    // Meier. No button is pressed between the two checks.
    QTest::keyClicks(tab.suchfeld(), "me");
    EXPECT_EQ(nachnamen(tab), QStringList({"Meier", "Zander"}));
    QTest::keyClicks(tab.suchfeld(), "ie");
    EXPECT_EQ(nachnamen(tab), QStringList({"Meier"}));

    // Quotes are searched as plain text, while _ and % act as wildcards. "00004_" fits the numbers
    // 000040 to 000043, that is three times Y and Vierzig; "%ier" finds Meier and also Vierzig.
    for (const auto& [text, erwartet] :
         std::vector<std::pair<QString, QStringList>>{{"o'", {"O'Brien"}},
                                                      {"\"", {}},
                                                      {"00004_", {"Vierzig", "Y", "Y", "Y"}},
                                                      {"%ier", {"Meier", "Vierzig"}}}) {
        tab.suchfeld()->clear();
        QTest::keyClicks(tab.suchfeld(), text);
        EXPECT_EQ(nachnamen(tab), erwartet) << text.toStdString();
    }
    // An empty search brings back all 3 + 39 + 1 members.
    tab.suchfeld()->clear();
    EXPECT_EQ(tab.modell().rowCount(), 43);
}

TEST_F(TabTest, AktionenOhneAuswahlZeigenNurDenHinweis) {
    mitglied("Hans", "Meier");
    TabMitglieder tab(*conn);
    for (const char* t : {"Bearbeiten", "SEPA-Mandat", "Austritt"}) {
        // A new recorder for each button, so einzige() covers one click at a time.
        test::Antworten a;
        knopf(&tab, t)->click();
        const gui::Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "Hinweis") << t;
        EXPECT_EQ(box.text, "Bitte zuerst ein Mitglied auswaehlen.");
        EXPECT_EQ(box.symbol, QMessageBox::Information);
    }
    // Creating Hans Meier is logged too and is therefore left out; any other entry would mean that
    // an action ran without a selected member.
    EXPECT_EQ(
        conn->wert("SELECT count(*) FROM audit_log WHERE aktion <> 'mitglied_angelegt'").toInt(),
        0);
}

TEST_F(TabTest, NeuesMitgliedUeberDenDialog) {
    beitragsklasse_anlegen(*conn, "Erw. Mitglied", 6000);
    // Amounts are in cents: 6000 is shown as 60,00 EUR and 120000 as 1200,00 EUR, without a
    // thousands separator.
    beitragsklasse_anlegen(*conn, "Familie", 120000);
    mitglied("Hans", "Meier");
    TabMitglieder tab(*conn);

    test::Antworten a;
    // Filled inside the callback and compared afterwards, since the dialog exists only while the
    // click below is running.
    QStringList klassen;
    a.dialog([&](QDialog& d) {
        EXPECT_EQ(datum(&d, "eintritt")->iso(), heute_iso());
        auto* combo = d.findChild<QComboBox*>("beitragsklasse");
        for (int i = 0; i < combo->count(); ++i) klassen << combo->itemText(i);
        feld(&d, "vorname")->setText("  Jörg ");
        feld(&d, "nachname")->setText("Dvořák");
        d.findChild<QComboBox*>("anrede")->setCurrentText(" Herr ");
        feld(&d, "email")->setText("   ");
        // An empty joining date is refused: the error box appears and the dialog stays open with
        // the other entries, so the second OK needs only a corrected date.
        datum(&d, "eintritt")->eingabe()->clear();
        ok_klicken(&d);
        EXPECT_TRUE(d.isVisible());
        datum(&d, "eintritt")->eingabe()->setText("2025-03-01");
        // Index 0 is "(keine)", so 1 is the first real class.
        combo->setCurrentIndex(1);
        ok_klicken(&d);
        EXPECT_FALSE(d.isVisible());
    });
    knopf(&tab, "Neu")->click();
    // The dialog and one error box; the second OK adds nothing to the record.
    ASSERT_EQ(a.titel(), QStringList({"Neues Mitglied", "Eingabefehler"}));
    EXPECT_EQ(klassen,
              QStringList({"(keine)", "Erw. Mitglied (60,00 EUR)", "Familie (1200,00 EUR)"}));
    const gui::Gezeigt fehler = a.gesehen()[1];
    EXPECT_EQ(fehler.text, "eintritt muss im ISO-Format JJJJ-MM-TT angegeben werden: ''");
    EXPECT_EQ(fehler.symbol, QMessageBox::Warning);

    // The new member is listed and current.
    ASSERT_EQ(tab.modell().rowCount(), 2);
    // Surrounding spaces are gone from the first name. Dvořák sorts before Meier, so the new
    // member is in row 0 although the number is 000002.
    EXPECT_EQ(zeile(tab, 0), QStringList({"000002", "Dvořák", "Jörg", "aktiv", "Erw. Mitglied",
                                          "2025-03-01", "", "fehlt"}));
    EXPECT_EQ(tab.tabelle()->currentIndex().row(), 0);
    auto neu = mitglied_lesen(*conn, tab.modell().id(0));
    // An e-mail of spaces only is stored as no value, just like the street that was never touched.
    EXPECT_FALSE(neu->email);
    EXPECT_FALSE(neu->strasse);
    // The salutation the letters take it from, offered again when the member is edited.
    EXPECT_EQ(neu->anrede, "Herr");
    // Built directly and never shown; filling the fields does not need a visible dialog.
    MitgliedDialog bearbeiten(*conn, neu);
    EXPECT_EQ(bearbeiten.findChild<QComboBox*>("anrede")->currentText(), "Herr");
    EXPECT_EQ(conn->wert("SELECT count(*) FROM mitglieder").toInt(), 2);
}

// Typed German or ISO, the joining date reaches the register as the same ISO date; a two-digit
// year is refused by the field, a day that does not exist by the register with its own message.
TEST_F(TabTest, DatumDeutschOderIso) {
    for (const char* eintritt : {"1.3.2025", "01.03.2025", " 2025-03-01"}) {
        SCOPED_TRACE(eintritt);
        MitgliedDialog d(*conn, std::nullopt);
        feld(&d, "vorname")->setText("Erika");
        feld(&d, "nachname")->setText(eintritt);
        // A new member starts with today's date, so the field is emptied before typing.
        datum(&d, "eintritt")->eingabe()->clear();
        QTest::keyClicks(datum(&d, "eintritt")->eingabe(), eintritt);
        ok_klicken(&d);
        // The id is there only after a successful save, so this also shows that the spelling was
        // accepted.
        ASSERT_TRUE(d.mitglied_id());
        const auto m = mitglied_lesen(*conn, *d.mitglied_id());
        EXPECT_EQ(m->eintritt, "2025-03-01");
        EXPECT_FALSE(m->geburtsdatum);  // left empty, stays empty
    }

    test::Antworten a;
    MitgliedDialog d(*conn, std::nullopt);
    feld(&d, "vorname")->setText("Hans");
    feld(&d, "nachname")->setText("Meier");
    DatumFeld* geburt = datum(&d, "geburtsdatum");
    // The dialog survives both refusals and is used again below. The second message quotes
    // 1985-02-31, so the field had already turned the typed date into ISO before the register
    // refused it.
    for (const char* falsch : {"7.5.85", "31.02.1985"}) {
        geburt->eingabe()->setText(falsch);
        ok_klicken(&d);
    }
    EXPECT_EQ(a.titel(), QStringList({"Eingabefehler", "Eingabefehler"}));
    EXPECT_EQ(a.gesehen()[0].text,
              "Geburtsdatum: '7.5.85' ist kein Datum. Bitte als TT.MM.JJJJ oder JJJJ-MM-TT mit "
              "vierstelliger Jahreszahl eingeben.");
    EXPECT_EQ(a.gesehen()[1].text, "geburtsdatum ist kein gueltiges Kalenderdatum: '1985-02-31'");
    // The three members come from the loop above; neither refused date added one.
    EXPECT_EQ(conn->wert("SELECT count(*) FROM mitglieder").toInt(), 3);

    // Picked in the calendar instead.
    geburt->kalender_knopf()->click();
    ASSERT_TRUE(geburt->kalender_offen());
    // Selecting a day only marks it. The Enter key, sent to the table inside the calendar widget,
    // takes it over into the field.
    geburt->kalender()->setSelectedDate(QDate(1985, 5, 7));
    QTest::keyClick(geburt->kalender()->findChild<QTableView*>(), Qt::Key_Enter);
    EXPECT_EQ(geburt->eingabe()->text(), "07.05.1985");
    ok_klicken(&d);
    ASSERT_TRUE(d.mitglied_id());
    EXPECT_EQ(mitglied_lesen(*conn, *d.mitglied_id())->geburtsdatum, "1985-05-07");

    // Shown German again when the member is edited.
    MitgliedDialog bearbeiten(*conn, mitglied_lesen(*conn, *d.mitglied_id()));
    EXPECT_EQ(datum(&bearbeiten, "geburtsdatum")->eingabe()->text(), "07.05.1985");
    // The joining date was left at its default, so the expected text is derived from the stored
    // value instead of being written out.
    EXPECT_EQ(datum(&bearbeiten, "eintritt")->eingabe()->text(),
              de_datum(mitglied_lesen(*conn, *d.mitglied_id())->eintritt));
}

TEST_F(TabTest, AbbrechenUndFehlerSchreibenNichts) {
    TabMitglieder tab(*conn);
    test::Antworten a;
    // The callback returns without pressing OK, so the dialog ends without being accepted and the
    // typed name is dropped.
    a.dialog([](QDialog& d) { feld(&d, "vorname")->setText("Nur"); });
    knopf(&tab, "Neu")->click();
    EXPECT_EQ(a.titel(), QStringList({"Neues Mitglied"}));

    MitgliedDialog d(*conn, std::nullopt);
    feld(&d, "nachname")->setText("Muster");
    ok_klicken(&d);
    // The recorder also covers this directly built dialog: entry 0 is the one opened by the
    // button, entry 1 the refusal.
    ASSERT_EQ(a.gesehen().size(), 2u);
    EXPECT_EQ(a.gesehen()[1].text, "Vorname und Nachname sind Pflichtfelder.");
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(conn->wert("SELECT count(*) FROM mitglieder").toInt(), 0);
    EXPECT_EQ(tab.modell().rowCount(), 0);
}

TEST_F(TabTest, BearbeitenLeertFelderUndBehaeltDieKlasse) {
    auto aktiv = beitragsklasse_anlegen(*conn, "Aktiv", 6000);
    auto alt = beitragsklasse_anlegen(*conn, "Alt", 3000);
    // The class is switched off before Erika gets it. Her dialog must still offer it, or saving
    // another field would take her class away.
    conn->ausfuehren("UPDATE beitragsklassen SET aktiv = 0 WHERE id = ?", {alt});
    conn->commit();
    auto id = mitglied("Erika", "Muster",
                       {{"email", "e@x.de"}, {"ort", "Murnfeld"}, {"beitragsklasse_id", alt}});
    auto zweiter = mitglied("Hans", "Zorn", {{"beitragsklasse_id", aktiv}});
    TabMitglieder tab(*conn);
    // Mouse events need real positions, so the tab is sized and shown first.
    tab.resize(900, 500);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));

    {
        // The plain case for comparison: a member with an active class gets it preselected.
        MitgliedDialog d(*conn, mitglied_lesen(*conn, zweiter));
        EXPECT_EQ(d.findChild<QComboBox*>("beitragsklasse")->currentText(), "Aktiv (60,00 EUR)");
    }

    zeile_waehlen(tab, id);
    test::Antworten a;
    a.dialog([&](QDialog& d) {
        EXPECT_EQ(feld(&d, "ort")->text(), "Murnfeld");
        EXPECT_EQ(d.findChild<QComboBox*>("beitragsklasse")->currentText(), "Alt (30,00 EUR)");
        // Emptying a field must remove the stored value, not leave the old one; the city is typed
        // with spaces to check that they are cut off.
        feld(&d, "email")->clear();
        feld(&d, "ort")->setText(" Oberau ");
        ok_klicken(&d);
    });
    // A real double click: press and release, then the double-click event.
    const QPoint punkt = tab.tabelle()->visualRect(tab.tabelle()->currentIndex()).center();
    // visualRect() gives viewport coordinates, so both events go to the viewport and not to the
    // table widget itself.
    QTest::mouseClick(tab.tabelle()->viewport(), Qt::LeftButton, {}, punkt);
    QTest::mouseDClick(tab.tabelle()->viewport(), Qt::LeftButton, {}, punkt);
    // One entry only: the click and double click together open the dialog exactly once.
    ASSERT_EQ(a.titel(), QStringList({"Mitglied bearbeiten"}));
    auto m = *mitglied_lesen(*conn, id);
    EXPECT_FALSE(m.email);
    EXPECT_EQ(m.ort, "Oberau");
    EXPECT_EQ(m.beitragsklasse_id, alt);
    // Column 6 is the e-mail; the list has been reloaded after the save.
    EXPECT_EQ(zeile(tab, tab.modell().zeile_von(id))[6], "");

    // An emptied required field is refused by the database; its text is shown and nothing changes.
    MitgliedDialog d(*conn, m);
    feld(&d, "nachname")->clear();
    ok_klicken(&d);
    // The recorder is still the one from above, so the error box is appended to the earlier entry.
    ASSERT_EQ(a.titel(), QStringList({"Mitglied bearbeiten", "Eingabefehler"}));
    EXPECT_TRUE(a.gesehen()[1].text.contains("nachname")) << a.gesehen()[1].text.toStdString();
    EXPECT_EQ(mitglied_lesen(*conn, id)->nachname, "Muster");
}

TEST_F(TabTest, MandatUeberDenDialog) {
    auto id = mitglied("Erika", "Muster");
    TabMitglieder tab(*conn);
    zeile_waehlen(tab, id);

    test::Antworten a;
    a.dialog([&](QDialog& d) {
        // The member's name is proposed as account holder and today as signing date; only the IBAN
        // has to be typed.
        EXPECT_EQ(feld(&d, "kontoinhaber")->text(), "Erika Muster");
        EXPECT_EQ(datum(&d, "unterschrift_datum")->iso(), heute_iso());
        EXPECT_TRUE(feld(&d, "iban")->text().isEmpty());
        // The label is found by its full text. Collecting with |= keeps a match no matter which
        // labels follow it.
        bool hinweis = false;
        for (auto* l : d.findChildren<QLabel*>())
            hinweis |= l->text() ==
                       "Sequenz startet mit FRST und wird nach dem ersten Einzug automatisch "
                       "auf RCUR gestellt.";
        EXPECT_TRUE(hinweis);
        // The error box quotes 'DE001234', so spaces are removed before the check. The dialog
        // stays open for the corrected number.
        feld(&d, "iban")->setText("DE00 1234");
        ok_klicken(&d);
        EXPECT_TRUE(d.isVisible());
        // Small letters, groups and outer spaces must all end up as the stored form in IBAN.
        feld(&d, "iban")->setText(" de89 3704 0044 0532 0130 00 ");
        feld(&d, "bic")->setText(" COBADEFFXXX ");
        ok_klicken(&d);
    });
    knopf(&tab, "SEPA-Mandat")->click();
    // The dialog, the refusal of the first number, then the confirmation with the reference.
    ASSERT_EQ(a.titel(),
              QStringList({"SEPA-Mandat fuer Erika Muster", "Eingabefehler", "SEPA-Mandat"}));
    EXPECT_EQ(a.gesehen()[1].text, "IBAN hat ein ungueltiges Format: 'DE001234'");
    EXPECT_EQ(a.gesehen()[2].text,
              "Mandat gespeichert.\n\nMandatsreferenz: M-000001-01\n\nDiese Referenz gehoert "
              "auf das Mandat, das das Mitglied unterschreibt, und steht in der "
              "Vorabankuendigung.");

    auto mandat = aktives_mandat(*conn, id);
    ASSERT_TRUE(mandat);
    // The reference contains the member number 000001, which is predictable because Erika is the
    // first member of a fresh database.
    EXPECT_EQ(mandat->mandatsreferenz, "M-000001-01");
    EXPECT_EQ(mandat->iban, IBAN);
    EXPECT_EQ(mandat->bic, "COBADEFFXXX");
    EXPECT_EQ(mandat->sequenz, Sequenz::FRST);
}

TEST_F(TabTest, AustrittNachRueckfrage) {
    auto id = mitglied("Erika", "Muster");
    // The mandate is there so that the end of the test can show that leaving ends it.
    mandat_anlegen(*conn, id, "Erika Muster", IBAN, "2024-01-01");
    TabMitglieder tab(*conn);
    zeile_waehlen(tab, id);

    {
        // The first round answers No and must change nothing; the second answers Yes for the same
        // member, who is still selected.
        test::Antworten nein;
        nein.box(QMessageBox::No);
        knopf(&tab, "Austritt")->click();
        const gui::Gezeigt frage = nein.einzige();
        EXPECT_EQ(frage.titel, "Austritt");
        EXPECT_EQ(frage.text,
                  "Erika Muster zum heutigen Datum auf 'ausgetreten' setzen?\n"
                  "(Kein Loeschen - Daten bleiben wegen Aufbewahrungsfristen erhalten.)");
        EXPECT_EQ(frage.symbol, QMessageBox::Question);
        // The answer is recorded as the chosen button, so an empty value would mean that the
        // question offers no such button.
        EXPECT_FALSE(frage.gewaehlt.isEmpty());  // No is one of its buttons
    }
    EXPECT_EQ(mitglied_lesen(*conn, id)->status, MitgliedStatus::aktiv);

    test::Antworten ja;
    ja.box(QMessageBox::Yes);
    knopf(&tab, "Austritt")->click();
    EXPECT_EQ(ja.titel(), QStringList({"Austritt"}));  // no error box after it
    auto m = *mitglied_lesen(*conn, id);
    EXPECT_EQ(m.status, MitgliedStatus::ausgetreten);
    // The question speaks of today's date, and that is the date stored as leaving date.
    EXPECT_EQ(m.austritt, heute_iso());
    // Leaving also ends the mandate, so no active one is found any more.
    EXPECT_FALSE(aktives_mandat(*conn, id));
    EXPECT_EQ(zeile(tab, 0)[3], "ausgetreten");
}

// The keys work in the shown window: Ctrl+F puts the cursor into the search, Ctrl+N opens a new
// member, Return and Enter open the current row; the count under the list follows every reload.
TEST_F(TabTest, TastaturUndAnzahl) {
    auto erika = mitglied("Erika", "Muster");
    mitglied("Hans", "Meier");
    TabMitglieder tab(*conn);
    tab.resize(900, 500);
    tab.show();
    tab.activateWindow();
    // Focus changes and key shortcuts work only in the active window, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tab));
    EXPECT_EQ(tab.anzahl()->text(), "2 Mitglieder");

    // One hit also checks the singular; the label counts the members shown, not the whole
    // register.
    QTest::keyClicks(tab.suchfeld(), "mus");
    EXPECT_EQ(tab.anzahl()->text(), "1 Mitglied");
    // Focus is moved to the list first, so that finding it in the search field afterwards can only
    // come from Ctrl+F.
    tab.tabelle()->setFocus();
    QTest::keyClick(tab.tabelle(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(tab.suchfeld()->hasFocus());
    // Selected, so typing replaces the old search.
    EXPECT_EQ(tab.suchfeld()->selectedText(), "mus");
    tab.suchfeld()->clear();
    EXPECT_EQ(tab.anzahl()->text(), "2 Mitglieder");

    {
        test::Antworten a;
        a.dialog([](QDialog& d) {
            ASSERT_TRUE(qobject_cast<MitgliedDialog*>(&d));
            feld(&d, "vorname")->setText("Neu");
            feld(&d, "nachname")->setText("Zuletzt");
            ok_klicken(&d);
        });
        // Sent to the search field on purpose: the shortcut must work while the cursor is in a
        // text field.
        QTest::keyClick(tab.suchfeld(), Qt::Key_N, Qt::ControlModifier);
        EXPECT_EQ(a.titel(), QStringList({"Neues Mitglied"}));
        EXPECT_TRUE(a.alle_benutzt());
    }
    EXPECT_EQ(tab.anzahl()->text(), "3 Mitglieder");

    // Without a current row the keys open nothing, not even the hint.
    tab.tabelle()->setCurrentIndex({});
    // The list needs the focus here, otherwise the silence would only show that the key went
    // elsewhere.
    tab.tabelle()->setFocus();
    {
        test::Antworten a;
        QTest::keyClick(tab.tabelle(), Qt::Key_Return);
        EXPECT_TRUE(a.gesehen().empty());
    }
    zeile_waehlen(tab, erika);
    // Return and the Enter key of the number block have different key codes, and the latter
    // carries the keypad modifier, so each is tested as a keyboard sends it.
    for (auto taste : {Qt::Key_Return, Qt::Key_Enter}) {
        test::Antworten a;
        // Reads the first name to make sure that the current row was opened; nothing is saved.
        a.dialog([](QDialog& d) { EXPECT_EQ(feld(&d, "vorname")->text(), "Erika"); });
        QTest::keyClick(tab.tabelle(), taste,
                        taste == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(a.titel(), QStringList({"Mitglied bearbeiten"})) << taste;
        EXPECT_TRUE(a.alle_benutzt());
    }
}

// An empty register shows the first steps instead of the list; its buttons reach the tab's own
// actions, and the first member brings the list back for good, even for a search without hits.
TEST_F(TabTest, ErsteSchritteBisZumErstenMitglied) {
    TabMitglieder tab(*conn);
    // The tab is never shown in this test, so isVisible() would be false for everything;
    // isVisibleTo() tells what would be visible if it were. The check inside also ensures that
    // exactly one of guide and list is on.
    auto fuehrung_sichtbar = [&tab] {
        EXPECT_NE(tab.erste_schritte()->isVisibleTo(&tab), tab.tabelle()->isVisibleTo(&tab));
        return tab.erste_schritte()->isVisibleTo(&tab);
    };
    EXPECT_TRUE(fuehrung_sichtbar());
    EXPECT_TRUE(tab.suchfeld()->isVisibleTo(&tab));
    EXPECT_EQ(tab.anzahl()->text(), "0 Mitglieder");
    // A search typed into the empty register still leaves the first steps in place.
    QTest::keyClicks(tab.suchfeld(), "x");
    EXPECT_TRUE(fuehrung_sichtbar());
    tab.suchfeld()->clear();

    QStringList gewuenscht;
    // The tab only asks for another tab by title; here the test listens in place of a main window.
    QObject::connect(&tab, &TabMitglieder::zu_tab_gewuenscht,
                     [&gewuenscht](const QString& titel) { gewuenscht << titel; });
    knopf(tab.erste_schritte(), "Zu den Einstellungen")->click();
    // In a button text && stands for a shown &, and text() returns it unchanged. The signal
    // carries the plain title with a single &.
    knopf(tab.erste_schritte(), "Zu Beitraege && SEPA")->click();
    EXPECT_EQ(gewuenscht, QStringList({"Einstellungen", "Beitraege & SEPA"}));

    QStringList datei_titel;
    // Returns an empty path like a cancelled dialog; the recorded title shows that the guide's
    // button starts the same import as the one in the button row.
    tab.findChild<ImportKnoepfe*>()->datei_waehlen = [&](const QString& titel, const QString&) {
        datei_titel << titel;
        return QString();
    };
    knopf(tab.erste_schritte(), "Mitgliederliste importieren")->click();
    EXPECT_EQ(datei_titel, QStringList({"Mitgliederliste importieren"}));

    {
        test::Antworten a;
        a.dialog([](QDialog& d) {
            ASSERT_TRUE(qobject_cast<MitgliedDialog*>(&d));
            feld(&d, "vorname")->setText("Erika");
            feld(&d, "nachname")->setText("Muster");
            ok_klicken(&d);
        });
        knopf(tab.erste_schritte(), "Neues Mitglied")->click();
        EXPECT_EQ(a.titel(), QStringList({"Neues Mitglied"}));
    }
    // The saved member replaces the guide with the list without any further reload by the test.
    EXPECT_FALSE(fuehrung_sichtbar());
    EXPECT_EQ(nachnamen(tab), QStringList({"Muster"}));

    QTest::keyClicks(tab.suchfeld(), "niemand");
    // No rows, just as at the start. The guide must depend on whether the register has members,
    // not on the number of rows shown.
    EXPECT_EQ(tab.modell().rowCount(), 0);
    EXPECT_FALSE(fuehrung_sichtbar());
}

TEST_F(TabTest, HauptfensterLaedtDenTabBeimWechsel) {
    Hauptfenster fenster(*conn);
    auto* tab = qobject_cast<TabMitglieder*>(fenster.tabs()->widget(0));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->modell().rowCount(), 0);
    // Written past the window, so the tab does not know of it yet. Going to tab 1 first makes the
    // return a real change, since selecting the current page again emits no signal.
    mitglied("Erika", "Muster");
    fenster.tabs()->setCurrentIndex(1);
    fenster.tabs()->setCurrentIndex(0);
    EXPECT_EQ(tab->modell().rowCount(), 1);
    EXPECT_EQ(tab->anzahl()->text(), "1 Mitglied");

    // The members tab's keys stay quiet while another tab is shown.
    fenster.show();
    fenster.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&fenster));
    // First with another tab in front, where Ctrl+N must open nothing, then with the members tab,
    // which shows that the key does arrive. The recorder is new in each pass, so the results do
    // not mix.
    for (int index : {2, 0}) {
        fenster.tabs()->setCurrentIndex(index);
        test::Antworten a;
        QTest::keyClick(&fenster, Qt::Key_N, Qt::ControlModifier);
        EXPECT_EQ(a.titel(), index == 0 ? QStringList({"Neues Mitglied"}) : QStringList()) << index;
    }
}

// A mandate a return marked for review is confirmed from the mandate button; the list follows.
TEST_F(TabTest, MandatZuPruefenWirdBestaetigt) {
    auto id = mitglied("Erika", "Muster");
    const auto mandat = mandat_anlegen(*conn, id, "Erika Muster", IBAN, "2024-01-01");
    // Marks the only mandate as the result of a return would, before the tab is built and reads
    // it.
    conn->ausfuehren("UPDATE sepa_mandate SET pruefung = 'Ruecklastschrift AC04 (2026-01-10)'");
    conn->commit();
    TabMitglieder tab(*conn);
    zeile_waehlen(tab, id);
    EXPECT_EQ(zeile(tab, 0)[7], "zu pruefen");

    test::Antworten ja;
    // For a marked mandate the button asks a question first. Answering Yes settles it, and
    // einzige() makes sure that no mandate dialog follows.
    ja.box(QMessageBox::Yes);
    knopf(&tab, "SEPA-Mandat")->click();
    const gui::Gezeigt frage = ja.einzige();
    EXPECT_TRUE(frage.text.startsWith(
        "Das Mandat M-000001-01 ist zu pruefen: Ruecklastschrift AC04 (2026-01-10)."))
        << frage.text.toStdString();
    EXPECT_FALSE(aktives_mandat(*conn, id)->pruefung);
    // The same id as before: the existing mandate was confirmed, not replaced by a new one.
    EXPECT_EQ(aktives_mandat(*conn, id)->id, mandat);
    // Column 7 is the mandate state, which changes here without a manual reload.
    EXPECT_EQ(zeile(tab, 0)[7], "aktiv");
}
