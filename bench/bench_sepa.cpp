#include "hilfen/synth_verein.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/sepa_laeufe.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kolmbar;

// The year's contribution run of a synthetic club (mixed monthly, quarterly, half-yearly and
// yearly classes): about 6.5 claims per member.
static void BM_beitragslauf_jahr(benchmark::State& state) {
    const int mitglieder = int(state.range(0));
    std::int64_t neu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto conn = verbinden(QStringLiteral(":memory:"));
        test::synth_verein(*conn, mitglieder);
        state.ResumeTiming();
        neu = beitraege::beitragslauf(*conn, {.jahr = 2026});
        benchmark::DoNotOptimize(neu);
    }
    state.counters["sollstellungen"] = double(neu);
    state.SetItemsProcessed(state.iterations() * neu);
}
BENCHMARK(BM_beitragslauf_jahr)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A monthly collection: one claim per member (January, first quarter, first half or the year),
// every member with a mandate, half of them first collections. Each export is reversed afterwards
// (outside the measurement) so the next one finds the same claims.
static void BM_pain008_erzeugen(benchmark::State& state) {
    const int mitglieder = int(state.range(0));
    auto conn = verbinden(QStringLiteral(":memory:"));
    test::synth_verein(*conn, mitglieder, {.ohne_mandat_alle = 0});
    beitraege::beitragslauf(*conn, {.jahr = 2026, .quartal = 1});
    QTemporaryDir ordner;
    const QString pfad = ordner.filePath(QStringLiteral("pain008.xml"));

    double gesamt_s = 0, validierung_s = 0, serialisierung_s = 0;
    int anzahl = 0;
    for (auto _ : state) {
        sepa::Pain008Zeiten zeiten;
        QElapsedTimer uhr;
        uhr.start();
        auto erg = sepa::pain008_erzeugen(
            *conn, pfad, {.stichtag = QStringLiteral("2026-01-15"), .zeiten = &zeiten});
        gesamt_s += double(uhr.nsecsElapsed()) / 1e9;
        validierung_s += zeiten.validierung_s;
        serialisierung_s += zeiten.serialisierung_s;
        anzahl = erg.anzahl;
        state.PauseTiming();
        sepa::lauf_stornieren(*conn, erg.lauf_id);
        state.ResumeTiming();
    }
    state.counters["lastschriften"] = anzahl;
    state.counters["anteil_xsd"] = validierung_s / gesamt_s;
    state.counters["anteil_serialisierung"] = serialisierung_s / gesamt_s;
    state.counters["rest_ms"] =
        1000 * (gesamt_s - validierung_s - serialisierung_s) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * anzahl);
}
BENCHMARK(BM_pain008_erzeugen)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
