/*
 * Wraps a SQLite database: opening, cached statements, nested transactions, schema, migrations and
 * backups. A writing statement begins a transaction by itself, which stays pending until commit();
 * a Transaktion guard groups writes, and inner guards become savepoints. The guard depth kept in
 * Verbindung ties these together, since it decides what commit, rollback, skript and neu_oeffnen
 * may do. verbinden opens the file, then einrichten reads an existing one through before it
 * switches to WAL and lets schema_initialisieren run the schema script, the migrations and the
 * default rows, in that order.
 */
#include "kolmbar/speicher/db.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/dateiablage.h"
#include "kolmbar/speicher/sperre.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QUrl>

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kolmbar {

// ---------------------------------------------------------------- Zeile

const QStringList& Zeile::spalten() const {
    // Static because a reference is returned: a row without column names still needs a list that
    // outlives the call.
    static const QStringList leer;
    return namen_ ? *namen_ : leer;
}

const QVariant& Zeile::operator[](int i) const {
    if (i < 0 || i >= int(werte_.size()))
        throw DatenbankFehler(QStringLiteral("Spalte %1 gibt es in dieser Zeile nicht.").arg(i));
    return werte_[size_t(i)];
}

const QVariant& Zeile::operator[](const QString& name) const {
    // The comparison is case-sensitive, and of two columns with the same name the first one is
    // found. A query that joins tables should name such columns apart with AS.
    int i = namen_ ? int(namen_->indexOf(name)) : -1;
    if (i < 0) throw DatenbankFehler(QStringLiteral("Spalte '%1' gibt es nicht.").arg(name));
    return werte_[size_t(i)];
}

// NULL becomes nullopt, while a column name that does not exist still throws in operator[].
std::optional<QString> Zeile::opt_text(const QString& name) const {
    const QVariant& v = (*this)[name];
    if (v.isNull()) return std::nullopt;
    return v.toString();
}

std::optional<std::int64_t> Zeile::opt_zahl(const QString& name) const {
    const QVariant& v = (*this)[name];
    if (v.isNull()) return std::nullopt;
    return v.toLongLong();
}

// ---------------------------------------------------------------- Verbindung

struct Verbindung::Anweisung {
    sqlite3_stmt* stmt = nullptr;
    bool schreibend = false;
    // Handed to the rows that alle builds, so the names are read once per statement and not once
    // per row.
    std::shared_ptr<const QStringList> spalten;
    // Runs when the last shared_ptr goes, which may be later than the removal from the cache.
    // sqlite3_finalize accepts null, as left by a failed prepare.
    ~Anweisung() { sqlite3_finalize(stmt); }
};

namespace {

const QString TRANSAKTION_VERLOREN = QStringLiteral(
    "Die Datenbank hat die laufende Aenderung abgebrochen; nichts davon wurde gespeichert.");

// Statements that must not open an implicit transaction (transaction control, pragmas).
bool ohne_implizite_transaktion(const QString& sql) {
    static const char* const woerter[] = {"PRAGMA", "VACUUM", "ATTACH",   "DETACH",    "BEGIN",
                                          "COMMIT", "END",    "ROLLBACK", "SAVEPOINT", "RELEASE"};
    // Ten characters are enough for the longest word, SAVEPOINT with nine. Leading blanks and
    // lower case do not matter: "  begin" is recognised as BEGIN.
    QString anfang = sql.trimmed().left(10).toUpper();
    for (const char* w : woerter)
        if (anfang.startsWith(QLatin1String(w))) return true;
    return false;
}

QVariant spaltenwert(sqlite3_stmt* stmt, int i) {
    // The type of the stored value decides, not the declared column type, so the same column can
    // give different QVariant types from row to row.
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            return QVariant(qint64(sqlite3_column_int64(stmt, i)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(stmt, i));
        case SQLITE_TEXT:
            return QVariant(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                  sqlite3_column_bytes(stmt, i)));
        case SQLITE_BLOB: {
            // SQLite's pointer is valid only until the next step or reset; the QByteArray built
            // from it makes its own copy.
            const void* daten = sqlite3_column_blob(stmt, i);
            return QVariant(
                QByteArray(static_cast<const char*>(daten), sqlite3_column_bytes(stmt, i)));
        }
        default:
            // NULL becomes an invalid QVariant, for which isNull() is true; opt_text and opt_zahl
            // rely on that.
            return QVariant();
    }
}

// UTF-8, as the database stores it, converted once straight into memory SQLite takes over
// (binding UTF-16 costs a copy and SQLite's slower conversion while storing).
int utf8_binden(sqlite3_stmt* stmt, int nr, QStringView text) {
    // One encoder per thread, reused between calls. Stateless keeps half a surrogate pair at the
    // end of one text from being carried into the next.
    thread_local QStringEncoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The extra byte keeps the requested size above zero: sqlite3_malloc64(0) returns null, which
    // the next line would take for lack of memory.
    char* puffer =
        static_cast<char*>(sqlite3_malloc64(sqlite3_uint64(utf8.requiredSpace(text.size())) + 1));
    if (!puffer) return SQLITE_NOMEM;
    const char* ende = utf8.appendToBuffer(puffer, text);
    // SQLite owns the buffer from here and frees it with sqlite3_free even when the bind fails, so
    // it must not be freed again. An empty text arrives as '' and not as NULL, because the pointer
    // is not null.
    return sqlite3_bind_text64(stmt, nr, puffer, sqlite3_uint64(ende - puffer), sqlite3_free,
                               SQLITE_UTF8);
}

// Binds one value with the column type its QVariant carries.
int wert_binden(sqlite3_stmt* stmt, int nr, const QVariant& v) {
    if (v.isNull()) return sqlite3_bind_null(stmt, nr);
    switch (v.typeId()) {
        case QMetaType::LongLong:
        case QMetaType::Int:
        case QMetaType::Long:
        case QMetaType::Bool:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return sqlite3_bind_int64(stmt, nr, v.toLongLong());
        case QMetaType::Double:
            return sqlite3_bind_double(stmt, nr, v.toDouble());
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            // `b` ends with this block, before the statement runs, so SQLITE_TRANSIENT makes
            // SQLite keep its own copy.
            return sqlite3_bind_blob64(stmt, nr, b.constData(), sqlite3_uint64(b.size()),
                                       SQLITE_TRANSIENT);
        }
        default:
            // Types not listed above are stored as the text that QVariant makes of them.
            return utf8_binden(stmt, nr, v.toString());
    }
}

// Resets a statement on every path, so a cached statement never holds a read lock.
struct Zuruecksetzen {
    sqlite3_stmt* stmt;
    ~Zuruecksetzen() {
        sqlite3_reset(stmt);
        // A reset alone keeps the bound values. Clearing them releases long texts and leaves NULL
        // in place of old values for the next use.
        sqlite3_clear_bindings(stmt);
    }
};

}  // namespace

Verbindung::Verbindung(const QString& pfad, Zugriff zugriff) : pfad_(pfad), zugriff_(zugriff) {
    // Taken before SQLite opens the file, so when the lock is refused the database has not been
    // touched.
    if (zugriff_ == Zugriff::allein) sperre_ = Sperrdatei::nehmen(pfad_);
    oeffnen();
}

void Verbindung::oeffnen() {
    // SQLite's memory statistics take a global lock around every allocation; the program reads
    // none of them. Possible only before SQLite is first used, so set once before the first open.
    static const bool ohne_statistik = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)ohne_statistik;
    QByteArray name = pfad_.toUtf8();
    // One connection, used by the one thread that opened it: SQLite need not lock it around
    // every call.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (zugriff_ == Zugriff::nur_lesen) {
        // As a URI, percent-encoded, so that no character of the path is taken for a parameter.
        name = QUrl::fromLocalFile(QFileInfo(pfad_).absoluteFilePath()).toEncoded() +
               "?mode=ro&immutable=1";
        flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    }
    int rc = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The handle is null only when SQLite could not allocate it; then the result code alone
        // has to supply the text.
        QString text =
            db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
        // Even a failed open usually leaves a handle to close. The destructor cannot do it,
        // because it does not run when the constructor throws.
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatenbankFehler(
            QStringLiteral("Datenbank '%1' kann nicht geoeffnet werden: %2").arg(pfad_, text));
    }
    sqlite3_extended_result_codes(db_, 1);
    // Waits up to 5000 ms for another connection's lock before a call fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    // Before the first read, so that SQLite never maps a shared WAL index for this file.
    if (zugriff_ == Zugriff::allein && sqlite3_exec(db_, "PRAGMA locking_mode = EXCLUSIVE", nullptr,
                                                    nullptr, nullptr) != SQLITE_OK) {
        const QString text = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_close(db_);
        db_ = nullptr;
        throw DatenbankFehler(
            QStringLiteral("Datenbank '%1' kann nicht geoeffnet werden: %2").arg(pfad_, text));
    }
    // So that no file the user names is written over it (ziel_pruefen).
    if (!pfad_.isEmpty() && pfad_ != QLatin1String(":memory:"))
        detail::datenbank_anmelden(this, pfad_);
}

void Verbindung::neu_oeffnen() {
    if (guard_tiefe_ > 0)
        throw DatenbankFehler(
            QStringLiteral("Die Datenbank kann innerhalb einer Transaktion nicht neu geoeffnet "
                           "werden."));
    // Cached statements belong to the old handle and cannot be used with the new one. The lock
    // file in sperre_ stays held meanwhile, so no second program gets in between closing and
    // opening.
    cache_.clear();
    // Where sqlite3_close would refuse while a statement is still held elsewhere, sqlite3_close_v2
    // puts the closing off until the last one is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    oeffnen();
}

// A pending implicit transaction is not committed here: SQLite rolls it back when the handle
// closes. Whoever wants to keep the writes calls commit() first.
Verbindung::~Verbindung() {
    cache_.clear();
    sqlite3_close_v2(db_);
    // The file stays protected as a write target until the handle has been closed.
    detail::datenbank_abmelden(this);
}

// sqlite3_errmsg describes the latest call on the handle, so this has to run before the statement
// is reset or another one starts.
void Verbindung::fehler_werfen(int rc, const QString& zusatz) const {
    QString text = QString::fromUtf8(sqlite3_errmsg(db_));
    if (!zusatz.isEmpty()) text = zusatz + ": " + text;
    // Extended codes carry the basic code in their low byte: SQLITE_CONSTRAINT_UNIQUE is 2067, and
    // 2067 & 0xff gives 19, SQLITE_CONSTRAINT.
    if ((rc & 0xff) == SQLITE_CONSTRAINT) throw IntegritaetsFehler(text);
    throw DatenbankFehler(text);
}

std::shared_ptr<Verbindung::Anweisung> Verbindung::vorbereiten(const QString& sql) {
    // The exact SQL text is the key. Values belong in parameters, since spelling them into the
    // text would add a cache entry for each value.
    auto it = cache_.find(sql);
    if (it != cache_.end()) return *it;
    auto a = std::make_shared<Anweisung>();
    QByteArray utf8 = sql.toUtf8();
    const char* rest = nullptr;
    int rc = sqlite3_prepare_v3(db_, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                                &a->stmt, &rest);
    if (rc != SQLITE_OK) fehler_werfen(rc);
    // Blanks or a comment alone compile without an error but give no statement.
    if (!a->stmt) throw DatenbankFehler(QStringLiteral("Leere SQL-Anweisung."));
    // `rest` points behind the first statement. SQLite would ignore a second one without a word,
    // so all but trailing blanks is refused.
    if (rest && QString::fromUtf8(rest).trimmed().size() > 0)
        throw DatenbankFehler(
            QStringLiteral("Es kann nur eine Anweisung auf einmal ausgefuehrt werden."));
    a->schreibend = !sqlite3_stmt_readonly(a->stmt) && !ohne_implizite_transaktion(sql);
    QStringList namen;
    int n = sqlite3_column_count(a->stmt);
    for (int i = 0; i < n; ++i) namen << QString::fromUtf8(sqlite3_column_name(a->stmt, i));
    a->spalten = std::make_shared<const QStringList>(std::move(namen));
    // Pragmas are cheap and often carry values in their text; they are not kept.
    if (!sql.trimmed().startsWith(QLatin1String("PRAGMA"), Qt::CaseInsensitive))
        cache_.insert(sql, a);
    return a;
}

void Verbindung::binden(Anweisung& a, const std::vector<Wert>& parameter) {
    int erwartet = sqlite3_bind_parameter_count(a.stmt);
    // SQLite treats a parameter that was not bound as NULL, so a missing value would otherwise be
    // stored without an error.
    if (erwartet != int(parameter.size()))
        throw DatenbankFehler(
            QStringLiteral("Falsche Anzahl Parameter: %1 erwartet, %2 uebergeben.")
                .arg(erwartet)
                .arg(parameter.size()));
    for (int i = 0; i < erwartet; ++i) {
        // SQL parameters count from 1, the vector from 0.
        const int rc = wert_binden(a.stmt, i + 1, parameter[size_t(i)].variant());
        if (rc != SQLITE_OK) fehler_werfen(rc);
    }
}

// Called before a writing statement runs, by alle and by Schreibanweisung::ausfuehren. The
// transaction it begins is ended by commit(), by rollback() or by a guard that starts while it is
// pending and commits.
void Verbindung::implizit_beginnen() {
    // Autocommit is off while a transaction is open; the write then simply joins it.
    if (!sqlite3_get_autocommit(db_)) return;
    // Inside a guard the transaction can only be missing when SQLite ended it after an error; a
    // new one would commit the rest of the operation without its first part.
    if (guard_tiefe_ > 0) throw DatenbankFehler(TRANSAKTION_VERLOREN);
    char* meldung = nullptr;
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, &meldung) != SQLITE_OK) {
        QString text = QString::fromUtf8(meldung);
        sqlite3_free(meldung);
        throw DatenbankFehler(text);
    }
}

std::vector<Zeile> Verbindung::alle(const QString& sql, const std::vector<Wert>& parameter) {
    std::shared_ptr<Anweisung> halten = vorbereiten(sql);
    Anweisung& a = *halten;
    // Declared after `halten` and therefore destroyed before it, so the reset still finds a living
    // statement.
    Zuruecksetzen reset{a.stmt};
    binden(a, parameter);
    // Begun only after the binding succeeded, so a call with wrong parameters does not leave a
    // transaction open.
    if (a.schreibend) implizit_beginnen();
    std::vector<Zeile> zeilen;
    int n = sqlite3_column_count(a.stmt);
    for (;;) {
        int rc = sqlite3_step(a.stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fehler_werfen(rc);
        std::vector<QVariant> werte;
        werte.reserve(size_t(n));
        for (int i = 0; i < n; ++i) werte.push_back(spaltenwert(a.stmt, i));
        // The rows hold copies of the values, so the caller may run further statements while going
        // through the result.
        zeilen.emplace_back(a.spalten, std::move(werte));
    }
    return zeilen;
}

bool Zeilenleser::ist_null(int i) const {
    return sqlite3_column_type(stmt_, i) == SQLITE_NULL;
}

QString Zeilenleser::text(int i) const {
    const char* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return t ? QString::fromUtf8(t, sqlite3_column_bytes(stmt_, i)) : QString();
}

// The view points into SQLite's own memory and is valid only until the next step or reset. A
// callback that wants to keep the bytes has to copy them.
QByteArrayView Zeilenleser::utf8(int i) const {
    const char* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return t ? QByteArrayView(t, sqlite3_column_bytes(stmt_, i)) : QByteArrayView();
}

std::optional<QString> Zeilenleser::opt_text(int i) const {
    if (ist_null(i)) return std::nullopt;
    return text(i);
}

// SQLite reads NULL as 0 here; ist_null tells the two apart.
std::int64_t Zeilenleser::zahl(int i) const {
    return sqlite3_column_int64(stmt_, i);
}

void Verbindung::fuer_jede(const QString& sql, const std::vector<Wert>& parameter,
                           const std::function<void(const Zeilenleser&)>& je_zeile) {
    // Rows are passed on one at a time and not collected, which suits large results. The callback
    // must not run the same SQL text on this connection: it would get the same cached statement
    // and disturb this loop.
    std::shared_ptr<Anweisung> halten = vorbereiten(sql);
    // This path does not call implizit_beginnen, so a write would run outside the pending
    // transaction.
    if (halten->schreibend)
        throw DatenbankFehler(QStringLiteral("fuer_jede ist nur fuer lesende Anweisungen."));
    // Also covers an exception from the callback, which leaves the loop before the last row.
    Zuruecksetzen reset{halten->stmt};
    binden(*halten, parameter);
    zeilen_liefern(halten->stmt, je_zeile);
}

void Verbindung::zeilen_liefern(sqlite3_stmt* stmt,
                                const std::function<void(const Zeilenleser&)>& je_zeile) {
    const Zeilenleser leser(stmt);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fehler_werfen(rc);
        je_zeile(leser);
    }
}

Schreibanweisung Verbindung::schreibanweisung(const QString& sql) {
    std::shared_ptr<Anweisung> a = vorbereiten(sql);
    if (!a->schreibend)
        throw DatenbankFehler(
            QStringLiteral("schreibanweisung ist nur fuer schreibende Anweisungen."));
    // A parameter the caller does not bind is then NULL and not a value from an earlier use of the
    // cached statement.
    sqlite3_clear_bindings(a->stmt);
    // Read before the move: the order in which arguments are evaluated is not fixed, and a
    // moved-from pointer is null.
    sqlite3_stmt* stmt = a->stmt;
    return Schreibanweisung(*this, std::move(a), stmt);
}

Leseanweisung Verbindung::leseanweisung(const QString& sql) {
    std::shared_ptr<Anweisung> a = vorbereiten(sql);
    if (a->schreibend)
        throw DatenbankFehler(QStringLiteral("leseanweisung ist nur fuer lesende Anweisungen."));
    sqlite3_clear_bindings(a->stmt);
    sqlite3_stmt* stmt = a->stmt;
    return Leseanweisung(*this, std::move(a), stmt);
}

void detail::Griff::pruefen(int rc) {
    if (rc != SQLITE_OK) conn_->fehler_werfen(rc);
}

void detail::Griff::zahl_binden(int nr, std::int64_t wert) {
    pruefen(sqlite3_bind_int64(stmt_, nr, wert));
}

void detail::Griff::text_binden(int nr, const QString& text) {
    pruefen(utf8_binden(stmt_, nr, text));
}

// The reset at the end also clears the bindings, so parameters have to be bound again before
// another run.
void Leseanweisung::fuer_jede(const std::function<void(const Zeilenleser&)>& je_zeile) {
    Zuruecksetzen reset{stmt_};
    conn_->zeilen_liefern(stmt_, je_zeile);
}

Schreibanweisung& Schreibanweisung::binden(int nr, const Wert& wert) {
    pruefen(wert_binden(stmt_, nr, wert.variant()));
    return *this;
}

Schreibanweisung& Schreibanweisung::binden(int nr, std::nullopt_t) {
    pruefen(sqlite3_bind_null(stmt_, nr));
    return *this;
}

// Runs the statement once with the values bound so far. They are cleared afterwards, so a loop
// over many records binds all its parameters anew each time.
void Schreibanweisung::ausfuehren() {
    conn_->implizit_beginnen();
    // Reset on every path, after the message is read, so the statement never holds a lock.
    Zuruecksetzen reset{stmt_};
    const int rc = sqlite3_step(stmt_);
    // With a RETURNING clause the first step makes all the changes before it gives a row, so
    // SQLITE_ROW is a success too. The row itself is not read.
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) conn_->fehler_werfen(rc);
}

void Verbindung::ausfuehren(const QString& sql, const std::vector<Wert>& parameter) {
    alle(sql, parameter);
}

// Reads the whole result before it takes the first row, so a query that can match many rows should
// carry its own LIMIT 1.
std::optional<Zeile> Verbindung::eine(const QString& sql, const std::vector<Wert>& parameter) {
    auto zeilen = alle(sql, parameter);
    if (zeilen.empty()) return std::nullopt;
    return std::move(zeilen.front());
}

// A missing row and a stored NULL both give a null QVariant; where the difference matters, eine()
// shows it.
QVariant Verbindung::wert(const QString& sql, const std::vector<Wert>& parameter) {
    auto z = eine(sql, parameter);
    if (!z || z->groesse() == 0) return QVariant();
    return (*z)[0];
}

void Verbindung::skript(const QString& sql) {
    if (guard_tiefe_ > 0)
        throw DatenbankFehler(
            QStringLiteral("Ein Skript laeuft nicht innerhalb einer Transaktion."));
    // Writes still pending are committed first, so the script starts in autocommit mode. If it
    // then fails, the statements before the faulty one stay in effect, unless the script opened a
    // transaction itself.
    commit();
    char* meldung = nullptr;
    int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &meldung);
    if (rc != SQLITE_OK) {
        QString text = QString::fromUtf8(meldung ? meldung : sqlite3_errstr(rc));
        sqlite3_free(meldung);
        if ((rc & 0xff) == SQLITE_CONSTRAINT) throw IntegritaetsFehler(text);
        throw DatenbankFehler(text);
    }
    // A script may change the layout; cached statements would still see the old one.
    cache_.clear();
}

// Unlike skript, this neither commits first nor touches the cache, and unlike ausfuehren it begins
// no implicit transaction. Transaktion needs that for its BEGIN, SAVEPOINT, RELEASE and COMMIT.
void Verbindung::direkt(const QString& sql) {
    char* meldung = nullptr;
    int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &meldung);
    if (rc != SQLITE_OK) {
        QString text = QString::fromUtf8(meldung ? meldung : sqlite3_errstr(rc));
        sqlite3_free(meldung);
        throw DatenbankFehler(text);
    }
}

void Verbindung::commit() {
    // Inside a guard this does nothing, so a function that ends with commit() can be part of a
    // larger operation without ending it early. With no transaction open there is nothing to do
    // either.
    if (guard_tiefe_ > 0 || sqlite3_get_autocommit(db_)) return;
    char* meldung = nullptr;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, &meldung) != SQLITE_OK) {
        QString text = QString::fromUtf8(meldung);
        sqlite3_free(meldung);
        throw DatenbankFehler(text);
    }
}

void Verbindung::rollback() {
    // Refused where commit() stays silent: a caller whose rollback was ignored would go on as if
    // its changes were gone.
    if (guard_tiefe_ > 0)
        throw DatenbankFehler(
            QStringLiteral("Zuruecksetzen innerhalb einer Transaktion ist nicht erlaubt."));
    if (sqlite3_get_autocommit(db_)) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Verbindung::in_transaktion() const {
    // SQLite's own state and not the guard depth: true for an implicit transaction without a
    // guard, and false inside a guard whose transaction SQLite has ended after an error.
    return !sqlite3_get_autocommit(db_);
}

std::int64_t Verbindung::letzte_id() const {
    return sqlite3_last_insert_rowid(db_);
}

int Verbindung::geaenderte_zeilen() const {
    // Counts the rows of the latest INSERT, UPDATE or DELETE, so it has to be read before the next
    // one.
    return sqlite3_changes(db_);
}

void Verbindung::sichern_nach(sqlite3* ziel) {
    sqlite3_backup* b = sqlite3_backup_init(ziel, "main", db_, "main");
    if (!b) throw DatenbankFehler(QString::fromUtf8(sqlite3_errmsg(ziel)));
    // A count of -1 copies all the pages in one step, so success shows as SQLITE_DONE and not as
    // SQLITE_OK.
    int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) {
        throw DatenbankFehler(QStringLiteral("Backup fehlgeschlagen: %1")
                                  .arg(QString::fromUtf8(sqlite3_errmsg(ziel))));
    }
}

// ---------------------------------------------------------------- Transaktion

namespace {

QString sicherungspunkt_name(int tiefe) {
    // The depth keeps the names of nested guards apart: the second level uses kolmbar_2.
    return QStringLiteral("kolmbar_%1").arg(tiefe);
}

// For destructors: the database's own state decides, nothing may throw while unwinding.
void still_ausfuehren(sqlite3* db, const QString& sql) {
    sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

}  // namespace

Transaktion::Transaktion(Verbindung& conn) : conn_(conn), tiefe_(conn.guard_tiefe_ + 1) {
    // A transaction may already be pending from writes before the guard. A savepoint then keeps
    // the two apart: after an INSERT without commit, a guard that fails undoes its own writes by
    // ROLLBACK TO kolmbar_1, and the INSERT stays pending.
    if (tiefe_ == 1 && !conn_.in_transaktion()) {
        conn_.direkt(QStringLiteral("BEGIN"));
        besitzt_transaktion_ = true;
    } else {
        conn_.direkt(QStringLiteral("SAVEPOINT ") + sicherungspunkt_name(tiefe_));
    }
    // Set last: when BEGIN or SAVEPOINT throws, the destructor does not run, and the depth must
    // still have its old value.
    conn_.guard_tiefe_ = tiefe_;
}

Transaktion::~Transaktion() {
    if (!offen_) return;
    beenden();
    // After some errors SQLite has rolled back everything by itself; the savepoint no longer
    // exists then.
    if (!conn_.in_transaktion()) return;
    if (besitzt_transaktion_) {
        still_ausfuehren(conn_.handle(), QStringLiteral("ROLLBACK"));
    } else {
        const QString name = sicherungspunkt_name(tiefe_);
        still_ausfuehren(conn_.handle(), QStringLiteral("ROLLBACK TO ") + name);
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so it still has to be
        // released.
        still_ausfuehren(conn_.handle(), QStringLiteral("RELEASE ") + name);
    }
}

void Transaktion::beenden() {
    offen_ = false;
    conn_.guard_tiefe_ = tiefe_ - 1;
}

void Transaktion::commit() {
    if (!offen_) throw DatenbankFehler(QStringLiteral("Transaktion ist bereits beendet."));
    // Guards end from the inside out. Releasing an outer savepoint would take the inner ones with
    // it, while their guards still count on them.
    if (conn_.guard_tiefe_ != tiefe_)
        throw DatenbankFehler(QStringLiteral("Eine innere Transaktion ist noch offen."));
    // SQLite ends the whole transaction by itself on some errors (disk full, I/O); what was
    // written before is gone then and must not be reported as kept.
    if (!conn_.in_transaktion()) {
        beenden();
        throw DatenbankFehler(TRANSAKTION_VERLOREN);
    }
    if (besitzt_transaktion_) {
        conn_.direkt(QStringLiteral("COMMIT"));  // on failure the destructor rolls back
    } else {
        // For an inner guard this only hands its changes to the enclosing transaction; a rollback
        // further out still undoes them.
        conn_.direkt(QStringLiteral("RELEASE ") + sicherungspunkt_name(tiefe_));
        if (tiefe_ == 1) {
            // The outermost guard commits also what was pending before it began.
            try {
                conn_.direkt(QStringLiteral("COMMIT"));
            } catch (...) {
                // The savepoint is already released, so the destructor's ROLLBACK TO would find
                // nothing by that name. The whole transaction is undone here, including the writes
                // from before the guard.
                still_ausfuehren(conn_.handle(), QStringLiteral("ROLLBACK"));
                beenden();
                throw;
            }
        }
    }
    beenden();
}

// ---------------------------------------------------------------- Schema und Migrationen

const std::vector<QString>& migrationen_fuer(int zielversion) {
    // SQLite cannot change a CHECK in place, so a table gets new rules by a rebuild: create it as
    // _neu, copy the rows, drop the old table and rename. A step that has shipped should stay as
    // it is, since a file already at that version does not run it again.
    static const std::vector<QString> v2 = {
        "ALTER TABLE spenden ADD COLUMN sach_herkunft TEXT CHECK (sach_herkunft IS NULL OR "
        "sach_herkunft IN ('betriebsvermoegen','privatvermoegen','keine_angabe'))",
        "ALTER TABLE spenden ADD COLUMN sach_wertermittlung TEXT",
        "ALTER TABLE spenden ADD COLUMN sach_unterlagen INTEGER NOT NULL DEFAULT 0",
        "CREATE TABLE zuwendungsbestaetigungen_neu ("
        " id INTEGER PRIMARY KEY,"
        " typ TEXT NOT NULL CHECK (typ IN ('einzel','sammel','sach','mitgliedsbeitrag')),"
        " empfaenger_name TEXT NOT NULL,"
        " empfaenger_adresse TEXT NOT NULL,"
        " zeitraum_von TEXT,"
        " zeitraum_bis TEXT,"
        " summe_cent INTEGER NOT NULL,"
        " ausgestellt_am TEXT NOT NULL,"
        " pdf_pfad TEXT,"
        " storniert INTEGER NOT NULL DEFAULT 0)",
        "INSERT INTO zuwendungsbestaetigungen_neu (id, typ, empfaenger_name, empfaenger_adresse,"
        " zeitraum_von, zeitraum_bis, summe_cent, ausgestellt_am, pdf_pfad, storniert)"
        " SELECT id, typ, empfaenger_name, empfaenger_adresse, zeitraum_von, zeitraum_bis,"
        " summe_cent, ausgestellt_am, pdf_pfad, storniert FROM zuwendungsbestaetigungen",
        "DROP TABLE zuwendungsbestaetigungen",
        "ALTER TABLE zuwendungsbestaetigungen_neu RENAME TO zuwendungsbestaetigungen",
    };
    // Nothing to execute for version 3; migrieren then only raises the number in the file.
    static const std::vector<QString> v3 = {};
    // The copy names its columns on both sides, so it does not depend on their order. Transactions
    // from before this step have NULL in the new column `sequenz`.
    static const std::vector<QString> v4 = {
        "CREATE TABLE sepa_laeufe_neu ("
        " id INTEGER PRIMARY KEY,"
        " erstellt_am TEXT NOT NULL DEFAULT (datetime('now','localtime')),"
        " ausfuehrung_am TEXT NOT NULL,"
        " anzahl INTEGER NOT NULL DEFAULT 0,"
        " summe_cent INTEGER NOT NULL DEFAULT 0,"
        " datei_pfad TEXT,"
        " msg_id TEXT UNIQUE,"
        " status TEXT NOT NULL DEFAULT 'erzeugt'"
        "  CHECK (status IN ('erzeugt','eingereicht','verbucht','storniert')))",
        "INSERT INTO sepa_laeufe_neu (id, erstellt_am, ausfuehrung_am, anzahl, summe_cent,"
        " datei_pfad, msg_id, status)"
        " SELECT id, erstellt_am, ausfuehrung_am, anzahl, summe_cent, datei_pfad, msg_id, status"
        " FROM sepa_laeufe",
        "DROP TABLE sepa_laeufe",
        "ALTER TABLE sepa_laeufe_neu RENAME TO sepa_laeufe",
        "ALTER TABLE sepa_transaktionen ADD COLUMN sequenz TEXT",
    };
    // The status checks as comparisons (schema.sql says why); the tables are rebuilt with them.
    static const std::vector<QString> v5 = {
        "CREATE TABLE sollstellungen_neu ("
        " id INTEGER PRIMARY KEY,"
        " mitglied_id INTEGER NOT NULL REFERENCES mitglieder(id),"
        " beitragsklasse_id INTEGER REFERENCES beitragsklassen(id),"
        " zeitraum_von TEXT NOT NULL,"
        " zeitraum_bis TEXT NOT NULL,"
        " betrag_cent INTEGER NOT NULL,"
        " faellig_am TEXT NOT NULL,"
        " status TEXT NOT NULL DEFAULT 'offen'"
        "  CHECK (status = 'offen' OR status = 'teilbezahlt' OR status = 'bezahlt'),"
        " UNIQUE (mitglied_id, zeitraum_von, zeitraum_bis))",
        "INSERT INTO sollstellungen_neu (id, mitglied_id, beitragsklasse_id, zeitraum_von,"
        " zeitraum_bis, betrag_cent, faellig_am, status)"
        " SELECT id, mitglied_id, beitragsklasse_id, zeitraum_von, zeitraum_bis, betrag_cent,"
        " faellig_am, status FROM sollstellungen",
        "DROP TABLE sollstellungen",
        "ALTER TABLE sollstellungen_neu RENAME TO sollstellungen",
        "CREATE INDEX ix_sollstellungen_status ON sollstellungen (status)",
        "CREATE TABLE sepa_transaktionen_neu ("
        " id INTEGER PRIMARY KEY,"
        " sepa_lauf_id INTEGER NOT NULL REFERENCES sepa_laeufe(id),"
        " sollstellung_id INTEGER NOT NULL REFERENCES sollstellungen(id),"
        " end_to_end_id TEXT NOT NULL,"
        " mandatsreferenz TEXT NOT NULL,"
        " betrag_cent INTEGER NOT NULL,"
        " status TEXT NOT NULL DEFAULT 'offen'"
        "  CHECK (status = 'offen' OR status = 'bezahlt' OR status = 'rueckgabe'),"
        " sequenz TEXT)",
        "INSERT INTO sepa_transaktionen_neu (id, sepa_lauf_id, sollstellung_id, end_to_end_id,"
        " mandatsreferenz, betrag_cent, status, sequenz)"
        " SELECT id, sepa_lauf_id, sollstellung_id, end_to_end_id, mandatsreferenz, betrag_cent,"
        " status, sequenz FROM sepa_transaktionen",
        "DROP TABLE sepa_transaktionen",
        "ALTER TABLE sepa_transaktionen_neu RENAME TO sepa_transaktionen",
        "CREATE INDEX ix_transaktionen_lauf ON sepa_transaktionen (sepa_lauf_id)",
        "CREATE INDEX ix_transaktionen_sollstellung ON sepa_transaktionen (sollstellung_id)",
        "CREATE INDEX ix_transaktionen_e2e ON sepa_transaktionen (end_to_end_id)",
        "CREATE INDEX ix_transaktionen_mandat ON sepa_transaktionen (mandatsreferenz)",
    };
    // Payments name the debit whose money they are and the payment a return takes back; what
    // earlier versions booked is linked as far as its texts and runs tell.
    static const std::vector<QString> v6 = {
        "ALTER TABLE zahlungen ADD COLUMN sepa_transaktion_id INTEGER"
        " REFERENCES sepa_transaktionen(id)",
        "ALTER TABLE zahlungen ADD COLUMN rueckgabe_von INTEGER REFERENCES zahlungen(id)",
        "ALTER TABLE sepa_mandate ADD COLUMN pruefung TEXT",
        // posted runs
        "UPDATE zahlungen SET sepa_transaktion_id = (SELECT t.id FROM sepa_transaktionen t"
        " WHERE t.sepa_lauf_id = zahlungen.sepa_lauf_id"
        " AND t.sollstellung_id = zahlungen.sollstellung_id ORDER BY t.id LIMIT 1)"
        " WHERE sepa_lauf_id IS NOT NULL AND betrag_cent > 0",
        // credits of debits found in statements
        "UPDATE zahlungen SET sepa_transaktion_id = (SELECT t.id FROM sepa_transaktionen t"
        " WHERE t.sollstellung_id = zahlungen.sollstellung_id AND t.status <> 'offen'"
        " ORDER BY t.id DESC LIMIT 1)"
        " WHERE sepa_transaktion_id IS NULL AND sepa_lauf_id IS NULL AND betrag_cent > 0"
        " AND weg = 'lastschrift' AND verwendungszweck LIKE 'CAMT-Abgleich %'",
        // returns: "RUECKLASTSCHRIFT <EndToEndId>: <reason>"
        "UPDATE zahlungen SET sepa_transaktion_id = (SELECT t.id FROM sepa_transaktionen t"
        " WHERE t.end_to_end_id = substr(zahlungen.verwendungszweck, 18,"
        " instr(zahlungen.verwendungszweck, ':') - 18) ORDER BY t.id DESC LIMIT 1)"
        " WHERE betrag_cent < 0 AND verwendungszweck LIKE 'RUECKLASTSCHRIFT %:%'",
        "UPDATE zahlungen SET rueckgabe_von = (SELECT p.id FROM zahlungen p"
        " WHERE p.sepa_transaktion_id = zahlungen.sepa_transaktion_id AND p.betrag_cent > 0"
        " ORDER BY p.id DESC LIMIT 1)"
        " WHERE betrag_cent < 0 AND sepa_transaktion_id IS NOT NULL",
    };
    // Opening balances get their own category; statement lines name what they were booked to.
    static const std::vector<QString> v7 = {
        "ALTER TABLE kassen_kategorien ADD COLUMN bestand INTEGER NOT NULL DEFAULT 0",
        "UPDATE kassen_kategorien SET bestand = 1 WHERE name = 'Anfangsbestand'",
        "ALTER TABLE camt_umsaetze ADD COLUMN kassenbuch_id INTEGER REFERENCES kassenbuch(id)",
        "ALTER TABLE camt_umsaetze ADD COLUMN spende_id INTEGER",
    };
    static const std::vector<QString> keine;
    // A new layout version needs its own case here. Without one the empty list is returned, and
    // migrieren would raise the version number without having changed the tables.
    switch (zielversion) {
        case 2:
            return v2;
        case 3:
            return v3;
        case 4:
            return v4;
        case 5:
            return v5;
        case 6:
            return v6;
        case 7:
            return v7;
        default:
            return keine;
    }
}

namespace {

QString schema_text() {
    // The leading colon names a Qt resource, so the script is built into the program and not
    // looked up on the disk.
    QFile datei(QStringLiteral(":/src/kolmbar/speicher/schema.sql"));
    if (!datei.open(QIODevice::ReadOnly))
        throw DateiFehler(
            QStringLiteral("Schema-Skript schema.sql nicht lesbar: %1").arg(datei.errorString()));
    return QString::fromUtf8(datei.readAll());
}

void pragma_fremdschluessel(Verbindung& conn, bool an) {
    conn.ausfuehren(an ? QStringLiteral("PRAGMA foreign_keys = ON")
                       : QStringLiteral("PRAGMA foreign_keys = OFF"));
}

void migrieren(Verbindung& conn, int von) {
    conn.commit();
    // With enforcement on, DROP TABLE first deletes the table's rows, which fails or cascades
    // where other tables refer to them. The rebuilds need it off.
    pragma_fremdschluessel(conn, false);
    try {
        // All the steps share one transaction. A file at version 4 runs 5, 6 and so on, and if one
        // of them fails it is back at 4 with its old tables.
        conn.ausfuehren(QStringLiteral("BEGIN"));
        for (int ziel = von + 1; ziel <= SCHEMA_VERSION; ++ziel) {
            for (const QString& sql : migrationen_fuer(ziel)) conn.ausfuehren(sql);
            // The version number is part of the database file and is rolled back together with the
            // layout.
            conn.ausfuehren(QStringLiteral("PRAGMA user_version = %1").arg(ziel));
        }
        // Nothing checked the references while enforcement was off, so this is done once for the
        // whole file before the commit.
        auto verletzungen = conn.alle(QStringLiteral("PRAGMA foreign_key_check"));
        if (!verletzungen.empty()) {
            QStringList probleme;
            // The columns of the result are the table, the row's id and the table it refers to.
            for (const Zeile& z : verletzungen)
                probleme << QStringLiteral("%1 (Zeile %2) -> %3")
                                .arg(z[0].toString(), z[1].toString(), z[2].toString());
            throw IntegritaetsFehler(
                QStringLiteral("Migration wuerde Fremdschluessel verletzen: %1")
                    .arg(probleme.join(QStringLiteral("; "))));
        }
        conn.commit();
    } catch (...) {
        conn.rollback();
        pragma_fremdschluessel(conn, true);
        throw;
    }
    pragma_fremdschluessel(conn, true);
}

struct Einstellung {
    const char* schluessel;
    const char* wert;
};

// Runs at each opening of a database through schema_initialisieren. OR IGNORE passes over a row
// that conflicts with an existing key, so values the user has changed stay.
void standardwerte_schreiben(Verbindung& conn) {
    static const std::pair<const char*, const char*> rollen[] = {
        {"Admin", "[\"alles\"]"},
        {"Kassenwart", "[\"mitglieder_schreiben\", \"kasse_buchen\", \"sepa_export\"]"},
        {"Lesend", "[\"lesen\"]"},
    };
    for (const auto& [name, rechte] : rollen)
        conn.ausfuehren(QStringLiteral("INSERT OR IGNORE INTO rollen (name, rechte) VALUES (?, ?)"),
                        {name, rechte});

    static const std::pair<const char*, const char*> kategorien[] = {
        {"Beitraege", "ideell"},
        {"Spenden", "ideell"},
        {"Zuschuesse", "ideell"},
        {"Geschaeftsbetrieb", "wirtschaftlich"},
        {"Fest/Veranstaltung", "zweckbetrieb"},
        {"Material", "ideell"},
        {"Sonstiges", "ideell"},
        // Last, so that a database from before gets the same rows as a new one.
        {"Kontogebuehren", "ideell"},
    };
    for (const auto& [name, sphaere] : kategorien)
        conn.ausfuehren(
            QStringLiteral("INSERT OR IGNORE INTO kassen_kategorien (name, sphaere) VALUES (?, ?)"),
            {name, sphaere});
    // Reserved for opening balances: the cash book books it only as one.
    conn.ausfuehren(
        QStringLiteral("INSERT OR IGNORE INTO kassen_kategorien (name, sphaere, bestand) "
                       "VALUES ('Anfangsbestand', NULL, 1)"));

    // A changed default here reaches only databases in which the key is still missing.
    static const Einstellung einstellungen[] = {
        {"sepa_vorlauf_frst", "5"},
        {"sepa_vorlauf_rcur", "2"},
        {"pre_notification_tage", "14"},
        {"naechste_mitgliedsnummer", "1"},
        {"freistellung_art", "freistellungsbescheid"},
        {"p60a_datum", ""},
        {"freistellung_veranlagungszeitraum", ""},
        {"mitgliedsbeitraege_abziehbar", "0"},
        {"ruecklastschrift_gebuehr_cent", "0"},
        {"sepa_pain_version", "pain.008.001.08"},
        {"camt_toleranz_cent", "0"},
        {"euer_standard_sphaere", "ideell"},
    };
    for (const auto& e : einstellungen)
        conn.ausfuehren(
            QStringLiteral("INSERT OR IGNORE INTO einstellungen (schluessel, wert) VALUES (?, ?)"),
            {e.schluessel, e.wert});

    // One-time switch to the newer direct-debit format; a later choice of the user stays.
    if (conn.wert(QStringLiteral(
                      "SELECT 1 FROM einstellungen WHERE schluessel = 'migration_pain08_v16'"))
            .isNull()) {
        conn.ausfuehren(
            QStringLiteral("UPDATE einstellungen SET wert = 'pain.008.001.08' "
                           "WHERE schluessel = 'sepa_pain_version' AND wert = 'pain.008.001.02'"));
        // Read at once, because the INSERT of the marker below would replace the count.
        bool geaendert = conn.geaenderte_zeilen() > 0;
        // The marker is set even when nothing was switched. A user who chooses pain.008.001.02
        // afterwards therefore keeps it at the next start.
        conn.ausfuehren(QStringLiteral(
            "INSERT INTO einstellungen (schluessel, wert) VALUES ('migration_pain08_v16', '1')"));
        if (geaendert)
            audit(conn, QStringLiteral("einstellung_migriert"),
                  {.tabelle = QStringLiteral("einstellungen"),
                   .details = QStringLiteral(
                       "sepa_pain_version: pain.008.001.02 -> pain.008.001.08 (v1.6)")});
    }
}

}  // namespace

// Must not be called inside a guard, because skript refuses to run there.
void schema_initialisieren(Verbindung& conn) {
    // SQLite stores any 32-bit value; a negative one was written by no version of this program,
    // and taking it for an old layout would run every migration over it. Checked before the
    // schema script touches the file.
    const int version = conn.wert(QStringLiteral("PRAGMA user_version")).toInt();
    if (version < 0)
        throw DatenbankFehler(
            QStringLiteral("Datenbank '%1' hat eine ungueltige Schemaversion (%2).")
                .arg(conn.pfad())
                .arg(version));
    // Runs on existing files as well, at each opening, so the statements in schema.sql have to
    // tolerate tables that are already there.
    conn.skript(schema_text());
    // 0 is what SQLite reports for a file whose version was never set. The script has just built
    // the current layout, so the number is written and no migration runs.
    if (version == 0) {
        conn.ausfuehren(QStringLiteral("PRAGMA user_version = %1").arg(SCHEMA_VERSION));
    } else if (version < SCHEMA_VERSION) {
        migrieren(conn, version);
    }
    // Indexes on columns that a migration adds: schema.sql runs before the migrations.
    conn.ausfuehren(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS ix_zahlungen_lastschrift ON zahlungen (sepa_transaktion_id) "
        "WHERE sepa_transaktion_id IS NOT NULL"));
    conn.ausfuehren(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS ix_zahlungen_rueckgabe ON zahlungen (rueckgabe_von) "
        "WHERE rueckgabe_von IS NOT NULL"));
    // The index statements above can leave an implicit transaction pending. The guard then works
    // on a savepoint, and its commit writes the indexes and the default rows together.
    Transaktion t(conn);
    standardwerte_schreiben(conn);
    t.commit();
}

namespace {

// Reads an existing file through before anything is written to it: a file that is no SQLite
// database, is damaged (a truncated copy, say) or belongs to another program stays untouched.
// Returns what is wrong with its content, or nothing; errors that say nothing about the content
// (a lock, missing rights, the disk) are passed on.
std::optional<QString> schaden_finden(Verbindung& conn) {
    QString ergebnis;
    bool fremde = false;
    int version = 0;
    try {
        version = conn.wert(QStringLiteral("PRAGMA user_version")).toInt();
        // quick_check answers with the single text "ok" or with a description of what it found;
        // the first row is enough here.
        ergebnis = conn.wert(QStringLiteral("PRAGMA quick_check")).toString();
        // Tables, but not the program's: another program's database.
        fremde = conn.wert(QStringLiteral("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = "
                                          "'table' AND name NOT LIKE 'sqlite_%') AND NOT EXISTS "
                                          "(SELECT 1 FROM sqlite_master WHERE name = "
                                          "'einstellungen')"))
                     .toBool();
    } catch (const DatenbankFehler& e) {
        // The exception brings only a text, so the kind of error is read from the handle, which
        // still has the code of the failed call.
        const int code = sqlite3_errcode(conn.handle()) & 0xff;
        if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) return e.nachricht();
        throw;
    }
    if (ergebnis != QLatin1String("ok")) return ergebnis;
    // A valid database without tables has `fremde` false and is accepted as a new one.
    if (version == 0 && fremde) return QStringLiteral("fremde Tabellen");
    return std::nullopt;
}

// Creating a file in a folder takes the right to write to it and the right to enter it, hence W_OK
// together with X_OK.
bool ordner_beschreibbar(const QString& ordner) {
#ifndef _WIN32
    // With the effective rights, as SQLite will create its files.
    return ::faccessat(AT_FDCWD, QFile::encodeName(ordner).constData(), W_OK | X_OK, AT_EACCESS) ==
           0;
#else
    return QFileInfo(ordner).isWritable();
#endif
}

// A start that fails for a reason outside the file's content names that reason: the advice to
// copy a backup over a file that is merely locked, write-protected or on a failing disk would
// throw away good data. Nothing when the reason is none of these.
std::optional<DatenbankFehler> ursache(const Verbindung& conn) {
    const QString& pfad = conn.pfad();
    // Code and text are fetched before further calls on the handle can replace them. The mask
    // reduces an extended code to its basic one: SQLITE_IOERR_READ, 266, becomes 10, SQLITE_IOERR.
    const int code = sqlite3_errcode(conn.handle()) & 0xff;
    const QString sqlite_text = QString::fromUtf8(sqlite3_errmsg(conn.handle()));
    // SQLite opens a write-protected file for reading without an error even when asked to write,
    // so the protection is noticed only when the first write fails.
    if (sqlite3_db_readonly(conn.handle(), "main") == 1)
        return DatenbankFehler(
            QStringLiteral("Die Datenbank '%1' ist schreibgeschuetzt: Kolmbar muss in die Datei "
                           "schreiben koennen. Bitte den Schreibschutz der Datei aufheben (ihre "
                           "Eigenschaften bzw. Rechte) und Kolmbar erneut starten.")
                .arg(pfad));
    // SQLite keeps its journal beside the file a link leads to.
    const QString echt = QFileInfo(pfad).canonicalFilePath();
    // canonicalFilePath is empty when the file does not exist; the path as given is used then.
    const QFileInfo datei(echt.isEmpty() ? pfad : echt);
    if (pfad != QLatin1String(":memory:") && !ordner_beschreibbar(datei.absolutePath()))
        return DatenbankFehler(
            QStringLiteral("Der Ordner '%1' der Datenbank '%2' ist schreibgeschuetzt: Kolmbar legt "
                           "neben der Datenbank ihr Aenderungsprotokoll '%3-wal' an und braucht "
                           "dort Schreibrechte. Bitte die Rechte des Ordners pruefen oder die "
                           "Datenbank in einen beschreibbaren Ordner legen.")
                .arg(datei.absolutePath(), pfad, datei.fileName()));
    switch (code) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return DatenbankFehler(
                QStringLiteral("Die Datenbank '%1' ist in einem anderen Programm geoeffnet (%2). "
                               "Bitte dort schliessen und Kolmbar erneut starten.")
                    .arg(pfad, sqlite_text));
        case SQLITE_IOERR:
            return DatenbankFehler(
                QStringLiteral("Die Datenbank '%1' kann nicht gelesen oder geschrieben werden: "
                               "der Datentraeger meldet einen Ein-/Ausgabefehler (%2). Bitte "
                               "Festplatte, USB-Stick oder Netzlaufwerk pruefen und Kolmbar "
                               "erneut starten.")
                    .arg(pfad, sqlite_text));
        case SQLITE_FULL:
            return DatenbankFehler(
                QStringLiteral("Auf dem Datentraeger der Datenbank '%1' ist kein Platz mehr frei "
                               "(%2). Bitte Platz schaffen und Kolmbar erneut starten.")
                    .arg(pfad, sqlite_text));
        default:
            // The caller then passes on the original error.
            return std::nullopt;
    }
}

void einrichten(Verbindung& conn, bool vorhanden) {
    std::optional<QString> schaden;
    try {
        // Comes before the WAL switch and the schema script, which both write. The message below
        // tells the user that the file was not changed, and that holds only in this order.
        if (vorhanden) schaden = schaden_finden(conn);
        if (!schaden) {
            // The setting belongs to the connection and is not stored in the file, so it is made
            // again after each opening.
            conn.ausfuehren(QStringLiteral("PRAGMA foreign_keys = ON"));
            if (conn.pfad() != QLatin1String(":memory:")) {
                auto modus = conn.wert(QStringLiteral("PRAGMA journal_mode = WAL")).toString();
                if (modus.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
                    throw DatenbankFehler(
                        QStringLiteral("Datenbank '%1' kann nicht im WAL-Modus geoeffnet werden.")
                            .arg(conn.pfad()));
            }
            schema_initialisieren(conn);
        }
    } catch (const IntegritaetsFehler&) {
        // A violated constraint concerns the data, so no cause outside the file is looked for.
        throw;
    } catch (const DatenbankFehler&) {
        if (auto benannt = ursache(conn)) throw *benannt;
        throw;
    }
    // Only here the advice to take a backup: the content itself is unusable.
    if (schaden)
        throw DatenbankFehler(
            QStringLiteral("Die Datei '%1' ist keine intakte Kolmbar-Datenbank (%2). Sie wurde "
                           "nicht veraendert; bitte eine Sicherung an ihre Stelle kopieren oder "
                           "eine andere Datei waehlen.")
                .arg(conn.pfad(), *schaden));
}

}  // namespace

std::unique_ptr<Verbindung> verbinden(const QString& db_pfad) {
    const bool im_speicher = db_pfad == QLatin1String(":memory:");
    // The size is 0 for a missing file as well as for an empty one. Both count as new and skip the
    // damage check.
    const bool vorhanden = !im_speicher && QFileInfo(db_pfad).size() > 0;
    // A database in memory has no file that another program could open, so it takes no lock file.
    auto conn = std::make_unique<Verbindung>(
        db_pfad, im_speicher ? Verbindung::Zugriff::schreiben : Verbindung::Zugriff::allein);
    einrichten(*conn, vorhanden);
    return conn;
}

void neu_verbinden(Verbindung& conn) {
    // The connection object stays the same, so references to it remain valid, but the new handle
    // has none of the settings yet; einrichten makes them again and repeats the check of the file.
    conn.neu_oeffnen();
    einrichten(conn, conn.pfad() != QLatin1String(":memory:"));
}

QString backup(Verbindung& conn, const QString& ziel_pfad) {
    // Before anything else: a backup over the open database would replace it under its connection.
    backup_ziel_vorbereiten(ziel_pfad);
    // The copy goes into a draft beside the target first, so an existing target (of any content)
    // is replaced only by a complete backup. No record names a backup, so it is placed at once,
    // without a note in the database it copies.
    Entwuerfe entwuerfe;
    // Refuses a draft path that leads to the open database, and removes the draft again if one of
    // the later steps throws.
    const QString zwischen = entwuerfe.fuer(ziel_pfad);
    // A draft left over from a run that was cut off would otherwise be opened as the target; the
    // copy should start with a new file.
    QFile::remove(zwischen);
    {
        // The block closes the copy before it is renamed. On Windows an open file generally cannot
        // be renamed.
        sqlite3* ziel = nullptr;
        int rc = sqlite3_open_v2(zwischen.toUtf8().constData(), &ziel,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Closes the handle on each way out, including a failed open, after which SQLite usually
        // still leaves one. sqlite3_close_v2 accepts null.
        struct Schliessen {
            sqlite3* db;
            ~Schliessen() { sqlite3_close_v2(db); }
        } schliessen{ziel};
        if (rc != SQLITE_OK)
            throw DateiFehler(QStringLiteral("Backup-Datei '%1' kann nicht geschrieben werden: %2")
                                  .arg(ziel_pfad, QString::fromUtf8(ziel ? sqlite3_errmsg(ziel)
                                                                         : sqlite3_errstr(rc))));
        // Writes pending in an implicit transaction are committed first, so that they are part of
        // a finished state when the copy is made.
        conn.commit();
        conn.sichern_nach(ziel);
    }
    datei_einsetzen(zwischen, ziel_pfad);
    // Reached only after the rename succeeded. If datei_einsetzen throws because of a refused
    // rename, `entwuerfe` removes the draft and the old target stays as it was.
    entwuerfe.behalten();
    return ziel_pfad;
}

void audit(Verbindung& conn, const QString& aktion, const AuditOptionen& opt) {
    // Written through the caller's connection, so inside a guard the entry is kept or undone
    // together with the change it describes. Without a guard it stays pending until commit().
    conn.ausfuehren(
        QStringLiteral(
            "INSERT INTO audit_log (benutzer_id, aktion, tabelle, datensatz_id, details) "
            "VALUES (?, ?, ?, ?, ?)"),
        {opt.benutzer_id, aktion, opt.tabelle, opt.datensatz_id, opt.details});
}

}  // namespace kolmbar
