/*
 * Drives the TabEuer widget through its buttons, year box and drop-downs and compares what reaches
 * the table, the notice labels, the message boxes, the audit log and the saved files. The usual
 * path is to put bookings into a fresh database, build a tab for a fixed day, click "Berechnen" or
 * "PDF + CSV speichern ..." and read the result back. The folder dialog is replaced by assigning
 * ordner_waehlen before the click, and a test::Antworten object created before the click reports
 * the boxes shown. One test goes through the whole main window instead, because there the
 * switching of tabs is what matters.
 */
#include "hilfen/brief_lesen.h"
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/euer/euer.h"
#include "kolmbar/gui/euer/tab_euer.h"
#include "kolmbar/gui/fenster/hauptfenster.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <ostream>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

// Position of the tab in the main window. If the tabs are reordered, the cast and ASSERT_TRUE in
// ZuordnungSpeichertNurDieWahl fail and this number has to follow.
constexpr int EUER_TAB = 6;
const QString NULL_EUR = QStringLiteral("0,00 EUR");

// GoogleTest builds a new fixture object for each test, so no bookings or files carry over. The
// tabs are locals of the test bodies and are therefore destroyed before the connection they were
// built on.
class TabEuerTest : public ::testing::Test {
  protected:
    void SetUp() override { conn = test::frische_db(); }

    // Takes the amount in cents and without a sign; the direction decides the column. For example
    // 2000 with Richtung::ausgabe appears as "20,00 EUR" under Ausgaben and "-20,00 EUR" under
    // Ergebnis. The date is ISO text, and its year decides which statement the booking enters.
    void buchung(const QString& datum, Cent betrag, const char* kategorie, Richtung r,
                 Konto k = Konto::kasse) {
        kasse::buchen(*conn, datum, "Buchung", betrag, r,
                      {.konto = k, .kategorie = QString::fromUtf8(kategorie)});
    }
    // Meant for count(*) queries: toInt turns a value that is not a number into 0, which would
    // look like a genuine count of zero.
    int anzahl(const QString& sql) { return conn->wert(sql).toInt(); }

    std::unique_ptr<Verbindung> conn;
    test::TempOrdner ordner;
};

// Reads the displayed text through the model, so the four leading spaces that indent a position
// are part of the comparison. A row that does not exist yields empty strings, and the comparison
// then fails without a crash.
QStringList zeile(const TabEuer& tab, int r) {
    QStringList werte;
    for (int c = 0; c < tab.modell()->columnCount(); ++c)
        werte << tab.modell()->index(r, c).data().toString();
    return werte;
}

// Comparing this whole list checks the number and order of the rows together with their contents.
std::vector<QStringList> alle_zeilen(const TabEuer& tab) {
    std::vector<QStringList> z;
    for (int r = 0; r < tab.modell()->rowCount(); ++r) z.push_back(zeile(tab, r));
    return z;
}

// A tab for 2025, whatever day the test runs on.
std::unique_ptr<TabEuer> tab_2025(Verbindung& conn) {
    // 15 March still falls in the period in which the tab starts with the past year, so 2026 gives
    // 2025 without touching the year box.
    return std::make_unique<TabEuer>(conn, QDate(2026, 3, 15));
}

}  // namespace

// Until the end of March the past year's books are closed, so that year comes first.
TEST(TabEuer, StartjahrNachDatum) {
    auto conn = test::frische_db();
    // The pair 31 March and 1 April pins the switch: the first still gives 2025, the second
    // already 2026. The other days cover both ends of the year and the middle of the early period.
    const struct {
        QDate heute;
        int jahr;
    } faelle[] = {
        {{2026, 1, 1}, 2025}, {{2026, 3, 15}, 2025},  {{2026, 3, 31}, 2025},
        {{2026, 4, 1}, 2026}, {{2026, 12, 31}, 2026},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.heute.toString(Qt::ISODate).toStdString());
        TabEuer tab(*conn, f.heute);
        EXPECT_EQ(tab.jahr()->value(), f.jahr);
        EXPECT_EQ(tab.jahr()->minimum(), 2000);
        EXPECT_EQ(tab.jahr()->maximum(), 2100);
    }
}

TEST_F(TabEuerTest, LeeresJahrZeigtVierSphaerenUndGesamt) {
    auto tab = tab_2025(*conn);
    // Before the first calculation the table has its headers but no rows, while the legal notice
    // is already there.
    EXPECT_EQ(tab->modell()->rowCount(), 0);
    QStringList koepfe;
    for (int c = 0; c < tab->modell()->columnCount(); ++c)
        koepfe << tab->modell()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(koepfe, QStringList({"Sphaere / Position", "Einnahmen", "Ausgaben", "Ergebnis"}));
    EXPECT_EQ(tab->rechtshinweis()->text(), euer::RECHTSHINWEIS);

    test::Antworten a;
    tab->knopf("Berechnen")->click();
    EXPECT_TRUE(a.gesehen().empty());
    // Spheres without bookings are still listed, so the smallest statement has five rows: four
    // spheres and the total.
    const std::vector<QStringList> erwartet = {
        {"Ideeller Bereich", NULL_EUR, NULL_EUR, NULL_EUR},
        {"Vermoegensverwaltung", NULL_EUR, NULL_EUR, NULL_EUR},
        {"Zweckbetrieb", NULL_EUR, NULL_EUR, NULL_EUR},
        {"Wirtschaftlicher Geschaeftsbetrieb", NULL_EUR, NULL_EUR, NULL_EUR},
        {"GESAMT", NULL_EUR, NULL_EUR, NULL_EUR},
    };
    EXPECT_EQ(alle_zeilen(*tab), erwartet);
    EXPECT_EQ(tab->rechtshinweis()->text(), euer::RECHTSHINWEIS);
    EXPECT_FALSE(tab->freigrenze()->isHidden());
    EXPECT_TRUE(tab->freigrenze()->text().startsWith(
        "Einnahmen des wirtschaftlichen Geschaeftsbetriebs 2025"));
    // A calculation leaves a trace in the audit log even when the year is empty; one click gives
    // one entry.
    EXPECT_EQ(anzahl("SELECT count(*) FROM audit_log WHERE aktion = 'euer_erstellt'"), 1);
}

// Each sphere's sum comes before its positions, indented under it; the grand total closes.
TEST_F(TabEuerTest, PositionenUnterIhrerSphaereUndNegativeBetraege) {
    // These three bookings make up 2025: income of 4,600,000 + 123,456 = 4,723,456 cents, less
    // 2,000 cents of expenses, leaves 4,721,456 cents, shown as 47.214,56 EUR in the total row.
    buchung("2025-02-01", 2000, "Material", Richtung::ausgabe);
    buchung("2025-05-01", 4'600'000, "Geschaeftsbetrieb", Richtung::einnahme, Konto::bank);
    buchung("2025-06-01", 123456, "Fest/Veranstaltung", Richtung::einnahme);
    buchung("2024-12-31", 999, "Material", Richtung::ausgabe);  // another year
    auto tab = tab_2025(*conn);
    tab->knopf("Berechnen")->click();
    // Rows follow the fixed order of the spheres, not the booking dates: the June event stands
    // above the May business income. A sphere without bookings keeps its sum row but gets no
    // positions.
    const std::vector<QStringList> erwartet = {
        {"Ideeller Bereich", NULL_EUR, "20,00 EUR", "-20,00 EUR"},
        {"    Kassenbuch: Material", NULL_EUR, "20,00 EUR", "-20,00 EUR"},
        {"Vermoegensverwaltung", NULL_EUR, NULL_EUR, NULL_EUR},
        {"Zweckbetrieb", "1.234,56 EUR", NULL_EUR, "1.234,56 EUR"},
        {"    Kassenbuch: Fest/Veranstaltung", "1.234,56 EUR", NULL_EUR, "1.234,56 EUR"},
        {"Wirtschaftlicher Geschaeftsbetrieb", "46.000,00 EUR", NULL_EUR, "46.000,00 EUR"},
        {"    Kassenbuch: Geschaeftsbetrieb", "46.000,00 EUR", NULL_EUR, "46.000,00 EUR"},
        {"GESAMT", "47.234,56 EUR", "20,00 EUR", "47.214,56 EUR"},
    };
    EXPECT_EQ(alle_zeilen(*tab), erwartet);
    // Sums stand out from their positions.
    for (int r : {0, 1, 7})
        EXPECT_EQ(tab->modell()->index(r, 0).data(Qt::FontRole).value<QFont>().bold(), r != 1) << r;
    // Over the limit of § 64 (3) AO the warning is in bold red.
    EXPECT_TRUE(tab->freigrenze()->text().startsWith("ACHTUNG: Die Einnahmen"));
    EXPECT_TRUE(tab->freigrenze()->styleSheet().contains("bold"));
    // Headers do not reorder the statement.
    EXPECT_FALSE(tab->tabelle()->isSortingEnabled());

    // A year below the limit is no warning any more.
    tab->jahr()->setValue(2024);
    tab->knopf("Berechnen")->click();
    EXPECT_TRUE(tab->freigrenze()->text().startsWith("Einnahmen des"));
    EXPECT_TRUE(tab->freigrenze()->styleSheet().isEmpty());
    // Row 1 is the first position under Ideeller Bereich. The 999 cents booked on 2024-12-31,
    // absent from the 2025 statement, appear here.
    EXPECT_EQ(zeile(*tab, 1),
              QStringList({"    Kassenbuch: Material", NULL_EUR, "9,99 EUR", "-9,99 EUR"}));
}

// A statement that cannot be made is shown, and saving stops before asking for a folder.
TEST_F(TabEuerTest, FehlerBeimBerechnenStopptAuchDasSpeichern) {
    // A default sphere that is none of the known keys makes the calculation itself fail, before
    // there is anything to show or save.
    wert_setzen(*conn, "euer_standard_sphaere", "privat");
    conn->commit();
    auto tab = tab_2025(*conn);
    bool gefragt = false;
    // The hook would hand over a usable folder, so a save that went on despite the error would be
    // caught twice: by the flag and by files in the folder.
    tab->ordner_waehlen = [&](const QString&) {
        gefragt = true;
        return ordner.pfad();
    };
    for (const char* knopf : {"Berechnen", "PDF + CSV speichern ..."}) {
        SCOPED_TRACE(knopf);
        // Created anew in each pass, so that einzige() refers to this click alone and both buttons
        // must show their own box.
        test::Antworten a;
        tab->knopf(knopf)->click();
        const Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "EUeR");
        EXPECT_EQ(box.symbol, QMessageBox::Warning);
        EXPECT_EQ(box.text, "Unbekannte Standard-Sphaere 'privat'.");
    }
    EXPECT_FALSE(gefragt);
    EXPECT_EQ(tab->modell()->rowCount(), 0);
    EXPECT_TRUE(QDir(ordner.pfad()).isEmpty());
}

TEST_F(TabEuerTest, SpeichernSchreibtPdfUndCsvUndErsetztAlte) {
    buchung("2025-02-01", 2000, "Material", Richtung::ausgabe);
    const QString ziel = ordner.pfad("abschluss");
    // Old contents under both target names: if saving left them in place, reading the PDF and the
    // CSV back below would fail.
    test::datei_schreiben(ziel + "/EUeR_2025.pdf", "alt");
    test::datei_schreiben(ziel + "/EUeR_2025.csv", "alt");
    auto tab = tab_2025(*conn);
    QString titel;
    tab->ordner_waehlen = [&](const QString& t) {
        titel = t;
        return ziel;
    };
    test::Antworten a;
    // "Berechnen" is not clicked in this test, so saving has to calculate the statement and fill
    // the table by itself.
    tab->knopf("PDF + CSV speichern ...")->click();
    EXPECT_EQ(titel, "Zielordner fuer EUeR (PDF + CSV)");
    const QString pdf = QDir(ziel).filePath("EUeR_2025.pdf");
    const QString csv = QDir(ziel).filePath("EUeR_2025.csv");
    const Gezeigt box = a.einzige();
    EXPECT_EQ(box.titel, "EUeR");
    EXPECT_EQ(box.symbol, QMessageBox::Information);
    EXPECT_EQ(box.text, "Gespeichert:\n" + pdf + "\n" + csv);
    // The table shows the statement that was saved.
    EXPECT_EQ(zeile(*tab, 0),
              QStringList({"Ideeller Bereich", NULL_EUR, "20,00 EUR", "-20,00 EUR"}));

    const test::GelesenesPdf gelesen = test::pdf_lesen(pdf);
    EXPECT_EQ(gelesen.titel, "EUeR 2025");
    // simplified() collapses runs of whitespace, so line breaks and spacing in the extracted PDF
    // text do not matter.
    EXPECT_TRUE(gelesen.alles().simplified().contains("-20,00 EUR"));
    const auto zeilen = test::csv_mit_python(csv);
    ASSERT_FALSE(zeilen.empty());
    EXPECT_EQ(zeilen[0].value(0), "Einnahmen-Ueberschuss-Rechnung 2025");
    // Without this flag the loop would also pass if the position were missing from the CSV
    // altogether.
    bool material = false;
    for (const QStringList& z : zeilen)
        if (z.value(1) == "Kassenbuch: Material") {
            material = true;
            // Columns 2 to 4 hold income, expenses and result. Unlike the table, the CSV writes
            // amounts with a point and without a currency, and the position name has no indent.
            EXPECT_EQ(z.mid(2, 3), QStringList({"0.00", "20.00", "-20.00"}));
        }
    EXPECT_TRUE(material);

    // Cancelling the folder choice writes nothing and shows nothing.
    tab->ordner_waehlen = [](const QString&) { return QString(); };
    // Another year gives another file name, so a file written by mistake cannot be confused with
    // the EUeR_2025 files already in the folder.
    tab->jahr()->setValue(2024);
    test::Antworten b;
    tab->knopf("PDF + CSV speichern ...")->click();
    EXPECT_TRUE(b.gesehen().empty());
    EXPECT_FALSE(QFileInfo::exists(QDir(ziel).filePath("EUeR_2024.pdf")));
}

// A file that cannot be written is shown as a warning, and the tab goes on working.
TEST_F(TabEuerTest, NichtSchreibbaresZielZeigtWarnung) {
    // Each case blocks saving at a different point. In the first, a plain file named "datei" makes
    // the folder "datei/euer" impossible; in the second the folder is fine, but a directory
    // occupies the name of the CSV file.
    const struct {
        const char* fall;
        QString ordner;
        std::function<void(const QString&)> vorbereiten;
    } faelle[] = {
        {"Ordner ist eine Datei", ordner.pfad("datei/euer"),
         [this](const QString&) { test::datei_schreiben(ordner.pfad("datei"), "x"); }},
        {"CSV-Name ist ein Ordner", ordner.pfad("csv_ordner"),
         [](const QString& ziel) { QDir().mkpath(ziel + "/EUeR_2025.csv"); }},
    };
    // The same tab serves both failures and the successful save at the end, so an error that left
    // it in a bad state would show up there.
    auto tab = tab_2025(*conn);
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.fall);
        f.vorbereiten(f.ordner);
        tab->ordner_waehlen = [&](const QString&) { return f.ordner; };
        test::Antworten a;
        tab->knopf("PDF + CSV speichern ...")->click();
        const Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "EUeR");
        EXPECT_EQ(box.symbol, QMessageBox::Warning);
        EXPECT_TRUE(box.text.contains(f.ordner)) << box.text.toStdString();
    }
    tab->ordner_waehlen = [this](const QString&) { return ordner.pfad("gut"); };
    test::Antworten a;
    tab->knopf("PDF + CSV speichern ...")->click();
    EXPECT_EQ(a.einzige().symbol, QMessageBox::Information);
    EXPECT_TRUE(QFileInfo::exists(ordner.pfad("gut/EUeR_2025.csv")));
}

// The mapping shows each category's sphere; choosing one stores it once, and showing the tab again
// stores nothing but reads what others changed.
TEST_F(TabEuerTest, ZuordnungSpeichertNurDieWahl) {
    const QString sql_audit =
        QStringLiteral("SELECT count(*) FROM audit_log WHERE aktion = 'euer_kategorie_sphaere'");
    Hauptfenster fenster(*conn);
    auto* tab = qobject_cast<TabEuer*>(fenster.tabs()->widget(EUER_TAB));
    ASSERT_TRUE(tab);
    test::Antworten a;
    fenster.tabs()->setCurrentIndex(EUER_TAB);

    // The expected rows come from the same database as the tab's, and the row numbers must match,
    // so the table has to keep the order of this list.
    const auto zuordnung = euer::sphaeren_zuordnung(*conn);
    ASSERT_EQ(tab->zuordnung()->rowCount(), int(zuordnung.size()));
    for (int r = 0; r < int(zuordnung.size()); ++r) {
        const auto& [kategorie, sphaere] = zuordnung[size_t(r)];
        EXPECT_EQ(tab->zuordnung()->item(r, 0)->text(), kategorie);
        auto* auswahl = qobject_cast<QComboBox*>(tab->zuordnung()->cellWidget(r, 1));
        ASSERT_TRUE(auswahl);
        // The text of an entry is what the user reads, its item data is the key stored in the
        // database. Both lists must run in the same order, since the tests select by index.
        QStringList namen, schluessel;
        for (int i = 0; i < auswahl->count(); ++i) {
            namen << auswahl->itemText(i);
            schluessel << auswahl->itemData(i).toString();
        }
        EXPECT_EQ(namen, QStringList({"Ideeller Bereich", "Vermoegensverwaltung", "Zweckbetrieb",
                                      "Wirtschaftlicher Geschaeftsbetrieb"}));
        EXPECT_EQ(schluessel, euer::SPHAEREN_REIHENFOLGE);
        EXPECT_EQ(auswahl->currentData().toString(), sphaere) << kategorie.toStdString();
    }
    // Filling the drop-downs must not count as a choice, or merely opening the tab would write to
    // the audit log.
    EXPECT_EQ(anzahl(sql_audit), 0);

    // Index 2 is Zweckbetrieb. setCurrentIndex emits currentIndexChanged but not activated, which
    // Qt reserves for user interaction, so the tab has to store on the change of index. This is
    // also why refilling the boxes could store by accident, which the following counts check.
    tab->sphaere_auswahl("Material")->setCurrentIndex(2);
    EXPECT_EQ(anzahl(sql_audit), 1);
    EXPECT_EQ(
        conn->wert("SELECT sphaere FROM kassen_kategorien WHERE name = 'Material'").toString(),
        "zweckbetrieb");
    // Leaves the tab and returns twice, so it is shown again two times with the stored choice
    // unchanged.
    for (int i : {0, EUER_TAB, 2, EUER_TAB}) fenster.tabs()->setCurrentIndex(i);
    EXPECT_EQ(anzahl(sql_audit), 1);
    EXPECT_EQ(tab->sphaere_auswahl("Material")->currentData().toString(), "zweckbetrieb");

    // Changed elsewhere: shown once the tab is shown again.
    euer::kategorie_sphaere_setzen(*conn, "Sonstiges", "vermoegensverwaltung");
    fenster.tabs()->setCurrentIndex(0);
    fenster.tabs()->setCurrentIndex(EUER_TAB);
    EXPECT_EQ(tab->sphaere_auswahl("Sonstiges")->currentText(), "Vermoegensverwaltung");
    EXPECT_TRUE(a.gesehen().empty());
    // The second entry comes from the direct call of kategorie_sphaere_setzen; reading the new
    // value into the drop-down adds none.
    EXPECT_EQ(anzahl(sql_audit), 2);
}

// A category removed behind the tab's back cannot be mapped: the refusal is shown and the
// drop-down goes back to the stored sphere.
TEST_F(TabEuerTest, AbgelehnteZuordnungWirdGezeigtUndZurueckgenommen) {
    auto tab = tab_2025(*conn);
    // Fetched before the category is deleted, so the tab still offers a drop-down for a category
    // the database no longer has.
    QComboBox* auswahl = tab->sphaere_auswahl("Zuschuesse");
    ASSERT_TRUE(auswahl);
    conn->ausfuehren("DELETE FROM kassen_kategorien WHERE name = 'Zuschuesse'");
    conn->commit();
    test::Antworten a;
    auswahl->setCurrentIndex(3);
    // A single box is expected: setting the drop-down back changes its index too and must not
    // trigger a second refused attempt.
    const Gezeigt box = a.einzige();
    EXPECT_EQ(box.titel, "EUeR");
    EXPECT_EQ(box.symbol, QMessageBox::Warning);
    EXPECT_EQ(box.text, "Unbekannte Kassen-Kategorie: 'Zuschuesse'");
    EXPECT_EQ(auswahl->currentData().toString(), "ideell");
    EXPECT_EQ(anzahl("SELECT count(*) FROM audit_log WHERE aktion = 'euer_kategorie_sphaere'"), 0);
}

// A bank receipt booked in the cash book and recorded as a donation counts once; the notice says
// so first, and however long it gets it wraps instead of widening the window.
TEST_F(TabEuerTest, AbgleichshinweisVorDemRechtshinweis) {
    auto tab = tab_2025(*conn);
    // Shown, so that a changed text reaches the layout as it does in the window.
    tab->show();
    for (int i = 0; i < 40; ++i) {
        // Days run from 01 to 28 and then start again, so i = 28 falls on 1 March like i = 0. The
        // amounts 5000 + i differ, which keeps every pair of date and amount unique and each
        // booking matched to exactly one donation.
        const QString datum = QStringLiteral("2025-03-%1").arg(i % 28 + 1, 2, 10, QChar('0'));
        buchung(datum, 5000 + i, "Spenden", Richtung::einnahme, Konto::bank);
        conn->ausfuehren(
            "INSERT INTO spenden (spender_name, spender_adresse, datum, betrag_cent, art) "
            "VALUES ('S', 'A', ?, ?, 'geld')",
            {datum, 5000 + i});
        conn->commit();
    }
    test::Antworten a;
    tab->knopf("Berechnen")->click();
    EXPECT_TRUE(a.gesehen().empty());
    const QString text = tab->rechtshinweis()->text();
    EXPECT_TRUE(text.startsWith("Abgleich: 40 Bank-Buchung(en) im Kassenbuch"))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(".\n\n" + euer::RECHTSHINWEIS)) << text.toStdString();
    // Unwrapped, the notice alone would ask for far more than a laptop screen is wide.
    EXPECT_LT(tab->minimumSizeHint().width(), 800);
    // Counted once: only the donations' position, no cash-book one.
    EXPECT_EQ(alle_zeilen(*tab).size(), 6u);

    // Each pair is listed: the booking left out and the donation that carries the money.
    QTableWidget* paare = tab->duplikate();
    // isVisible() is true only if the parents are shown as well, so this relies on the tab->show()
    // above.
    ASSERT_TRUE(paare->isVisible());
    ASSERT_EQ(paare->rowCount(), 40);
    // Finds the pair by equal date and amount, independently of the tab. The lowest voucher number
    // belongs to the first booking, i = 0, hence 01.03.2025 and 50,00 EUR in the expected row.
    const auto erste = conn->eine(
        "SELECT k.belegnr, s.id FROM kassenbuch k JOIN spenden s ON s.datum = k.datum AND "
        "s.betrag_cent = k.betrag_cent ORDER BY k.belegnr LIMIT 1");
    QStringList zellen;
    for (int s = 0; s < paare->columnCount(); ++s) zellen << paare->item(0, s)->text();
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ(zellen, (QStringList{QString::number(erste->zahl("belegnr")), "01.03.2025",
                                   "50,00 EUR", QString("Spende Nr. %1").arg(erste->zahl("id"))}));

    // A year without duplicates hides the list again.
    tab->jahr()->setValue(2024);
    tab->knopf("Berechnen")->click();
    EXPECT_FALSE(paare->isVisible());
}
