#include "kolmbar/speicher/dateiablage.h"

#include "kolmbar/basis/fehler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <filesystem>
#include <set>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kolmbar {

QString entwurf_pfad(const QString& ziel) {
    const QFileInfo info(ziel);
    return QDir(info.absolutePath())
        .filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".kolmbar-entwurf"));
}

Entwuerfe::~Entwuerfe() {
    if (!behalten_)
        for (const QString& p : pfade_) QFile::remove(p);
}

QString Entwuerfe::fuer(const QString& ziel) {
    pfade_ << entwurf_pfad(ziel);
    return pfade_.back();
}

void datei_vormerken(Verbindung& conn, const QString& entwurf, const QString& ziel) {
    // Found now, the error still takes the operation back; after the commit it could not.
    if (QFileInfo(ziel).isDir())
        throw DateiFehler(
            QStringLiteral("'%1' ist ein Ordner - die Datei kann dort nicht abgelegt werden.")
                .arg(ziel));
    conn.ausfuehren(
        QStringLiteral("INSERT OR REPLACE INTO ausstehende_dateien (entwurf, ziel) VALUES (?, ?)"),
        {entwurf, ziel});
}

namespace {

// The folder's entries (renames, new files) on the disk; `alles`: first everything written to its
// file system, with one sync instead of one per file where the system offers that.
bool ordner_sichern(const QString& ordner, bool alles = false) {
#if defined(Q_OS_UNIX)
    const int fd =
        ::open(QFile::encodeName(ordner).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool gut = true;
#if defined(__linux__)
    if (alles) gut = ::syncfs(fd) == 0;
#else
    Q_UNUSED(alles);
#endif
    gut = ::fsync(fd) == 0 && gut;
    ::close(fd);
    return gut;
#else
    Q_UNUSED(ordner);
    Q_UNUSED(alles);
    return true;
#endif
}

}  // namespace

void entwuerfe_sichern(const QString& ordner, const std::vector<QString>& entwuerfe) {
    bool gut = true;
#if defined(Q_OS_UNIX) && !defined(__linux__)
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
        if (QFile::exists(entwurf)) {
            std::error_code ec;
            // UTF-16 in, so a path with umlauts survives on Windows too; replaces the target.
            std::filesystem::rename(std::filesystem::path(entwurf.toStdU16String()),
                                    std::filesystem::path(ziel.toStdU16String()), ec);
            if (ec) {
                fehler
                    << QStringLiteral("'%1': %2").arg(ziel, QString::fromStdString(ec.message()));
                continue;
            }
            ++umbenannt;
            ordner.insert(QFileInfo(ziel).absolutePath());
        }
        erledigt.push_back(entwurf);
    }
    for (const QString& o : ordner)
        if (!ordner_sichern(o))
            throw DateiFehler(
                QStringLiteral("Der Ordner '%1' kann nicht auf die Platte geschrieben werden.")
                    .arg(o));
    for (const QString& entwurf : erledigt)
        conn.ausfuehren(QStringLiteral("DELETE FROM ausstehende_dateien WHERE entwurf = ?"),
                        {entwurf});
    conn.commit();
    if (!fehler.isEmpty())
        throw DateiFehler(QStringLiteral("Datei(en) konnten nicht abgelegt werden; sie liegen "
                                         "noch unter ihrem Entwurfsnamen daneben und werden beim "
                                         "naechsten Start erneut abgelegt: ") +
                          fehler.join(QStringLiteral("; ")));
    return umbenannt;
}

}  // namespace kolmbar
