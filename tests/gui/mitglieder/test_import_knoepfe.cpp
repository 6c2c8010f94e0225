#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/gui/mitglieder/import_knoepfe.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QHBoxLayout>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::gui;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

struct Aufbau {
    std::unique_ptr<Verbindung> db = test::frische_db();
    test::TempOrdner ordner;
    TabMitglieder tab{*db};
    ImportKnoepfe* knoepfe = tab.findChild<ImportKnoepfe*>();
    QStringList gefragt;  // title and filter of each file dialog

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
    ASSERT_GE(zeile->count(), 2);
    EXPECT_EQ(qobject_cast<QPushButton*>(zeile->itemAt(0)->widget())->text(), "CSV-Import");
    EXPECT_EQ(qobject_cast<QPushButton*>(zeile->itemAt(1)->widget())->text(), "Beitritt-Import");
}

TEST(ImportKnoepfe, csvImportZeigtZaehlerUndZehnFehler) {
    Aufbau a;
    QByteArray csv = "Vorname;Nachname;Beitragsklasse\nAnna;Aal;\nBert;Bach;\n";
    for (int i = 0; i < 15; ++i) csv += "X;Y;Gold\n";
    const QString pfad = a.ordner.pfad("liste.csv");
    test::datei_schreiben(pfad, csv);

    auto box = test::naechste_box_beantworten();
    a.waehlt({});
    a.knopf("CSV-Import")->click();  // cancelled: nothing happens
    EXPECT_EQ(a.gefragt, (QStringList{"Mitgliederliste importieren", "CSV-Dateien (*.csv)"}));
    EXPECT_FALSE(box->gesehen);
    EXPECT_EQ(a.tab.modell().rowCount(), 0);

    a.waehlt(pfad);
    a.knopf("CSV-Import")->click();
    ASSERT_TRUE(box->gesehen);
    EXPECT_EQ(box->titel, "CSV-Import");
    EXPECT_EQ(box->symbol, QMessageBox::Information);
    QStringList zeilen = box->text.split('\n');
    ASSERT_EQ(zeilen.size(), 4 + 10);
    EXPECT_EQ(zeilen.mid(0, 4),
              (QStringList{"Angelegt: 2", "Uebersprungen (Duplikate): 0", "Fehler: 15", ""}));
    EXPECT_EQ(zeilen[4], "Zeile 4: Unbekannte Beitragsklasse: 'Gold'");
    EXPECT_EQ(zeilen[13], "Zeile 13: Unbekannte Beitragsklasse: 'Gold'");
    EXPECT_EQ(a.tab.modell().rowCount(), 2);  // the list reloaded
}

TEST(ImportKnoepfe, beitrittImportZeigtFehlerUndHinweise) {
    Aufbau a;
    mitglieder::beitragsklasse_anlegen(*a.db, QStringLiteral("Erwachsene"), 6000);
    a.waehlt(test::testdatei("beitritt_antraege.json"));
    auto box = test::naechste_box_beantworten();
    a.knopf("Beitritt-Import")->click();
    EXPECT_EQ(a.gefragt, (QStringList{"Beitritts-Datei importieren",
                                      "Beitritt (*.json *.csv);;Alle Dateien (*)"}));
    ASSERT_TRUE(box->gesehen);
    EXPECT_EQ(box->titel, "Beitritt-Import");
    EXPECT_EQ(box->text,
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
    a.waehlt(a.ordner.pfad("fehlt.json"));
    auto box = test::naechste_box_beantworten();
    a.knopf("Beitritt-Import")->click();
    ASSERT_TRUE(box->gesehen);
    EXPECT_EQ(box->titel, "Beitritt-Import");
    EXPECT_EQ(box->symbol, QMessageBox::Warning);
    EXPECT_TRUE(
        box->text.startsWith("Die Datei konnte nicht importiert werden:\nDatei nicht lesbar: "))
        << box->text.toStdString();
    EXPECT_EQ(a.tab.modell().rowCount(), 0);
}
