/*
 * Times the issuing of collective donation receipts and sets it against a plain letter written
 * shortly before. Each iteration creates a new in-memory club with its donations and writes the
 * comparison letters while the benchmark's timer is paused, then clocks the issuing call with a
 * Uhr. The reported counters come from these Uhr readings, not from the benchmark's own timer.
 */
#include "hilfen/hilfen.h"
#include "kolmbar/briefe/pdf_brief.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/spenden/bestaetigung.h"
#include "kolmbar/spenden/spenden.h"
#include "messen.h"

#include <benchmark/benchmark.h>

using namespace kolmbar;

namespace {

// Complete club data, so that receipts may be issued.
std::unique_ptr<Verbindung> verein_mit_freistellung() {
    auto conn = verbinden(QStringLiteral(":memory:"));
    conn->ausfuehren(QStringLiteral(
        "INSERT INTO verein_stammdaten (id, name, strasse, plz, ort, finanzamt, steuernummer, "
        "steuerzweck, freistellung_datum) VALUES (1, 'Turnverein Murnfeld e.V.', 'Hauptstr. 1', "
        "'12345', 'Murnfeld', 'Murnfeld-Land', '12/345/67890', 'der Jugendhilfe', '2024-06-30')"));
    wert_setzen(*conn, QStringLiteral("freistellung_veranlagungszeitraum"), QStringLiteral("2023"));
    conn->commit();
    return conn;
}

// `spender` external donors with 5 to 50 donations each in 2025, written directly.
void spenden_anlegen(Verbindung& conn, int spender, int fest = 0) {
    Transaktion t(conn);
    for (int s = 0; s < spender; ++s) {
        // 7 and 46 share no factor, so any 46 donors in a row get each count from 5 to 50 once:
        // donor 0 has 5, donor 1 has 12, donor 7 has 5 + 49 % 46 = 8. A non-zero fest gives every
        // donor that same count instead.
        const int n = fest ? fest : 5 + (s * 7) % 46;
        // The day never passes 28, so it exists in every month: i = 30 gives 2025-07-03. Amounts
        // rise by one cent from 1000 cents, and every fifth donation, beginning with i = 0, is an
        // aufwandsverzicht.
        for (int i = 0; i < n; ++i)
            conn.ausfuehren(QStringLiteral("INSERT INTO spenden (spender_name, spender_adresse, "
                                           "datum, betrag_cent, art) VALUES (?, ?, ?, ?, ?)"),
                            {QStringLiteral("Spender %1").arg(s),
                             QStringLiteral("Weg %1, 12345 Murnfeld").arg(s),
                             QStringLiteral("2025-%1-%2")
                                 .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                                 .arg(i % 28 + 1, 2, 10, QLatin1Char('0')),
                             1000 + i, i % 5 ? "geld" : "aufwandsverzicht"});
    }
    t.commit();
}

bench::Messung brief(const QString& pfad) {
    const bench::Uhr uhr;
    pdf::brief_pdf(
        QStringLiteral("Turnverein Murnfeld e.V. - Hauptstr. 1, 12345 Murnfeld"),
        {QStringLiteral("Eva Extern"), QStringLiteral("Weg 2"), QStringLiteral("12345 Murnfeld")},
        QStringLiteral("Betreff"),
        {QStringLiteral("Sehr geehrte Frau Extern,"),
         QStringLiteral("vielen Dank fuer Ihre Unterstuetzung im vergangenen Jahr."),
         QStringLiteral("Mit freundlichen Gruessen\nDer Vorstand")},
        pfad, QStringLiteral("Fusszeile"), QStringLiteral("10.12.2026"));
    return uhr.stand();
}

// Per receipt against the bare letter, by CPU time (`verhaeltnis_zum_brief`, the figure to judge
// on a shared machine) and by wall time.
void je_bestaetigung_melden(benchmark::State& state, const bench::Messung& lauf, int n,
                            const bench::Messung& brief_mittel) {
    // lauf is the total for n receipts, while brief_mittel is already the time of one letter. With
    // 4 s for 2,000 receipts (2 ms each) and a letter of 1 ms the ratio is 2. Counters in ms
    // without wand in their name hold CPU time.
    state.counters["bestaetigungen"] = n;
    state.counters["ms_je_bestaetigung"] = 1000 * lauf.cpu / n;
    state.counters["ms_je_brief"] = 1000 * brief_mittel.cpu;
    state.counters["verhaeltnis_zum_brief"] = lauf.cpu / n / brief_mittel.cpu;
    state.counters["wand_ms_je_bestaetigung"] = 1000 * lauf.wand / n;
    state.counters["wand_ms_je_brief"] = 1000 * brief_mittel.wand;
    state.counters["verhaeltnis_wand"] = lauf.wand / n / brief_mittel.wand;
    bench::last_melden(state);
}

}  // namespace

// The year's collective receipts of 2,000 donors (5 to 50 donations each), against a bare
// one-page letter written in the same run.
static void BM_jahres_sammelbestaetigungen(benchmark::State& state) {
    const int spender = int(state.range(0));
    test::TempOrdner ordner;
    bench::Messung lauf_zeit, brief_mittel;
    int erstellt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto conn = verein_mit_freistellung();
        spenden_anlegen(*conn, spender);
        // Cleared in each iteration, because the 20 letters are summed into it and then divided
        // down to the mean of one.
        brief_mittel = {};
        for (int i = 0; i < 20; ++i)
            brief_mittel += brief(ordner.pfad(QStringLiteral("brief.pdf")));
        brief_mittel.wand /= 20;
        brief_mittel.cpu /= 20;
        state.ResumeTiming();
        const bench::Uhr uhr;
        const auto lauf = spenden::jahres_sammelbestaetigungen(
            *conn, 2025, ordner.pfad(QStringLiteral("lauf")), QStringLiteral("2026-01-15"));
        // Assigned, not summed, and the count below likewise, so time and number of receipts
        // belong to the same, last iteration.
        lauf_zeit = uhr.stand();
        erstellt = int(lauf.erstellt.size());
    }
    je_bestaetigung_melden(state, lauf_zeit, erstellt, brief_mittel);
    state.counters["gesamt_s"] = lauf_zeit.cpu;
    state.counters["gesamt_wand_s"] = lauf_zeit.wand;
}
BENCHMARK(BM_jahres_sammelbestaetigungen)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One collective receipt with a 1,000-line annex.
static void BM_sammelbestaetigung_lange_anlage(benchmark::State& state) {
    test::TempOrdner ordner;
    bench::Messung zeit, brief_zeit;
    // Gives each iteration a file name of its own: lang_0.pdf, then lang_1.pdf.
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto conn = verein_mit_freistellung();
        // One donor with exactly 1,000 donations, stored as Spender 0 and dated 2025, which are
        // the name and year the receipt below asks for. The amounts run from 1000 to 1999 cents,
        // 1,499,500 cents in all.
        spenden_anlegen(*conn, 1, 1000);
        brief_zeit = brief(ordner.pfad(QStringLiteral("brief.pdf")));
        state.ResumeTiming();
        const bench::Uhr uhr;
        spenden::sammelbestaetigung_erzeugen(*conn,
                                             ordner.pfad(QStringLiteral("lang_%1.pdf").arg(n++)),
                                             {.spender_name = QStringLiteral("Spender 0"),
                                              .jahr = 2025,
                                              .ausgestellt_am = QStringLiteral("2026-01-15")});
        zeit = uhr.stand();
    }
    // The single letter of the last iteration serves as the mean here, and n is 1 because zeit
    // covers one receipt.
    je_bestaetigung_melden(state, zeit, 1, brief_zeit);
}
BENCHMARK(BM_sammelbestaetigung_lange_anlage)->Unit(benchmark::kMillisecond)->Iterations(2);
