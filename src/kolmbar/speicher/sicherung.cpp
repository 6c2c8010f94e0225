/*
 * Restores database backups and writes and reads encrypted ones. For a restore, sicherung_oeffnen
 * checks a file and hands back a read-only connection, which sicherung_einspielen then copies over
 * the open database after saving the current state. An encrypted backup is a header followed by a
 * stream of sealed blocks: backup_verschluesselt draws the database into memory, derives a key
 * from the passphrase and writes both. EntschluesselteSicherung turns such a file back into a
 * plain database file that exists as long as the object does. Header layout and cost limits are
 * shared by writer and reader and must change together.
 */
#include "kolmbar/speicher/sicherung.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/dateiablage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>
#include <sqlite3.h>

#include <array>
#include <cstring>
#include <vector>

namespace kolmbar {

namespace {

// Tables every layout of the program has had; a database without them was not written by it.
const char* const PFLICHT_TABELLEN[] = {"verein_stammdaten", "mitglieder", "sepa_mandate",
                                        "beitragsklassen",   "kassenbuch", "einstellungen",
                                        "audit_log"};

QString ablehnung(const QString& pfad, const QString& grund) {
    return QStringLiteral("Die Datei '%1' kann nicht eingespielt werden: %2").arg(pfad, grund);
}

// '<name>.vor-wiederherstellung-<time>.db' beside the database; a number keeps an existing file.
QString kopie_pfad(const QString& db_pfad) {
    const QFileInfo info(db_pfad);
    const QString basis = info.dir().filePath(
        info.completeBaseName() + QStringLiteral(".vor-wiederherstellung-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString pfad = basis + QStringLiteral(".db");
    // Counting starts at 2 because the name without a number is the first: "<basis>.db", then
    // "<basis>-2.db".
    for (int n = 2; QFileInfo::exists(pfad); ++n) pfad = basis + QStringLiteral("-%1.db").arg(n);
    return pfad;
}

QString journal_modus(Verbindung& conn, const char* modus) {
    return conn.wert(QStringLiteral("PRAGMA journal_mode = %1").arg(QLatin1String(modus)))
        .toString()
        .toLower();
}

// Copies `quelle` over conn's database in one transaction. The rollback journal is used for it:
// a WAL database refuses content of another page size, and leaving WAL mode needs the database to
// be open nowhere else, which is wanted anyway.
void inhalt_ersetzen(Verbindung& conn, Verbindung& quelle) {
    bool allein = false;
    try {
        // Both ways of failing, another mode in the answer and an exception, leave `allein` false
        // and end in the same message.
        allein = journal_modus(conn, "DELETE") == QLatin1String("delete");
    } catch (const DatenbankFehler&) {
        // SQLite says "database is locked" when another connection holds the file.
    }
    if (!allein)
        throw DatenbankFehler(QStringLiteral(
            "Die Datenbank ist noch in einem anderen Programm geoeffnet. Bitte dort schliessen "
            "und erneut versuchen."));
    // The destination comes first, the source second.
    sqlite3_backup* b = sqlite3_backup_init(conn.handle(), "main", quelle.handle(), "main");
    // -1 copies all pages in a single step, so SQLITE_DONE is the only result that means success.
    // Without a backup object the reason is found at the destination connection.
    int rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(conn.handle());
    // Finishing an incomplete copy rolls back the destination's transaction, so conn keeps its old
    // content.
    if (b) sqlite3_backup_finish(b);
    // Fetched before the journal mode is switched back, as that statement would replace the
    // message.
    const QString text = QString::fromUtf8(sqlite3_errmsg(conn.handle()));
    if (rc != SQLITE_DONE) {
        // Only the failure path returns to WAL here; after a success both callers go on with
        // neu_verbinden.
        journal_modus(conn, "WAL");
        throw DatenbankFehler(
            QStringLiteral("Die Sicherung konnte nicht eingespielt werden: %1").arg(text));
    }
}

// --- Sealed backups.

constexpr char MAGIE[] = "KOLMBAR-SICHERUNG\n";
// Without the terminating zero, so 18 bytes are written and compared.
constexpr std::size_t MAGIE_LAENGE = sizeof(MAGIE) - 1;
// The reader refuses any other number. A changed layout under the same number would be read at the
// wrong offsets.
constexpr std::uint16_t FORMAT_VERSION = 1;
constexpr std::uint8_t VERFAHREN_ARGON2ID = crypto_pwhash_ALG_ARGON2ID13;
constexpr std::uint8_t VERFAHREN_SECRETSTREAM = 1;
constexpr std::size_t SALZ_LAENGE = crypto_pwhash_SALTBYTES;
constexpr std::size_t STROM_KOPF_LAENGE = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
// Each sealed block is this much longer than its plain text: 17 bytes, one for the tag and 16 for
// the authenticator. The buffers on both sides are sized with it.
constexpr std::size_t ZUSATZ = crypto_secretstream_xchacha20poly1305_ABYTES;
// magic, version (2), algorithms (1 + 1), opslimit (8), memlimit (8), block size (4), salt, stream
constexpr std::size_t KOPF_LAENGE =
    MAGIE_LAENGE + 2 + 2 + 8 + 8 + 4 + SALZ_LAENGE + STROM_KOPF_LAENGE;
// The reader allocates its buffers by the block size in the header, before any block has proved
// that header genuine. This bound keeps a damaged value from asking for gigabytes.
constexpr std::uint32_t GROESSTER_BLOCK = 16u * 1024 * 1024;
constexpr std::size_t SCHLUESSEL_LAENGE = crypto_secretstream_xchacha20poly1305_KEYBYTES;

// Ties the default costs to libsodium's constants: if either side changes, the build stops.
static_assert(Verschluesselung{}.opslimit == crypto_pwhash_OPSLIMIT_MODERATE);
static_assert(Verschluesselung{}.memlimit == crypto_pwhash_MEMLIMIT_MODERATE);

// Wipes what it guards when the scope ends, also on an exception.
class Wischer {
  public:
    // Keeps only the address. The guarded memory must outlive the guard and must not be
    // reallocated meanwhile, so a guard is declared after its data and is destroyed before it.
    Wischer(void* daten, std::size_t laenge) : daten_(daten), laenge_(laenge) {}
    // Unlike a plain memset, sodium_memzero is not dropped by the optimiser when the memory is not
    // read again.
    ~Wischer() { sodium_memzero(daten_, laenge_); }
    // A copy could wipe the same address again after the memory has passed to something else.
    Wischer(const Wischer&) = delete;
    Wischer& operator=(const Wischer&) = delete;

  private:
    void* daten_;
    std::size_t laenge_;
};

// sodium_init may be called repeatedly: it returns 0 the first time and 1 later, and only a
// negative result is a failure. It has to run before the random numbers and the encryption are
// used.
void natrium_bereit() {
    if (sodium_init() < 0)
        throw DatenbankFehler(
            QStringLiteral("Die Verschluesselung (libsodium) kann nicht gestartet werden."));
}

// Lowest byte first, whatever the machine's own order: 0x0102 in two bytes becomes 02 01. A value
// too large for `bytes` would lose its upper part.
void zahl_schreiben(QByteArray& ziel, std::uint64_t wert, int bytes) {
    for (int i = 0; i < bytes; ++i) ziel += char((wert >> (8 * i)) & 0xff);
}

std::uint64_t zahl_lesen(const unsigned char* quelle, int bytes) {
    std::uint64_t wert = 0;
    // Widened before the shift, because a byte would otherwise be promoted to int, too narrow for
    // shifts up to 56.
    for (int i = 0; i < bytes; ++i) wert |= std::uint64_t(quelle[i]) << (8 * i);
    return wert;
}

// The part of the header that differs from file to file. Magic, version and the two algorithm
// numbers are constants that kopf_bytes adds.
struct Kopf {
    std::uint64_t opslimit = 0;
    std::uint64_t memlimit = 0;
    std::uint32_t blockgroesse = 0;
    std::array<unsigned char, SALZ_LAENGE> salz{};
    std::array<unsigned char, STROM_KOPF_LAENGE> strom{};
};

// Defines the byte order of the header; the offsets in the EntschluesselteSicherung constructor
// mirror it. The same bytes are authenticated with the first block, so a header changed later
// makes that block fail.
QByteArray kopf_bytes(const Kopf& k) {
    QByteArray b(MAGIE, MAGIE_LAENGE);
    zahl_schreiben(b, FORMAT_VERSION, 2);
    b += char(VERFAHREN_ARGON2ID);
    b += char(VERFAHREN_SECRETSTREAM);
    zahl_schreiben(b, k.opslimit, 8);
    zahl_schreiben(b, k.memlimit, 8);
    zahl_schreiben(b, k.blockgroesse, 4);
    b.append(reinterpret_cast<const char*>(k.salz.data()), qsizetype(k.salz.size()));
    b.append(reinterpret_cast<const char*>(k.strom.data()), qsizetype(k.strom.size()));
    return b;
}

// Asked on writing as well as on reading, so no backup is written whose costs the reader would
// refuse.
bool kostengrenzen_ok(std::uint64_t opslimit, std::uint64_t memlimit) {
    // A changed header must not make the restore run for hours or take all memory.
    return opslimit >= crypto_pwhash_OPSLIMIT_MIN &&
           opslimit <= 4 * crypto_pwhash_OPSLIMIT_SENSITIVE &&
           memlimit >= crypto_pwhash_MEMLIMIT_MIN && memlimit <= crypto_pwhash_MEMLIMIT_SENSITIVE;
}

// Unicode composed form first, so an umlaut typed on another system gives the same key.
void schluessel_ableiten(std::array<unsigned char, SCHLUESSEL_LAENGE>& schluessel,
                         const QString& passphrase, const Kopf& k) {
    // A "ü" typed as u plus a combining mark is 75 CC 88 in UTF-8, the composed one is C3 BC;
    // without this step they would give different keys.
    QString nfc = passphrase.normalized(QString::NormalizationForm_C);
    QByteArray utf8 = nfc.toUtf8();
    // The non-const data() detaches the string first, so the wipe hits this function's own copy
    // and not text shared with the caller's passphrase.
    const Wischer w1(nfc.data(), std::size_t(nfc.size()) * sizeof(QChar));
    const Wischer w2(utf8.data(), std::size_t(utf8.size()));
    // Passphrase, salt and both limits together determine the key. That is why the header carries
    // the last three in plain form.
    if (crypto_pwhash(schluessel.data(), schluessel.size(), utf8.constData(),
                      std::size_t(utf8.size()), k.salz.data(), k.opslimit, std::size_t(k.memlimit),
                      VERFAHREN_ARGON2ID) != 0)
        throw DatenbankFehler(
            QStringLiteral(
                "Fuer die Schluesselableitung aus der Passphrase fehlt Arbeitsspeicher (%1 MiB).")
                .arg(k.memlimit / (1024 * 1024)));
}

// The database as one block of memory, through SQLite's online backup into an in-memory database.
struct Abbild {
    unsigned char* daten = nullptr;
    sqlite3_int64 groesse = 0;
    // The block comes from SQLite's allocator and must go back through sqlite3_free. It holds the
    // whole database unencrypted, hence the wipe before it.
    ~Abbild() {
        if (daten) {
            sodium_memzero(daten, std::size_t(groesse));
            sqlite3_free(daten);
        }
    }
};

void abbild_ziehen(Verbindung& conn, Abbild& abbild) {
    sqlite3* speicher = nullptr;
    const int rc =
        sqlite3_open_v2(":memory:", &speicher, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Closes the handle on every way out, also when opening failed: SQLite usually hands out a
    // handle even then, and closing a null one does nothing.
    struct Schliessen {
        sqlite3* db;
        ~Schliessen() { sqlite3_close_v2(db); }
    } schliessen{speicher};
    if (rc != SQLITE_OK)
        throw DatenbankFehler(QStringLiteral("Die Sicherung kann nicht angelegt werden: %1")
                                  .arg(QString::fromUtf8(sqlite3_errstr(rc))));
    conn.commit();
    conn.sichern_nach(speicher);
    // With flags 0 SQLite returns a separate copy, so the block stays valid after `speicher` is
    // closed. Abbild takes over its ownership.
    abbild.daten = sqlite3_serialize(speicher, "main", &abbild.groesse, 0);
    if (!abbild.daten)
        throw DatenbankFehler(
            QStringLiteral("Die Sicherung kann nicht angelegt werden: Es fehlt Arbeitsspeicher."));
}

// A database in memory has no folder of its own, so the temporary folder is used for it.
QString entschluesselt_pfad(const Verbindung& aktuell) {
    const QString basis = aktuell.pfad() == QLatin1String(":memory:")
                              ? QDir::temp().filePath(QStringLiteral("kolmbar.db"))
                              : aktuell.pfad();
    return entwurf_pfad(basis + QStringLiteral(".entschluesselt"));
}

}  // namespace

// Goes from cheap checks to expensive ones and opens the file only after those on the file itself.
// Messages show `name` in place of the path when it is given.
std::unique_ptr<Verbindung> sicherung_oeffnen(const Verbindung& aktuell, const QString& pfad,
                                              const QString& name) {
    const QString& datei = name.isEmpty() ? pfad : name;
    const QFileInfo info(pfad);
    if (!info.isFile())
        throw DatenbankFehler(ablehnung(datei, QStringLiteral("Es gibt sie nicht.")));
    // Canonical paths resolve links and relative parts, so the open database is recognised under
    // another spelling too.
    if (aktuell.pfad() != QLatin1String(":memory:") &&
        info.canonicalFilePath() == QFileInfo(aktuell.pfad()).canonicalFilePath())
        throw DatenbankFehler(
            ablehnung(datei, QStringLiteral("Das ist die geoeffnete Datenbank selbst.")));
    // Has to come before opening, since SQLite would only report an encrypted file as not being a
    // database.
    if (sicherung_verschluesselt(pfad))
        throw DatenbankFehler(
            ablehnung(datei, QStringLiteral("Sie ist mit einer Passphrase verschluesselt, die erst "
                                            "angegeben werden muss.")));
    // Changes still in a WAL file would be missing from what is read here.
    const QFileInfo wal(pfad + QStringLiteral("-wal"));
    // An empty WAL file holds no changes and does not matter.
    if (wal.exists() && wal.size() > 0)
        throw DatenbankFehler(
            ablehnung(datei, QStringLiteral("Daneben liegt '%1' mit noch nicht uebernommenen "
                                            "Aenderungen; die Datei ist noch in Benutzung oder "
                                            "unvollstaendig kopiert.")
                                 .arg(wal.fileName())));

    auto conn = std::make_unique<Verbindung>(pfad, Verbindung::Zugriff::nur_lesen);
    QStringList tabellen;
    // SQLite may notice only at the first real read that a file is not a database, so the query is
    // guarded and not just the opening.
    try {
        for (const Zeile& z :
             conn->alle(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
            tabellen << z[0].toString();
    } catch (const DatenbankFehler& e) {
        // The lower eight bits are the primary code; an extended result code carries its detail
        // above them.
        if ((sqlite3_errcode(conn->handle()) & 0xff) == SQLITE_NOTADB)
            throw DatenbankFehler(
                ablehnung(datei, QStringLiteral("Sie ist keine SQLite-Datenbank.")));
        throw DatenbankFehler(
            ablehnung(datei, QStringLiteral("Sie ist beschaedigt (%1).").arg(e.nachricht())));
    }
    QStringList fehlend;
    for (const char* t : PFLICHT_TABELLEN)
        if (!tabellen.contains(QLatin1String(t))) fehlend << QLatin1String(t);
    if (!fehlend.isEmpty())
        throw DatenbankFehler(ablehnung(
            datei, QStringLiteral("Sie ist keine Kolmbar-Datenbank (es fehlen die Tabellen %1).")
                       .arg(fehlend.join(QStringLiteral(", ")))));

    const int version = conn->wert(QStringLiteral("PRAGMA user_version")).toInt();
    if (version > SCHEMA_VERSION)
        throw DatenbankFehler(ablehnung(
            datei, QStringLiteral("Sie stammt aus einer neueren Programmversion "
                                  "(Datenbankversion %1, dieses Programm kennt bis %2). Bitte "
                                  "zuerst Kolmbar aktualisieren.")
                       .arg(version)
                       .arg(SCHEMA_VERSION)));
    // 0 is what SQLite reports for a database that never had a version set. Versions from 1 up to
    // SCHEMA_VERSION pass.
    if (version < 1)
        throw DatenbankFehler(ablehnung(
            datei, QStringLiteral("Ihre Datenbankversion (%1) ist unbekannt.").arg(version)));

    // A sound database yields exactly one row, "ok"; otherwise up to 20 findings come back, of
    // which the message shows three. The check reads the whole file and therefore runs last. An
    // exception on the way counts as a finding.
    QStringList befund;
    try {
        for (const Zeile& z : conn->alle(QStringLiteral("PRAGMA integrity_check(20)")))
            befund << z[0].toString();
    } catch (const DatenbankFehler& e) {
        befund = {e.nachricht()};
    }
    if (befund != QStringList{QStringLiteral("ok")})
        throw DatenbankFehler(
            ablehnung(datei, QStringLiteral("SQLite meldet sie als beschaedigt: %1")
                                 .arg(befund.mid(0, 3).join(QStringLiteral("; ")))));
    return conn;
}

// Returns the path of the copy holding the previous state, which stays on the disk after a
// successful restore. The backup itself is only read; the audit entry goes into a draft made from
// it.
QString sicherung_einspielen(Verbindung& conn, Verbindung& sicherung, const QString& herkunft) {
    if (conn.pfad() == QLatin1String(":memory:"))
        throw DatenbankFehler(
            QStringLiteral("Eine Datenbank im Arbeitsspeicher hat keine Datei zum Ersetzen."));
    if (conn.guard_tiefe() > 0)
        throw DatenbankFehler(QStringLiteral(
            "Eine Sicherung kann nicht innerhalb einer laufenden Aenderung eingespielt werden."));
    const QString kopie = kopie_pfad(conn.pfad());
    // Taken before anything is changed, because the way back further down reads from this copy.
    backup(conn, kopie);
    // The backup's content and the audit entry that names it go in as one step: a copy of the
    // backup gets the entry, then replaces the database whole. Written apart, a crash between the
    // two would leave a restore that no entry names, nor the copy of the state before it.
    const QString zwischen = entwurf_pfad(conn.pfad() + QStringLiteral(".einspielen"));
    // Includes the side files SQLite may create. It also runs before the draft is written, as a
    // journal left by an interrupted run could otherwise be taken for part of the new file. Files
    // that do not exist are passed over.
    const auto aufraeumen = [&] {
        for (const char* endung : {"", "-wal", "-shm", "-journal"})
            QFile::remove(zwischen + QLatin1String(endung));
    };
    try {
        aufraeumen();
        backup(sicherung, zwischen);
        {
            // The inner block closes this writing connection before the draft is opened again for
            // reading.
            Verbindung mit_eintrag(zwischen);
            audit(mit_eintrag, QStringLiteral("sicherung_eingespielt"),
                  {.details = QStringLiteral("Sicherung: %1; voriger Stand: %2")
                                  .arg(QDir::toNativeSeparators(
                                           herkunft.isEmpty() ? sicherung.pfad() : herkunft),
                                       QDir::toNativeSeparators(kopie))});
            mit_eintrag.commit();
        }
        Verbindung quelle(zwischen, Verbindung::Zugriff::nur_lesen);
        inhalt_ersetzen(conn, quelle);
    } catch (...) {
        aufraeumen();
        // Getting here means the database was not replaced, as inhalt_ersetzen copies in one
        // transaction, so the copy of its state is not needed.
        QFile::remove(kopie);
        throw;
    }
    // The connections to the draft ended with the try block; Windows would not delete a file that
    // is still open.
    aufraeumen();
    try {
        neu_verbinden(conn);
    } catch (const Fehler& e) {
        // The restored state cannot be used (a migration refuses it): back to the one before.
        Verbindung vorher(kopie, Verbindung::Zugriff::nur_lesen);
        // The copy is not deleted on this path. If going back fails as well, that error reaches
        // the caller and the previous state is still in the file.
        inhalt_ersetzen(conn, vorher);
        neu_verbinden(conn);
        throw DatenbankFehler(
            QStringLiteral("Die Sicherung konnte nicht uebernommen werden: %1\nDer vorige Stand "
                           "ist wieder hergestellt.")
                .arg(e.nachricht()));
    }
    return kopie;
}

void passphrase_pruefen(const QString& passphrase) {
    // size() counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts
    // as two.
    if (passphrase.size() < 8)
        throw UngueltigerWert(
            QStringLiteral("Die Passphrase muss mindestens 8 Zeichen lang sein."));
}

QString backup_verschluesselt(Verbindung& conn, const QString& ziel_pfad, const QString& passphrase,
                              const Verschluesselung& kosten) {
    passphrase_pruefen(passphrase);
    // A block size of 0 would keep the write loop below from ever advancing.
    if (!kostengrenzen_ok(kosten.opslimit, kosten.memlimit) || kosten.blockgroesse == 0 ||
        kosten.blockgroesse > GROESSTER_BLOCK)
        throw UngueltigesArgument(QStringLiteral("Unzulaessige Kosten der Verschluesselung."));
    natrium_bereit();
    backup_ziel_vorbereiten(ziel_pfad);

    // The image is taken in memory, so no unencrypted file is written on the way.
    Abbild abbild;
    abbild_ziehen(conn, abbild);

    Kopf k{.opslimit = kosten.opslimit,
           .memlimit = kosten.memlimit,
           .blockgroesse = kosten.blockgroesse};
    // A new salt per backup gives a different key each time, even with the same passphrase.
    randombytes_buf(k.salz.data(), k.salz.size());
    std::array<unsigned char, SCHLUESSEL_LAENGE> schluessel{};
    // Set up before the derivation, so the key is wiped on an exception too.
    const Wischer w_schluessel(schluessel.data(), schluessel.size());
    schluessel_ableiten(schluessel, passphrase, k);
    crypto_secretstream_xchacha20poly1305_state zustand;
    const Wischer w_zustand(&zustand, sizeof zustand);
    // Fills k.strom with the stream's random header, so the header bytes can only be put together
    // after this call.
    crypto_secretstream_xchacha20poly1305_init_push(&zustand, k.strom.data(), schluessel.data());
    const QByteArray kopf = kopf_bytes(k);

    // As backup(): a draft beside the target, put in place only when complete and on the disk.
    Entwuerfe entwuerfe;
    const QString zwischen = entwuerfe.fuer(ziel_pfad);
    QFile::remove(zwischen);
    {
        QFile datei(zwischen);
        // Builds the exception when it is thrown, with the file's error at that moment, and names
        // the target and not the draft.
        const auto fehler = [&] {
            return DateiFehler(QStringLiteral("Backup-Datei '%1' kann nicht geschrieben werden: %2")
                                   .arg(ziel_pfad, datei.errorString()));
        };
        if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw fehler();
        if (datei.write(kopf) != kopf.size()) throw fehler();
        std::vector<unsigned char> block(std::size_t(k.blockgroesse) + ZUSATZ);
        std::size_t pos = 0;
        const auto gesamt = std::size_t(abbild.groesse);
        bool erster = true;
        do {
            // With blocks of 65536 bytes an image of 147456 bytes is split into 65536, 65536 and
            // 16384, written as 65553, 65553 and 16401 bytes. If the image is an exact multiple,
            // its last full block is the final one and no empty block follows.
            const std::size_t n = std::min<std::size_t>(k.blockgroesse, gesamt - pos);
            const bool letzter = pos + n == gesamt;
            unsigned long long laenge = 0;
            // The first block also authenticates the header. The final tag on the last block lets
            // the reader tell a complete file from one cut off between two blocks.
            crypto_secretstream_xchacha20poly1305_push(
                &zustand, block.data(), &laenge, abbild.daten + pos, n,
                erster ? reinterpret_cast<const unsigned char*>(kopf.constData()) : nullptr,
                erster ? std::size_t(kopf.size()) : 0,
                letzter ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
            if (datei.write(reinterpret_cast<const char*>(block.data()), qint64(laenge)) !=
                qint64(laenge))
                throw fehler();
            pos += n;
            erster = false;
        } while (pos < gesamt);
        // Writes are buffered, so a full disk may show only here, while the draft can still be
        // given up.
        if (!datei.flush()) throw fehler();
        datei.close();
    }
    entwuerfe_sichern(QFileInfo(ziel_pfad).absolutePath(), {zwischen});
    datei_einsetzen(zwischen, ziel_pfad);
    entwuerfe.behalten();
    return ziel_pfad;
}

// Looks only at the magic text, so true does not mean that the file is complete or can be
// decrypted. A file that cannot be opened gives false, as does one that is too short.
bool sicherung_verschluesselt(const QString& pfad) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadOnly)) return false;
    return datei.read(qint64(MAGIE_LAENGE)) == QByteArray(MAGIE, MAGIE_LAENGE);
}

EntschluesselteSicherung::EntschluesselteSicherung(const Verbindung& aktuell, const QString& datei,
                                                   const QString& passphrase)
    : klartext_(entschluesselt_pfad(aktuell)) {
    const auto abgelehnt = [&](const QString& grund) {
        return DatenbankFehler(ablehnung(datei, grund));
    };
    const QString veraendert =
        QStringLiteral("Sie ist unvollstaendig oder wurde nach dem Sichern veraendert.");
    natrium_bereit();
    QFile ein(datei);
    if (!ein.open(QIODevice::ReadOnly))
        throw abgelehnt(
            QStringLiteral("Sie kann nicht gelesen werden (%1).").arg(ein.errorString()));
    const QByteArray kopf = ein.read(qint64(KOPF_LAENGE));
    // Tested before the length, so a short file of another kind is not called an incomplete
    // backup.
    if (!kopf.startsWith(QByteArray(MAGIE, MAGIE_LAENGE)))
        throw abgelehnt(QStringLiteral("Sie ist keine verschluesselte Kolmbar-Sicherung."));
    if (std::size_t(kopf.size()) < KOPF_LAENGE)
        throw abgelehnt(QStringLiteral("Sie ist unvollstaendig: Sie endet in ihrem Kopf."));
    // Offsets behind the magic: version 0, algorithms 2 and 3, opslimit 4, memlimit 12, block size
    // 20, salt 24, stream header 40.
    const auto* roh = reinterpret_cast<const unsigned char*>(kopf.constData()) + MAGIE_LAENGE;
    const auto version = zahl_lesen(roh, 2);
    // Comes first because the offsets of the other fields hold for this version only.
    if (version != FORMAT_VERSION)
        throw abgelehnt(QStringLiteral("Ihr Format (Version %1) kennt dieses Programm nicht; "
                                       "sie stammt aus einer neueren Programmversion oder ist "
                                       "beschaedigt.")
                            .arg(version));
    Kopf k;
    k.opslimit = zahl_lesen(roh + 4, 8);
    k.memlimit = zahl_lesen(roh + 12, 8);
    k.blockgroesse = std::uint32_t(zahl_lesen(roh + 20, 4));
    std::memcpy(k.salz.data(), roh + 24, k.salz.size());
    std::memcpy(k.strom.data(), roh + 24 + SALZ_LAENGE, k.strom.size());
    // Nothing has authenticated these values yet, and the key derivation and the buffers below
    // spend time and memory according to them.
    if (roh[2] != VERFAHREN_ARGON2ID || roh[3] != VERFAHREN_SECRETSTREAM ||
        !kostengrenzen_ok(k.opslimit, k.memlimit) || k.blockgroesse == 0 ||
        k.blockgroesse > GROESSTER_BLOCK)
        throw abgelehnt(QStringLiteral("Ihr Kopf ist beschaedigt oder wurde veraendert."));

    std::array<unsigned char, SCHLUESSEL_LAENGE> schluessel{};
    const Wischer w_schluessel(schluessel.data(), schluessel.size());
    schluessel_ableiten(schluessel, passphrase, k);
    crypto_secretstream_xchacha20poly1305_state zustand;
    const Wischer w_zustand(&zustand, sizeof zustand);
    // This does not test the passphrase; a wrong one is noticed only at the first block.
    if (crypto_secretstream_xchacha20poly1305_init_pull(&zustand, k.strom.data(),
                                                        schluessel.data()) != 0)
        throw abgelehnt(QStringLiteral("Ihr Kopf ist beschaedigt oder wurde veraendert."));

    ziel_pruefen(klartext_);
    // Clears what a run that ended without its destructor may have left under this name.
    entfernen();
    try {
        QFile aus(klartext_);
        const auto schreibfehler = [&] {
            return DateiFehler(
                QStringLiteral("Die Sicherung kann nicht neben der Datenbank entschluesselt "
                               "werden ('%1'): %2")
                    .arg(klartext_, aus.errorString()));
        };
        if (!aus.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw schreibfehler();
        std::vector<unsigned char> block(std::size_t(k.blockgroesse) + ZUSATZ);
        std::vector<unsigned char> klar(k.blockgroesse);
        // `klar` must keep its size from here on, since the guard holds its address.
        const Wischer w_klar(klar.data(), klar.size());
        for (bool erster = true;; erster = false) {
            // Reads one sealed block of the writer's size; only the last may be shorter. The block
            // borders are not marked in the file, so a wrong size would make the authentication
            // fail.
            const qint64 n = ein.read(reinterpret_cast<char*>(block.data()), qint64(block.size()));
            if (n < 0)
                throw abgelehnt(
                    QStringLiteral("Sie kann nicht gelesen werden (%1).").arg(ein.errorString()));
            // The data ended at a block border without a block tagged as final, so at least one
            // block is missing.
            if (n == 0) throw abgelehnt(QStringLiteral("Sie ist unvollstaendig: Ihr Ende fehlt."));
            unsigned long long laenge = 0;
            unsigned char marke = 0;
            // Fewer than 17 bytes cannot even hold an empty sealed block. The blocks are chained,
            // so one that is swapped, repeated or left out fails here like a changed one.
            if (std::size_t(n) < ZUSATZ ||
                crypto_secretstream_xchacha20poly1305_pull(
                    &zustand, klar.data(), &laenge, &marke, block.data(),
                    static_cast<unsigned long long>(n),
                    erster ? reinterpret_cast<const unsigned char*>(kopf.constData()) : nullptr,
                    erster ? std::size_t(kopf.size()) : 0) != 0)
                // The first block cannot tell a wrong key from a changed byte.
                throw abgelehnt(erster ? QStringLiteral("Die Passphrase ist falsch, oder die "
                                                        "Datei ist unvollstaendig oder wurde "
                                                        "veraendert.")
                                       : veraendert);
            // Only blocks that passed authentication are written. A later block can still fail,
            // and then the file is removed again.
            if (aus.write(reinterpret_cast<const char*>(klar.data()), qint64(laenge)) !=
                qint64(laenge))
                throw schreibfehler();
            if (marke == crypto_secretstream_xchacha20poly1305_TAG_FINAL) break;
        }
        char rest = 0;
        // Bytes appended behind the final block are covered by no authenticator, so one more byte
        // is tried; a read error is refused here as well.
        if (ein.read(&rest, 1) != 0)
            throw abgelehnt(
                QStringLiteral("Hinter ihrem Ende stehen weitere Daten; sie wurde "
                               "nach dem Sichern veraendert."));
        if (!aus.flush()) throw schreibfehler();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the partly
        // written plain text has to be removed here.
        entfernen();
        throw;
    }
}

// Connections to the decrypted file should be closed before this point, as Windows does not delete
// open files.
EntschluesselteSicherung::~EntschluesselteSicherung() {
    entfernen();
}

void EntschluesselteSicherung::entfernen() {
    // The side files can hold plain database content too.
    for (const char* endung : {"", "-wal", "-shm", "-journal"})
        QFile::remove(klartext_ + QLatin1String(endung));
}

}  // namespace kolmbar
