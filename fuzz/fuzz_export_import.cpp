// A full export may come back from elsewhere (another computer, an edited copy). Its readers
// accept it or refuse with UngueltigerWert; nothing else.
#include "fuzz_hilfen.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/export.h"

#include <cstddef>
#include <cstdint>

using namespace kolmbar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    if (groesse == 0) return 0;
    // The first byte picks the reader.
    const bool json = daten[0] & 1u;
    const QString pfad = fuzz::eingabedatei(daten + 1, groesse - 1, json ? "json" : "csv");
    try {
        if (json) {
            const nlohmann::ordered_json tabellen = json_import_lesen(pfad);
            if (!tabellen.is_object()) __builtin_trap();
            (void)tabellen.dump();
        } else {
            for (const auto& zeile : csv_import_lesen(pfad))
                if (zeile.isEmpty()) __builtin_trap();
        }
    } catch (const UngueltigerWert&) {
    }
    return 0;
}
