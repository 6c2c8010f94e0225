// The content digest of the crash trials: every table of the schema, row by row.

#include "crashproben.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/sicherung.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <cstring>

namespace kolmbar::proben {

namespace {

// Rules every state must keep, whatever was killed when: each query counts the violations.
struct Regel {
    // Goes into Lesung::verletzt word for word when the rule is broken, so it names the violation
    // and not the rule.
    const char* text;
    // Has to return a number in its first column, where 0 means the rule is kept. A comparison
    // will do as well, since SQLite yields 0 or 1 for it. A query that fails ends the whole
    // reading with an error.
    const char* sql;
};
// COALESCE makes the rules hold for empty tables. Receipt numbers 1, 2, 4 give a count of 3 and a
// maximum of 4, which breaks the first rule; an empty cash book gives 0 and 0 and keeps it. COUNT
// over a column passes over NULL, so members without a number are no duplicates, while 7, 7, 8
// gives 3 - 2 = 1. A next member number equal to one already given counts as a violation, because
// it would be handed out a second time.
const Regel REGELN[] = {
    {"Belegnummern des Kassenbuchs nicht lueckenlos",
     "SELECT COUNT(*) <> COALESCE(MAX(belegnr), 0) OR COALESCE(MIN(belegnr), 1) <> 1 "
     "FROM kassenbuch"},
    {"Nummern der Zuwendungsbestaetigungen nicht lueckenlos",
     "SELECT COUNT(*) <> COALESCE(MAX(id), 0) FROM zuwendungsbestaetigungen"},
    {"Zuwendungsbestaetigung ohne ihre Spenden (Summe weicht ab)",
     "SELECT COUNT(*) FROM zuwendungsbestaetigungen b WHERE b.storniert = 0 AND b.typ IN "
     "('einzel', 'sach', 'sammel') AND b.summe_cent <> (SELECT COALESCE(SUM(s.betrag_cent), 0) "
     "FROM spenden s WHERE s.bestaetigung_id = b.id)"},
    {"Zuwendungsbestaetigung ohne Audit-Eintrag",
     "SELECT COUNT(*) FROM zuwendungsbestaetigungen b WHERE NOT EXISTS (SELECT 1 FROM audit_log "
     "a WHERE a.aktion = 'zuwendungsbestaetigung_erstellt' AND a.datensatz_id = b.id)"},
    {"Stornierte Zuwendungsbestaetigung ohne Audit-Eintrag",
     "SELECT COUNT(*) FROM zuwendungsbestaetigungen b WHERE b.storniert <> 0 AND NOT EXISTS "
     "(SELECT 1 FROM audit_log a WHERE a.aktion = 'zuwendungsbestaetigung_storniert' AND "
     "a.datensatz_id = b.id)"},
    {"Zuwendungsbestaetigung ohne PDF-Pfad",
     "SELECT COUNT(*) FROM zuwendungsbestaetigungen WHERE pdf_pfad IS NULL"},
    {"Storno ohne Audit-Eintrag",
     "SELECT COUNT(*) FROM kassenbuch k WHERE k.storno_von_id IS NOT NULL AND NOT EXISTS "
     "(SELECT 1 FROM audit_log a WHERE a.aktion = 'kassenbuch_storno' AND "
     "a.datensatz_id = k.belegnr)"},
    {"Mitgliedsnummer doppelt vergeben",
     "SELECT COUNT(mitgliedsnummer) - COUNT(DISTINCT mitgliedsnummer) FROM mitglieder"},
    {"Naechste Mitgliedsnummer schon vergeben",
     "SELECT COUNT(*) FROM mitglieder WHERE CAST(mitgliedsnummer AS INTEGER) >= (SELECT "
     "CAST(wert AS INTEGER) FROM einstellungen WHERE schluessel = 'naechste_mitgliedsnummer')"},
    {"SEPA-Lauf mit anderer Anzahl Transaktionen",
     "SELECT COUNT(*) FROM sepa_laeufe l WHERE l.anzahl <> (SELECT COUNT(*) FROM "
     "sepa_transaktionen t WHERE t.sepa_lauf_id = l.id)"},
    {"SEPA-Lauf mit anderer Summe",
     "SELECT COUNT(*) FROM sepa_laeufe l WHERE l.summe_cent <> (SELECT "
     "COALESCE(SUM(t.betrag_cent), 0) FROM sepa_transaktionen t WHERE t.sepa_lauf_id = l.id)"},
};

// Table and column names cannot be bound as parameters, so they go into the statement as quoted
// identifiers. A quote inside the name is doubled, as SQL requires: a"b becomes "a""b".
QString quoted(const QString& name) {
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// Texts the program takes from the clock or from chance, and the folder a trial runs in, so that
// a trial's state compares with the measuring run's. Generated ids are numbered by their first
// appearance, which keeps the rows that share one id recognisable.
class Normalisierer {
  public:
    // Every trial folder lies beside the others, so a path into any of them (a template's records
    // name the template's folder) reads the same from each.
    explicit Normalisierer(const QString& ordner)
        : wurzel_(QFileInfo(QFileInfo(ordner).absoluteFilePath()).absolutePath()),
          ordner_(QRegularExpression::escape(wurzel_ + QLatin1Char('/')) +
                  QStringLiteral("[A-Za-z0-9_.-]+")) {}

    // Replaces the folder first, then ids, then times. The numbering of the ids carries over from
    // call to call on the same object, so texts have to be passed in a fixed order to be
    // comparable.
    QString operator()(QString t) {
        // A time in a file name, 8 digits, a hyphen and 6 digits, takes 15 characters and is the
        // shortest of the time and id patterns. Most values in a table are shorter and skip the
        // searches.
        if (t.size() < 15) return t;
        // The pattern ends at the next slash, so only the name of the trial folder disappears:
        // with the root /tmp/p, the text /tmp/p/lauf1/ausgabe/a.pdf becomes
        // <ordner>/ausgabe/a.pdf, and a wrong path inside the folder still shows.
        if (t.contains(wurzel_)) t.replace(ordner_, QStringLiteral("<ordner>"));
        // All three patterns below contain a hyphen, so a text without one is finished here.
        if (!t.contains(QLatin1Char('-'))) return t;
        // Ids made by the program: prefix, local time to the second, random hex digits.
        static const QRegularExpression id(
            QStringLiteral("(?<=-)[0-9]{14}-[0-9A-F]{1,10}(?![0-9A-Z])"));
        static const QRegularExpression zeit(
            QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}[ T][0-9]{2}:[0-9]{2}:[0-9]{2}"));
        // File names with the time (copies before a restore).
        static const QRegularExpression dateizeit(
            QStringLiteral("(?<![0-9])[0-9]{8}-[0-9]{6}(?![0-9])"));
        if (t.size() >= 20) {
            QString neu;
            qsizetype von = 0;
            for (auto it = id.globalMatch(t); it.hasNext();) {
                const auto m = it.next();
                // Enters an id under the next free number only if it is new; a known one keeps its
                // number. The text X-20261210120000-1A2B becomes X-<id1>, the next new id gets 2,
                // and the first one gives 1 again wherever it recurs.
                const auto [pos, eingetragen] =
                    ids_.try_emplace(m.captured(), int(ids_.size()) + 1);
                neu += QStringView(t).mid(von, m.capturedStart() - von);
                neu += QStringLiteral("<id%1>").arg(pos->second);
                von = m.capturedEnd();
            }
            // Appends what follows the last match. Without a match `von` is still 0 and the text
            // stays as it was.
            if (von > 0) t = neu + QStringView(t).mid(von);
        }
        // Only full stamps are replaced; a bare date such as 2026-12-10 remains and is compared as
        // content.
        if (t.contains(QLatin1Char(':'))) t.replace(zeit, QStringLiteral("<zeit>"));
        t.replace(dateizeit, QStringLiteral("<zeit>"));
        return t;
    }

  private:
    // Must be declared before ordner_: members are initialised in the order of their declaration,
    // and the pattern is built from this path.
    QString wurzel_;
    QRegularExpression ordner_;
    // Lives as long as the object. tabelle_lesen makes one for each table and normalisiert one for
    // each text, so the numbers start again at 1 there.
    std::map<QString, int> ids_;
};

// The text is fetched before its length, because fetching may convert the value and so change the
// number of bytes. NULL becomes a null string. The explicit length keeps text after an embedded
// zero byte.
QString spalte(sqlite3_stmt* s, int i) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return t ? QString::fromUtf8(t, sqlite3_column_bytes(s, i)) : QString();
}

// Runs `sql` with the text parameters given and hands every row over; the first error is kept.
bool abfrage(sqlite3* db, Lesung& l, const QString& sql, const QStringList& parameter,
             const std::function<void(sqlite3_stmt*)>& je_zeile) {
    sqlite3_stmt* s = nullptr;
    const QByteArray text = sql.toUtf8();
    int rc = sqlite3_prepare_v2(db, text.constData(), int(text.size()), &s, nullptr);
    // SQLite counts parameters from 1, the list from 0. A failed prepare skips this loop and the
    // next one.
    for (int i = 0; rc == SQLITE_OK && i < parameter.size(); ++i) {
        const QByteArray p = parameter[i].toUtf8();
        // The bytes in `p` are gone after this pass of the loop, so SQLite has to make its own
        // copy.
        rc = sqlite3_bind_text(s, i + 1, p.constData(), int(p.size()), SQLITE_TRANSIENT);
    }
    // A row and the regular end are both turned back into SQLITE_OK; after the loop any other
    // value of rc is therefore an error.
    while (rc == SQLITE_OK) {
        rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            if (je_zeile) je_zeile(s);
            rc = SQLITE_OK;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
            break;
        }
    }
    // Also reached after a failed prepare, when the statement is null and finalising does nothing.
    sqlite3_finalize(s);
    // Later errors do not overwrite the first in `l`, but the return value still speaks for this
    // query alone.
    if (rc != SQLITE_OK && l.rc == SQLITE_OK) {
        l.rc = rc;
        l.fehler = QString::fromUtf8(sqlite3_errmsg(db));
    }
    return rc == SQLITE_OK;
}

// Puts the type and the length before each value so that neighbouring values cannot run into each
// other: "ab", "c" and "a", "bc" give different input. The text "abc" goes in as t, 0, 0, 0, 3, a,
// b, c. The length is written highest byte first on every machine, which keeps the hashes
// comparable.
void wert_hashen(QCryptographicHash& h, char typ, const QByteArray& wert) {
    const quint32 n = quint32(wert.size());
    char kopf[5] = {typ, char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    h.addData(QByteArrayView(kopf, 5));
    h.addData(wert);
}

// Asks for the columns first and builds the reading query from them, so new tables and columns
// enter the digest without a change here. After an error the result is incomplete, and the caller
// has to look at l.rc.
Tabelle tabelle_lesen(sqlite3* db, Lesung& l, const QString& name, const QString& ordner) {
    Tabelle t;
    // Columns in their order; the clock's defaults (creation times) are left out.
    QStringList spalten;
    std::map<int, QString> schluessel;
    abfrage(db, l, QStringLiteral("SELECT name, pk, dflt_value FROM pragma_table_info(?)"), {name},
            [&](sqlite3_stmt* s) {
                const QString spaltenname = spalte(s, 0);
                // Leaves before the key is noted, so such a column is missing from the sort order
                // too.
                if (spalte(s, 2).contains(QLatin1String("'now'"), Qt::CaseInsensitive)) return;
                spalten << quoted(spaltenname);
                // `pk` is the column's place in the primary key, counted from 1, and 0 outside it.
                // The map sorts by that place: for a key (b, a) the order is b, a, even if the
                // table names a first.
                if (const int pk = sqlite3_column_int(s, 1); pk > 0)
                    schluessel[pk] = quoted(spaltenname);
            });
    if (l.rc != SQLITE_OK) return t;
    QStringList ordnung;
    for (const auto& [nr, s] : schluessel) ordnung << s;
    // A table without a key is read in rowid order, since without ORDER BY the order of rows would
    // not be guaranteed.
    if (ordnung.isEmpty()) ordnung << QStringLiteral("rowid");
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
            .arg(spalten.isEmpty() ? QStringLiteral("NULL") : spalten.join(QStringLiteral(", ")),
                 quoted(name), ordnung.join(QStringLiteral(", ")));
    QCryptographicHash h(QCryptographicHash::Sha256);
    // One object for the whole table: together with the fixed row order, equal content always
    // numbers its ids alike.
    Normalisierer norm(ordner);
    abfrage(db, l, sql, {}, [&](sqlite3_stmt* s) {
        ++t.zeilen;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            // The type belongs to the single value, not to the column, so the number 1 and the
            // text '1' give different hashes.
            switch (sqlite3_column_type(s, i)) {
                case SQLITE_INTEGER:
                    wert_hashen(h, 'i', QByteArray::number(sqlite3_column_int64(s, i)));
                    break;
                case SQLITE_FLOAT:
                    // 17 significant digits are enough to tell any two different doubles apart.
                    wert_hashen(h, 'r', QByteArray::number(sqlite3_column_double(s, i), 'g', 17));
                    break;
                case SQLITE_TEXT:
                    wert_hashen(h, 't', norm(spalte(s, i)).toUtf8());
                    break;
                case SQLITE_BLOB:
                    wert_hashen(h, 'b',
                                QByteArray(static_cast<const char*>(sqlite3_column_blob(s, i)),
                                           sqlite3_column_bytes(s, i)));
                    break;
                default:
                    // NULL has its own letter and so differs from an empty text, which also has
                    // length 0.
                    wert_hashen(h, 'n', {});
            }
        }
        // Marks the end of a row with a letter no value type uses.
        wert_hashen(h, '|', {});
    });
    // 16 hex digits keep 64 bits of the hash, which shortens the line from als_text. Hex digits
    // also cannot collide with its separators.
    t.hash = h.result().toHex().left(16);
    return t;
}

}  // namespace

// The transaction makes all tables and rules see the same state even if another connection commits
// meanwhile. `db` must not be in a transaction already: BEGIN would then fail, and the function
// returns with the error and leaves that transaction alone. The content counts only if rc is
// SQLITE_OK.
Lesung lesen(sqlite3* db, const QString& ordner) {
    Lesung l;
    if (!abfrage(db, l, QStringLiteral("BEGIN"), {}, {})) return l;
    QStringList tabellen;
    // The underscore is a wildcard in LIKE and is escaped, so only SQLite's own tables beginning
    // with sqlite_ drop out. Reading the names from the schema covers every other table.
    abfrage(db, l,
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                           "LIKE 'sqlite!_%' ESCAPE '!' ORDER BY name"),
            {}, [&](sqlite3_stmt* s) { tabellen << spalte(s, 0); });
    for (const QString& t : tabellen) {
        if (l.rc != SQLITE_OK) break;
        l.stand[t] = tabelle_lesen(db, l, t, ordner);
    }
    for (const Regel& r : REGELN) {
        if (l.rc != SQLITE_OK) break;
        abfrage(db, l, QString::fromUtf8(r.sql), {}, [&](sqlite3_stmt* s) {
            if (sqlite3_column_int64(s, 0) != 0) l.verletzt << QString::fromUtf8(r.text);
        });
    }
    // Runs after an error as well, so that the read transaction does not stay open on the caller's
    // connection.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return l;
}

// With immutable SQLite takes no locks and ignores a journal or WAL beside the file. The file must
// therefore not change while it is read, and content still waiting in a WAL is not seen.
std::optional<Stand> stand_der_datei(const QString& pfad, const QString& ordner) {
    if (!QFileInfo(pfad).isFile()) return std::nullopt;
    sqlite3* h = nullptr;
    const QByteArray uri = QStringLiteral("file:%1?mode=ro&immutable=1")
                               .arg(QFileInfo(pfad).absoluteFilePath())
                               .toUtf8();
    std::optional<Stand> s;
    if (sqlite3_open_v2(uri.constData(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
        Lesung l;
        bool ok = false;
        // An intact database answers with the single row "ok", a damaged one with descriptions of
        // its errors.
        abfrage(h, l, QStringLiteral("PRAGMA integrity_check"), {},
                [&](sqlite3_stmt* st) { ok = spalte(st, 0) == QLatin1String("ok"); });
        const Lesung inhalt = lesen(h, ordner);
        // Broken rules do not make the digest absent; only damage and read errors do.
        if (ok && l.rc == SQLITE_OK && inhalt.rc == SQLITE_OK) s = inhalt.stand;
    }
    // SQLite usually hands out a handle even when opening fails, so it is closed in either case; a
    // null handle does no harm.
    sqlite3_close_v2(h);
    return s;
}

// The map is sorted by name, so equal content gives equal text, for example "kassenbuch=10:"
// followed by the hash. Names are not escaped and must not contain the separators = and ;.
QString als_text(const Stand& s) {
    QStringList teile;
    for (const auto& [name, t] : s)
        teile
            << QStringLiteral("%1=%2:%3").arg(name).arg(t.zeilen).arg(QString::fromLatin1(t.hash));
    return teile.join(QLatin1Char(';'));
}

// Skipping empty parts turns an empty text into an empty digest instead of one nameless table. A
// row count that is not a number reads as 0.
Stand aus_text(const QString& text) {
    Stand s;
    for (const QString& teil : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString name = teil.section(QLatin1Char('='), 0, 0);
        const QString wert = teil.section(QLatin1Char('='), 1);
        s[name] = {wert.section(QLatin1Char(':'), 0, 0).toLongLong(),
                   wert.section(QLatin1Char(':'), 1).toLatin1()};
    }
    return s;
}

// Walks both sorted maps side by side and passes over the tables in `ohne` on each side, so such a
// table may also be missing from one of them.
bool gleich(const Stand& a, const Stand& b, const std::set<QString>& ohne) {
    auto x = a.begin(), y = b.begin();
    for (;;) {
        while (x != a.end() && ohne.count(x->first)) ++x;
        while (y != b.end() && ohne.count(y->first)) ++y;
        // Equal only if both sides end together; a table left over on one side is a difference.
        if (x == a.end() || y == b.end()) return x == a.end() && y == b.end();
        if (x->first != y->first || !(x->second == y->second)) return false;
        ++x;
        ++y;
    }
}

QStringList unterschiede(const Stand& erwartet, const Stand& ist) {
    QStringList d;
    std::set<QString> namen;
    for (const auto& [n, t] : erwartet) namen.insert(n);
    for (const auto& [n, t] : ist) namen.insert(n);
    // Goes through the names of both sides, so a table present on only one is listed as well, with
    // "-" for the missing count. Equal counts with different hashes also appear, which is how a
    // changed value shows.
    for (const QString& n : namen) {
        const auto e = erwartet.find(n), i = ist.find(n);
        if (e != erwartet.end() && i != ist.end() && e->second == i->second) continue;
        d << QStringLiteral("%1 (%2 -> %3 Zeilen)")
                 .arg(n,
                      e == erwartet.end() ? QStringLiteral("-") : QString::number(e->second.zeilen),
                      i == ist.end() ? QStringLiteral("-") : QString::number(i->second.zeilen));
    }
    return d;
}

QString normalisiert(const QString& text, const QString& ordner) {
    return Normalisierer(ordner)(text);
}

// Decrypts into a file and reads that like any other database. `klar` needs the connection `neben`
// and has to exist while its file is read: the digest is computed before the two are destroyed,
// `klar` first.
std::optional<Stand> stand_der_sicherung(const QString& pfad, const QString& db,
                                         const QString& ordner) {
    if (!QFileInfo(pfad).isFile()) return std::nullopt;
    try {
        const Verbindung neben(db, Verbindung::Zugriff::nur_lesen);
        const EntschluesselteSicherung klar(neben, pfad, PROBEN_PASSPHRASE);
        return stand_der_datei(klar.pfad(), ordner);
    } catch (const Fehler&) {
        return std::nullopt;
    }
}

}  // namespace kolmbar::proben
