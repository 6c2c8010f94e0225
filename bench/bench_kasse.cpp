#include "kolmbar/gui/kasse/tab_kasse.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/kasse/pdf_kasse.h"
#include "kolmbar/speicher/db.h"
#include "messen.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QTableView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace kolmbar;
using namespace kolmbar::bench;

namespace {

// A cash book of n bookings through the real booking path, every 50th one reversed; built once per
// size and shared by the benchmarks that only read.
Verbindung& kassenbuch(int n) {
    static std::map<int, std::unique_ptr<Verbindung>> buecher;
    auto& conn = buecher[n];
    if (!conn) {
        conn = verbinden(QStringLiteral(":memory:"));
        const QStringList kategorien = kasse::kategorien(*conn);
        for (int i = 1; i <= n; ++i) {
            if (i % 50 == 0) {
                kasse::stornieren(*conn, i - 1, QStringLiteral("2025-12-31"));
                continue;
            }
            kasse::buchen(*conn,
                          QStringLiteral("2025-%1-%2")
                              .arg(1 + i % 12, 2, 10, QChar('0'))
                              .arg(1 + i % 28, 2, 10, QChar('0')),
                          QStringLiteral("Buchung %1 Getraenkeverkauf Sommerfest").arg(i),
                          100 + i % 9000, i % 3 ? Richtung::einnahme : Richtung::ausgabe,
                          {.konto = i % 4 ? Konto::kasse : Konto::bank,
                           .kategorie = kategorien[i % kategorien.size()],
                           .ust_satz_prozent = i % 2 ? 19.0 : 7.0});
        }
    }
    return *conn;
}

}  // namespace

// Appending to a book that already holds many bookings: receipt number and predecessor hash must
// not grow with the book.
static void BM_kasse_buchen(benchmark::State& state) {
    auto conn = verbinden(QStringLiteral(":memory:"));
    for (int i = 0; i < state.range(0); ++i)
        kasse::buchen(*conn, "2025-01-01", QStringLiteral("Vorlauf %1").arg(i), 100,
                      Richtung::einnahme);
    for (auto _ : state)
        kasse::buchen(*conn, "2025-06-01", "Neue Buchung", 2500, Richtung::ausgabe,
                      {.kategorie = QString("Material")});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_kasse_buchen)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

static void BM_kasse_kette_pruefen(benchmark::State& state) {
    Verbindung& conn = kassenbuch(int(state.range(0)));
    for (auto _ : state) {
        auto brueche = kasse::kette_pruefen(conn);
        benchmark::DoNotOptimize(brueche.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_kasse_kette_pruefen)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The tab's refresh: journal, three balances, model reset, and the view laying out what it shows.
static void BM_kasse_tab_aktualisieren(benchmark::State& state) {
    Verbindung& conn = kassenbuch(int(state.range(0)));
    gui::TabKasse tab(conn);
    tab.resize(1100, 700);
    tab.show();
    for (auto _ : state) {
        tab.aktualisieren();
        tab.tabelle()->viewport()->repaint();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_kasse_tab_aktualisieren)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

namespace {

// The bare limit of a journal PDF: the same rows' texts painted plainly onto landscape pages, one
// line per row, no wrapping, no grid.
Messung journal_grenze(Verbindung& conn) {
    const auto eintraege = kasse::journal(conn);
    const Uhr uhr;
    QBuffer puffer;
    puffer.open(QIODevice::WriteOnly);
    QPdfWriter schreiber(&puffer);
    schreiber.setPageOrientation(QPageLayout::Landscape);
    QPainter maler(&schreiber);
    const double zeile = schreiber.resolution() * 12.0 / 72.0;
    const double spalte = schreiber.width() / 8.0;
    double y = zeile;
    for (const auto& e : eintraege) {
        if (y > schreiber.height()) {
            schreiber.newPage();
            y = zeile;
        }
        const QString werte[] = {QString::number(e.belegnr),
                                 e.datum,
                                 e.buchungstext,
                                 e.kategorie_name.value_or(QString()),
                                 QString::number(e.betrag_cent),
                                 QString(),
                                 QString::number(e.saldo_cent),
                                 QString()};
        for (int k = 0; k < 8; ++k) maler.drawText(QPointF(k * spalte, y), werte[k]);
        y += zeile;
    }
    maler.end();
    return uhr.stand();
}

}  // namespace

// The landscape journal PDF of the whole book. The limit: the same rows painted plainly,
// measured in the same run (see verhaeltnis_melden).
static void BM_kasse_journal_pdf(benchmark::State& state) {
    Verbindung& conn = kassenbuch(int(state.range(0)));
    QTemporaryDir ordner;
    // A small journal first, unmeasured: the first PDF of a process also loads the embedded font
    // and starts the PDF engine, which the limit (default font) does not.
    pdf::kassenbuch_pdf(kassenbuch(10), ordner.filePath(QStringLiteral("vorlauf.pdf")));
    Messung pdf, grenze;
    for (auto _ : state) {
        const Uhr uhr;
        pdf::kassenbuch_pdf(conn, ordner.filePath(QStringLiteral("journal.pdf")));
        const Messung m = uhr.stand();
        state.SetIterationTime(m.wand);
        pdf += m;
        grenze += journal_grenze(conn);
    }
    state.SetComplexityN(state.range(0));
    verhaeltnis_melden(state, pdf, grenze);
}
BENCHMARK(BM_kasse_journal_pdf)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
