// Lists of other programs reach the import assistant in any shape. Reading refuses what it cannot
// read with a German reason; what it reads is guessed, converted, previewed without a trace and
// imported consistently.
#include "fuzz_hilfen.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/import_assistent.h"
#include "kolmbar/speicher/db.h"

#include <cstddef>
#include <cstdint>

using namespace kolmbar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    if (groesse == 0) return 0;
    // The first byte picks the form by the file's extension.
    const char* endung = daten[0] % 2 ? "xlsx" : "csv";
    const QString pfad = fuzz::eingabedatei(daten + 1, groesse - 1, endung);

    import_assistent::Tabelle t;
    try {
        t = import_assistent::tabelle_lesen(pfad);
    } catch (const DateiFehler&) {
        return 0;
    } catch (const UngueltigerWert&) {
        return 0;
    }
    const import_assistent::Zuordnung z = import_assistent::zuordnung_raten(t.kopf);
    try {
        import_assistent::zuordnung_pruefen(t.kopf, z);
    } catch (const UngueltigerWert&) {
        return 0;
    }
    auto conn = fuzz::frische_db();
    const auto v = import_assistent::vorschau(*conn, t, z, 5);
    if (conn->in_transaktion()) __builtin_trap();
    if (conn->wert(QStringLiteral("SELECT count(*) FROM mitglieder")).toLongLong() != 0)
        __builtin_trap();
    const importer::ImportBericht b = import_assistent::importieren(*conn, t, z);
    if (b.abgebrochen || conn->in_transaktion()) __builtin_trap();
    if (conn->wert(QStringLiteral("SELECT count(*) FROM mitglieder")).toLongLong() != b.angelegt)
        __builtin_trap();
    return 0;
}
