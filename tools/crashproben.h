#pragma once

// Shared parts of the crash trial tool (crashproben.cpp): the content digest of a database and
// the operations with their preparation.

#include "kolmbar/speicher/db.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

struct sqlite3;

namespace kolmbar::proben {

// ---------------------------------------------------------------- content digest

// One table's content: its rows and a hash over every row in primary-key order, each value with
// its type. Columns whose default is the clock (datetime('now')) are left out; in texts the trial
// folder's path, clock time stamps and the program's generated ids are normalised
// (crashproben_stand.cpp).
struct Tabelle {
    long long zeilen = 0;
    QByteArray hash;
    bool operator==(const Tabelle&) const = default;
};
// Table name -> content, for every table of the schema (from sqlite_master).
using Stand = std::map<QString, Tabelle>;

struct Lesung {
    int rc = 0;  // SQLITE_OK or the first error
    QString fehler;
    Stand stand;
    QStringList verletzt;  // rules every state keeps, broken
};

// Reads digest and rules in one read transaction of `db`. `ordner` is the trial folder whose path
// the texts name.
Lesung lesen(sqlite3* db, const QString& ordner);
// The digest of a database file opened read-only and immutable; absent when it is not intact.
std::optional<Stand> stand_der_datei(const QString& pfad, const QString& ordner);

// The passphrase of the trials' encrypted backups (sealed at the cheapest key derivation).
inline const QString PROBEN_PASSPHRASE = QStringLiteral("Probelauf der Sicherung");
// The digest of an encrypted backup, decrypted beside the database `db`; absent when the file
// does not open whole with PROBEN_PASSPHRASE or its content is not intact.
std::optional<Stand> stand_der_sicherung(const QString& pfad, const QString& db,
                                         const QString& ordner);

// One line: "tabelle=zeilen:hash;..."; and back.
QString als_text(const Stand& s);
Stand aus_text(const QString& text);
// Equal but for the tables in `ohne`.
bool gleich(const Stand& a, const Stand& b, const std::set<QString>& ohne = {});
// The tables that differ, with their row counts: "sollstellungen (980 -> 980 Zeilen)".
QStringList unterschiede(const Stand& erwartet, const Stand& ist);

// The same normalisation for the text of an output file.
QString normalisiert(const QString& text, const QString& ordner);

// ---------------------------------------------------------------- operations

// Called by an operation after each unit of work it commits on its own; the measuring run notes
// the database's state there (outside a transaction only).
using Schritt = std::function<void()>;

struct Operation {
    const char* name;
    const char* titel;
    // One transaction (statistics only: where the kill hit); otherwise a series of small ones.
    bool eine_transaktion;
};

extern const std::vector<Operation> OPERATIONEN;
const Operation* operation(const QString& name);

inline constexpr int JAHR = 2026;
QString db_pfad(const QString& ordner);
QString ausgabe(const QString& ordner);
// Inputs and outputs written while a template is prepared: no output of the operation.
QString vorbereitung(const QString& ordner);

// The synthetic club every template starts from.
void basis_anlegen(const QString& ordner, int mitglieder);
// The state before the operation, in a copy of the base.
void vorlage_vorbereiten(const QString& op, const QString& ordner, int mitglieder);
// Runs the operation; `schritt` after each of its own commits.
void operation_ausfuehren(const QString& op, Verbindung& conn, const QString& ordner,
                          const Schritt& schritt);

bool text_schreiben(const QString& pfad, const QString& text);
QString text_lesen(const QString& pfad);

}  // namespace kolmbar::proben
