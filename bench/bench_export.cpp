/*
 * Times writing a synthetic club as CSV and as JSON, and reading the member CSV back. Each
 * benchmark fills its in-memory database and temporary folder before the loop, so just the export
 * or import call is timed, repeated on unchanged data and the same paths.
 */
#include "hilfen/hilfen.h"
#include "hilfen/synth_verein.h"
#include "kolmbar/formate/export.h"

#include <benchmark/benchmark.h>

using namespace kolmbar;

// Full export of a synthetic club with state.range(0) members (and their mandates).
static void BM_csv_export(benchmark::State& state) {
    auto conn = verbinden(QStringLiteral(":memory:"));
    test::synth_verein(*conn, int(state.range(0)));
    test::TempOrdner ordner;
    for (auto _ : state) benchmark::DoNotOptimize(csv_export(*conn, ordner.pfad()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_csv_export)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Uses the same club sizes as the CSV export and also counts members as items, so the two rates
// can be compared directly.
static void BM_json_export(benchmark::State& state) {
    auto conn = verbinden(QStringLiteral(":memory:"));
    test::synth_verein(*conn, int(state.range(0)));
    test::TempOrdner ordner;
    for (auto _ : state)
        benchmark::DoNotOptimize(json_export(*conn, ordner.pfad(QStringLiteral("x.json"))));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_json_export)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reading back the member file of a 10,000-member export.
static void BM_csv_import_lesen(benchmark::State& state) {
    auto conn = verbinden(QStringLiteral(":memory:"));
    test::synth_verein(*conn, 10000);
    test::TempOrdner ordner;
    // The list limits the export to one table; it runs once, untimed, and leaves the file that the
    // loop reads.
    csv_export(*conn, ordner.pfad(), {QStringLiteral("mitglieder")});
    const QString pfad = ordner.pfad(QStringLiteral("mitglieder.csv"));
    for (auto _ : state) benchmark::DoNotOptimize(csv_import_lesen(pfad));
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_csv_import_lesen)->Unit(benchmark::kMillisecond);
