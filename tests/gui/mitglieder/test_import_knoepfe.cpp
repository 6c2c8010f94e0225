/*
 * Presses the two import buttons of the members tab and checks the file dialog they ask for, the
 * summary box and the reloaded list. Aufbau builds the tab on a fresh database and replaces the
 * file dialog with a fixed path, while test::Antworten records the message boxes. Path and
 * recorder have to be set up before the click, because the import runs inside it.
 */
#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/gui/mitglieder/import_knoepfe.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QHBoxLayout>
#include <QProgressDialog>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::gui;

namespace {

// The order of the members matters: tab is built from *db, and knoepfe is looked up inside tab.
// Destruction runs backwards, so the tab is gone before the database it works on.
struct Aufbau {
    std::unique_ptr<Verbindung> db = test::frische_db();
    test::TempOrdner ordner;
    TabMitglieder tab{*db};
    ImportKnoepfe* knoepfe = tab.findChild<ImportKnoepfe*>();
    QStringList gefragt;  // title and filter of each file dialog

    // The lambda keeps its own copy of the path but points back to this object, which must
    // therefore outlive the clicks. An empty path plays a cancelled dialog. Each call overwrites
    // gefragt, so it holds the latest request.
    void waehlt(const QString& pfad) {
        knoepfe->datei_waehlen = [this, pfad](const QString& titel, const QString& filter) {
            gefragt = {titel, filter};
            return pfad;
        };
    }

    QPushButton* knopf(const QString& text) {
        for (auto* k : tab.findChildren<QPushButton*>())
            if (k->text() == text) return k;
        ADD_FAILURE() << "Knopf fehlt: " << text.toStdString();
        return nullptr;
    }
};

}  // namespace

TEST(ImportKnoepfe, stehenNachAustrittInDerKnopfzeile) {
    Aufbau a;
    ASSERT_TRUE(a.knoepfe);
    QHBoxLayout* zeile = a.tab.weitere_knoepfe();
    // Checked first because itemAt() returns null for a position that does not exist.
    ASSERT_GE(zeile->count(), 2);
    EXPECT_EQ(qobject_cast<QPushButton*>(zeile->itemAt(0)->widget())->text(), "CSV-Import");
    EXPECT_EQ(qobject_cast<QPushButton*>(zeile->itemAt(1)->widget())->text(), "Beitritt-Import");
}

TEST(ImportKnoepfe, csvImportZeigtZaehlerUndZehnFehler) {
    Aufbau a;
    QByteArray csv = "Vorname;Nachname;Beitragsklasse\nAnna;Aal;\nBert;Bach;\n";
    // Fifteen bad rows are more than the box lists, so the limit of ten becomes visible while the
    // counter still says 15.
    for (int i = 0; i < 15; ++i) csv += "X;Y;Gold\n";
    const QString pfad = a.ordner.pfad("liste.csv");
    test::datei_schreiben(pfad, csv);

    test::Antworten antworten;
    a.waehlt({});
    a.knopf("CSV-Import")->click();  // cancelled: nothing happens
    EXPECT_EQ(a.gefragt, (QStringList{"Mitgliederliste importieren", "CSV-Dateien (*.csv)"}));
    EXPECT_TRUE(antworten.gesehen().empty());
    EXPECT_EQ(a.tab.modell().rowCount(), 0);

    a.waehlt(pfad);
    a.knopf("CSV-Import")->click();
    const gui::Gezeigt box = antworten.einzige();
    EXPECT_EQ(box.titel, "CSV-Import");
    EXPECT_EQ(box.symbol, QMessageBox::Information);
    QStringList zeilen = box.text.split('\n');
    ASSERT_EQ(zeilen.size(), 4 + 10);
    EXPECT_EQ(zeilen.mid(0, 4),
              (QStringList{"Angelegt: 2", "Uebersprungen (Duplikate): 0", "Fehler: 15", ""}));
    EXPECT_EQ(zeilen[4], "Zeile 4: Unbekannte Beitragsklasse: 'Gold'");
    EXPECT_EQ(zeilen[13], "Zeile 13: Unbekannte Beitragsklasse: 'Gold'");
    EXPECT_EQ(a.tab.modell().rowCount(), 2);  // the list reloaded
}

TEST(ImportKnoepfe, beitrittImportZeigtFehlerUndHinweise) {
    Aufbau a;
    // Gold is deliberately not created: application 4 asks for it and must be accepted without a
    // class, with a hint.
    mitglieder::beitragsklasse_anlegen(*a.db, QStringLiteral("Erwachsene"), 6000);
    a.waehlt(test::testdatei("beitritt_antraege.json"));
    test::Antworten antworten;
    a.knopf("Beitritt-Import")->click();
    EXPECT_EQ(a.gefragt, (QStringList{"Beitritts-Datei importieren",
                                      "Beitritt (*.json *.csv);;Alle Dateien (*)"}));
    const gui::Gezeigt box = antworten.einzige();
    EXPECT_EQ(box.titel, "Beitritt-Import");
    // Five applications add up: 1, 4 and 5 are created, 2 is a duplicate and 3 is an error. Just
    // the first gets a mandate. Errors and hints are listed in separate blocks.
    EXPECT_EQ(box.text,
              "Angelegt: 3 (davon mit SEPA-Mandat: 1)\n"
              "Uebersprungen (Duplikate): 1\n"
              "Fehler: 1\n"
              "\n"
              "Fehler:\n"
              "Antrag 3: kein JSON-Objekt.\n"
              "\n"
              "Hinweise:\n"
              "Antrag 1: sepa_datum fehlt - heutiges Datum als Mandats-Zustimmungsdatum gesetzt.\n"
              "Antrag 2: Duplikat - Mitglied mit E-Mail juergen.mueller@example.ORG existiert "
              "bereits (uebersprungen).\n"
              "Antrag 4: IBAN angegeben, aber sepa_mandat != 'ja' - Mitglied OHNE Mandat angelegt "
              "(Mandat bei "
              "Vorliegen der Zustimmung manuell erfassen).\n"
              "Antrag 4: Beitragsklasse 'Gold' nicht gefunden - Mitglied ohne Beitragsklasse "
              "angelegt (Label in "
              "Notizen vermerkt).\n"
              "Antrag 5: keine IBAN angegeben - Mitglied ohne SEPA-Mandat angelegt (Einzug nicht "
              "moeglich).");
    EXPECT_EQ(a.tab.modell().rowCount(), 3);
}

TEST(ImportKnoepfe, nichtLesbareDateiGibtWarnung) {
    Aufbau a;
    // Nothing was written to this folder, so the path names a file that does not exist.
    a.waehlt(a.ordner.pfad("fehlt.json"));
    test::Antworten antworten;
    a.knopf("Beitritt-Import")->click();
    const gui::Gezeigt box = antworten.einzige();
    EXPECT_EQ(box.titel, "Beitritt-Import");
    EXPECT_EQ(box.symbol, QMessageBox::Warning);
    EXPECT_TRUE(
        box.text.startsWith("Die Datei konnte nicht importiert werden:\nDatei nicht lesbar: "))
        << box.text.toStdString();
    EXPECT_EQ(a.tab.modell().rowCount(), 0);
}

// Cancel in the progress window after the first record: the run keeps nothing and says so.
TEST(ImportKnoepfe, abbrechenImFortschrittSpeichertNichts) {
    // Both imports must obey the same rule, so each gets a file of three valid records in its own
    // format.
    const struct {
        const char* knopf;
        const char* datei;
        QByteArray inhalt;
    } faelle[] = {
        {"CSV-Import", "liste.csv", "Vorname;Nachname\nAnna;Aal\nBert;Bach\nCarl;Cron\n"},
        {"Beitritt-Import", "antraege.csv",
         "vorname;nachname;email\nAnna;Aal;a@x.de\nBert;Bach;b@x.de\nCarl;Cron;c@x.de\n"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.knopf);
        // Built anew for each case, so the count at the end cannot include members from the
        // previous one.
        Aufbau a;
        const QString pfad = a.ordner.pfad(f.datei);
        test::datei_schreiben(pfad, f.inhalt);
        a.waehlt(pfad);
        // Runs at the first moment the import lets events through: after its first record.
        int maximum = -1, wert = -1;
        // The click below returns only when the import has ended, so the cancel must be queued
        // before it. The queued connection holds the lambda back until events are processed. The
        // captured references stay valid because they outlive the click.
        QMetaObject::invokeMethod(
            &a.tab,
            [&a, &maximum, &wert] {
                auto* fortschritt = a.tab.findChild<QProgressDialog*>();
                // A failed ASSERT leaves just this lambda. Both numbers then stay at -1, so the
                // checks after the click fail as well.
                ASSERT_TRUE(fortschritt);
                maximum = fortschritt->maximum();
                wert = fortschritt->value();
                fortschritt->cancel();
            },
            Qt::QueuedConnection);
        test::Antworten antworten;
        a.knopf(f.knopf)->click();
        // Three records in total, one of them done when the cancel arrived; the zero count below
        // therefore covers that record too.
        EXPECT_EQ(maximum, 3);
        EXPECT_EQ(wert, 1);
        const gui::Gezeigt box = antworten.einzige();
        EXPECT_EQ(box.titel, f.knopf);
        EXPECT_EQ(box.text, "Import abgebrochen - es wurde nichts gespeichert.");
        EXPECT_EQ(a.db->wert("SELECT count(*) FROM mitglieder").toInt(), 0);
        // findChild also finds hidden widgets, so the progress window must really be deleted, not
        // merely closed.
        EXPECT_FALSE(a.tab.findChild<QProgressDialog*>());
    }
}
