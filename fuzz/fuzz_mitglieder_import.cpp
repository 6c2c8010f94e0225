// Member lists come from spreadsheets and other club programs. Whatever the file holds, the import
// reports its problems and keeps the database consistent; it raises nothing itself.
#include "fuzz_hilfen.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/importer.h"
#include "kolmbar/speicher/db.h"

#include <cstddef>
#include <cstdint>

using namespace kolmbar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    if (groesse == 0) return 0;
    // The first byte picks the encoding the user chose in the dialog.
    static const QString kodierungen[] = {csv::UTF8_SIG, csv::CP1252, csv::LATIN1};
    importer::ImportOptionen opt;
    opt.kodierung = kodierungen[daten[0] % std::size(kodierungen)];
    const QString pfad = fuzz::eingabedatei(daten + 1, groesse - 1, "csv");

    auto conn = fuzz::frische_db();
    const importer::ImportBericht b = importer::mitglieder_importieren(*conn, pfad, opt);
    if (b.abgebrochen || conn->in_transaktion()) __builtin_trap();
    if (std::size_t(b.angelegt) != b.mitglied_ids.size()) __builtin_trap();
    if (conn->wert(QStringLiteral("SELECT count(*) FROM mitglieder")).toLongLong() != b.angelegt)
        __builtin_trap();
    return 0;
}
