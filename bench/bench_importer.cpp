/*
 * Times the import of a generated member list and relates it to a bare limit of plain inserts. The
 * CSV is written once before the loop; each iteration then opens a new database, creates the two
 * contribution classes that the list names and times the import alone. After that the limit is
 * measured on a database of its own with as many members. Only the import becomes the reported
 * time, and the two sums give the ratio.
 */
#include "kolmbar/mitglieder/importer.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kolmbar;

namespace {

// Builds a German IBAN with matching check digits by the mod 97 rule: the bank and account digits
// are followed by 131400, where 13 and 14 stand for D and E and 00 for the open check digits.
// Account 532013000 leaves 9, so 98 - 9 = 89 and the result is DE89370400440532013000.
QString iban_fuer(int konto) {
    const QString bban =
        QStringLiteral("37040044") + QString::number(konto).rightJustified(10, u'0');
    // The 24-digit number fits no built-in integer type, so the remainder is carried digit by
    // digit and never exceeds 96 * 10 + 9 = 969 before the reduction.
    int rest = 0;
    for (QChar c : QString(bban + QStringLiteral("131400")))
        rest = (rest * 10 + (c.unicode() - '0')) % 97;
    return QStringLiteral("DE") + QString::number(98 - rest).rightJustified(2, u'0') + bban;
}

// A member list as a spreadsheet exports it (UTF-8 with byte order mark); every second member
// brings an account.
QByteArray mitgliederliste(int anzahl) {
    const char* vornamen[] = {"Anna",   "Jürgen", "Zoë",  "Mehmet",
                              "Łukasz", "Erika",  "Hans", "Sophie"};
    const char* nachnamen[] = {"Müller", "Schmidt", "Weiß", "Öztürk",
                               "Dvořák", "Becker",  "Groß", "Klein"};
    QString text = QStringLiteral(
        "Nr;Vorname;Nachname;Geburtsdatum;Straße;PLZ;Ort;E-Mail;Eintritt;Beitragsklasse;"
        "IBAN;Kontoinhaber\r\n");
    // First names change with every row and surnames every eight rows, giving 64 pairs before they
    // repeat: i = 9 is Jürgen Schmidt.
    for (int i = 1; i <= anzahl; ++i) {
        const QString vorname = QString::fromUtf8(vornamen[i % 8]);
        const QString nachname = QString::fromUtf8(nachnamen[(i / 8) % 8]);
        // Each arg call fills the lowest placeholders still open, so the order of the calls
        // matters; %1 serves both the number and the mail address. Days stop at 28 and are valid
        // in every month.
        text += QStringLiteral(
                    "%1;%2;%3;%4.%5.%6;\"Hauptstr. "
                    "%7\";%8;Musterstadt;m%1@example.org;1.1.2020;%9;%10;%11\r\n")
                    .arg(QString::number(i).rightJustified(6, u'0'), vorname, nachname)
                    .arg(1 + i % 28)
                    .arg(1 + i % 12)
                    .arg(1950 + i % 60)
                    .arg(i % 200)
                    .arg(10000 + i % 89999)
                    .arg(i % 3 ? QStringLiteral("Erwachsene") : QStringLiteral("Jugend"),
                         i % 2 ? iban_fuer(i) : QString(),
                         i % 2 ? vorname + u' ' + nachname : QString());
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

// The bare limit: the same number of members and mandates as plain INSERTs with bound values in
// one transaction on a fresh database, without reading, checks, numbers or audit.
double grenze_sekunden(const QString& db_pfad, int anzahl) {
    auto conn = verbinden(db_pfad);
    // Created before the clock starts, as the inserted members refer to a class by the fixed id 1.
    mitglieder::beitragsklasse_anlegen(*conn, QStringLiteral("Erwachsene"), 6000);
    QElapsedTimer uhr;
    uhr.start();
    Transaktion t(*conn);
    for (int i = 1; i <= anzahl; ++i) {
        conn->ausfuehren(
            QStringLiteral("INSERT INTO mitglieder (mitgliedsnummer, vorname, nachname, "
                           "geburtsdatum, strasse, plz, ort, email, eintritt, beitragsklasse_id) "
                           "VALUES (?, 'Anna', 'Müller', '1960-01-01', 'Hauptstr. 1', '10000', "
                           "'Musterstadt', ?, '2020-01-01', 1)"),
            {QString::number(i), QStringLiteral("m%1@example.org").arg(i)});
        // Must be read before the audit insert, which would replace it as the last id; the mandate
        // below needs the member's id.
        const std::int64_t id = conn->letzte_id();
        conn->ausfuehren(QStringLiteral("INSERT INTO audit_log (aktion, tabelle, datensatz_id) "
                                        "VALUES ('mitglied_angelegt', 'mitglieder', ?)"),
                         {id});
        // Odd rows get a mandate, the same ones that carry an account in the generated list.
        if (i % 2)
            conn->ausfuehren(
                QStringLiteral("INSERT INTO sepa_mandate (mitglied_id, mandatsreferenz, "
                               "kontoinhaber, iban, unterschrift_datum) VALUES (?, ?, 'Anna "
                               "Müller', ?, '2020-01-01')"),
                {id, QStringLiteral("M-%1-01").arg(i), iban_fuer(i)});
    }
    // The commit lies inside the measured time, as it does for the import.
    t.commit();
    return double(uhr.nsecsElapsed()) / 1e9;
}

}  // namespace

// Import of a member list as the members tab runs it: each row under its own guard, the run
// committed once. Argument 2: 1 = database file, 0 = in memory. Counter `grenze_ms`: the bare
// limit (plain inserts of the same rows) measured in the same run; `verhaeltnis`: import / limit.
static void BM_mitglieder_importieren(benchmark::State& state) {
    const int anzahl = int(state.range(0));
    const bool datei = state.range(1) != 0;
    QTemporaryDir ordner;
    const QString csv = ordner.filePath(QStringLiteral("liste.csv"));
    {
        QFile f(csv);
        if (!f.open(QIODevice::WriteOnly)) state.SkipWithError("csv");
        f.write(mitgliederliste(anzahl));
    }
    // Counts up in file mode only, so that each iteration starts with new database files for both
    // the import and the limit.
    int lauf = 0;
    double import_s = 0, grenze_s = 0;
    for (auto _ : state) {
        auto conn = verbinden(datei ? ordner.filePath(QStringLiteral("verein%1.db").arg(++lauf))
                                    : QStringLiteral(":memory:"));
        mitglieder::beitragsklasse_anlegen(*conn, QStringLiteral("Erwachsene"), 6000);
        mitglieder::beitragsklasse_anlegen(*conn, QStringLiteral("Jugend"), 2400);

        QElapsedTimer uhr;
        uhr.start();
        importer::ImportBericht b = importer::mitglieder_importieren(*conn, csv);
        const double s = double(uhr.nsecsElapsed()) / 1e9;
        // An import that skipped rows would look fast, so the run is marked as failed unless every
        // member was created without errors.
        if (b.angelegt != anzahl || !b.fehler.isEmpty()) state.SkipWithError("import incomplete");
        benchmark::DoNotOptimize(b.mitglied_ids.data());
        state.SetIterationTime(s);
        import_s += s;
        grenze_s += grenze_sekunden(datei ? ordner.filePath(QStringLiteral("grenze%1.db").arg(lauf))
                                          : QStringLiteral(":memory:"),
                                    anzahl);
    }
    state.SetItemsProcessed(state.iterations() * anzahl);
    state.counters["grenze_ms"] = 1000.0 * grenze_s / double(state.iterations());
    state.counters["verhaeltnis"] = grenze_s > 0 ? import_s / grenze_s : 0;
}
BENCHMARK(BM_mitglieder_importieren)
    ->ArgNames({"zeilen", "datei"})
    ->Args({5000, 1})
    ->Args({5000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
