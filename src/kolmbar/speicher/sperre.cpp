#include "kolmbar/speicher/sperre.h"

#include "kolmbar/basis/fehler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#endif

namespace kolmbar {

#ifndef _WIN32

namespace {

QString systemtext(int fehler) {
    return QString::fromLocal8Bit(std::strerror(fehler));
}

// `anlegen`: the error came from creating the file, not from looking it up.
DatenbankFehler nicht_zu_oeffnen(const QString& db_pfad, int fehler, bool anlegen) {
    const QString ordner = QFileInfo(db_pfad).absolutePath();
    if (fehler == ENOENT && !QFileInfo(ordner).isDir())
        return DatenbankFehler(
            QStringLiteral("Datenbank '%1' kann nicht geoeffnet werden: den Ordner '%2' gibt es "
                           "nicht.")
                .arg(db_pfad, ordner));
    if (anlegen && (fehler == EACCES || fehler == EROFS || fehler == EPERM))
        return DatenbankFehler(
            QStringLiteral("Datenbank '%1' kann nicht angelegt werden: der Ordner '%2' ist "
                           "schreibgeschuetzt (%3).")
                .arg(db_pfad, ordner, systemtext(fehler)));
    return DatenbankFehler(QStringLiteral("Datenbank '%1' kann nicht geoeffnet werden: %2")
                               .arg(db_pfad, systemtext(fehler)));
}

// The file's identity; a missing file is created empty first. Created here and not by SQLite so
// that the lock is held before anything is written; the file is new, so no connection of this
// process holds a lock on it that closing the handle could drop.
struct stat identitaet(const QString& db_pfad) {
    const QByteArray name = QFile::encodeName(db_pfad);
    struct stat st {};
    for (int versuch = 0; versuch < 3; ++versuch) {
        if (::stat(name.constData(), &st) == 0) return st;
        if (errno != ENOENT) throw nicht_zu_oeffnen(db_pfad, errno, false);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST)
            throw nicht_zu_oeffnen(db_pfad, errno, true);
    }
    // A name that exists but leads nowhere: a symbolic link to a missing file.
    throw DatenbankFehler(
        QStringLiteral("Datenbank '%1' kann nicht geoeffnet werden: die Verknuepfung zeigt auf "
                       "eine Datei, die es nicht gibt.")
            .arg(db_pfad));
}

// In the user's own runtime folder (XDG_RUNTIME_DIR, else one Qt makes for the user alone), where
// every copy of this user looks and no other user can plant or hold a file under the name.
QString sperrpfad(const struct stat& st) {
    QString ordner = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (ordner.isEmpty()) ordner = QDir::tempPath();
    return QDir(ordner).filePath(QStringLiteral("kolmbar-%1-%2.lock")
                                     .arg(quint64(st.st_dev), 0, 16)
                                     .arg(quint64(st.st_ino), 0, 16));
}

// What the holder wrote: process id, host and start time, one per line.
QString halter_beschreiben(int fd) {
    char puffer[512] = {};
    const ssize_t n = ::pread(fd, puffer, sizeof puffer - 1, 0);
    const QStringList zeilen =
        QString::fromUtf8(puffer, n > 0 ? qsizetype(n) : 0).split(u'\n', Qt::SkipEmptyParts);
    if (zeilen.size() < 2) return QStringLiteral("ein anderer Prozess");
    QString text = QStringLiteral("Prozess %1 auf %2").arg(zeilen[0], zeilen[1]);
    if (zeilen.size() >= 3) text += QStringLiteral(", seit %1").arg(zeilen[2]);
    return text;
}

// Opens the lock file, creating it when missing; a link under its name is not followed.
int sperrdatei_oeffnen(const QByteArray& name) {
    const int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    return ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

QString Sperrdatei::pfad_fuer(const QString& db_pfad) {
    struct stat st {};
    if (::stat(QFile::encodeName(db_pfad).constData(), &st) != 0)
        throw nicht_zu_oeffnen(db_pfad, errno, false);
    return sperrpfad(st);
}

std::unique_ptr<Sperrdatei> Sperrdatei::nehmen(const QString& db_pfad) {
    const QString pfad = sperrpfad(identitaet(db_pfad));
    const QByteArray name = QFile::encodeName(pfad);
    // The lock file may have been replaced between open and lock by a copy that ended; then the
    // lock is on a file nobody else finds, and the next round opens the new one.
    for (int versuch = 0; versuch < 10; ++versuch) {
        const int fd = sperrdatei_oeffnen(name);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw DatenbankFehler(
                QStringLiteral("Datenbank '%1' kann nicht geoeffnet werden: die Sperrdatei "
                               "'%2' laesst sich nicht anlegen (%3).")
                    .arg(db_pfad, pfad, systemtext(errno)));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int fehler = errno;
            const QString halter = halter_beschreiben(fd);
            ::close(fd);
            if (fehler == EWOULDBLOCK)
                throw DatenbankFehler(
                    QStringLiteral("Die Datenbank '%1' ist schon in einem anderen Kolmbar "
                                   "geoeffnet (%2). Bitte dort schliessen; zwei Programme an "
                                   "einer Datei wuerden ihre Nummern und Buchungen vermischen.")
                        .arg(db_pfad, halter));
            throw DatenbankFehler(QStringLiteral("Sperrdatei '%1' kann nicht gesperrt werden: %2")
                                      .arg(pfad, systemtext(fehler)));
        }
        struct stat offen {};
        struct stat benannt {};
        if (::fstat(fd, &offen) != 0 || ::lstat(name.constData(), &benannt) != 0 ||
            offen.st_ino != benannt.st_ino || offen.st_dev != benannt.st_dev) {
            ::close(fd);
            continue;
        }
        // Another name for a file of someone else's would have its content overwritten below.
        if (!S_ISREG(offen.st_mode) || offen.st_nlink != 1) {
            ::close(fd);
            throw DatenbankFehler(
                QStringLiteral("Sperrdatei '%1' ist keine gewoehnliche Datei; bitte entfernen.")
                    .arg(pfad));
        }
        const QByteArray inhalt =
            QByteArray::number(qint64(::getpid())) + '\n' + QSysInfo::machineHostName().toUtf8() +
            '\n' +
            QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")).toUtf8() +
            '\n';
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, inhalt.constData(), size_t(inhalt.size()), 0) != inhalt.size()) {
            // The lock holds without its text; the refusal then names "ein anderer Prozess".
        }
        return std::unique_ptr<Sperrdatei>(new Sperrdatei(pfad, fd));
    }
    throw DatenbankFehler(
        QStringLiteral("Sperrdatei '%1' wird staendig ersetzt und kann nicht gesperrt werden.")
            .arg(pfad));
}

Sperrdatei::~Sperrdatei() {
    // Removed while still locked, so no other copy can have locked this very file meanwhile; a
    // copy waiting on the old file sees it replaced and opens the new one.
    ::unlink(QFile::encodeName(pfad_).constData());
    ::close(fd_);
}

#else

// No lock file on Windows yet: SQLite's exclusive locking keeps a second copy out there.
std::unique_ptr<Sperrdatei> Sperrdatei::nehmen(const QString& db_pfad) {
    return std::unique_ptr<Sperrdatei>(new Sperrdatei(db_pfad + QStringLiteral(".lock"), -1));
}

QString Sperrdatei::pfad_fuer(const QString& db_pfad) {
    return db_pfad + QStringLiteral(".lock");
}

Sperrdatei::~Sperrdatei() = default;

#endif

}  // namespace kolmbar
