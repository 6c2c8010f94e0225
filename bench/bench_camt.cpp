#include "hilfen/synth_verein.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/camt/beispiel.h"
#include "kolmbar/formate/xml.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "messen.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kolmbar;
using bench::Messung;
using bench::Uhr;

namespace {

// A club of 20,000 members after the first quarter's contribution run and its collection.
struct Verein {
    std::unique_ptr<Verbindung> conn = verbinden(QStringLiteral(":memory:"));
    QTemporaryDir ordner;

    Verein() {
        test::synth_verein(*conn, 20000, {.ohne_mandat_alle = 0});
        beitraege::beitragslauf(*conn, {.jahr = 2026, .quartal = 1});
        sepa::pain008_erzeugen(*conn, ordner.filePath(QStringLiteral("lauf.xml")),
                               {.stichtag = QStringLiteral("2026-01-15")});
    }

    // A statement of n credits of the collection: nine in ten by end-to-end id, the rest as
    // transfers that name the member in the text.
    QString auszug(int n) {
        std::vector<camt::ZusatzUmsatz> umsaetze;
        conn->fuer_jede(
            QStringLiteral("SELECT t.end_to_end_id, t.betrag_cent, m.vorname, m.nachname, "
                           "m.mitgliedsnummer FROM sepa_transaktionen t JOIN sollstellungen s ON "
                           "s.id = t.sollstellung_id JOIN mitglieder m ON m.id = s.mitglied_id "
                           "ORDER BY t.id LIMIT ?"),
            {n}, [&](const Zeilenleser& z) {
                camt::ZusatzUmsatz u;
                u.betrag_cent = z.zahl(1);
                u.partei = z.text(2) + QLatin1Char(' ') + z.text(3);
                if (umsaetze.size() % 10 == 9)
                    u.zweck = QStringLiteral("Beitrag %1 Nr. %2").arg(u.partei, z.text(4));
                else
                    u.end_to_end_id = z.text(0);
                umsaetze.push_back(u);
            });
        const QString pfad = ordner.filePath(QStringLiteral("auszug_%1.xml").arg(n));
        camt::beispiel_camt053_erzeugen(
            *conn, pfad, {.zusatz_gutschriften = umsaetze, .mit_lauf_umsaetzen = false});
        return pfad;
    }
};

Verein& verein() {
    static Verein v;
    return v;
}

Messung messen(const std::function<void()>& f) {
    const Uhr uhr;
    f();
    return uhr.stand();
}

// The real run, taken back afterwards so every round finds the same open claims.
Messung lauf_messen(Verbindung& conn, const QString& pfad) {
    Transaktion zurueck(conn);
    return messen([&] {
        auto b = camt::abgleich(conn, pfad, {.beispieldatei_buchen = true});
        benchmark::DoNotOptimize(b);
    });
}

}  // namespace

// Reading a statement with and without the schema, the preview, the real run, a second run of
// the same file (all duplicates), against libxml2's parse and validation of the same file alone.
// The ratios are of CPU time (the machines are shared); *_wand gives them by wall time.
static void BM_camt_abgleich(benchmark::State& state) {
    const int n = int(state.range(0));
    Verein& v = verein();
    Verbindung& conn = *v.conn;
    const QString pfad = v.auszug(n);
    const QString halb = v.auszug(n / 2);
    QFile f(pfad);
    f.open(QIODevice::ReadOnly);
    const QByteArray bytes = f.readAll();

    Messung roh, ohne_xsd, mit_xsd, vorschau, lauf, zweiter, haelfte;
    int gebucht = 0;
    for (auto _ : state) {
        roh += messen([&] {
            auto doc = xml::lesen(bytes, {.name = QStringLiteral("auszug")});
            auto fehler = doc.validieren(QStringLiteral(":/resources/camt.053.001.02.xsd"));
            benchmark::DoNotOptimize(fehler);
        });
        ohne_xsd += messen([&] { benchmark::DoNotOptimize(camt::camt_lesen(pfad, false)); });
        mit_xsd += messen([&] { benchmark::DoNotOptimize(camt::camt_lesen(pfad, true)); });
        vorschau += messen([&] {
            auto b = camt::abgleich(conn, pfad, {.nur_vorschau = true});
            gebucht = int(b.zugeordnet.size());
        });
        lauf += lauf_messen(conn, pfad);
        haelfte += lauf_messen(conn, halb);
        {
            Transaktion zurueck(conn);
            camt::abgleich(conn, pfad, {.beispieldatei_buchen = true});
            zweiter += messen([&] {
                auto b = camt::abgleich(conn, pfad, {.beispieldatei_buchen = true});
                benchmark::DoNotOptimize(b);
            });
        }
    }
    const double k = double(state.iterations());
    state.counters["umsaetze"] = n;
    state.counters["gebucht"] = gebucht;
    state.counters["parse_xsd_ms"] = 1000 * roh.cpu / k;
    state.counters["lesen_ohne_xsd_ms"] = 1000 * ohne_xsd.cpu / k;
    state.counters["lesen_mit_xsd_ms"] = 1000 * mit_xsd.cpu / k;
    state.counters["vorschau_ms"] = 1000 * vorschau.cpu / k;
    state.counters["lauf_ms"] = 1000 * lauf.cpu / k;
    state.counters["zweiter_lauf_ms"] = 1000 * zweiter.cpu / k;
    state.counters["lauf_zu_parse_xsd"] = lauf.cpu / roh.cpu;
    state.counters["lauf_zu_halber_datei"] = lauf.cpu / haelfte.cpu;
    state.counters["lauf_zu_parse_xsd_wand"] = lauf.wand / roh.wand;
    state.counters["lauf_zu_halber_datei_wand"] = lauf.wand / haelfte.wand;
}
BENCHMARK(BM_camt_abgleich)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(2);
