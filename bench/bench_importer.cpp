#include "kolmbar/mitglieder/importer.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kolmbar;

namespace {

QString iban_fuer(int konto) {
    const QString bban =
        QStringLiteral("37040044") + QString::number(konto).rightJustified(10, u'0');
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
    for (int i = 1; i <= anzahl; ++i) {
        const QString vorname = QString::fromUtf8(vornamen[i % 8]);
        const QString nachname = QString::fromUtf8(nachnamen[(i / 8) % 8]);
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

}  // namespace

// Import of a member list as the members tab runs it: every member and mandate committed on its
// own. Argument 2: 1 = database file (each commit waits for the disk), 0 = in memory (the work
// of the import itself).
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
    int lauf = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto conn = verbinden(datei ? ordner.filePath(QStringLiteral("verein%1.db").arg(++lauf))
                                    : QStringLiteral(":memory:"));
        mitglieder::beitragsklasse_anlegen(*conn, QStringLiteral("Erwachsene"), 6000);
        mitglieder::beitragsklasse_anlegen(*conn, QStringLiteral("Jugend"), 2400);
        state.ResumeTiming();

        importer::ImportBericht b = importer::mitglieder_importieren(*conn, csv);
        if (b.angelegt != anzahl || !b.fehler.isEmpty()) state.SkipWithError("import incomplete");
        benchmark::DoNotOptimize(b.mitglied_ids.data());
    }
    state.SetItemsProcessed(state.iterations() * anzahl);
}
BENCHMARK(BM_mitglieder_importieren)
    ->ArgNames({"zeilen", "datei"})
    ->Args({5000, 1})
    ->Args({5000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
