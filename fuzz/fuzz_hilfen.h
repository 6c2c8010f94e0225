#pragma once
// Shared by the fuzz targets: sanitizer defaults and a scratch file for readers that take a path.
// Each target is a single translation unit, so the definitions below exist once per program.

#include "kolmbar/speicher/db.h"

#include <QByteArray>
#include <QString>

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

extern "C" {
// Qt and libxml2 keep caches until exit on purpose; anything else leaking is a find.
const char* __lsan_default_suppressions() {
    return "leak:libQt6\n"
           "leak:libxml2\n";
}
const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
}

namespace kolmbar::fuzz {

// The readers open files by path: the input goes to a file in memory (/dev/shm), one per process,
// so that a target can run while another one does.
inline QString eingabedatei(const std::uint8_t* daten, std::size_t groesse, const char* endung) {
    const QString pfad = QStringLiteral("/dev/shm/kolmbar_fuzz_%1.%2")
                             .arg(qint64(getpid()))
                             .arg(QString::fromLatin1(endung));
    const QByteArray name = pfad.toLocal8Bit();
    std::FILE* f = std::fopen(name.constData(), "wb");
    if (!f) __builtin_trap();
    if (groesse && std::fwrite(daten, 1, groesse, f) != groesse) __builtin_trap();
    std::fclose(f);
    return pfad;
}

// A fresh in-memory database as verbinden(":memory:") makes it. Building the schema anew for
// every input would take most of the time, so each one gets a copy of a database built once.
inline std::unique_ptr<Verbindung> frische_db() {
    static const std::unique_ptr<Verbindung> vorlage = verbinden(QStringLiteral(":memory:"));
    auto conn = std::make_unique<Verbindung>(QStringLiteral(":memory:"));
    vorlage->sichern_nach(conn->handle());
    conn->ausfuehren(QStringLiteral("PRAGMA foreign_keys = ON"));
    schema_initialisieren(*conn);
    return conn;
}

}  // namespace kolmbar::fuzz
