/*
 * Measures the mail merge from the recipient list to the files on disk: as single eml or txt
 * files, as one PDF per member and as one collected PDF. The benchmarks share one club, built on
 * the first call of verein(), and each run goes through lauf(), which writes into a new folder and
 * brings back time, peak memory and count. The two PDF benchmarks also lay out letters prepared
 * beforehand, so that the run can be set against the PDF work alone.
 */
#include "hilfen/hilfen.h"
#include "hilfen/synth_verein.h"
#include "kolmbar/briefe/pdf_brief.h"
#include "kolmbar/briefe/serienbrief.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "messen.h"

#include <QDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace kolmbar;
using namespace kolmbar::bench;

namespace {

constexpr int MITGLIEDER = 5000;
const QString BETREFF = QStringLiteral("Einladung zur Mitgliederversammlung 2026");
// Address, greeting and three paragraphs, as a club writes them.
const QString VORLAGE = QStringLiteral(
    "{briefanrede},\n\n"
    "hiermit laden wir Sie, Mitglied Nr. {mitgliedsnummer}, herzlich zur ordentlichen "
    "Mitgliederversammlung des {verein_name} am 14. Maerz 2026 um 19:00 Uhr im Vereinsheim ein.\n\n"
    "Tagesordnung:\n1. Begruessung\n2. Berichte des Vorstands\n3. Kassenbericht und "
    "Entlastung\n4. Wahlen\n5. Verschiedenes\n\n"
    "Antraege zur Tagesordnung senden Sie bitte bis zum 28. Februar an {verein_email}.\n\n"
    "Mit freundlichen Gruessen\nDer Vorstand\n{verein_name}, {verein_ort}, {datum}");

// 5,000 active members in a database file, as the program runs it.
struct Verein {
    // Declared before conn, whose initialiser asks it for the path of verein.db. Members are
    // destroyed in reverse order, so the connection is closed before the folder object goes.
    test::TempOrdner ordner;
    std::unique_ptr<Verbindung> conn = verbinden(ordner.pfad(QStringLiteral("verein.db")));
    std::vector<std::int64_t> ids;
    // Counts on across all benchmarks of the process, so no two runs get the same folder name:
    // lauf_0, lauf_1 and so on.
    int lauf = 0;

    Verein() {
        test::synth_verein(*conn, MITGLIEDER);
        ids = serienbrief::empfaenger_filtern(*conn);
    }
    QString neuer_ordner() { return ordner.pfad(QStringLiteral("lauf_%1").arg(lauf++)); }
};

Verein& verein() {
    static Verein v;
    return v;
}

// The letters as the run lays them out, built outside any measurement.
std::vector<pdf::Brief> briefe(Verbindung& conn, const std::vector<std::int64_t>& ids) {
    std::vector<pdf::Brief> alle;
    for (std::int64_t id : ids) {
        // Each id has to name an existing member with street, postcode and town, since all of
        // these are dereferenced below.
        const auto m = mitglieder::mitglied_lesen(conn, id);
        const auto werte = serienbrief::platzhalter_werte(conn, *m);
        QStringList zeilen = {m->vorname + ' ' + m->nachname, *m->strasse, *m->plz + ' ' + *m->ort};
        // A blank line ends a block, single line breaks stay inside it. VORLAGE thus gives five
        // blocks, the agenda with its five points being one of them, as long as no filled-in value
        // contains a blank line.
        alle.push_back({zeilen,
                        serienbrief::text_fuellen(VORLAGE, werte).split(QStringLiteral("\n\n")),
                        werte.at(QStringLiteral("datum"))});
    }
    return alle;
}

const QString ABSENDER = QStringLiteral("Sportverein Murnfeld e.V. - Vereinsweg 1, 12345 Murnfeld");

struct Lauf {
    Messung zeit;
    double speicher_mib = 0;
    int anzahl = 0;
};

Lauf lauf(Verein& v, const QString& format) {
    const QString ziel = v.neuer_ordner();
    Lauf l;
    {
        // The memory probe is set up before the clock, so trimming the heap and resetting the
        // kernel's mark are not timed. For the same reason the clock is read before mib(), which
        // has to go through /proc.
        const Spitzenspeicher spitze;
        const Uhr uhr;
        const auto e = serienbrief::serienbrief_erzeugen(*v.conn, v.ids, BETREFF, VORLAGE, ziel,
                                                         {.formate = {format}});
        l.zeit = uhr.stand();
        l.speicher_mib = spitze.mib();
        l.anzahl = e.anzahl;
    }
    QDir(ziel).removeRecursively();
    return l;
}

// Every member of the list counts, also one skipped for want of a valid address.
void mitglieder_melden(benchmark::State& state, const Messung& gesamt, const Verein& v,
                       const Lauf& l) {
    // gesamt is the sum over all iterations, so the members are multiplied by them too: 2
    // iterations over 5,000 members in 4 s give 10,000 / 4 = 2,500 per second. The count in l is
    // that of the last run only.
    const double n = double(state.iterations()) * double(v.ids.size());
    state.counters["mitglieder"] = double(v.ids.size());
    state.counters["geschrieben"] = l.anzahl;
    state.counters["mitglieder_je_s"] = gesamt.wand > 0 ? n / gesamt.wand : 0;
    state.counters["mitglieder_je_cpu_s"] = gesamt.cpu > 0 ? n / gesamt.cpu : 0;
}

}  // namespace

// E-mail files and text files of 5,000 members, one file each.
static void BM_serienbrief_datei(benchmark::State& state) {
    Verein& v = verein();
    const QString format = state.range(0) ? QStringLiteral("txt") : QStringLiteral("eml");
    state.SetLabel(format.toStdString());
    Messung gesamt;
    Lauf l;
    for (auto _ : state) {
        l = lauf(v, format);
        state.SetIterationTime(l.zeit.wand);
        gesamt += l.zeit;
    }
    mitglieder_melden(state, gesamt, v, l);
    state.counters["spitze_mib"] = l.speicher_mib;
    last_melden(state);
}
BENCHMARK(BM_serienbrief_datei)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// One PDF letter per member. The limit: brief_pdf_daten alone (layout and PDF engine, no file)
// for the first 500 of the same letters, as letters per second.
static void BM_serienbrief_pdf(benchmark::State& state) {
    Verein& v = verein();
    const auto alle = briefe(*v.conn, v.ids);
    constexpr size_t ROH = 500;
    Messung gesamt, grenze;
    Lauf l;
    for (auto _ : state) {
        l = lauf(v, QStringLiteral("pdf"));
        state.SetIterationTime(l.zeit.wand);
        gesamt += l.zeit;
        // The letters were filled before the loop, so this clock sees neither database reads nor
        // the filling of the template. The list must hold at least ROH letters, because the loop
        // indexes it without a check.
        const Uhr uhr;
        for (size_t i = 0; i < ROH; ++i)
            benchmark::DoNotOptimize(pdf::brief_pdf_daten(
                ABSENDER, alle[i].empfaenger_zeilen, BETREFF, alle[i].textbloecke,
                serienbrief::FUSSZEILE, alle[i].datum_zeile));
        grenze += uhr.stand();
    }
    mitglieder_melden(state, gesamt, v, l);
    // The run and the bare letters differ in number, so both are brought down to one letter before
    // dividing; verhaeltnis_melden would divide the plain sums. With 10 s CPU for 5,000 members (2
    // ms each) and 0.5 s for 500 bare letters (1 ms each) the ratio is 2.
    const double n = double(state.iterations()) * ROH;
    state.counters["roh_briefe_je_s"] = n / grenze.wand;
    state.counters["roh_briefe_je_cpu_s"] = n / grenze.cpu;
    // Time per letter of the run against the bare letter.
    state.counters["verhaeltnis"] =
        (gesamt.cpu / (double(state.iterations()) * double(v.ids.size()))) / (grenze.cpu / n);
    state.counters["spitze_mib"] = l.speicher_mib;
    last_melden(state);
}
BENCHMARK(BM_serienbrief_pdf)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The collected PDF of 5,000 letters against sammelbrief_pdf of the same letters in the same run.
static void BM_serienbrief_sammel_pdf(benchmark::State& state) {
    Verein& v = verein();
    const auto alle = briefe(*v.conn, v.ids);
    Messung gesamt, grenze;
    Lauf l;
    double grenze_mib = 0;
    for (auto _ : state) {
        l = lauf(v, QStringLiteral("sammel_pdf"));
        state.SetIterationTime(l.zeit.wand);
        gesamt += l.zeit;
        const QString ziel = v.neuer_ordner();
        {
            // A new probe resets the mark, so the peak of the run before does not show up here.
            // The prepared letters are already resident when either probe starts and are therefore
            // taken off both peaks.
            const Spitzenspeicher spitze;
            const Uhr uhr;
            pdf::sammelbrief_pdf(ABSENDER, BETREFF, alle, ziel + QStringLiteral("/alle.pdf"),
                                 serienbrief::FUSSZEILE);
            grenze += uhr.stand();
            grenze_mib = spitze.mib();
        }
        QDir(ziel).removeRecursively();
    }
    verhaeltnis_melden(state, gesamt, grenze);
    mitglieder_melden(state, gesamt, v, l);
    state.counters["spitze_mib"] = l.speicher_mib;
    state.counters["grenze_spitze_mib"] = grenze_mib;
    last_melden(state);
}
BENCHMARK(BM_serienbrief_sammel_pdf)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
