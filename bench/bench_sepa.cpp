#include "hilfen/synth_verein.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/sepa_laeufe.h"
#include "messen.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <sqlite3.h>

#include <stdexcept>
#include <vector>

using namespace kolmbar;
using namespace kolmbar::bench;

namespace {

// One claim as the run wrote it, in the bytes the bare insert binds.
struct Anspruch {
    std::int64_t mitglied_id, klasse_id, betrag_cent;
    QByteArray von, bis, faellig;
};

std::vector<Anspruch> ansprueche_lesen(Verbindung& conn) {
    std::vector<Anspruch> zeilen;
    conn.fuer_jede(QStringLiteral("SELECT mitglied_id, beitragsklasse_id, betrag_cent, "
                                  "zeitraum_von, zeitraum_bis, faellig_am FROM sollstellungen "
                                  "ORDER BY id"),
                   {}, [&](const Zeilenleser& z) {
                       zeilen.push_back({z.zahl(0), z.zahl(1), z.zahl(2), z.text(3).toUtf8(),
                                         z.text(4).toUtf8(), z.text(5).toUtf8()});
                   });
    return zeilen;
}

void pruefen(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// The bare limit of a contribution run: the same rows in one transaction through one prepared
// statement, values already in hand.
Messung einfuegen_grenze(Verbindung& conn, const std::vector<Anspruch>& zeilen) {
    sqlite3* db = conn.handle();
    const Uhr uhr;
    pruefen(db, sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
    sqlite3_stmt* st = nullptr;
    pruefen(db, sqlite3_prepare_v2(db,
                                   "INSERT INTO sollstellungen (mitglied_id, beitragsklasse_id, "
                                   "zeitraum_von, zeitraum_bis, betrag_cent, faellig_am) "
                                   "VALUES (?, ?, ?, ?, ?, ?)",
                                   -1, &st, nullptr));
    for (const Anspruch& a : zeilen) {
        sqlite3_bind_int64(st, 1, a.mitglied_id);
        sqlite3_bind_int64(st, 2, a.klasse_id);
        sqlite3_bind_text(st, 3, a.von.constData(), int(a.von.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 4, a.bis.constData(), int(a.bis.size()), SQLITE_STATIC);
        sqlite3_bind_int64(st, 5, a.betrag_cent);
        sqlite3_bind_text(st, 6, a.faellig.constData(), int(a.faellig.size()), SQLITE_STATIC);
        pruefen(db, sqlite3_step(st));
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    pruefen(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
    return uhr.stand();
}

}  // namespace

// The year's contribution run of a synthetic club (mixed monthly, quarterly, half-yearly and
// yearly classes): about 6.5 claims per member. The limit: the same claims inserted bare into a
// second copy of the club, measured in the same run (see verhaeltnis_melden).
static void BM_beitragslauf_jahr(benchmark::State& state) {
    const int mitglieder = int(state.range(0));
    std::int64_t neu = 0;
    Messung lauf, grenze;
    for (auto _ : state) {
        auto conn = verbinden(QStringLiteral(":memory:"));
        test::synth_verein(*conn, mitglieder);
        auto leer = verbinden(QStringLiteral(":memory:"));
        test::synth_verein(*leer, mitglieder);
        const Uhr uhr;
        neu = beitraege::beitragslauf(*conn, {.jahr = 2026});
        const Messung m = uhr.stand();
        state.SetIterationTime(m.wand);
        lauf += m;
        grenze += einfuegen_grenze(*leer, ansprueche_lesen(*conn));
    }
    state.counters["sollstellungen"] = double(neu);
    verhaeltnis_melden(state, lauf, grenze);
    state.SetItemsProcessed(state.iterations() * neu);
}
BENCHMARK(BM_beitragslauf_jahr)
    ->Arg(20000)
    ->Arg(40000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

namespace {

struct SchemaFreigabe {
    void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};

std::unique_ptr<xmlSchema, SchemaFreigabe> schema_laden(const QString& ressource) {
    QFile datei(ressource);
    if (!datei.open(QIODevice::ReadOnly)) throw std::runtime_error("XSD fehlt");
    const QByteArray xsd = datei.readAll();
    xmlSchemaParserCtxt* ctx = xmlSchemaNewMemParserCtxt(xsd.constData(), int(xsd.size()));
    std::unique_ptr<xmlSchema, SchemaFreigabe> schema(xmlSchemaParse(ctx));
    xmlSchemaFreeParserCtxt(ctx);
    if (!schema) throw std::runtime_error("XSD unlesbar");
    return schema;
}

// The bare limit of an export: libxml2 parses the written file from memory and validates the tree
// against the already parsed schema, nothing else.
Messung lesen_und_validieren(const QByteArray& datei, xmlSchema* schema) {
    const Uhr uhr;
    xmlDoc* doc =
        xmlReadMemory(datei.constData(), int(datei.size()), nullptr, nullptr, XML_PARSE_NONET);
    xmlSchemaValidCtxt* ctx = xmlSchemaNewValidCtxt(schema);
    const int ergebnis = doc ? xmlSchemaValidateDoc(ctx, doc) : -1;
    xmlSchemaFreeValidCtxt(ctx);
    xmlFreeDoc(doc);
    const Messung m = uhr.stand();
    if (ergebnis != 0) throw std::runtime_error("Datei nicht gueltig");
    return m;
}

}  // namespace

// A monthly collection: one claim per member (January, first quarter, first half or the year),
// every member with a mandate, half of them first collections. Each export is reversed afterwards
// (outside the measurement) so the next one finds the same claims. The limit: libxml2's parse and
// XSD validation of the written file alone, measured in the same run (see verhaeltnis_melden).
static void BM_pain008_erzeugen(benchmark::State& state) {
    const int mitglieder = int(state.range(0));
    auto conn = verbinden(QStringLiteral(":memory:"));
    test::synth_verein(*conn, mitglieder, {.ohne_mandat_alle = 0});
    beitraege::beitragslauf(*conn, {.jahr = 2026, .quartal = 1});
    QTemporaryDir ordner;
    const QString pfad = ordner.filePath(QStringLiteral("pain008.xml"));
    const auto schema = schema_laden(sepa::pain_version(sepa::PAIN_STANDARD_VERSION).schema);

    // One export before the measured ones: the first in a process also pays for growing the heap
    // by the size of the tree, which the limit measured after it would be spared.
    sepa::lauf_stornieren(
        *conn,
        sepa::pain008_erzeugen(*conn, pfad, {.stichtag = QStringLiteral("2026-01-15")}).lauf_id);

    Messung ausfuhr, grenze;
    int anzahl = 0;
    for (auto _ : state) {
        const Uhr uhr;
        auto erg = sepa::pain008_erzeugen(*conn, pfad, {.stichtag = QStringLiteral("2026-01-15")});
        const Messung m = uhr.stand();
        state.SetIterationTime(m.wand);
        ausfuhr += m;
        anzahl = erg.anzahl;

        QFile datei(pfad);
        if (!datei.open(QIODevice::ReadOnly)) throw std::runtime_error("Datei fehlt");
        grenze += lesen_und_validieren(datei.readAll(), schema.get());
        sepa::lauf_stornieren(*conn, erg.lauf_id);
    }
    state.counters["lastschriften"] = anzahl;
    verhaeltnis_melden(state, ausfuhr, grenze);
    state.SetItemsProcessed(state.iterations() * anzahl);
}
BENCHMARK(BM_pain008_erzeugen)
    ->Arg(20000)
    ->Arg(40000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
