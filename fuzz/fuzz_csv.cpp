// CSV text comes from spreadsheets and other programs: decoding, separator detection and parsing
// must cope with any bytes. The parser may refuse only with UngueltigerWert.
#include "fuzz_hilfen.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/csv.h"

#include <cstddef>
#include <cstdint>

using namespace kolmbar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    if (groesse == 0) return 0;
    // The first byte picks the requested encoding (the fallbacks then run as in the program).
    static const QString kodierungen[] = {csv::UTF8_SIG,
                                          csv::CP1252,
                                          csv::LATIN1,
                                          QStringLiteral("utf-8"),
                                          QStringLiteral("UTF-16"),
                                          QStringLiteral("gibt-es-nicht")};
    const QString& kodierung = kodierungen[daten[0] % std::size(kodierungen)];
    const QByteArray bytes(reinterpret_cast<const char*>(daten + 1), qsizetype(groesse - 1));

    const csv::DekodierterText d = csv::text_dekodieren(bytes, kodierung);
    if (d.kodierung.isEmpty()) __builtin_trap();
    const QChar trenner = csv::trennzeichen_erkennen(d.text.section(u'\n', 0, 0));
    if (trenner != u';' && trenner != u',') __builtin_trap();
    try {
        const auto saetze = csv::csv_parsen(d.text, trenner);
        // What the writer encodes, the parser reads back unchanged. A record of one empty field
        // is written as a blank line, which the parser skips by design: leave those out.
        auto ohne_leere = [](const std::vector<QStringList>& alle) {
            std::vector<QStringList> rest;
            for (const QStringList& s : alle)
                if (!(s.size() == 1 && s[0].isEmpty())) rest.push_back(s);
            return rest;
        };
        QString neu;
        for (const QStringList& s : saetze) neu += csv::zeile_kodieren(s, trenner);
        if (ohne_leere(csv::csv_parsen(neu, trenner)) != ohne_leere(saetze)) __builtin_trap();
    } catch (const UngueltigerWert&) {
    }
    return 0;
}
