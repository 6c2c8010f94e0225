/*
 * Drives the donations tab through its buttons on a fresh database and checks what the user would
 * meet: table rows, message texts, suggested file names, PDFs and stored rows. Data is entered
 * through the fixture or the core functions, a TabSpenden is built on the same connection, and the
 * replies to expected dialogs are queued in test::Antworten. The queue has to be filled before the
 * click, because the dialogs open and are answered while click() is still running. File and folder
 * choosers are replaced by callbacks on the tab, so no native dialog appears. Afterwards the tests
 * read the recorded boxes, the model and the database.
 */
#include "hilfen/brief_lesen.h"
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/gui/fenster/hauptfenster.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"
#include "kolmbar/gui/spenden/dialog_bestaetigungen.h"
#include "kolmbar/gui/spenden/dialog_spende.h"
#include "kolmbar/gui/spenden/mitglied_auswahl.h"
#include "kolmbar/gui/spenden/tab_spenden.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/spenden/bestaetigung.h"
#include "kolmbar/spenden/spenden.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>

#include <gtest/gtest.h>

#include <functional>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

// Donations are dated in the previous year because the year questions are expected to offer
// exactly that year. A test can therefore accept the preset and still hit its own data.
const int VORJAHR = QDate::currentDate().year() - 1;

// Builds an ISO date: if the current year is 2025, im_vorjahr("03-01") gives "2024-03-01". Month
// and day need their leading zeros, since the result is also compared as text with the table's
// date column.
QString im_vorjahr(const char* monat_tag) {
    return QString::number(VORJAHR) + '-' + QLatin1String(monat_tag);
}

// Presses the real button instead of calling accept(), so that the dialog's own input check runs
// and can keep the dialog open. The dialog must contain a button box with an Ok button, as both
// pointers are used directly.
void ok_klicken(QDialog& d) {
    d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// A step for the year questions: checks title, label and the preset previous year, enters `j`.
std::function<void(QDialog&)> jahr(const QString& titel, const QString& label, int j) {
    // Captures by copy, because the returned function runs long after jahr() has returned and
    // references to its parameters would dangle. The lambda must return void: ASSERT_TRUE leaves
    // it with a plain return.
    return [=](QDialog& w) {
        auto* d = qobject_cast<QInputDialog*>(&w);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->windowTitle(), titel);
        EXPECT_EQ(d->labelText(), label);
        EXPECT_EQ(d->intValue(), VORJAHR);
        EXPECT_EQ(d->intMinimum(), 2000);
        EXPECT_EQ(d->intMaximum(), 2100);
        d->setIntValue(j);
        d->accept();
    };
}

// GoogleTest constructs a new fixture for each TEST_F, so every test starts with its own database
// and temporary folder. The expected receipt number 1 in the tests depends on that.
class TabSpendenTest : public ::testing::Test {
  protected:
    // Owned by the fixture and lent by reference to the tabs and windows. Those are local to the
    // test bodies and so are destroyed before the connection is.
    std::unique_ptr<Verbindung> conn = test::frische_db();
    test::TempOrdner ordner;
    // What the save dialog was asked, and the name to answer with (empty: Cancel).
    QStringList gefragt;
    // Relative to `ordner`; it may contain a folder part, as "datei/b.pdf" does in the test of an
    // unwritable target.
    QString antwort_datei;

    // Club data that allow receipts; the notice dated `bescheid`.
    void verein(const QDate& bescheid = QDate::currentDate().addYears(-1)) {
        // The fixed id 1 together with OR REPLACE keeps a single row, so a test may call this
        // again to change only the date of the notice.
        conn->ausfuehren(
            "INSERT OR REPLACE INTO verein_stammdaten (id, name, strasse, plz, ort, finanzamt, "
            "steuernummer, steuerzweck, freistellung_datum) VALUES (1, 'TV Murnfeld', 'Weg 1', "
            "'12345', 'Murnfeld', 'Murnfeld-Land', '12/345/67890', 'der Jugendhilfe', ?)",
            {bescheid.toString(Qt::ISODate)});
        // The assessment period is set to the year before the donations. The commit that follows
        // covers this setting as well as the club row.
        wert_setzen(*conn, "freistellung_veranlagungszeitraum", QString::number(VORJAHR - 1));
        conn->commit();
    }
    // Writes through the core, not through the tab, so a tab that is already open shows the row
    // only after a reload. Calls that keep the default name and address belong to one and the same
    // external donor, which the collective receipts rely on.
    std::int64_t spende(Cent betrag, const QString& datum = im_vorjahr("03-01"),
                        const QString& name = "Eva Extern",
                        const QString& adresse = "Weg 2, 12345 Murnfeld") {
        return spenden::spende_erfassen(*conn, {.datum = datum,
                                                .betrag_cent = betrag,
                                                .spender_name = name,
                                                .spender_adresse = adresse});
    }
    std::int64_t mitglied(const QString& vorname, const QString& nachname, const QString& nummer) {
        const auto id = test::mitglied_anlegen(
            *conn, {.vorname = vorname, .nachname = nachname, .mitgliedsnummer = nummer});
        // Adds the address in a second step. The tests expect the three columns joined as "Hof 1,
        // 12345 Murnfeld" wherever a donation takes over the member's address.
        conn->ausfuehren(
            "UPDATE mitglieder SET strasse = 'Hof 1', plz = '12345', ort = "
            "'Murnfeld' WHERE id = ?",
            {id});
        conn->commit();
        return id;
    }
    void ziele(TabSpenden& tab) {
        // Stands in for the save dialog. It records title, suggested name and filter in this
        // order, so gefragt[0] is the title and gefragt[1] the suggestion. The lambda holds
        // `this`, so the tab must not outlive the fixture.
        tab.datei_waehlen = [this](const QString& titel, const QString& vorschlag,
                                   const QString& filter) {
            gefragt = {titel, vorschlag, filter};
            return antwort_datei.isEmpty() ? QString() : ordner.pfad(antwort_datei);
        };
    }
    static void waehlen(TabSpenden& tab, std::int64_t spende_id) {
        // Goes from id to row through the model, because rows are sorted by date and a row number
        // does not identify a donation. The donation must already be loaded.
        tab.tabelle()->selectRow(tab.modell().zeile_von(spende_id));
    }
    // The row as displayed, in column order: index 2 is the amount, 3 the kind and 4 the receipt.
    // The tests use these positions directly, so moving a column breaks them.
    static QStringList zeile(const TabSpenden& tab, int r) {
        QStringList werte;
        for (int c = 0; c < tab.modell().columnCount(); ++c)
            werte << tab.modell().index(r, c).data().toString();
        return werte;
    }
    static QString bestaetigung_spalte(const TabSpenden& tab, std::int64_t spende_id) {
        // Column 4 is "Bestaetigung" in the header list checked below. The row is looked up afresh
        // on each call because a reload may have moved it.
        return tab.modell().index(tab.modell().zeile_von(spende_id), 4).data().toString();
    }
};

}  // namespace

TEST_F(TabSpendenTest, AufbauZeilenUndStatus) {
    const auto m = mitglied("Anna", "Becker", "0007");
    // The later date is entered first, so insertion order and date order differ: `a` (05-01) must
    // come out as row 0. `b` and the in-kind donation below share 05-02, so their ids decide and
    // they become rows 1 and 2.
    const auto b = spende(123456, im_vorjahr("05-02"));
    const auto a = spende(5000, im_vorjahr("05-01"), "Max Mustermann", "Gasse 3, 54321 Feld");
    // Only the member id is given here, no name or address. Row 2 is nevertheless expected to show
    // "Anna Becker" and her address, which the core has to take from the member.
    spenden::spende_erfassen(*conn, {.datum = im_vorjahr("05-02"),
                                     .betrag_cent = 999,
                                     .mitglied_id = m,
                                     .art = "sach",
                                     .sach_beschreibung = QString("Ball")});

    TabSpenden tab(*conn);
    QStringList knoepfe;
    // The comparison covers the order of the child buttons as well as their texts, so adding or
    // moving a button means adjusting this list.
    for (auto* k : tab.findChildren<QPushButton*>()) knoepfe << k->text();
    EXPECT_EQ(
        knoepfe,
        QStringList({"Neue Spende", "Einzelbestaetigung (PDF)", "Sachbestaetigung (PDF)",
                     "Sammelbestaetigung (PDF)", "Beitrags-Bestaetigung (PDF)",
                     "Bestaetigung stornieren", "Spende korrigieren ...", "Spende loeschen ...",
                     "Jahres-Sammelbestaetigungen ...", "Bestaetigungen ...", "Aktualisieren"}));
    QStringList kopf;
    for (int c = 0; c < tab.modell().columnCount(); ++c)
        kopf << tab.modell().headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(kopf,
              QStringList({"Datum", "Spender/in", "Betrag", "Art", "Bestaetigung", "Anschrift"}));
    EXPECT_EQ(tab.tabelle()->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(tab.tabelle()->selectionBehavior(), QAbstractItemView::SelectRows);

    // By date, then id.
    ASSERT_EQ(tab.modell().rowCount(), 3);
    EXPECT_EQ(zeile(tab, 0), QStringList({im_vorjahr("05-01"), "Max Mustermann", "50,00 EUR",
                                          "geld", "-", "Gasse 3, 54321 Feld"}));
    EXPECT_EQ(zeile(tab, 1)[2], "1.234,56 EUR");
    EXPECT_EQ(zeile(tab, 2), QStringList({im_vorjahr("05-02"), "Anna Becker", "9,99 EUR", "sach",
                                          "-", "Hof 1, 12345 Murnfeld"}));
    EXPECT_TRUE(tab.hinweis()->text().startsWith(
        "Hinweis: Bis 300 EUR je Zuwendung genuegt der vereinfachte Zuwendungsnachweis"));

    // Without club data: locked, with the reasons.
    const QString gesperrt = tab.status()->text();
    EXPECT_TRUE(gesperrt.contains(
        "<span style=\"color:#b00\"><b>Zuwendungsbestaetigungen gesperrt:</b> Vereins-Stammdaten "
        "fehlen"))
        << gesperrt.toStdString();
    EXPECT_TRUE(
        gesperrt.endsWith(QString::fromUtf8(" – bitte im Reiter Einstellungen ergaenzen."
                                            "</span>")));

    // The long hint and status lines wrap instead of widening the window.
    EXPECT_LT(tab.minimumSizeHint().width(), 640);

    // Complete: green with the last day; amber once fewer than three months are left.
    const QDate bescheid = QDate::currentDate().addYears(-1);
    // With a notice one year old the last possible day is five years after its date, thus four
    // years ahead, and the status is green. The second call below dates it five years back plus
    // one month: about one month is left, which is under the three-month limit and gives amber.
    verein(bescheid);
    tab.knopf("Aktualisieren")->click();
    EXPECT_EQ(tab.status()->text(),
              "<span style=\"color:#2a7\">Freistellungsdaten vollstaendig - Bestaetigungen koennen "
              "ausgestellt werden. Moeglich bis einschliesslich " +
                  bescheid.addYears(5).toString("dd.MM.yyyy") + ".</span>");
    verein(QDate::currentDate().addYears(-5).addMonths(1));
    tab.aktualisieren();
    EXPECT_TRUE(tab.status()->text().startsWith("<span style=\"color:#b60\">"));
    EXPECT_TRUE(tab.status()->text().contains("Achtung: weniger als drei Monate"));

    // The selection survives a reload; the main window shows this tab and refreshes it.
    waehlen(tab, b);
    // This donation has the earliest date and becomes row 0, which pushes `b` from row 1 to row 2.
    // A selection restored by row number would now point at `a`; only one restored by id still
    // finds `b`.
    spende(100, im_vorjahr("01-01"));
    tab.aktualisieren();
    EXPECT_EQ(tab.modell().zeile(tab.tabelle()->currentIndex().row()).id, b);
    EXPECT_NE(a, b);

    Hauptfenster fenster(*conn);
    auto* tabs = fenster.findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->tabText(3), "Spenden");
    auto* im_fenster = qobject_cast<TabSpenden*>(tabs->widget(3));
    ASSERT_TRUE(im_fenster);
    // Added after the window was built, so it can only appear if switching to the tab reloads it.
    // The count of 5 is the three donations from the start, the one of 1,00 EUR and this one.
    spende(200, im_vorjahr("01-02"));
    tabs->setCurrentIndex(3);
    EXPECT_EQ(im_fenster->modell().rowCount(), 5);
}

TEST_F(TabSpendenTest, DialogErfasstBetraegeMitgliedUndSachangaben) {
    const auto m = mitglied("Anna", "Becker", "0007");
    mitglied("Bert", "Adler", "0003");
    TabSpenden tab(*conn);
    test::Antworten a;

    struct Fall {
        QString eingabe;
        Cent cent;
    };
    // Covers two ways of writing an amount: in "1.234,56" the dot groups thousands and the comma
    // separates the cents, while in "120.50" the dot itself is the decimal separator and the
    // result is 12050 cents.
    for (const Fall& f : {Fall{"1.234,56", 123456}, Fall{"120.50", 12050}}) {
        // Capturing `f` and the test's locals by reference works because the handler is used up by
        // the click in the same round of the loop.
        a.dialog([&](QDialog& w) {
            auto* d = qobject_cast<SpendeDialog*>(&w);
            ASSERT_TRUE(d);
            EXPECT_EQ(d->windowTitle(), "Neue Spende erfassen");
            EXPECT_EQ(d->datum()->iso(), heute_iso());
            // External first, then by last name.
            EXPECT_EQ(d->mitglied()->itemText(0), "- externe/r Spender/in -");
            EXPECT_EQ(d->mitglied()->itemText(1), "Adler, Bert (0003)");
            // The surrounding blanks must be gone in the table, which is checked as "Eva Extern"
            // below. Likewise the date typed without leading zeros, 1.3., must arrive there in ISO
            // form.
            d->name()->setText("  Eva Extern ");
            d->anschrift()->setText("Weg 2, 12345 Murnfeld");
            d->datum()->eingabe()->setText("1.3." + QString::number(VORJAHR));
            d->betrag()->setText(f.eingabe);
            ok_klicken(*d);
        });
        tab.knopf("Neue Spende")->click();
    }
    ASSERT_EQ(tab.modell().rowCount(), 2);
    // Both donations carry the same date, so their order is that of their ids and row 0 is the one
    // entered first.
    EXPECT_EQ(tab.modell().zeile(0).daten.betrag_cent, 123456);
    EXPECT_EQ(tab.modell().zeile(1).daten.betrag_cent, 12050);
    EXPECT_EQ(zeile(tab, 0)[0], im_vorjahr("03-01"));
    EXPECT_EQ(zeile(tab, 0)[1], "Eva Extern");

    // Unreadable amount: the dialog stays open; a member found by typing, name and address left
    // empty: the member's are stored. The ticked waiver is not taken for goods.
    a.dialog([&](QDialog& w) {
        auto* d = qobject_cast<SpendeDialog*>(&w);
        ASSERT_TRUE(d);
        d->betrag()->setText("abc");
        ok_klicken(*d);
        // The refused input leaves the same dialog open, so this one handler can correct the
        // fields and press Ok a second time. The warning box opens and closes inside ok_klicken().
        EXPECT_TRUE(d->isVisible());
        // Typed in lower case although the entry reads "Becker, Anna (0007)": the text has to be
        // matched without regard to case, not merely compared.
        d->mitglied()->setEditText("becker, anna (0007)");
        d->betrag()->setText("80");
        // The waiver is ticked before the kind is switched to goods, so the switch meets a ticked
        // box. It gets disabled, and the stored kind must be "sach" and not "aufwandsverzicht".
        d->verzicht()->setChecked(true);
        d->art()->setCurrentIndex(1);
        EXPECT_FALSE(d->verzicht()->isEnabled());
        d->sache()->setText("  Fussballtor ");
        d->herkunft()->setCurrentText("Betriebsvermoegen (Entnahmewert)");
        d->unterlagen()->setChecked(true);
        ok_klicken(*d);
    });
    tab.knopf("Neue Spende")->click();
    const auto gesehen = a.gesehen();
    // Windows are recorded in the order in which they open. The third dialog therefore stands
    // before the warning raised from within it, which makes the warning entry 3.
    ASSERT_EQ(a.titel(), QStringList({"Neue Spende erfassen", "Neue Spende erfassen",
                                      "Neue Spende erfassen", "Eingabefehler"}));
    EXPECT_EQ(gesehen[3].text, "Betrag nicht lesbar: 'abc'");
    EXPECT_EQ(gesehen[3].symbol, QMessageBox::Warning);
    auto s = conn->eine("SELECT * FROM spenden WHERE mitglied_id = ?", {m});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->text("spender_name"), "Anna Becker");
    EXPECT_EQ(s->text("spender_adresse"), "Hof 1, 12345 Murnfeld");
    EXPECT_EQ(s->text("art"), "sach");
    EXPECT_EQ(s->text("sach_beschreibung"), "Fussballtor");
    EXPECT_EQ(s->text("sach_herkunft"), "betriebsvermoegen");
    // A field left untouched is stored as NULL, not as an empty string. The visible origin text
    // checked above is likewise stored as a short key.
    EXPECT_TRUE(s->ist_null("sach_wertermittlung"));
    EXPECT_EQ(s->zahl("sach_unterlagen"), 1);
    // The new donation is the selected one.
    EXPECT_EQ(tab.modell().zeile(tab.tabelle()->currentIndex().row()).daten.mitglied_id, m);

    // A name that no entry has is refused; in-kind fields typed for money are not taken.
    a.dialog([&](QDialog& w) {
        auto* d = qobject_cast<SpendeDialog*>(&w);
        ASSERT_TRUE(d);
        d->mitglied()->setEditText("Niemand");
        d->betrag()->setText("10");
        ok_klicken(*d);
        EXPECT_TRUE(d->isVisible());
        // Index 0 is the entry for external donors. Choosing it replaces the unknown text
        // "Niemand", after which name and address have to be entered by hand.
        d->mitglied()->setCurrentIndex(0);
        d->name()->setText("Kurt");
        d->anschrift()->setText("Platz 1, 11111 Ort");
        d->sache()->setText("wird nicht gespeichert");
        // The kind stays at money here, so the tick decides what is stored: "aufwandsverzicht"
        // instead of "geld". The goods description typed above is dropped and its column stays
        // NULL.
        d->verzicht()->setChecked(true);
        ok_klicken(*d);
    });
    tab.knopf("Neue Spende")->click();
    EXPECT_EQ(a.gesehen().back().text,
              "Kein Mitglied gefunden: 'Niemand' - bitte aus der Liste waehlen.");
    auto k = conn->eine("SELECT art, sach_beschreibung FROM spenden WHERE spender_name = 'Kurt'");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->text("art"), "aufwandsverzicht");
    EXPECT_TRUE(k->ist_null("sach_beschreibung"));
}

// The 300-EUR box comes before the save dialog and only up to 300,00 EUR; the receipt is
// written, shown in the list and cancelled back to "-".
TEST_F(TabSpendenTest, EinzelbestaetigungUndStorno) {
    verein();
    // The two sides of the limit in cents: 30000 is exactly 300,00 EUR and still brings the box,
    // 30001 is one cent over and does not.
    const auto grenze = spende(30000), darueber = spende(30001);
    TabSpenden tab(*conn);
    ziele(tab);
    for (const auto& [id, box] : {std::pair{grenze, true}, std::pair{darueber, false}}) {
        test::Antworten a;
        // -1 means that the file chooser was never reached, which keeps that case apart from
        // "reached with no box before it" (0).
        int boxen_vor_dialog = -1;
        // Captures variables of this loop round by reference, so the callback must not be called
        // after the round ends. The next round replaces it, and ziele() does so after the loop.
        tab.datei_waehlen = [&](const QString& titel, const QString& vorschlag,
                                const QString& filter) {
            boxen_vor_dialog = int(a.gesehen().size());
            gefragt = {titel, vorschlag, filter};
            return QString();
        };
        waehlen(tab, id);
        tab.knopf("Einzelbestaetigung (PDF)")->click();
        EXPECT_EQ(boxen_vor_dialog, box ? 1 : 0) << id;
        if (box) {
            EXPECT_EQ(a.einzige().titel, "300-EUR-Vereinfachungsregel");
            EXPECT_EQ(a.einzige().text, *spenden::hinweis_vereinfachter_nachweis(30000));
        }
        EXPECT_EQ(gefragt,
                  QStringList(
                      {"Einzelbestaetigung speichern",
                       QString("zuwendungsbestaetigung_%1_%2.pdf").arg(id).arg(im_vorjahr("03-01")),
                       "PDF (*.pdf)"}));
    }
    // Cancelling the file chooser must leave no record behind. The first receipt really issued
    // further down is therefore still number 1.
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM zuwendungsbestaetigungen").toInt(), 0);

    // A target that cannot be written is a warning, not the end of the program.
    ziele(tab);
    // "datei" is an ordinary file, so "datei/b.pdf" asks for a folder where none can be created.
    // This fails on any platform without changing permissions.
    test::datei_schreiben(ordner.pfad("datei"), "x");
    antwort_datei = "datei/b.pdf";
    {
        test::Antworten a;
        // The loop left the donation of 300,01 EUR selected. No simplification box comes up for
        // it, so the warning is the only box and einzige() can be used.
        tab.knopf("Einzelbestaetigung (PDF)")->click();
        EXPECT_EQ(a.einzige().titel, "Einzelbestaetigung");
        EXPECT_EQ(a.einzige().symbol, QMessageBox::Warning);
        EXPECT_TRUE(a.einzige().text.startsWith("Ordner kann nicht angelegt werden"));
    }

    antwort_datei = "einzel.pdf";
    test::Antworten a;
    tab.knopf("Einzelbestaetigung (PDF)")->click();
    // The receipt number is inserted before the extension: "einzel.pdf" becomes "einzel_Nr1.pdf".
    // That it is 1 also shows that the failed attempt above used up no number.
    const QString pdf = ordner.pfad("einzel_Nr1.pdf");
    EXPECT_EQ(a.einzige().titel, "Einzelbestaetigung");
    EXPECT_EQ(a.einzige().text,
              "PDF erzeugt: " + pdf + "\n\nBitte pruefen, unterschreiben und selbst versenden.");
    // simplified() turns line breaks and runs of blanks into single blanks, so the heading is
    // found even where the PDF text wraps.
    EXPECT_TRUE(test::pdf_lesen(pdf).alles().simplified().contains(
        QString::fromUtf8("Bestätigung über Geldzuwendungen/Mitgliedsbeitrag")));
    EXPECT_EQ(bestaetigung_spalte(tab, darueber), "einzel (Nr. 1)");

    // A second receipt for the same donation is the core's refusal.
    tab.knopf("Einzelbestaetigung (PDF)")->click();
    EXPECT_EQ(a.gesehen().back().titel, "Nicht moeglich");
    EXPECT_TRUE(a.gesehen().back().text.startsWith(
        QString("Spende %1 ist bereits bestaetigt").arg(darueber)));

    // Cancelling: No keeps it, Yes cancels; a donation without a receipt has nothing to cancel.
    a.box(QMessageBox::No).box(QMessageBox::Yes);
    tab.knopf("Bestaetigung stornieren")->click();
    EXPECT_EQ(bestaetigung_spalte(tab, darueber), "einzel (Nr. 1)");
    tab.knopf("Bestaetigung stornieren")->click();
    EXPECT_EQ(bestaetigung_spalte(tab, darueber), "-");
    const auto frage = a.gesehen()[a.gesehen().size() - 1];
    EXPECT_EQ(frage.titel, "Storno");
    EXPECT_EQ(frage.text,
              "Bestaetigung Nr. 1 stornieren?\n(Korrektur nur per Storno + "
              "Neuausstellung - der Datensatz bleibt nachvollziehbar erhalten.)");
    tab.knopf("Bestaetigung stornieren")->click();
    EXPECT_EQ(a.gesehen().back().text, "Diese Spende hat keine Bestaetigung.");
    // Cancelling changes the record only; the PDF that was already written stays on disk.
    EXPECT_TRUE(QFile::exists(pdf));

    // Nothing selected.
    tab.tabelle()->clearSelection();
    tab.tabelle()->setCurrentIndex({});
    for (const char* k :
         {"Einzelbestaetigung (PDF)", "Sachbestaetigung (PDF)", "Sammelbestaetigung (PDF)",
          "Bestaetigung stornieren", "Spende korrigieren ...", "Spende loeschen ..."}) {
        // A fresh recorder for each button, so that einzige() can require exactly one box per
        // click.
        test::Antworten leer;
        tab.knopf(k)->click();
        EXPECT_EQ(leer.einzige().titel, "Hinweis") << k;
        EXPECT_EQ(leer.einzige().text, "Bitte zuerst eine Spende auswaehlen.") << k;
    }
}

// Each of the two buttons refuses the other kind of donation and names the right button. The
// refusal has to come before the save dialog, which is why `gefragt` must still be empty after
// both wrong clicks.
TEST_F(TabSpendenTest, SachbestaetigungNurFuerSachzuwendungen) {
    verein();
    const auto geld = spende(5000);
    const auto sach = spenden::spende_erfassen(*conn, {.datum = im_vorjahr("04-01"),
                                                       .betrag_cent = 25000,
                                                       .spender_name = QString("Eva Extern"),
                                                       .spender_adresse = QString("Weg 2"),
                                                       .art = "sach",
                                                       .sach_beschreibung = QString("Beamer")});
    TabSpenden tab(*conn);
    ziele(tab);
    antwort_datei = "sach.pdf";
    test::Antworten a;
    waehlen(tab, geld);
    tab.knopf("Sachbestaetigung (PDF)")->click();
    EXPECT_EQ(a.einzige().text,
              "Diese Spende ist keine Sachzuwendung. Fuer Geldzuwendungen bitte "
              "'Einzelbestaetigung' verwenden.");
    EXPECT_TRUE(gefragt.isEmpty());

    waehlen(tab, sach);
    tab.knopf("Einzelbestaetigung (PDF)")->click();
    EXPECT_EQ(a.gesehen().back().text,
              "Diese Spende ist eine Sachzuwendung. Fuer Sachzuwendungen "
              "bitte 'Sachbestaetigung' verwenden.");
    EXPECT_TRUE(gefragt.isEmpty());
    tab.knopf("Sachbestaetigung (PDF)")->click();
    EXPECT_EQ(gefragt[0], "Sachbestaetigung speichern");
    EXPECT_EQ(gefragt[1], QString("sachbestaetigung_%1_%2.pdf").arg(sach).arg(im_vorjahr("04-01")));
    const QString pdf = ordner.pfad("sach_Nr1.pdf");
    EXPECT_EQ(a.gesehen().back().text,
              "PDF (amtliches Sach-Muster) erzeugt: " + pdf +
                  "\n\nBitte Angaben zu Herkunft/Wertermittlung pruefen, unterschreiben und "
                  "selbst versenden.");
    EXPECT_TRUE(test::pdf_lesen(pdf).alles().simplified().contains(
        QString::fromUtf8("Bestätigung über Sachzuwendungen")));
    EXPECT_EQ(bestaetigung_spalte(tab, sach), "sach (Nr. 1)");
}

// An external donor is the name and the address: a namesake elsewhere is not on the receipt.
TEST_F(TabSpendenTest, SammelbestaetigungFuerExterneSpenderin) {
    verein();
    // Only two of the four donations belong on the receipt: 100,00 + 25,50 = 125,50 EUR. The 70,00
    // EUR drop out because the address differs, the 40,00 EUR because they date from the last day
    // of the year before.
    const auto erste = spende(10000, im_vorjahr("01-05"));
    spende(2550, im_vorjahr("11-20"));
    const auto namensvetter = spende(7000, im_vorjahr("06-01"), "Eva Extern", "Anderswo 9");
    spende(4000, QString::number(VORJAHR - 1) + "-12-31");
    TabSpenden tab(*conn);
    ziele(tab);
    antwort_datei = "sammel.pdf";
    test::Antworten a;
    a.dialog(jahr("Sammelbestaetigung", "Jahres-Sammelbestaetigung fuer Jahr:", VORJAHR));
    // The selected donation only determines the donor. The receipt covers all of that donor's
    // donations in the year asked for, so any row of hers would do.
    waehlen(tab, erste);
    tab.knopf("Sammelbestaetigung (PDF)")->click();
    EXPECT_EQ(gefragt, QStringList({"Sammelbestaetigung speichern",
                                    QString("sammelbestaetigung_%1_Eva_Extern.pdf").arg(VORJAHR),
                                    "PDF (*.pdf)"}));
    const QString pdf = ordner.pfad("sammel_Nr1.pdf");
    EXPECT_EQ(a.gesehen().back().titel, "Sammelbestaetigung");
    EXPECT_EQ(a.gesehen().back().text,
              "PDF erzeugt: " + pdf +
                  "\n2 Zuwendungen, Summe 125,50 EUR (inkl. Anlage Einzelaufstellung).");
    EXPECT_EQ(bestaetigung_spalte(tab, erste), "sammel (Nr. 1)");
    EXPECT_EQ(bestaetigung_spalte(tab, namensvetter), "-");
    EXPECT_TRUE(test::pdf_lesen(pdf).alles().contains("125,50"));
}

// The fee receipt is issued through the tab and, having no donation row, cancelled in the list of
// receipts.
TEST_F(TabSpendenTest, BeitragsbestaetigungUndStornoInDerListe) {
    verein();
    TabSpenden tab(*conn);
    ziele(tab);
    test::Antworten a;
    // Clicked before anything is prepared, to fix the order of the checks: first the setting that
    // allows fee receipts, and only once it is set the question whether there are members at all.
    tab.knopf("Beitrags-Bestaetigung (PDF)")->click();
    EXPECT_EQ(a.gesehen().back().titel, "Mitgliedsbeitrag nicht abziehbar");
    EXPECT_TRUE(a.gesehen().back().text.startsWith(
        "Die Einstellung 'mitgliedsbeitraege_abziehbar' ist nicht gesetzt."));

    wert_setzen(*conn, "mitgliedsbeitraege_abziehbar", "1");
    conn->commit();
    tab.knopf("Beitrags-Bestaetigung (PDF)")->click();
    EXPECT_EQ(a.gesehen().back().text, "Keine Mitglieder vorhanden.");

    // This member sorts first and is therefore preset in the dialog. Choosing Jo instead shows
    // that the choice is used and not simply the first entry.
    mitglied("Anna", "Adler", "0001");
    const auto m = mitglied("Jo", "von Berg", "0002");
    const auto soll = test::sollstellung_anlegen(*conn, m,
                                                 {.von = im_vorjahr("01-01"),
                                                  .bis = im_vorjahr("12-31"),
                                                  .betrag = 6000,
                                                  .faellig = im_vorjahr("01-15")});
    beitraege::zahlung_erfassen(*conn, soll, 6000, im_vorjahr("01-20"));

    antwort_datei = "beitrag.pdf";
    // Two handlers for a single click: the member is asked for first, then the year. The save
    // dialog follows through the callback, not through this queue.
    a.dialog([](QDialog& w) {
        auto* d = qobject_cast<MitgliedWahlDialog*>(&w);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->windowTitle(), "Beitrags-Bestaetigung");
        EXPECT_EQ(d->auswahl()->currentText(), "Adler, Anna (0001)");
        d->auswahl()->setEditText("von Berg, Jo (0002)");
        ok_klicken(*d);
    });
    a.dialog(jahr("Beitrags-Bestaetigung", "Kalenderjahr:", VORJAHR));
    tab.knopf("Beitrags-Bestaetigung (PDF)")->click();
    EXPECT_EQ(gefragt[0], "Beitrags-Bestaetigung speichern");
    EXPECT_EQ(gefragt[1], QString("beitragsbestaetigung_%1_von_Berg.pdf").arg(VORJAHR));
    EXPECT_EQ(a.gesehen().back().text,
              "PDF erzeugt: " + ordner.pfad("beitrag_Nr1.pdf") +
                  QString("\nSumme gezahlter Beitraege %1: 60,00 EUR.").arg(VORJAHR));

    a.dialog([&](QDialog& w) {
        auto* d = qobject_cast<BestaetigungenDialog*>(&w);
        ASSERT_TRUE(d);
        ASSERT_EQ(d->modell().rowCount(), 1);
        QStringList z;
        for (int c = 0; c < d->modell().columnCount(); ++c)
            z << d->modell().index(0, c).data().toString();
        EXPECT_EQ(z, QStringList({"1", "mitgliedsbeitrag", "Jo von Berg",
                                  im_vorjahr("01-01") + " - " + im_vorjahr("12-31"), "60,00 EUR",
                                  heute_iso(), "gueltig"}));
        // A fee returned after the receipt: it states too much now.
        beitraege::zahlung_erfassen(*conn, soll, -6000, heute_iso());
        d->laden();
        EXPECT_EQ(d->modell().index(0, 6).data().toString(),
                  "gueltig - zu stornieren (Beitraege nachtraeglich zurueckgebucht)");
        d->tabelle()->selectRow(0);
        // The answer is queued from inside the running handler, because the question opens during
        // the click just below.
        a.box(QMessageBox::Yes);
        // Searches only below `d`, since the tab itself has a button with the same text that would
        // act on the selected donation instead.
        for (auto* k : d->findChildren<QPushButton*>())
            if (k->text() == "Bestaetigung stornieren") k->click();
        EXPECT_EQ(d->modell().index(0, 6).data().toString(), "storniert");
    });
    tab.knopf("Bestaetigungen ...")->click();
    // Checks that each queued answer was really asked for. Without this, a handler that never ran
    // would let its expectations pass unnoticed.
    EXPECT_TRUE(a.alle_benutzt());
    EXPECT_EQ(a.gesehen().back().text,
              "Bestaetigung Nr. 1 stornieren?\n(Korrektur nur per Storno + Neuausstellung - der "
              "Datensatz bleibt nachvollziehbar erhalten.)");
    EXPECT_EQ(conn->wert("SELECT storniert FROM zuwendungsbestaetigungen").toInt(), 1);
}

// The form shows the stored donor; picking another member there gives the donation that member's
// name and address, so its receipt goes to the right person.
TEST_F(TabSpendenTest, KorrigierenAufAnderesMitgliedNimmtDessenNamenUndAnschrift) {
    const auto anna = mitglied("Anna", "Alt", "M-1");
    const auto bernd = mitglied("Bernd", "Neu", "M-2");
    // mitglied() gives both members the same address, so a different street is needed to tell them
    // apart. Postcode and town stay, which gives "Gasse 2, 12345 Murnfeld" at the end.
    conn->ausfuehren("UPDATE mitglieder SET strasse = 'Gasse 2' WHERE id = ?", {bernd});
    conn->commit();
    const auto s = spenden::spende_erfassen(
        *conn, {.datum = im_vorjahr("03-01"), .betrag_cent = 2000, .mitglied_id = anna});
    TabSpenden tab(*conn);
    test::Antworten a;
    a.dialog([&](QDialog& w) {
        auto* d = qobject_cast<SpendeDialog*>(&w);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->name()->text(), "Anna Alt");
        // Only the member is changed; the name field is not edited and was filled with "Anna Alt".
        // The stored name and address must still become those of the new member.
        d->mitglied()->setze_mitglied(bernd);
        ok_klicken(*d);
    });
    waehlen(tab, s);
    tab.knopf("Spende korrigieren ...")->click();
    EXPECT_TRUE(a.alle_benutzt());
    const auto z = conn->eine("SELECT * FROM spenden WHERE id = ?", {s});
    EXPECT_EQ(z->zahl("mitglied_id"), bernd);
    EXPECT_EQ(z->text("spender_name"), "Bernd Neu");
    EXPECT_EQ(z->text("spender_adresse"), "Gasse 2, 12345 Murnfeld");
}

TEST_F(TabSpendenTest, KorrigierenUndLoeschenNurOhneGueltigeBestaetigung) {
    verein();
    // A waiver has no entry of its own in the kind field: the form has to show it as
    // "Geldzuwendung" with the box ticked. Removing the tick turns the stored kind into plain
    // "geld".
    const auto s = spenden::spende_erfassen(*conn, {.datum = im_vorjahr("03-01"),
                                                    .betrag_cent = 2000,
                                                    .spender_name = QString("Eva Extern"),
                                                    .spender_adresse = QString("Weg 2"),
                                                    .verzicht_auf_aufwendungsersatz = true});
    const auto weg = spende(100);
    TabSpenden tab(*conn);
    test::Antworten a;
    a.dialog([](QDialog& w) {
        auto* d = qobject_cast<SpendeDialog*>(&w);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->windowTitle(), "Spende korrigieren");
        EXPECT_EQ(d->name()->text(), "Eva Extern");
        EXPECT_EQ(d->datum()->iso(), im_vorjahr("03-01"));
        EXPECT_EQ(d->betrag()->text(), "20,00");
        EXPECT_EQ(d->art()->currentText(), "Geldzuwendung");
        EXPECT_TRUE(d->verzicht()->isChecked());
        d->betrag()->setText("25,00");
        d->verzicht()->setChecked(false);
        ok_klicken(*d);
    });
    waehlen(tab, s);
    tab.knopf("Spende korrigieren ...")->click();
    EXPECT_EQ(zeile(tab, tab.modell().zeile_von(s))[2], "25,00 EUR");
    EXPECT_EQ(zeile(tab, tab.modell().zeile_von(s))[3], "geld");

    // Issued through the core, hence the explicit reload. The selection survives it, so both
    // buttons in the loop below still act on `s`.
    spenden::einzelbestaetigung_erzeugen(*conn, s, ordner.pfad("e.pdf"));
    tab.aktualisieren();
    const QString gesperrt = QString(
                                 "Spende %1 ist durch die Zuwendungsbestaetigung 1 bestaetigt "
                                 "- erst die Bestaetigung stornieren, dann die Spende "
                                 "korrigieren.")
                                 .arg(s);
    // Both actions are refused with the same text, which speaks of correcting even when deletion
    // was asked for.
    for (const char* k : {"Spende korrigieren ...", "Spende loeschen ..."}) {
        test::Antworten b;
        tab.knopf(k)->click();
        EXPECT_EQ(b.einzige().titel, "Nicht moeglich") << k;
        EXPECT_EQ(b.einzige().text, gesperrt) << k;
    }

    // Removing asks for the reason; without one nothing goes.
    waehlen(tab, weg);
    // Accepts the question with the reason left empty. Both donations must still be there
    // afterwards, since a deletion is only carried out with a reason.
    a.dialog([](QDialog& w) { qobject_cast<QInputDialog*>(&w)->accept(); });
    tab.knopf("Spende loeschen ...")->click();
    EXPECT_EQ(a.gesehen().back().titel, "Spende loeschen");
    EXPECT_EQ(tab.modell().rowCount(), 2);
    a.dialog([](QDialog& w) {
        auto* d = qobject_cast<QInputDialog*>(&w);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->labelText().startsWith("Spende vom 01.03." + QString::number(VORJAHR) +
                                              " ueber 1,00 EUR (Eva Extern) loeschen."));
        d->setTextValue("doppelt erfasst");
        d->accept();
    });
    tab.knopf("Spende loeschen ...")->click();
    EXPECT_EQ(tab.modell().rowCount(), 1);
    // The row itself is gone, so the reason is looked up in the audit log, where the deletion
    // leaves its trace.
    EXPECT_TRUE(conn->wert("SELECT details FROM audit_log WHERE aktion = 'spende_geloescht'")
                    .toString()
                    .contains("doppelt erfasst"));
}

TEST_F(TabSpendenTest, JahreslaufUeberAlleSpender) {
    TabSpenden tab(*conn);
    const auto m = mitglied("Anna", "Becker", "0007");
    spenden::spende_erfassen(*conn,
                             {.datum = im_vorjahr("02-01"), .betrag_cent = 5000, .mitglied_id = m});
    // Three donations count, from two donors: Anna with 50,00 EUR and Eva with 100,00 + 25,00 EUR,
    // as her two rows share name and address. That makes two receipts and 175,00 EUR. The 9,99 EUR
    // from the year before stay out.
    spende(10000, im_vorjahr("03-01"));
    spende(2500, im_vorjahr("04-01"));
    spende(999, QString::number(VORJAHR - 1) + "-05-01");
    QString ordner_titel;
    tab.ordner_waehlen = [&](const QString& titel) {
        ordner_titel = titel;
        return ordner.pfad("lauf");
    };

    // Locked: the core's reasons, nothing written.
    test::Antworten a;
    a.dialog(jahr("Jahres-Sammelbestaetigungen",
                  "Sammelbestaetigungen fuer alle Spender/innen des Jahres:", VORJAHR));
    tab.knopf("Jahres-Sammelbestaetigungen ...")->click();
    EXPECT_EQ(a.gesehen().back().titel, "Nicht moeglich");
    EXPECT_TRUE(a.gesehen().back().text.startsWith("Zuwendungsbestaetigung VERWEIGERT"));

    verein();
    // Accepts the preset year unchanged; the folder title checked below shows that it was the
    // previous year.
    a.dialog([](QDialog& w) { qobject_cast<QInputDialog*>(&w)->accept(); });
    tab.knopf("Jahres-Sammelbestaetigungen ...")->click();
    EXPECT_EQ(ordner_titel,
              QString("Ordner fuer die Sammelbestaetigungen %1 waehlen").arg(VORJAHR));
    EXPECT_EQ(a.gesehen().back().titel, "Jahres-Sammelbestaetigungen");
    EXPECT_EQ(a.gesehen().back().text,
              QString("2 Sammelbestaetigung(en) %1 erstellt in %2, Summe 175,00 EUR.")
                  .arg(VORJAHR)
                  .arg(ordner.pfad("lauf")));
    EXPECT_EQ(QDir(ordner.pfad("lauf")).entryList({"*.pdf"}).size(), 2);
    // The donation of the earlier year sorts to row 0 and stays without a receipt, so the three
    // confirmed ones are rows 1 to 3. Only the start of the text is compared because the number
    // depends on the donor.
    for (int r = 0; r < 3; ++r) EXPECT_TRUE(zeile(tab, r + 1)[4].startsWith("sammel (Nr. ")) << r;
    EXPECT_EQ(zeile(tab, 0)[4], "-");

    // A second run must not issue anything twice. The unconfirmed donation in row 0 does not count
    // here, as it lies outside the chosen year.
    a.dialog([](QDialog& w) { qobject_cast<QInputDialog*>(&w)->accept(); });
    tab.knopf("Jahres-Sammelbestaetigungen ...")->click();
    EXPECT_EQ(a.gesehen().back().text,
              QString("Keine unbestaetigten Geldzuwendungen im Jahr %1 - keine "
                      "Sammelbestaetigung erstellt.")
                  .arg(VORJAHR));
}
