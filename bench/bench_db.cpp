/*
 * Times opening an in-memory database, and filling and reading back one table. Both benchmarks
 * open a new connection in each iteration, so no rows carry over from one round to the next.
 */
#include "kolmbar/speicher/db.h"

#include <benchmark/benchmark.h>

using namespace kolmbar;

// Opening a new database: schema script and defaults.
static void BM_verbinden(benchmark::State& state) {
    for (auto _ : state) {
        auto conn = verbinden(QStringLiteral(":memory:"));
        benchmark::DoNotOptimize(conn.get());
    }
}
BENCHMARK(BM_verbinden);

// Inserting and reading back rows through the statement cache, in one transaction.
static void BM_einfuegen_und_lesen(benchmark::State& state) {
    for (auto _ : state) {
        auto conn = verbinden(QStringLiteral(":memory:"));
        for (int i = 0; i < state.range(0); ++i)
            conn->ausfuehren(
                QStringLiteral("INSERT INTO news (datum, titel, text) VALUES (?, ?, ?)"),
                {"6. Juli 2026", QStringLiteral("Titel %1").arg(i), "Text"});
        conn->commit();
        auto zeilen = conn->alle(QStringLiteral("SELECT * FROM news"));
        benchmark::DoNotOptimize(zeilen.data());
    }
    // A row counts once although it is both written and read; opening the database is part of the
    // measured time too.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_einfuegen_und_lesen)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
