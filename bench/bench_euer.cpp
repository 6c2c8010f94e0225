/*
 * Times the yearly statement over a synthetic club year and sets it against a bare SQLite read of
 * the same tables. A year is built once per size and then shared by both benchmarks: claims,
 * payments and donations are inserted directly, while the cash-book rows are first collected in
 * memory, then sorted by date, numbered and hash-chained. Building also counts the duplicates it
 * plants, and each measured statement must find exactly that many pairs, so a wrong result stops
 * the benchmark instead of giving a time.
 */
#include "hilfen/hilfen.h"
#include "hilfen/synth_verein.h"
#include "kolmbar/euer/euer.h"
#include "kolmbar/kasse/kasse.h"
#include "messen.h"

#include <QDate>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

using namespace kolmbar;
using namespace kolmbar::bench;

namespace {

// The date bounds in roh_lesen spell out the same year and must change with this value. The day
// arithmetic in `tag` also counts on a year of 365 days.
constexpr int JAHR = 2025;

// One year of a large club: `buchungen` cash-book bookings, as many contribution payments and a
// fifth as many donations. Every 20th payment and every 20th donation is also in the cash book
// as a bank receipt of the same day and amount (the duplicates the statement pairs); every 100th
// other booking is reversed. Written with direct statements in one transaction, the cash book
// with a valid hash chain.
struct Jahr {
    // Declared before the connection, so it is destroyed after it: the database is closed before
    // the folder object that holds its file goes away.
    test::TempOrdner ordner;
    std::unique_ptr<Verbindung> conn;
    // Number of twins planted in the cash book; euer_messen compares it with the pairs the
    // statement finds.
    int duplikate = 0;
};

// Spreads a running number over the year and wraps at its end: 0 gives 2025-01-01, 364 gives
// 2025-12-31 and 365 is January 1 again. Expects a number that is not negative.
QString tag(int n) {
    return QDate(JAHR, 1, 1).addDays(n % 365).toString(Qt::ISODate);
}

// A cash-book booking that has no receipt number yet. Numbers depend on the date order of the
// whole book, so a reversal points to its original by list position until kassenbuch_schreiben
// translates that.
struct Kassenzeile {
    QString datum;
    QString text;
    Cent betrag = 0;
    bool einnahme = true;
    bool bank = false;
    // Empty is stored as NULL, a booking without a category.
    std::optional<std::int64_t> kategorie;
    // Position of the reversed booking in the unsorted list.
    std::optional<size_t> storno_von;
};

// Takes the rows in any order, ranks them by date and writes them in that order, since each row
// needs the hash of the one before. It opens no transaction itself; jahr_anlegen holds one around
// the call.
void kassenbuch_schreiben(Verbindung& conn, std::vector<Kassenzeile> zeilen) {
    std::vector<size_t> reihe(zeilen.size());
    for (size_t i = 0; i < reihe.size(); ++i) reihe[i] = i;
    // ISO dates sort correctly as text. The sort must be stable: a reversal has the date of its
    // original and stands behind it in the list, so it also gets the higher receipt number.
    std::stable_sort(reihe.begin(), reihe.end(),
                     [&](size_t a, size_t b) { return zeilen[a].datum < zeilen[b].datum; });
    std::vector<std::int64_t> belegnr(zeilen.size());
    // Inverts the order into a lookup from list position to receipt number. With reihe = {2, 0,
    // 1}, row 2 gets number 1, row 0 gets 2 and row 1 gets 3.
    for (size_t pos = 0; pos < reihe.size(); ++pos) belegnr[reihe[pos]] = std::int64_t(pos + 1);

    // Column names for the rows that are hashed below, shared by all of them instead of built per
    // row. Their order must match the values given to `Zeile`.
    const auto namen = std::make_shared<const QStringList>(
        QStringList{"belegnr", "datum", "buchungstext", "betrag_cent", "richtung", "konto",
                    "kategorie_id", "ust_satz_prozent", "storno_von_id", "hash_vorgaenger"});
    // ?1 fills both id and belegnr, so the two are equal and a receipt number can be used directly
    // as storno_von_id.
    auto einfuegen = conn.schreibanweisung(QStringLiteral(
        "INSERT INTO kassenbuch (id, belegnr, datum, buchungstext, betrag_cent, richtung, konto, "
        "kategorie_id, ust_satz_prozent, storno_von_id, hash_vorgaenger) "
        "VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
    // The first row has no predecessor and takes the chain's start value instead.
    QString vorgaenger = kasse::ketten_startwert();
    for (size_t pos = 0; pos < reihe.size(); ++pos) {
        Kassenzeile& k = zeilen[reihe[pos]];
        // Possible only now that the numbers are known. The text replaces the one copied from the
        // original booking.
        if (k.storno_von)
            k.text = QStringLiteral("STORNO zu Beleg %1: ").arg(belegnr[*k.storno_von]) +
                     zeilen[*k.storno_von].text;
        const std::int64_t nr = std::int64_t(pos + 1);
        const QVariant kategorie = k.kategorie ? QVariant(qint64(*k.kategorie)) : QVariant();
        const QVariant storno =
            k.storno_von ? QVariant(qint64(belegnr[*k.storno_von])) : QVariant();
        const QString richtung =
            k.einnahme ? QStringLiteral("einnahme") : QStringLiteral("ausgabe");
        const QString konto = k.bank ? QStringLiteral("bank") : QStringLiteral("kasse");
        einfuegen.binden(1, nr)
            .binden(2, k.datum)
            .binden(3, k.text)
            .binden(4, k.betrag)
            .binden(5, richtung)
            .binden(6, konto)
            .binden(7, Wert(kategorie))
            .binden(8, Wert(0.0))
            .binden(9, Wert(storno))
            .binden(10, vorgaenger)
            .ausfuehren();
        // Hashes the row with the values just bound, including its own predecessor hash, and
        // carries the result into the next row. If a value here differed from the stored one, the
        // chain check in jahr_anlegen could fail.
        vorgaenger = kasse::detail::zeilen_hash(
            Zeile(namen, {QVariant(qint64(nr)), k.datum, k.text, QVariant(qint64(k.betrag)),
                          richtung, konto, kategorie, QVariant(0.0), storno, vorgaenger}));
    }
}

std::unique_ptr<Jahr> jahr_anlegen(int buchungen) {
    auto j = std::make_unique<Jahr>();
    j->conn = verbinden(j->ordner.pfad(QStringLiteral("verein.db")));
    Verbindung& conn = *j->conn;
    // Each member pays twelve times, so the member count is rounded up: 100,000 payments need
    // 100,011 / 12 = 8334 members, and the last index used, 99,999 / 12 = 8333, still fits.
    const int zahlungen = buchungen, spenden = buchungen / 5;
    // Monthly claims, all paid.
    test::synth_verein(conn, (zahlungen + 11) / 12, {.ohne_mandat_alle = 0});
    // The map sorts by name, which gives the category list below a fixed order and so the same
    // bookings on every run.
    std::map<QString, std::int64_t> kategorie;
    for (const Zeile& z :
         conn.alle(QStringLiteral("SELECT id, name FROM kassen_kategorien WHERE bestand = 0")))
        kategorie[z.text(QStringLiteral("name"))] = z.zahl(QStringLiteral("id"));
    std::vector<std::int64_t> kategorien;
    for (const auto& [name, id] : kategorie) kategorien.push_back(id);
    std::vector<std::int64_t> mitglieder;
    for (const Zeile& z : conn.alle(QStringLiteral("SELECT id FROM mitglieder ORDER BY id")))
        mitglieder.push_back(z.zahl(QStringLiteral("id")));

    std::vector<Kassenzeile> kasse;
    // One transaction spans all direct inserts, including the cash book, and is committed only
    // after the chain is written.
    Transaktion t(conn);
    auto soll = conn.schreibanweisung(QStringLiteral(
        "INSERT INTO sollstellungen (mitglied_id, zeitraum_von, zeitraum_bis, betrag_cent, "
        "faellig_am, status) VALUES (?, ?, ?, ?, ?, 'bezahlt')"));
    auto zahlung = conn.schreibanweisung(QStringLiteral(
        "INSERT INTO zahlungen (sollstellung_id, mitglied_id, datum, betrag_cent, weg, "
        "verwendungszweck) VALUES (?, ?, ?, ?, 'ueberweisung', ?)"));
    for (int i = 0; i < zahlungen; ++i) {
        const std::int64_t mitglied = mitglieder[size_t(i / 12)];
        const QDate monat(JAHR, i % 12 + 1, 1);
        // The offset stays within 0 to 27, so the date never leaves its month, not even in
        // February. For i = 25 this is member 2 in February: (14 + 25) % 28 = 11, so 2025-02-12,
        // with an amount of 700 cents.
        const QString datum = monat.addDays((i / 12 * 7 + i) % 28).toString(Qt::ISODate);
        const Cent betrag = 500 + (i / 12 % 7) * 100;
        soll.binden(1, mitglied)
            .binden(2, monat.toString(Qt::ISODate))
            .binden(3, monat.addMonths(1).addDays(-1).toString(Qt::ISODate))
            .binden(4, betrag)
            .binden(5, monat.toString(Qt::ISODate))
            .ausfuehren();
        const QString zweck =
            QStringLiteral("Mitgliedsbeitrag %1 Nr. %2").arg(monat.month()).arg(mitglied);
        // The id of the claim inserted just before; any other insert in between would link the
        // payment to the wrong row.
        zahlung.binden(1, conn.letzte_id())
            .binden(2, mitglied)
            .binden(3, datum)
            .binden(4, betrag)
            .binden(5, zweck)
            .ausfuehren();
        // The twin repeats date, amount and text of the payment as a bank receipt, which is what
        // lets the statement pair the two.
        if (i % 20 == 0) {
            kasse.push_back({datum, zweck, betrag, true, true, kategorie.at("Beitraege"), {}});
            ++j->duplikate;
        }
    }
    auto spende = conn.schreibanweisung(QStringLiteral(
        "INSERT INTO spenden (mitglied_id, spender_name, spender_adresse, datum, betrag_cent, art, "
        "sach_beschreibung, sach_herkunft) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < spenden; ++i) {
        // Donations in kind fall on i = 7, 57, 107 and waived expenses on numbers ending in 3.
        // Twins are planted at multiples of 20, so those are always money donations.
        const bool sach = i % 50 == 7;
        const char* art = sach ? "sach" : i % 10 == 3 ? "aufwandsverzicht" : "geld";
        const QString datum = tag(i * 7 + i / 365);
        const Cent betrag = 1000 + (i * 37) % 50000;
        // Every third donation belongs to a member; the others leave the member NULL and carry
        // just the donor's name.
        spende.binden(1, i % 3 ? Wert() : Wert(qint64(mitglieder[size_t(i) % mitglieder.size()])))
            .binden(2, QStringLiteral("Spender %1").arg(i))
            .binden(3, QStringLiteral("Weg %1, 12345 Murnfeld").arg(i % 500))
            .binden(4, datum)
            .binden(5, betrag)
            .binden(6, QString::fromLatin1(art))
            .binden(7, sach ? Wert("Sportgeraete") : Wert())
            .binden(8, sach ? Wert("privatvermoegen") : Wert())
            .ausfuehren();
        if (i % 20 == 0) {
            kasse.push_back({datum,
                             QStringLiteral("Spende %1").arg(i),
                             betrag,
                             true,
                             true,
                             kategorie.at("Spenden"),
                             {}});
            ++j->duplikate;
        }
    }
    // The rest of the book; contribution and donation receipts there are cash, so that only the
    // twins above pair.
    for (int i = 0; int(kasse.size()) < buchungen; ++i) {
        // Walks through the categories in turn, so the bookings spread evenly over them.
        const std::int64_t kat = kategorien[size_t(i) % kategorien.size()];
        const bool eigen = kat == kategorie.at("Beitraege") || kat == kategorie.at("Spenden");
        Kassenzeile k{tag(i * 13 + i / 365),
                      QStringLiteral("Buchung %1 Getraenkeverkauf Sommerfest").arg(i),
                      100 + (i * 31) % 90000,
                      i % 3 != 0,
                      !eigen && i % 4 == 0,
                      i % 11 == 5 ? std::optional<std::int64_t>() : kat,
                      {}};
        kasse.push_back(k);
        // The size is checked again because the booking just added may have filled the book. The
        // reversal is a changed copy of that booking, so date, amount and category agree.
        if (i % 100 == 99 && int(kasse.size()) < buchungen) {
            // As kasse::stornieren books it: the opposite direction, text set once numbered.
            k.storno_von = kasse.size() - 1;
            k.einnahme = !k.einnahme;
            kasse.push_back(k);
        }
    }
    kassenbuch_schreiben(conn, std::move(kasse));
    t.commit();
    // Checks the test data before anything is measured; on a break the year is not handed out.
    if (!kasse::kette_pruefen(conn).empty())
        throw std::runtime_error("Kassenbuch-Kette der Testdaten ist gebrochen");
    return j;
}

Jahr& jahr(int buchungen) {
    static std::map<int, std::unique_ptr<Jahr>> jahre;
    // The first access creates an empty entry, which is then filled. The years live on the heap,
    // so a reference to one stays valid when another size is added, as BM_euer_verdopplung needs.
    auto& j = jahre[buchungen];
    if (!j) j = jahr_anlegen(buchungen);
    return *j;
}

// Accepts SQLITE_DONE as well, because the last result of a step loop is passed in, not just that
// of preparing.
void pruefen(sqlite3* db, int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// The bare limit: the year's rows of the three tables read once with plain statements, every
// column the statement uses stepped through.
Messung roh_lesen(Verbindung& conn) {
    static const char* const abfragen[] = {
        "SELECT id, belegnr, datum, betrag_cent, richtung, konto, kategorie_id, storno_von_id "
        "FROM kassenbuch WHERE datum BETWEEN ?1 AND ?2",
        "SELECT id, datum, betrag_cent, kassenbuch_id FROM zahlungen WHERE datum BETWEEN ?1 AND ?2",
        "SELECT id, datum, betrag_cent, art, kassenbuch_id FROM spenden WHERE datum BETWEEN ?1 "
        "AND ?2"};
    sqlite3* db = conn.handle();
    // Both arrays outlive the statements, which SQLITE_STATIC requires since SQLite does not copy
    // the text.
    const QByteArray von = QByteArrayLiteral("2025-01-01"), bis = QByteArrayLiteral("2025-12-31");
    const Uhr uhr;
    std::int64_t summe = 0;
    for (const char* sql : abfragen) {
        sqlite3_stmt* st = nullptr;
        pruefen(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr));
        sqlite3_bind_text(st, 1, von.constData(), int(von.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 2, bis.constData(), int(bis.size()), SQLITE_STATIC);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            // Touches each column so that its value is really fetched: text adds its length, other
            // values their integer form, and NULL adds 0. The sum has no meaning beyond keeping
            // the reads alive.
            for (int s = 0, n = sqlite3_column_count(st); s < n; ++s)
                if (sqlite3_column_type(st, s) == SQLITE_TEXT) {
                    benchmark::DoNotOptimize(sqlite3_column_text(st, s));
                    summe += sqlite3_column_bytes(st, s);
                } else {
                    summe += sqlite3_column_int64(st, s);
                }
        }
        // Released before the check, so the statement is not leaked when the check throws.
        sqlite3_finalize(st);
        pruefen(db, rc);
    }
    benchmark::DoNotOptimize(summe);
    return uhr.stand();
}

Messung euer_messen(Jahr& j, double* speicher_mib = nullptr) {
    // Set up before the clock starts and read after it stops, so the memory measurement stays out
    // of the time.
    const Spitzenspeicher spitze;
    const Uhr uhr;
    const euer::Euer e = euer::euer_erstellen(*j.conn, JAHR);
    const Messung m = uhr.stand();
    if (speicher_mib) *speicher_mib = spitze.mib();
    // A statement that missed pairs would have done other work than intended, so its time is not
    // returned.
    if (int(e.duplikate.size()) != j.duplikate)
        throw std::runtime_error("EUeR hat nicht alle Duplikate gepaart");
    return m;
}

}  // namespace

// The statement of one year against a bare read of the same rows in the same run.
static void BM_euer(benchmark::State& state) {
    Jahr& j = jahr(int(state.range(0)));
    Messung euer_m, grenze;
    double speicher = 0;
    for (auto _ : state) {
        const Messung m = euer_messen(j, &speicher);
        // Only the statement counts as benchmark time; the bare read runs in the same round but
        // goes into its own sum.
        state.SetIterationTime(m.wand);
        euer_m += m;
        grenze += roh_lesen(*j.conn);
    }
    verhaeltnis_melden(state, euer_m, grenze);
    state.counters["duplikate"] = j.duplikate;
    state.counters["spitze_mib"] = speicher;
    last_melden(state);
}
BENCHMARK(BM_euer)->Arg(100000)->Arg(200000)->UseManualTime()->Iterations(3)->Unit(
    benchmark::kMillisecond);

// Twice the year: the statement of 200,000 bookings against that of 100,000, both in each round,
// so the ratio does not depend on when others load the machine.
static void BM_euer_verdopplung(benchmark::State& state) {
    Jahr& klein = jahr(100000);
    Jahr& gross = jahr(200000);
    Messung m_klein, m_gross;
    for (auto _ : state) {
        m_klein += euer_messen(klein);
        const Messung m = euer_messen(gross);
        state.SetIterationTime(m.wand);
        m_gross += m;
    }
    const double n = double(state.iterations());
    state.counters["klein_cpu_ms"] = 1000 * m_klein.cpu / n;
    state.counters["gross_cpu_ms"] = 1000 * m_gross.cpu / n;
    // A value near 2 means the time grows in proportion to the bookings; clearly more means it
    // grows faster than the data.
    state.counters["verdopplung"] = m_gross.cpu / m_klein.cpu;
    state.counters["verdopplung_wand"] = m_gross.wand / m_klein.wand;
    last_melden(state);
}
BENCHMARK(BM_euer_verdopplung)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
