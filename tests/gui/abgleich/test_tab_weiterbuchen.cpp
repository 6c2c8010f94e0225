/*
 * Drives the account reconciliation tab from a bank statement line to a booking and back, through
 * the real buttons and dialogs. The fixture writes a statement file with two lines and a database
 * with one added member; the test then loads the file into a tab, selects a line by its amount and
 * clicks. Dialog answers are queued before a click, because the modal dialogs run inside it, and
 * are inspected afterwards. Results are checked twice, in the table cells and by SQL on the shared
 * connection. The steps of the single test build on each other's bookings, so their order matters.
 */
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "hilfen/sepa_hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/camt/beispiel.h"
#include "kolmbar/gui/abgleich/dialog_vorschau.h"
#include "kolmbar/gui/abgleich/dialog_weiterbuchen.h"
#include "kolmbar/gui/abgleich/tab_kontoabgleich.h"
#include "kolmbar/gui/spenden/mitglied_auswahl.h"
#include "kolmbar/kasse/kasse.h"

#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

// Adapts a step written for one dialog class to the general QDialog callback. If another dialog
// opens, the failed assertion leaves the lambda before the step can use a null pointer, and the
// window title in the message tells which dialog came instead.
template <class D>
std::function<void(QDialog&)> als(std::function<void(D&)> schritt) {
    return [schritt](QDialog& dialog) {
        auto* d = qobject_cast<D*>(&dialog);
        ASSERT_TRUE(d) << dialog.windowTitle().toStdString();
        schritt(*d);
    };
}

class Weiterbuchen : public ::testing::Test {
  protected:
    void SetUp() override {
        test::stammdaten_anlegen(*conn);
        hans = test::mitglied_anlegen(*conn, {.vorname = "Hans", .nachname = "Mueller"});
        conn->ausfuehren(
            "UPDATE mitglieder SET strasse = 'Weg 3', plz = '12345', ort = 'Murnfeld'");
        conn->commit();
        // A valid statement (the tab validates) of today with the two lines, its message id
        // made a bank's.
        datei = ordner.pfad("auszug.xml");
        // Amounts are in cents, so 1250 appears as 12,50 EUR in the forms. The two amounts must
        // stay different, as the tests find their row by amount alone.
        camt::beispiel_camt053_erzeugen(*conn, datei,
                                        {.zusatz_gutschriften = {{.betrag_cent = 1250,
                                                                  .richtung = "DBIT",
                                                                  .zweck = "Kontofuehrungsentgelt",
                                                                  .partei = "Volksbank"},
                                                                 {.betrag_cent = 5000,
                                                                  .zweck = "Spende Jugend",
                                                                  .partei = "Hans Mueller"}},
                                         .mit_lauf_umsaetzen = false});
        QByteArray xml = test::datei_lesen(datei);
        // Replaces every occurrence of the prefix; if there were none, the file would stay as
        // generated without any error here.
        xml.replace(camt::BEISPIEL_MSGID_PRAEFIX.toUtf8(), "BANK-");
        test::datei_schreiben(datei, xml);
    }

    // A tab that has read the statement (no report files).
    std::unique_ptr<TabKontoabgleich> eingelesen() {
        auto tab = std::make_unique<TabKontoabgleich>(*conn);
        // Stands in for the file chooser. The lambda captures the fixture and the tab is built on
        // its connection, so a tab must not outlive the test body.
        tab->oeffnen_aus = [this](const QString&, const QString&) { return datei; };
        tab->speichern_unter = [](const QString&, const QString&, const QString&) {
            return QString();
        };
        test::Antworten a;
        a.dialog(als<AbgleichVorschauDialog>([](auto& d) { d.ausfuehren_knopf()->click(); }));
        a.box();
        // The doubled ampersand is Qt's escape for a literal one in a button label.
        tab->knopf("camt einlesen && abgleichen (mit Vorschau) ...")->click();
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(tab->letzter_bericht());
        return tab;
    }

    // Selects the row of the amount and returns its row.
    int waehlen(TabKontoabgleich& tab, Cent betrag) {
        // The first match wins. The model's row number is handed straight to the view, so both
        // must number their rows alike. Without a match the test is marked failed but goes on with
        // row 0.
        for (int r = 0; r < tab.modell().rowCount(); ++r)
            if (tab.modell().zeile(r).betrag_cent == betrag) {
                tab.tabelle()->selectionModel()->clearSelection();
                tab.tabelle()->selectRow(r);
                return r;
            }
        ADD_FAILURE() << "keine Zeile mit " << betrag;
        return 0;
    }

    // The columns read by the test are 0 for the state, 4 for the booking the line went to and 5
    // for the remark.
    QString zelle(TabKontoabgleich& tab, int r, int c) {
        return tab.modell().index(r, c).data().toString();
    }

    int zahl(const QString& sql) { return conn->wert(sql).toInt(); }

    std::unique_ptr<Verbindung> conn = test::frische_db();
    test::TempOrdner ordner;
    QString datei;
    std::int64_t hans = 0;
};

}  // namespace

TEST_F(Weiterbuchen, GebuehrUndSpendeAusDerListeUndZurueck) {
    auto tab = eingelesen();
    ASSERT_EQ(tab->modell().rowCount(), 2);
    for (const char* k :
         {"In Kasse/Bank buchen ...", "Als Spende erfassen ...", "Verbuchung aufheben ..."})
        EXPECT_TRUE(tab->knopf(k)) << k;

    // The fee into the cash book, prefilled from the line.
    int r = waehlen(*tab, 1250);
    // One form and one box are queued, yet three windows are expected: the form, the input error
    // raised while it is still open, and the closing message. A box beyond the queue is thus still
    // recorded.
    test::Antworten a;
    a.dialog(als<KasseAusUmsatzDialog>([](KasseAusUmsatzDialog& d) {
        EXPECT_EQ(d.umsatz()->text(), "Umsatz vom " + QDate::currentDate().toString("dd.MM.yyyy") +
                                          ": Ausgabe 12,50 EUR - Volksbank (Konto Bank)");
        EXPECT_EQ(d.text()->text(), "Volksbank: Kontofuehrungsentgelt");
        EXPECT_EQ(d.focusWidget(), d.text());
        EXPECT_EQ(d.kategorie()->currentText(), "- ohne Kategorie -");
        // findText() gives -1 for a missing entry: the opening balance must not be on offer as a
        // category here.
        EXPECT_EQ(d.kategorie()->findText(kasse::ANFANGSBESTAND), -1);
        d.text()->clear();
        d.ok_knopf()->click();  // the cash book refuses an empty text; the dialog stays
        EXPECT_TRUE(d.isVisible());
        d.text()->setText("Kontofuehrung Dezember");
        d.kategorie()->setCurrentText("Sonstiges");
        d.ok_knopf()->click();
    }));
    a.box();
    tab->knopf("In Kasse/Bank buchen ...")->click();
    ASSERT_EQ(a.titel(),
              QStringList({"In Kasse/Bank buchen", "Eingabefehler", "In Kasse/Bank buchen"}));
    EXPECT_EQ(a.gesehen()[1].text, "Buchungstext darf nicht leer sein.");
    EXPECT_EQ(a.gesehen()[2].text,
              "Gebucht: Kassenbuch Beleg 1 (Sonstiges). Der Umsatz ist damit verbucht und wird "
              "bei erneutem Einlesen nicht noch einmal gebucht.");
    r = waehlen(*tab, 1250);
    EXPECT_EQ(zelle(*tab, r, 0), "verbucht");
    EXPECT_EQ(zelle(*tab, r, 4), "Kassenbuch Beleg 1 (Sonstiges)");

    // The debit is no donation: refused before a form is shown.
    test::Antworten b;
    // The 1250 row is still selected and by now booked, so the refusal expected is the one against
    // double booking. Nothing is queued for b, because no form may open.
    tab->knopf("Als Spende erfassen ...")->click();
    EXPECT_EQ(b.einzige().text,
              "Dieser Umsatz ist bereits verbucht (am " +
                  conn->wert("SELECT erstellt_am FROM camt_umsaetze").toString() +
                  " aus 'auszug.xml': Kassenbuch Beleg 1 (Sonstiges)) - eine zweite Buchung "
                  "wuerde das Geld doppelt zaehlen.");

    // The donation, with the member the payer's name names.
    waehlen(*tab, 5000);
    test::Antworten c;
    c.dialog(als<SpendeAusUmsatzDialog>([&](SpendeAusUmsatzDialog& d) {
        // The payer "Hans Mueller" matches the member's first and last name, so the member is
        // preselected and the free name field stays empty.
        EXPECT_EQ(d.mitglied()->mitglied_id(), hans);
        EXPECT_TRUE(d.name()->text().isEmpty());
        d.ok_knopf()->click();
    }));
    c.box();
    tab->knopf("Als Spende erfassen ...")->click();
    ASSERT_EQ(c.titel(), QStringList({"Als Spende erfassen", "Als Spende erfassen"}));
    // The query has no WHERE clause and relies on this being the only donation.
    const QString spende = QStringLiteral("Spende Nr. %1").arg(zahl("SELECT id FROM spenden"));
    EXPECT_EQ(zelle(*tab, waehlen(*tab, 5000), 4), spende);
    EXPECT_EQ(zahl("SELECT mitglied_id FROM spenden"), hans);

    // Read again: both lines say what they went to, nothing is booked twice.
    auto wieder = eingelesen();
    EXPECT_EQ(zelle(*wieder, waehlen(*wieder, 1250), 4), "Kassenbuch Beleg 1 (Sonstiges)");
    EXPECT_TRUE(zelle(*wieder, waehlen(*wieder, 5000), 5).startsWith("Bereits verbucht"));
    EXPECT_EQ(zelle(*wieder, waehlen(*wieder, 5000), 4), spende);
    EXPECT_EQ(zahl("SELECT count(*) FROM kassenbuch"), 1);
    EXPECT_EQ(zahl("SELECT count(*) FROM spenden"), 1);

    // Undo from the list read again: No keeps it, Yes reverses the entry.
    r = waehlen(*wieder, 1250);
    // d serves both clicks and keeps counting: entry 0 is the question answered No, entry 1 the
    // same question answered Yes, entry 2 the result.
    test::Antworten d;
    d.box(QMessageBox::No);
    wieder->knopf("Verbuchung aufheben ...")->click();
    EXPECT_EQ(zahl("SELECT count(*) FROM kassenbuch"), 1);
    d.box(QMessageBox::Yes).box();
    wieder->knopf("Verbuchung aufheben ...")->click();
    ASSERT_EQ(d.gesehen().size(), 3u);
    EXPECT_EQ(d.gesehen()[1].text,
              "Kassenbuch Beleg 1 (Sonstiges) aufheben? Die Buchung wird storniert (Gegenbuchung "
              "mit heutigem Datum), der Umsatz ist danach wieder offen.");
    EXPECT_EQ(d.gesehen()[2].text,
              "Kassenbuch Beleg 1 mit Beleg 2 storniert - der Umsatz ist wieder offen.");
    r = waehlen(*wieder, 1250);
    EXPECT_EQ(zelle(*wieder, r, 0), "nicht zugeordnet");
    EXPECT_EQ(zelle(*wieder, r, 4), "");
    EXPECT_EQ(zelle(*wieder, r, 5),
              "Verbuchung aufgehoben (war: Kassenbuch Beleg 1 (Sonstiges)) - der Umsatz ist "
              "wieder offen.");
    // Undoing adds entry 2 as a counter-entry instead of deleting entry 1; the check of the cash
    // book's chain must still report nothing afterwards.
    EXPECT_TRUE(kasse::kette_pruefen(*conn).empty());

    // A donation on a receipt: the donation layer's refusal, the link stays.
    conn->ausfuehren(
        "INSERT INTO zuwendungsbestaetigungen (id, typ, empfaenger_name, empfaenger_adresse, "
        "summe_cent, ausgestellt_am) VALUES (3, 'einzel', 'Hans', 'Weg 1', 5000, '2026-12-10')");
    // Ties the sole donation to receipt 3, the number the refusal must quote.
    conn->ausfuehren("UPDATE spenden SET bestaetigung_id = 3");
    conn->commit();
    waehlen(*wieder, 5000);
    test::Antworten e;
    e.box(QMessageBox::Yes);
    wieder->knopf("Verbuchung aufheben ...")->click();
    // The question still comes first; the refusal follows only after Yes.
    ASSERT_EQ(e.gesehen().size(), 2u);
    EXPECT_TRUE(e.gesehen()[1].text.contains("ist durch die Zuwendungsbestaetigung 3 bestaetigt"))
        << e.gesehen()[1].text.toStdString();
    EXPECT_EQ(zahl("SELECT count(*) FROM spenden"), 1);
    // aufgehoben = 0 marks a link still in force, so a count of 1 shows that the failed undo left
    // the donation's link untouched.
    EXPECT_EQ(zahl("SELECT count(*) FROM camt_umsaetze WHERE spende_id IS NOT NULL AND "
                   "aufgehoben = 0"),
              1);
}
