#pragma once

#include "kolmbar/speicher/db.h"

#include <QString>

#include <memory>

namespace kolmbar {

// Opens a backup file read-only (immutable: nothing is written in its folder) and checks that it
// may replace the database of `aktuell`: another file than the open one, a SQLite database with
// the program's tables, a layout version the program knows (an older one is migrated after the
// restore), intact by SQLite's integrity check. Throws DatenbankFehler naming the reason. The
// cash book's chain is checked by kasse::sicherung_pruefen, which calls this.
std::unique_ptr<Verbindung> sicherung_oeffnen(const Verbindung& aktuell, const QString& pfad);

// Replaces the content of conn's database with the checked backup and opens it again. First a
// complete copy of the current state is written beside the database file (SQLite's online backup,
// so also what still stands in the WAL file); its path is returned. The content is replaced in
// one transaction, so a failure before the end changes nothing; when the restored database cannot
// be opened and migrated, the copy is put back and the error reported.
QString sicherung_einspielen(Verbindung& conn, Verbindung& sicherung);

}  // namespace kolmbar
