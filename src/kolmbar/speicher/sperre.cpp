#include "kolmbar/speicher/sperre.h"

#include "kolmbar/basis/fehler.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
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

}  // namespace

std::unique_ptr<Sperrdatei> Sperrdatei::nehmen(const QString& db_pfad) {
    const QString pfad = pfad_fuer(db_pfad);
    const QByteArray name = QFile::encodeName(pfad);
    // The lock file may have been replaced between open and lock by a copy that ended; then the
    // lock is on a file nobody else finds, and the next round opens the new one.
    for (int versuch = 0; versuch < 10; ++versuch) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw DatenbankFehler(
                QStringLiteral("Datenbank '%1' kann nicht geoeffnet werden: die Sperrdatei "
                               "'%2' laesst sich nicht anlegen (%3).")
                    .arg(db_pfad, pfad, QString::fromLocal8Bit(std::strerror(errno))));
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
                                      .arg(pfad, QString::fromLocal8Bit(std::strerror(fehler))));
        }
        struct stat offen {};
        struct stat benannt {};
        if (::fstat(fd, &offen) != 0 || ::stat(name.constData(), &benannt) != 0 ||
            offen.st_ino != benannt.st_ino || offen.st_dev != benannt.st_dev) {
            ::close(fd);
            continue;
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
    return std::unique_ptr<Sperrdatei>(new Sperrdatei(pfad_fuer(db_pfad), -1));
}

Sperrdatei::~Sperrdatei() = default;

#endif

}  // namespace kolmbar
