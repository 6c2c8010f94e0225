/*
 * Exercises a table model built from column descriptions, through a real QTableView whose header
 * is clicked as a user would click it. A fixture loads six rows into the model, attaches and shows
 * the view, and hands back the names in the model's current row order. The tests compare those
 * lists with the loaded order or a sorted one, and check that new rows and row lookups fit the
 * sorting in force.
 */
#include "hilfen/hilfen.h"
#include "kolmbar/gui/gemeinsam/listenmodell.h"

#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace kolmbar::gui;

namespace {

struct Posten {
    QString name;
    long long cent = 0;
    QString datum;
};

std::vector<Spalte<Posten>> spalten() {
    // The amount is shown through integer division, so 123456 cents read "1234 EUR", while its
    // sort key keeps the full cents. Only the name column has a tooltip.
    return {
        {.titel = "Name",
         .text = [](const Posten& p) { return p.name; },
         .tooltip = [](const Posten& p) { return "ganz: " + p.name; }},
        {"Betrag", [](const Posten& p) { return QStringLiteral("%1 EUR").arg(p.cent / 100); },
         Sortierung::Zahl, [](const Posten& p) { return p.cent; }, Qt::AlignRight},
        {"Datum", [](const Posten& p) { return p.datum; }, Sortierung::Zeichen},
    };
}

// Loaded in an order that no column sorts by.
std::vector<Posten> posten() {
    // Zorn and Zweig 10 share 2500 cents to give a tie, and Zweig 10 is loaded before Zweig 2 so
    // that sorting digits by value has a visible effect.
    return {{"Zorn", 2500, "2025-03-01"},   {"Ärger", 123456, "2024-12-31"},
            {"meier", 500, "2025-01-15"},   {"Zweig 10", 2500, "2025-02-01"},
            {"Albers", -700, "2025-01-02"}, {"Zweig 2", 0, "2023-06-30"}};
}

struct Ansicht {
    // Declared before the view, so it is destroyed after it and the view never points to a dead
    // model.
    ListenModell<Posten> modell{spalten()};
    QTableView tabelle;

    Ansicht() {
        modell.setzen(posten());
        tabelle.setModel(&modell);
        listenansicht_einrichten(&tabelle);
        tabelle.resize(600, 300);
        tabelle.show();
    }
    void kopf_klicken(int spalte) {
        QHeaderView* kopf = tabelle.horizontalHeader();
        // The middle of the section keeps the click clear of the edges, where a header starts a
        // resize instead of a sort.
        const QPoint mitte(kopf->sectionViewportPosition(spalte) + kopf->sectionSize(spalte) / 2,
                           kopf->height() / 2);
        QTest::mouseClick(kopf->viewport(), Qt::LeftButton, {}, mitte);
    }
    QStringList namen() const {
        QStringList n;
        for (int r = 0; r < modell.rowCount(); ++r) n << modell.index(r, 0).data().toString();
        return n;
    }
};

const QStringList GELADEN = {"Zorn", "Ärger", "meier", "Zweig 10", "Albers", "Zweig 2"};

}  // namespace

TEST(ListenModell, ZeigtSpaltenWieBeschrieben) {
    Ansicht a;
    EXPECT_EQ(a.namen(), GELADEN);  // switching sorting on does not sort yet
    EXPECT_EQ(a.modell.headerData(1, Qt::Horizontal).toString(), "Betrag");
    EXPECT_EQ(a.modell.index(1, 1).data().toString(), "1234 EUR");
    EXPECT_EQ(a.modell.index(1, 0).data(Qt::ToolTipRole).toString(), "ganz: Ärger");
    EXPECT_FALSE(a.modell.index(1, 1).data(Qt::ToolTipRole).isValid());
    EXPECT_EQ(Qt::Alignment(a.modell.index(0, 1).data(Qt::TextAlignmentRole).toInt()),
              Qt::AlignRight);
    EXPECT_TRUE(a.tabelle.isSortingEnabled());
}

// Each column sorts by its own key: text as German words (accents and case second, digits by
// value), amounts as numbers, ISO dates character by character. Equal keys keep the loaded order.
TEST(ListenModell, KopfklickSortiertNachDerArtDerSpalte) {
    // A third click returns to the loaded order. Descending is not the mirror image of ascending:
    // Zorn stays ahead of Zweig 10 in both because their amounts are equal.
    const struct {
        int spalte;
        int klicks;
        QStringList erwartet;
    } faelle[] = {
        {0, 1, {"Albers", "Ärger", "meier", "Zorn", "Zweig 2", "Zweig 10"}},
        {0, 2, {"Zweig 10", "Zweig 2", "Zorn", "meier", "Ärger", "Albers"}},
        {0, 3, GELADEN},
        {1, 1, {"Albers", "Zweig 2", "meier", "Zorn", "Zweig 10", "Ärger"}},
        {1, 2, {"Ärger", "Zorn", "Zweig 10", "meier", "Zweig 2", "Albers"}},
        {2, 1, {"Zweig 2", "Ärger", "Albers", "meier", "Zweig 10", "Zorn"}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(testing::Message() << "Spalte " << f.spalte << ", " << f.klicks << " Klicks");
        Ansicht a;
        for (int i = 0; i < f.klicks; ++i) a.kopf_klicken(f.spalte);
        EXPECT_EQ(a.namen(), f.erwartet);
    }
}

TEST(ListenModell, NeueZeilenBehaltenDieSortierungUndFindenIhreZeile) {
    Ansicht a;
    a.kopf_klicken(1);
    auto neu = posten();
    neu.push_back({"Mitte", 1000, "2025-01-01"});
    // Mitte with 1000 cents falls between meier (500) and Zorn (2500), so the lookup must give its
    // displayed row 3, not its loaded position 6.
    a.modell.setzen(neu);
    EXPECT_EQ(a.namen(),
              QStringList({"Albers", "Zweig 2", "meier", "Mitte", "Zorn", "Zweig 10", "Ärger"}));
    const int r = a.modell.finden([](const Posten& p) { return p.name == "Mitte"; });
    EXPECT_EQ(r, 3);
    EXPECT_EQ(a.modell.zeile(r).cent, 1000);
    EXPECT_EQ(a.modell.zeilen().back().name, "Mitte");  // the loaded order is kept underneath
    EXPECT_EQ(a.modell.finden([](const Posten& p) { return p.name == "fehlt"; }), -1);
}
