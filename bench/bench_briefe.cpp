/*
 * Measures how fast pre-notification letters become PDFs in three ways: one file per letter, one
 * collected file for all letters, and the whole run against an in-memory club. The first two build
 * their letters before the timed loop, so only the PDF calls are timed, while the third also pays
 * for its database work. Each reports letters per second, which makes the three comparable.
 */
#include "hilfen/hilfen.h"
#include "hilfen/synth_verein.h"
#include "kolmbar/briefe/pdf_brief.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/vorabankuendigung.h"

#include <QDate>

#include <benchmark/benchmark.h>

using namespace kolmbar;

namespace {

// Letters per iteration in the first two benchmarks, and members of the club in the third.
constexpr int BRIEFE = 500;

// A letter of the size of a pre-notification: three address lines, six blocks.
pdf::Brief brief(int i) {
    // Only name and street depend on the index. The house number stays within 1 to 90: i = 89
    // gives 90, and i = 90 starts again at 1.
    return {
        {QStringLiteral("Antonín Dvořák %1").arg(i), QStringLiteral("Lindenweg %1").arg(i % 90 + 1),
         QStringLiteral("12345 Murnfeld")},
        {QStringLiteral("Sehr geehrte/r Antonín Dvořák,"),
         QStringLiteral(
             "wir kuendigen hiermit den Einzug per SEPA-Basislastschrift an (Vorabankuendigung/"
             "Pre-Notification, Frist gemaess Beitragsordnung: 14 Kalendertage; der Einzug erfolgt "
             "fruehestens 14 Kalendertage nach dem Datum dieses Schreibens):"),
         QStringLiteral("- Mitgliedsbeitrag 2026-01-01 bis 2026-03-31: 30,00 EUR\n"
                        "- Mitgliedsbeitrag 2026-04-01 bis 2026-06-30: 30,00 EUR"),
         QStringLiteral(
             "Gesamtbetrag: 60,00 EUR\nFaelligkeitsdatum (fruehester Einzug): 16.06.2026\n"
             "Glaeubiger-Identifikationsnummer: DE98ZZZ09999999999\nMandatsreferenz: M-000001-01\n"
             "Konto: IBAN DE89...3000\nVerwendungszweck: Mitgliedsbeitrag 2026-01-01 bis "
             "2026-03-31"),
         QStringLiteral("Bitte sorgen Sie zum Faelligkeitstag fuer ausreichende Deckung."),
         QStringLiteral("Mit freundlichen Gruessen\nDer Vorstand")},
        QStringLiteral("02.06.2026")};
}

const QString ABSENDER = QStringLiteral("Turnverein Murnfeld e.V. - Hauptstr. 1, 12345 Murnfeld");
const QString FUSS = vorabankuendigung::FUSSZEILE;

}  // namespace

static void BM_briefe_einzeln(benchmark::State& state) {
    // The file names repeat in each iteration, so the folder holds at most 500 letters however
    // long the benchmark runs.
    test::TempOrdner ordner;
    std::vector<pdf::Brief> briefe;
    for (int i = 0; i < BRIEFE; ++i) briefe.push_back(brief(i));
    for (auto _ : state)
        for (int i = 0; i < BRIEFE; ++i) {
            const auto& b = briefe[size_t(i)];
            pdf::brief_pdf(ABSENDER, b.empfaenger_zeilen, "SEPA-Vorabankuendigung", b.textbloecke,
                           ordner.pfad(QStringLiteral("brief_%1.pdf").arg(i)), FUSS, b.datum_zeile);
        }
    state.SetItemsProcessed(state.iterations() * BRIEFE);
    // This flag multiplies the value by the iterations and divides by the elapsed time: 500
    // letters at 0.25 s per iteration are shown as 2000.
    state.counters["briefe_je_s"] =
        benchmark::Counter(double(BRIEFE), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time makes the rates include waiting for the file system, not just CPU work.
BENCHMARK(BM_briefe_einzeln)->Unit(benchmark::kMillisecond)->UseRealTime();

// Passes the same 500 letters in a single call, so the gap to the previous benchmark shows what
// separate documents cost.
static void BM_sammelbrief(benchmark::State& state) {
    test::TempOrdner ordner;
    std::vector<pdf::Brief> briefe;
    for (int i = 0; i < BRIEFE; ++i) briefe.push_back(brief(i));
    for (auto _ : state)
        pdf::sammelbrief_pdf(ABSENDER, "SEPA-Vorabankuendigung", briefe, ordner.pfad("alle.pdf"),
                             FUSS);
    state.SetItemsProcessed(state.iterations() * BRIEFE);
    state.counters["briefe_je_s"] =
        benchmark::Counter(double(BRIEFE), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_sammelbrief)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole pre-notification run of a club of 500 members: selection, letters, log and record.
static void BM_vorabankuendigungen(benchmark::State& state) {
    auto conn = verbinden(QStringLiteral(":memory:"));
    test::synth_verein(*conn, BRIEFE, {.ohne_mandat_alle = 0});
    beitraege::beitragslauf(*conn, {.jahr = QDate::currentDate().year()});
    test::TempOrdner ordner;
    std::size_t briefe = 0;
    for (auto _ : state)
        briefe = vorabankuendigung::vorabankuendigungen_erzeugen(*conn, ordner.pfad()).size();
    // The letter count is what the last call returned, not the number of members.
    state.SetItemsProcessed(state.iterations() * std::int64_t(briefe));
    state.counters["briefe_je_s"] =
        benchmark::Counter(double(briefe), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_vorabankuendigungen)->Unit(benchmark::kMillisecond)->UseRealTime();
