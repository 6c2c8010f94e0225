/*
 * Brings output files to their final names in step with the database records that belong to them.
 * A draft path comes from Entwuerfe, datei_vormerken notes draft and target in the operation's
 * transaction, and ausstehende_dateien_uebernehmen does the renames after the commit;
 * datei_einsetzen renames at once without a note. Targets are compared with a process-wide list of
 * open database files, which is guarded by a mutex and filled and emptied through the two detail
 * functions.
 */
#include "kolmbar/speicher/dateiablage.h"

#include "kolmbar/basis/fehler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kolmbar {

namespace {

namespace fs = std::filesystem;

// UTF-16 in, so a path with umlauts survives on Windows too.
fs::path fs_pfad(const QString& pfad) {
    return fs::path(pfad.toStdU16String());
}

// The database files of this process's open connections, by connection.
std::mutex offene_mutex;
// Callers hold offene_mutex for as long as they use the returned reference.
std::map<const void*, QString>& offene() {
    static std::map<const void*, QString> dateien;
    return dateien;
}

// The files SQLite and the program keep beside a database (the lock file: sperre.h).
constexpr const char* BEGLEITER[] = {"", "-wal", "-shm", "-journal", ".lock"};

// Where a new file at `pfad` would appear: a dangling symbolic link is followed to its target.
fs::path aufloesen(fs::path pfad) {
    std::error_code ec;
    // The limit of 40 steps ends a cycle of links that would otherwise run for ever.
    for (int i = 0; i < 40; ++i) {
        // fs::exists follows links, so a link whose target exists stops here; fs::equivalent
        // resolves it later.
        if (!fs::is_symlink(fs::symlink_status(pfad, ec)) || fs::exists(pfad, ec)) break;
        const fs::path ziel = fs::read_symlink(pfad, ec);
        if (ec) break;
        // A relative link counts from the folder it lies in: /a/x pointing to ../b/y becomes
        // /a/../b/y.
        pfad = ziel.is_absolute() ? ziel : pfad.parent_path() / ziel;
    }
    return pfad;
}

// Compares identity in the file system and not spelling. An error, such as a missing file, counts
// as "not the same".
bool dieselbe(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool ist_datenbank(const QString& ziel) {
    // Copied under the lock, so that the file system queries below run without holding it.
    std::vector<QString> dateien;
    {
        const std::lock_guard sperre(offene_mutex);
        for (const auto& [verbindung, pfad] : offene()) dateien.push_back(pfad);
    }
    if (dateien.empty()) return false;
    std::error_code ec;
    const fs::path pfad = aufloesen(fs::absolute(fs_pfad(ziel), ec));
    const bool vorhanden = fs::exists(pfad, ec);
    const QString name = QString::fromStdU16String(pfad.filename().u16string());
    for (const QString& db : dateien) {
        const QFileInfo info(db);
        const fs::path ordner = fs_pfad(info.absolutePath());
        for (const char* endung : BEGLEITER) {
            const QString begleiter = info.fileName() + QLatin1String(endung);
            // A file SQLite has not created yet is one by its place; case-blind, as some file
            // systems are.
            if (vorhanden ? dieselbe(pfad, ordner / fs_pfad(begleiter))
                          : name.compare(begleiter, Qt::CaseInsensitive) == 0 &&
                                dieselbe(pfad.parent_path(), ordner))
                return true;
        }
    }
    return false;
}

std::error_code umbenennen(const QString& von, const QString& nach) {
    std::error_code ec;
    // Replaces the target in one step (QFile::rename refuses an existing one).
    fs::rename(fs_pfad(von), fs_pfad(nach), ec);
    return ec;
}

// The folder's entries (renames, new files) on the disk; `alles`: first everything written to its
// file system, with one sync instead of one per file where the system offers that.
bool ordner_sichern(const QString& ordner, bool alles = false) {
#if defined(Q_OS_UNIX)
    // An fsync on the folder's descriptor puts its entries on the disk; O_DIRECTORY makes the open
    // fail for a path that is no folder.
    const int fd =
        ::open(QFile::encodeName(ordner).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool gut = true;
#if defined(__linux__)
    if (alles) gut = ::syncfs(fd) == 0;
#else
    Q_UNUSED(alles);
#endif
    // The fsync stands first so that it runs even after a failed syncfs, whose failure `gut` still
    // carries.
    gut = ::fsync(fd) == 0 && gut;
    ::close(fd);
    return gut;
#else
    Q_UNUSED(ordner);
    Q_UNUSED(alles);
    return true;
#endif
}

QString datenbank_meldung(const QString& ziel) {
    return QStringLiteral(
               "Die Zieldatei '%1' ist die geoeffnete Datenbank (oder eine ihrer Begleitdateien) "
               "- bitte eine andere Datei waehlen.")
        .arg(ziel);
}

}  // namespace

namespace detail {

// A connection that opens its file again overwrites its own entry, since its address is the key.
void datenbank_anmelden(const void* verbindung, const QString& pfad) {
    const std::lock_guard sperre(offene_mutex);
    // Stored as an absolute path, so a later change of the working directory does not matter.
    offene()[verbindung] = QFileInfo(pfad).absoluteFilePath();
}

// Erasing a connection that was never entered, such as one on :memory:, does nothing.
void datenbank_abmelden(const void* verbindung) {
    const std::lock_guard sperre(offene_mutex);
    offene().erase(verbindung);
}

}  // namespace detail

void ziel_pruefen(const QString& ziel) {
    if (ist_datenbank(ziel)) throw DateiFehler(datenbank_meldung(ziel));
}

void backup_ziel_vorbereiten(const QString& ziel) {
    ziel_pruefen(ziel);
    const QFileInfo info(ziel);
    if (!QDir().mkpath(info.absolutePath()))
        throw DateiFehler(
            QStringLiteral("Ordner '%1' kann nicht angelegt werden.").arg(info.absolutePath()));
    if (info.isDir())
        throw DateiFehler(QStringLiteral("'%1' ist ein Ordner, keine Backup-Datei.").arg(ziel));
}

// /a/liste.pdf gives /a/.liste.pdf.kolmbar-entwurf. Sharing the folder lets the later rename
// replace the target without copying data.
QString entwurf_pfad(const QString& ziel) {
    const QFileInfo info(ziel);
    return QDir(info.absolutePath())
        .filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".kolmbar-entwurf"));
}

Entwuerfe::~Entwuerfe() {
    // Removing a draft that was never written just fails quietly, so fuer() may be called before
    // the file exists.
    if (!behalten_)
        for (const QString& p : pfade_) QFile::remove(p);
}

QString Entwuerfe::fuer(const QString& ziel) {
    ziel_pruefen(ziel);
    const QString entwurf = entwurf_pfad(ziel);
    // A link already standing under the draft name could lead to the database too, so this path is
    // checked as well.
    ziel_pruefen(entwurf);
    // Remembered only after both checks, so the destructor never removes a path that was refused.
    pfade_ << entwurf;
    return entwurf;
}

void datei_vormerken(Verbindung& conn, const QString& entwurf, const QString& ziel) {
    // Found now, the error still takes the operation back; after the commit it could not.
    ziel_pruefen(ziel);
    if (QFileInfo(ziel).isDir())
        throw DateiFehler(
            QStringLiteral("'%1' ist ein Ordner - die Datei kann dort nicht abgelegt werden.")
                .arg(ziel));
    conn.ausfuehren(
        QStringLiteral("INSERT OR REPLACE INTO ausstehende_dateien (entwurf, ziel) VALUES (?, ?)"),
        {entwurf, ziel});
}

void entwuerfe_sichern(const QString& ordner, const std::vector<QString>& entwuerfe) {
    bool gut = true;
#if defined(Q_OS_UNIX) && !defined(__linux__)
    // Without syncfs each draft needs its own fsync. After the first failure `!gut` skips the
    // remaining ones.
    for (const QString& pfad : entwuerfe) {
        QFile datei(pfad);
        if (!gut || !datei.open(QIODevice::ReadOnly) || ::fsync(datei.handle()) != 0) gut = false;
    }
#endif
    gut = ordner_sichern(ordner, true) && gut;
    if (!gut)
        throw DateiFehler(QStringLiteral("Dateien koennen nicht auf die Platte geschrieben "
                                         "werden: '%1'")
                              .arg(entwuerfe.empty() ? ordner : entwuerfe.front()));
}

int ausstehende_dateien_uebernehmen(Verbindung& conn) {
    if (conn.in_transaktion()) return 0;
    const auto notizen =
        conn.alle(QStringLiteral("SELECT entwurf, ziel FROM ausstehende_dateien ORDER BY rowid"));
    int umbenannt = 0;
    QStringList fehler;
    std::vector<QString> erledigt;
    std::set<QString> ordner;
    for (const Zeile& z : notizen) {
        const QString entwurf = z.text(QStringLiteral("entwurf"));
        const QString ziel = z.text(QStringLiteral("ziel"));
        // A draft is missing when an earlier run renamed it but stopped before its note was
        // deleted. The note is then simply cleared.
        if (QFile::exists(entwurf)) {
            // A link made since the note was written could point at the database now.
            if (ist_datenbank(ziel)) {
                fehler << datenbank_meldung(ziel);
                // Leaving the loop body here keeps the draft out of `erledigt`, and so its note
                // stays.
                continue;
            }
            if (const std::error_code ec = umbenennen(entwurf, ziel)) {
                fehler
                    << QStringLiteral("'%1': %2").arg(ziel, QString::fromStdString(ec.message()));
                continue;
            }
            ++umbenannt;
            // A set, so a folder that received many files is synced once.
            ordner.insert(QFileInfo(ziel).absolutePath());
        }
        erledigt.push_back(entwurf);
    }
    // The renames have to be on the disk before the notes go. In the other order a power failure
    // could lose the new name together with the note that would repeat the rename.
    for (const QString& o : ordner)
        if (!ordner_sichern(o))
            throw DateiFehler(
                QStringLiteral("Der Ordner '%1' kann nicht auf die Platte geschrieben werden.")
                    .arg(o));
    // The first DELETE opens an implicit transaction, which the commit below ends, so the notes
    // vanish together.
    for (const QString& entwurf : erledigt)
        conn.ausfuehren(QStringLiteral("DELETE FROM ausstehende_dateien WHERE entwurf = ?"),
                        {entwurf});
    conn.commit();
    // Reported after the commit, so that one refused draft does not hold back the notes of the
    // files that were placed.
    if (!fehler.isEmpty())
        throw DateiFehler(QStringLiteral("Datei(en) konnten nicht abgelegt werden; sie liegen "
                                         "noch unter ihrem Entwurfsnamen daneben und werden beim "
                                         "naechsten Start erneut abgelegt: ") +
                          fehler.join(QStringLiteral("; ")));
    return umbenannt;
}

void datei_einsetzen(const QString& entwurf, const QString& ziel) {
    ziel_pruefen(ziel);
    if (const std::error_code ec = umbenennen(entwurf, ziel))
        throw DateiFehler(QStringLiteral("Datei '%1' kann nicht abgelegt werden: %2")
                              .arg(ziel, QString::fromStdString(ec.message())));
    const QString ordner = QFileInfo(ziel).absolutePath();
    if (!ordner_sichern(ordner))
        throw DateiFehler(
            QStringLiteral("Der Ordner '%1' kann nicht auf die Platte geschrieben werden.")
                .arg(ordner));
}

}  // namespace kolmbar
