// Membership applications arrive from the website's form as JSON, CSV or XLSX. Whatever the file
// holds, the import reports its problems; only a JSON or CSV file that cannot be read at all may
// raise DateiFehler.
#include "fuzz_hilfen.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/beitritt.h"
#include "kolmbar/speicher/db.h"

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace kolmbar;

namespace {

// Zipped XML would mostly be destroyed by byte mutations, so one form builds the workbook from
// the input: its parts, separated by TRENNER, stored uncompressed under these names.
constexpr const char* TEILE[] = {"_rels/.rels",
                                 "xl/workbook.xml",
                                 "xl/_rels/workbook.xml.rels",
                                 "xl/worksheets/sheet1.xml",
                                 "xl/sharedStrings.xml",
                                 "xl/styles.xml"};
constexpr const char TRENNER[] = "\n--teil--\n";

QString mappe_bauen(const std::uint8_t* daten, std::size_t groesse) {
    const QByteArray eingabe(reinterpret_cast<const char*>(daten), qsizetype(groesse));
    QList<QByteArray> teile;
    qsizetype pos = 0;
    while (teile.size() < qsizetype(std::size(TEILE))) {
        const qsizetype ende = eingabe.indexOf(TRENNER, pos);
        teile << eingabe.mid(pos, ende < 0 ? -1 : ende - pos);
        if (ende < 0) break;
        pos = ende + qsizetype(std::strlen(TRENNER));
    }
    const QString pfad = fuzz::eingabedatei(nullptr, 0, "xlsx");
    int fehler = 0;
    zip_t* z = zip_open(pfad.toLocal8Bit().constData(), ZIP_CREATE | ZIP_TRUNCATE, &fehler);
    if (!z) __builtin_trap();
    for (qsizetype i = 0; i < teile.size(); ++i) {
        zip_source_t* q =
            zip_source_buffer(z, teile[i].constData(), zip_uint64_t(teile[i].size()), 0);
        const zip_int64_t index = zip_file_add(z, TEILE[i], q, ZIP_FL_OVERWRITE);
        if (!q || index < 0) __builtin_trap();
        zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0) __builtin_trap();
    return pfad;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* daten, std::size_t groesse) {
    if (groesse == 0) return 0;
    // First byte: bits 0-1 the form (JSON, CSV, XLSX as given, XLSX built from parts),
    // bit 2 the encoding chosen in the dialog.
    const unsigned form = daten[0] & 3u;
    beitritt::BeitrittOptionen opt;
    opt.kodierung = (daten[0] & 4u) ? csv::CP1252 : csv::UTF8_SIG;
    ++daten;
    --groesse;
    QString pfad;
    switch (form) {
        case 0:
            pfad = fuzz::eingabedatei(daten, groesse, "json");
            break;
        case 1:
            pfad = fuzz::eingabedatei(daten, groesse, "csv");
            break;
        case 2:
            pfad = fuzz::eingabedatei(daten, groesse, "xlsx");
            break;
        default:
            pfad = mappe_bauen(daten, groesse);
    }

    auto conn = fuzz::frische_db();
    try {
        const beitritt::BeitrittBericht b = beitritt::beitritt_importieren(*conn, pfad, opt);
        if (b.abgebrochen || conn->in_transaktion()) __builtin_trap();
        if (std::size_t(b.angelegt) != b.mitglied_ids.size()) __builtin_trap();
        if (conn->wert(QStringLiteral("SELECT count(*) FROM mitglieder")).toLongLong() !=
            b.angelegt)
            __builtin_trap();
    } catch (const DateiFehler&) {
        if (form >= 2) __builtin_trap();  // a workbook's problems belong in the report
    }
    return 0;
}
