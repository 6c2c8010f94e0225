// Bank statements come from outside: whatever the bytes, the reader either returns a statement or
// refuses with its own German error; anything else (a crash, another exception, a leak) is a find.
#include "fuzz_hilfen.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/camt/camt_leser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    const QByteArray bytes(reinterpret_cast<const char*>(daten), qsizetype(groesse));
    for (bool validieren : {false, true}) {
        try {
            const auto a =
                kolmbar::camt::camt_lesen_bytes(bytes, QStringLiteral("fuzz.xml"), validieren);
            for (const auto& u : a.umsaetze)
                if (kolmbar::camt::umsatz_fingerprint(u, u.konto_iban).size() != 64)
                    __builtin_trap();
        } catch (const kolmbar::CamtFehler&) {
        }
    }
    return 0;
}
