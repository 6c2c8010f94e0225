#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kolmbar;
using namespace kolmbar::gui;

// A queued answer comes back without a box; what the box would have shown is recorded. A box
// without a queued answer does not block a test: it is recorded and answered with NoButton.
TEST(Meldung, NaechsteAntwortUndAufzeichnung) {
    test::Antworten a;
    Meldung::naechste_antwort_setzen(QMessageBox::No);
    EXPECT_EQ(Meldung::frage(nullptr, "Titel", "Wirklich?"), QMessageBox::No);
    EXPECT_EQ(Meldung::frage(nullptr, "Zweite", "Noch einmal?"), QMessageBox::NoButton);
    Meldung::naechste_antwort_setzen(QMessageBox::Ok);
    EXPECT_EQ(Meldung::frage(nullptr, "Wahl", "Welche?",
                             {.knoepfe = QMessageBox::Ok | QMessageBox::Cancel,
                              .symbol = QMessageBox::Warning,
                              .beschriftungen = {{QMessageBox::Ok, "Nehmen"}}}),
              QMessageBox::Ok);
    Meldung::kritisch(nullptr, "Kaputt", "Text");

    const auto& g = a.gesehen();
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0].titel, "Titel");
    EXPECT_EQ(g[0].text, "Wirklich?");
    EXPECT_EQ(g[0].symbol, QMessageBox::Question);
    EXPECT_EQ(g[0].knoepfe.size(), 2);
    EXPECT_FALSE(g[0].gewaehlt.isEmpty());
    EXPECT_TRUE(g[1].gewaehlt.isEmpty());
    EXPECT_EQ(g[2].symbol, QMessageBox::Warning);
    EXPECT_EQ(g[2].gewaehlt, "Nehmen");
    EXPECT_EQ(g[3].symbol, QMessageBox::Critical);
    EXPECT_TRUE(a.alle_benutzt());
}

// A dialog runs its step instead of an event loop; one the step leaves open, or one without a
// step, is rejected.
TEST(Meldung, DialogeLaufenDurchDenSchritt) {
    test::Antworten a;
    QDialog d;
    d.setWindowTitle("Dialog");
    a.dialog([](QDialog& w) {
         EXPECT_TRUE(w.isVisible());
         w.accept();
     }).dialog([](QDialog&) {});
    EXPECT_EQ(Meldung::ausfuehren(d), QDialog::Accepted);
    EXPECT_EQ(Meldung::ausfuehren(d), QDialog::Rejected);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(Meldung::ausfuehren(d), QDialog::Rejected);
    ASSERT_EQ(a.titel(), QStringList({"Dialog", "Dialog", "Dialog"}));
    EXPECT_TRUE(a.gesehen()[0].dialog);
}

// Every error of an action reaches the user unchanged: ours as their German text, a foreign one
// with its own text; a successful action shows nothing.
TEST(Meldung, MitMeldungZeigtJedenFehler) {
    const struct {
        std::function<void()> aktion;
        bool erfolg;
        QString text;
    } faelle[] = {
        {[] {}, true, {}},
        {[] { throw UngueltigerWert("Betrag fehlt: 'ä'"); }, false, "Betrag fehlt: 'ä'"},
        {[] { throw DatenbankFehler("database is locked"); }, false, "database is locked"},
        {[] { throw std::runtime_error("fremd"); }, false, "fremd"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.text.toStdString());
        test::Antworten a;
        EXPECT_EQ(mit_meldung(nullptr, "Aktion", f.aktion), f.erfolg);
        if (f.erfolg) {
            EXPECT_TRUE(a.gesehen().empty());
            continue;
        }
        const Gezeigt box = a.einzige();
        EXPECT_EQ(box.titel, "Aktion");
        EXPECT_EQ(box.text, f.text);
        EXPECT_EQ(box.symbol, QMessageBox::Warning);
    }

    test::Antworten a;
    mit_meldung(nullptr, "Import", [] { throw DateiFehler("Datei nicht lesbar"); },
                {.vorspann = "Nicht importiert:\n", .symbol = QMessageBox::Critical});
    const Gezeigt box = a.einzige();
    EXPECT_EQ(box.text, "Nicht importiert:\nDatei nicht lesbar");
    EXPECT_EQ(box.symbol, QMessageBox::Critical);
}

// A button's action that fails without showing its own box is shown under the button's text.
TEST(Meldung, KnopfZeigtUnbehandeltenFehler) {
    QWidget fenster;
    auto* knopf = new QPushButton("Ausfuehren", &fenster);
    bei_klick(knopf, &fenster, [] { throw std::runtime_error("kaputt"); });
    test::Antworten a;
    knopf->click();
    const Gezeigt box = a.einzige();
    EXPECT_EQ(box.titel, "Ausfuehren");
    EXPECT_EQ(box.text, "kaputt");
}
