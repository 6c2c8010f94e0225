#include "hilfen/synth_verein.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

using namespace kolmbar;

namespace {

// One synthetic club per size, built once: generating 20,000 members costs more than what is
// measured.
Verbindung& verein(int anzahl) {
    static std::map<int, std::unique_ptr<Verbindung>> vereine;
    auto& conn = vereine[anzahl];
    if (!conn) {
        conn = verbinden(QStringLiteral(":memory:"));
        test::synth_verein(*conn, anzahl);
    }
    return *conn;
}

}  // namespace

static void BM_mitglieder_auflisten(benchmark::State& state) {
    Verbindung& conn = verein(int(state.range(0)));
    for (auto _ : state) {
        auto liste = mitglieder::mitglieder_auflisten(conn);
        benchmark::DoNotOptimize(liste.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_mitglieder_auflisten)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The tab's reload of the whole list as the user sees it: query, model reset and repaint.
static void BM_tab_mitglieder_aktualisieren(benchmark::State& state) {
    gui::TabMitglieder tab(verein(int(state.range(0))));
    tab.resize(1100, 700);
    tab.show();
    QApplication::processEvents();
    for (auto _ : state) {
        tab.aktualisieren();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_tab_mitglieder_aktualisieren)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One keystroke in the search field, alternating between a short and a longer search text.
static void BM_tab_mitglieder_suche_tastendruck(benchmark::State& state) {
    gui::TabMitglieder tab(verein(int(state.range(0))));
    tab.resize(1100, 700);
    tab.show();
    QApplication::processEvents();
    bool lang = false;
    for (auto _ : state) {
        tab.suchfeld()->setText(lang ? QStringLiteral("Mü") : QStringLiteral("M"));
        QApplication::processEvents();
        lang = !lang;
    }
}
BENCHMARK(BM_tab_mitglieder_suche_tastendruck)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
