#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringBuilder>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kolmbar {

class Sperrdatei;

inline constexpr int SCHEMA_VERSION = 7;

// A value bound to a statement: null, integer, real, text or blob. Converts implicitly from the
// usual C++ types so that calls read `conn.ausfuehren(sql, {id, name, std::nullopt})`.
class Wert {
  public:
    Wert() = default;
    Wert(std::nullopt_t) {}
    Wert(int v) : v_(qint64(v)) {}
    Wert(long v) : v_(qint64(v)) {}
    Wert(long long v) : v_(qint64(v)) {}
    Wert(double v) : v_(v) {}
    Wert(bool v) : v_(qint64(v ? 1 : 0)) {}
    Wert(const QString& v) : v_(v) {}
    Wert(const char* v) : v_(QString::fromUtf8(v)) {}
    Wert(const QByteArray& v) : v_(v) {}
    Wert(const QVariant& v) : v_(v) {}
    Wert(unsigned v) : v_(qint64(v)) {}
    template <typename A, typename B>
    Wert(const QStringBuilder<A, B>& v) : v_(QString(v)) {}
    template <typename T>
    Wert(const std::optional<T>& v) {
        if (v) *this = Wert(*v);
    }

    const QVariant& variant() const { return v_; }

  private:
    QVariant v_;
};

// One result row; values by column name or position. Missing names raise DatenbankFehler.
class Zeile {
  public:
    Zeile() = default;
    Zeile(std::shared_ptr<const QStringList> namen, std::vector<QVariant> werte)
        : namen_(std::move(namen)), werte_(std::move(werte)) {}

    const QVariant& operator[](int i) const;
    const QVariant& operator[](const QString& name) const;
    const QVariant& operator[](const char* name) const { return (*this)[QString::fromUtf8(name)]; }

    bool ist_null(const QString& name) const { return (*this)[name].isNull(); }
    QString text(const QString& name) const { return (*this)[name].toString(); }
    std::optional<QString> opt_text(const QString& name) const;
    std::int64_t zahl(const QString& name) const { return (*this)[name].toLongLong(); }
    std::optional<std::int64_t> opt_zahl(const QString& name) const;

    int groesse() const { return int(werte_.size()); }
    const QStringList& spalten() const;
    const std::vector<QVariant>& werte() const { return werte_; }

  private:
    std::shared_ptr<const QStringList> namen_;
    std::vector<QVariant> werte_;
};

// The current row while a query streams (Verbindung::fuer_jede); valid only inside the callback.
class Zeilenleser {
  public:
    explicit Zeilenleser(sqlite3_stmt* stmt) : stmt_(stmt) {}
    bool ist_null(int i) const;
    QString text(int i) const;
    // The text as SQLite holds it, without a copy; valid until the next column access or row.
    QByteArrayView utf8(int i) const;
    std::optional<QString> opt_text(int i) const;
    std::int64_t zahl(int i) const;

  private:
    sqlite3_stmt* stmt_;
};

class Verbindung;

namespace detail {

// A statement prepared once and kept by its connection's cache, with values bound by position
// (counting from 1, as in SQL); the handles below share it. Valid as long as its Verbindung.
class Griff {
  protected:
    Griff(Verbindung& conn, std::shared_ptr<void> halten, sqlite3_stmt* stmt)
        : conn_(&conn), halten_(std::move(halten)), stmt_(stmt) {}
    void pruefen(int rc);
    void zahl_binden(int nr, std::int64_t wert);
    void text_binden(int nr, const QString& text);

    Verbindung* conn_;
    std::shared_ptr<void> halten_;
    sqlite3_stmt* stmt_;
};

template <typename Selbst>
class Bindbar : protected Griff {
  public:
    Selbst& binden(int nr, std::int64_t wert) {
        zahl_binden(nr, wert);
        return static_cast<Selbst&>(*this);
    }
    Selbst& binden(int nr, const QString& text) {
        text_binden(nr, text);
        return static_cast<Selbst&>(*this);
    }

  protected:
    using Griff::Griff;
};

}  // namespace detail

// A writing statement prepared once and run for many rows (the rows of one run or export): values
// are bound straight into SQLite, without the statement lookup and the QVariant round trip of
// Verbindung::ausfuehren. Like ausfuehren, the first run opens the implicit transaction.
class Schreibanweisung : public detail::Bindbar<Schreibanweisung> {
  public:
    using Bindbar::binden;
    Schreibanweisung& binden(int nr, std::nullopt_t);
    // Any value, with the column type it carries (as ausfuehren binds it).
    Schreibanweisung& binden(int nr, const Wert& wert);
    // Runs the statement with the values bound since the last run (bind every value each time).
    void ausfuehren();

  private:
    friend class Verbindung;
    Schreibanweisung(Verbindung& conn, std::shared_ptr<void> halten, sqlite3_stmt* stmt)
        : Bindbar(conn, std::move(halten), stmt) {}
};

// The reading counterpart: a query prepared once and run for many lookups (one per record of a
// long run), rows streamed as by Verbindung::fuer_jede.
class Leseanweisung : public detail::Bindbar<Leseanweisung> {
  public:
    // Runs the query with the values bound since the last run (bind every value each time).
    void fuer_jede(const std::function<void(const Zeilenleser&)>& je_zeile);

  private:
    friend class Verbindung;
    Leseanweisung(Verbindung& conn, std::shared_ptr<void> halten, sqlite3_stmt* stmt)
        : Bindbar(conn, std::move(halten), stmt) {}
};

// The program's one connection. The first data-changing statement opens a transaction, which
// lasts until commit() or rollback(); reads need none. Statements are prepared once and cached.
class Verbindung {
  public:
    enum class Zugriff {
        schreiben,
        // Read-only in SQLite's immutable mode: nothing is written, not even lock or journal files
        // beside the database. For files the program only looks at, such as a backup to restore.
        nur_lesen,
        // The program's own connection to its file. A lock file keeps other copies of the program
        // out, and SQLite's exclusive locking keeps the WAL index in this process's memory: a
        // POSIX lock dropped by any stray close of the file in this process could otherwise let
        // another process rebuild the shared index under the program's feet.
        allein,
    };

    explicit Verbindung(const QString& pfad, Zugriff zugriff = Zugriff::schreiben);
    ~Verbindung();
    Verbindung(const Verbindung&) = delete;
    Verbindung& operator=(const Verbindung&) = delete;

    const QString& pfad() const { return pfad_; }

    // Closes the database and opens the same file again: prepared statements and connection
    // settings start afresh (after its content was replaced). Refused inside a guard.
    void neu_oeffnen();

    // Runs one statement; the rows it returns, if any, are dropped.
    void ausfuehren(const QString& sql, const std::vector<Wert>& parameter = {});
    std::optional<Zeile> eine(const QString& sql, const std::vector<Wert>& parameter = {});
    std::vector<Zeile> alle(const QString& sql, const std::vector<Wert>& parameter = {});
    // Streams the rows of a read without building a Zeile per row (for long lists).
    void fuer_jede(const QString& sql, const std::vector<Wert>& parameter,
                   const std::function<void(const Zeilenleser&)>& je_zeile);
    // First column of the first row, or a null QVariant when there is no row.
    QVariant wert(const QString& sql, const std::vector<Wert>& parameter = {});
    // The cached statement as a handle for many runs; refused for reads.
    Schreibanweisung schreibanweisung(const QString& sql);
    // The same for a query; refused for writes.
    Leseanweisung leseanweisung(const QString& sql);

    // Runs a script of several statements; a pending transaction is committed first. Refused
    // inside a guard.
    void skript(const QString& sql);
    // Runs transaction-control text as it is, outside the statement cache (savepoint names vary).
    void direkt(const QString& sql);

    // Outside a guard: commits / rolls back the open transaction. Inside a guard the outermost
    // guard decides, so commit() does nothing there and rollback() is refused.
    void commit();
    void rollback();
    bool in_transaktion() const;
    // Number of open Transaktion guards.
    int guard_tiefe() const { return guard_tiefe_; }

    std::int64_t letzte_id() const;
    int geaenderte_zeilen() const;

    // Copies the whole database into `ziel` with SQLite's online backup.
    void sichern_nach(sqlite3* ziel);

    sqlite3* handle() const { return db_; }

  private:
    struct Anweisung;
    std::shared_ptr<Anweisung> vorbereiten(const QString& sql);
    void binden(Anweisung& a, const std::vector<Wert>& parameter);
    // Steps through the rows of a query whose values are bound.
    void zeilen_liefern(sqlite3_stmt* stmt,
                        const std::function<void(const Zeilenleser&)>& je_zeile);
    // Opens the transaction that a data-changing statement starts.
    void implizit_beginnen();
    [[noreturn]] void fehler_werfen(int rc, const QString& zusatz = {}) const;
    void oeffnen();

    QString pfad_;
    Zugriff zugriff_;
    std::unique_ptr<Sperrdatei> sperre_;
    sqlite3* db_ = nullptr;
    QHash<QString, std::shared_ptr<Anweisung>> cache_;
    int guard_tiefe_ = 0;
    friend class Transaktion;
    friend class detail::Griff;
    friend class Schreibanweisung;
    friend class Leseanweisung;
};

// Scope of one data-changing operation; guards nest. The outermost guard owns the transaction and
// commit() commits it; an inner guard is a SAVEPOINT that commit() only releases, so the writes
// land with the outermost scope. Leaving a scope without commit() (an exception, a cancel) takes
// back exactly that scope's writes, inner or outer. So an operation that commits when called on
// its own still does, and several operations composed under one guard land together or not at all.
//
// Writes made before the outermost guard without a commit stay pending when the guard fails and
// are committed with it when it succeeds.
class Transaktion {
  public:
    explicit Transaktion(Verbindung& conn);
    ~Transaktion();
    Transaktion(const Transaktion&) = delete;
    Transaktion& operator=(const Transaktion&) = delete;

    // Keeps this scope's writes; only the outermost guard's call commits the database.
    void commit();

  private:
    void beenden();

    Verbindung& conn_;
    int tiefe_;
    bool besitzt_transaktion_ = false;
    bool offen_ = true;
};

std::unique_ptr<Verbindung> verbinden(const QString& db_pfad);
// Opens the connection's file again and sets it up as verbinden() does (an older layout is
// migrated).
void neu_verbinden(Verbindung& conn);
void schema_initialisieren(Verbindung& conn);
QString backup(Verbindung& conn, const QString& ziel_pfad);

struct AuditOptionen {
    std::optional<QString> tabelle;
    std::optional<std::int64_t> datensatz_id;
    std::optional<QString> details;
    std::optional<std::int64_t> benutzer_id;
};
// One audit row; never commits, so it belongs to the caller's transaction.
void audit(Verbindung& conn, const QString& aktion, const AuditOptionen& opt = {});

// The migration statements for one target version (exposed for tests).
const std::vector<QString>& migrationen_fuer(int zielversion);

}  // namespace kolmbar
