// The simulated club over many seeds: each seed plays a few years of a club through the program's
// core functions and recounts the money after every step (tests/simulation). A failing seed is
// shortened to the fewest steps that still fail and printed with them.
//
//   kolmbar_simulation [--seeds N] [--start S] [--jahre J] [--mitglieder M]
//                      [--aus art,art] [--versuche V] [--ordner DIR]
//
// Every step kind is on unless --aus names it (--arten lists them). Exit code 1 when a seed
// found a fault.

#include "simulation/verein_sim.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>
#include <map>

using namespace kolmbar::simulation;

namespace {

void ausgeben(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    long long seeds = 100, start = 1;
    int versuche = 300;
    Optionen opt;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        const QString wert = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--seeds")) {
            seeds = wert.toLongLong();
            ++i;
        } else if (a == QLatin1String("--start")) {
            start = wert.toLongLong();
            ++i;
        } else if (a == QLatin1String("--jahre")) {
            opt.jahre = wert.toInt();
            ++i;
        } else if (a == QLatin1String("--mitglieder")) {
            opt.mitglieder = wert.toInt();
            ++i;
        } else if (a == QLatin1String("--versuche")) {
            versuche = wert.toInt();
            ++i;
        } else if (a == QLatin1String("--ordner")) {
            opt.ordner = wert;
            ++i;
        } else if (a == QLatin1String("--aus")) {
            for (const QString& name : wert.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const auto art = art_aus_name(name.trimmed());
                if (!art) {
                    ausgeben(QStringLiteral("Unbekannte Schrittart '%1' (--arten listet sie).\n")
                                 .arg(name));
                    return 2;
                }
                opt.aus.insert(*art);
            }
            ++i;
        } else if (a == QLatin1String("--arten")) {
            for (Art art : alle_arten()) ausgeben(art_name(art) + QLatin1Char('\n'));
            return 0;
        } else {
            ausgeben(
                QStringLiteral("Aufruf: kolmbar_simulation [--seeds N] [--start S] [--jahre J] "
                               "[--mitglieder M] [--aus art,art] [--versuche V] [--ordner "
                               "DIR] [--arten]\n"));
            return 2;
        }
    }
    std::map<QString, std::vector<long long>> befunde;
    QElapsedTimer uhr;
    uhr.start();
    for (long long seed = start; seed < start + seeds; ++seed) {
        const auto schritte = schritte_erzeugen(std::uint64_t(seed), opt);
        const Ergebnis e = abspielen(schritte, opt);
        if (!e.befund) continue;
        const auto kurz = verkleinern(schritte, opt, *e.befund, versuche);
        const Ergebnis k = abspielen(kurz, opt);
        ausgeben(befund_text(std::uint64_t(seed), kurz, k.befund ? k : e) + QLatin1Char('\n'));
        befunde[e.befund->invariante].push_back(seed);
    }
    ausgeben(
        QStringLiteral("%1 Seeds ab %2 in %3 s: ").arg(seeds).arg(start).arg(uhr.elapsed() / 1000));
    if (befunde.empty()) {
        ausgeben(QStringLiteral("kein Befund.\n"));
        return 0;
    }
    ausgeben(QStringLiteral("Befunde:\n"));
    for (const auto& [invariante, liste] : befunde) {
        QStringList s;
        for (long long seed : liste) s << QString::number(seed);
        ausgeben(QStringLiteral("  %1: %2 Seeds (%3)\n")
                     .arg(invariante)
                     .arg(liste.size())
                     .arg(s.mid(0, 20).join(QStringLiteral(", "))));
    }
    return 1;
}
