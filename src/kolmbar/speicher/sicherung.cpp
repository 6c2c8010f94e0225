#include "kolmbar/speicher/sicherung.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/dateiablage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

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
        allein = journal_modus(conn, "DELETE") == QLatin1String("delete");
    } catch (const DatenbankFehler&) {
        // SQLite says "database is locked" when another connection holds the file.
    }
    if (!allein)
        throw DatenbankFehler(QStringLiteral(
            "Die Datenbank ist noch in einem anderen Programm geoeffnet. Bitte dort schliessen "
            "und erneut versuchen."));
    sqlite3_backup* b = sqlite3_backup_init(conn.handle(), "main", quelle.handle(), "main");
    int rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(conn.handle());
    if (b) sqlite3_backup_finish(b);
    const QString text = QString::fromUtf8(sqlite3_errmsg(conn.handle()));
    if (rc != SQLITE_DONE) {
        journal_modus(conn, "WAL");
        throw DatenbankFehler(
            QStringLiteral("Die Sicherung konnte nicht eingespielt werden: %1").arg(text));
    }
}

}  // namespace

std::unique_ptr<Verbindung> sicherung_oeffnen(const Verbindung& aktuell, const QString& pfad) {
    const QFileInfo info(pfad);
    if (!info.isFile())
        throw DatenbankFehler(ablehnung(pfad, QStringLiteral("Es gibt sie nicht.")));
    if (aktuell.pfad() != QLatin1String(":memory:") &&
        info.canonicalFilePath() == QFileInfo(aktuell.pfad()).canonicalFilePath())
        throw DatenbankFehler(
            ablehnung(pfad, QStringLiteral("Das ist die geoeffnete Datenbank selbst.")));
    // Changes still in a WAL file would be missing from what is read here.
    const QFileInfo wal(pfad + QStringLiteral("-wal"));
    if (wal.exists() && wal.size() > 0)
        throw DatenbankFehler(
            ablehnung(pfad, QStringLiteral("Daneben liegt '%1' mit noch nicht uebernommenen "
                                           "Aenderungen; die Datei ist noch in Benutzung oder "
                                           "unvollstaendig kopiert.")
                                .arg(wal.fileName())));

    auto conn = std::make_unique<Verbindung>(pfad, Verbindung::Zugriff::nur_lesen);
    QStringList tabellen;
    try {
        for (const Zeile& z :
             conn->alle(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
            tabellen << z[0].toString();
    } catch (const DatenbankFehler& e) {
        if ((sqlite3_errcode(conn->handle()) & 0xff) == SQLITE_NOTADB)
            throw DatenbankFehler(
                ablehnung(pfad, QStringLiteral("Sie ist keine SQLite-Datenbank.")));
        throw DatenbankFehler(
            ablehnung(pfad, QStringLiteral("Sie ist beschaedigt (%1).").arg(e.nachricht())));
    }
    QStringList fehlend;
    for (const char* t : PFLICHT_TABELLEN)
        if (!tabellen.contains(QLatin1String(t))) fehlend << QLatin1String(t);
    if (!fehlend.isEmpty())
        throw DatenbankFehler(ablehnung(
            pfad, QStringLiteral("Sie ist keine Kolmbar-Datenbank (es fehlen die Tabellen %1).")
                      .arg(fehlend.join(QStringLiteral(", ")))));

    const int version = conn->wert(QStringLiteral("PRAGMA user_version")).toInt();
    if (version > SCHEMA_VERSION)
        throw DatenbankFehler(ablehnung(
            pfad, QStringLiteral("Sie stammt aus einer neueren Programmversion "
                                 "(Datenbankversion %1, dieses Programm kennt bis %2). Bitte "
                                 "zuerst Kolmbar aktualisieren.")
                      .arg(version)
                      .arg(SCHEMA_VERSION)));
    if (version < 1)
        throw DatenbankFehler(ablehnung(
            pfad, QStringLiteral("Ihre Datenbankversion (%1) ist unbekannt.").arg(version)));

    QStringList befund;
    try {
        for (const Zeile& z : conn->alle(QStringLiteral("PRAGMA integrity_check(20)")))
            befund << z[0].toString();
    } catch (const DatenbankFehler& e) {
        befund = {e.nachricht()};
    }
    if (befund != QStringList{QStringLiteral("ok")})
        throw DatenbankFehler(
            ablehnung(pfad, QStringLiteral("SQLite meldet sie als beschaedigt: %1")
                                .arg(befund.mid(0, 3).join(QStringLiteral("; ")))));
    return conn;
}

QString sicherung_einspielen(Verbindung& conn, Verbindung& sicherung) {
    if (conn.pfad() == QLatin1String(":memory:"))
        throw DatenbankFehler(
            QStringLiteral("Eine Datenbank im Arbeitsspeicher hat keine Datei zum Ersetzen."));
    if (conn.guard_tiefe() > 0)
        throw DatenbankFehler(QStringLiteral(
            "Eine Sicherung kann nicht innerhalb einer laufenden Aenderung eingespielt werden."));
    const QString kopie = kopie_pfad(conn.pfad());
    backup(conn, kopie);
    // The backup's content and the audit entry that names it go in as one step: a copy of the
    // backup gets the entry, then replaces the database whole. Written apart, a crash between the
    // two would leave a restore that no entry names, nor the copy of the state before it.
    const QString zwischen = entwurf_pfad(conn.pfad() + QStringLiteral(".einspielen"));
    const auto aufraeumen = [&] {
        for (const char* endung : {"", "-wal", "-shm", "-journal"})
            QFile::remove(zwischen + QLatin1String(endung));
    };
    try {
        aufraeumen();
        backup(sicherung, zwischen);
        {
            Verbindung mit_eintrag(zwischen);
            audit(mit_eintrag, QStringLiteral("sicherung_eingespielt"),
                  {.details = QStringLiteral("Sicherung: %1; voriger Stand: %2")
                                  .arg(QDir::toNativeSeparators(sicherung.pfad()),
                                       QDir::toNativeSeparators(kopie))});
            mit_eintrag.commit();
        }
        Verbindung quelle(zwischen, Verbindung::Zugriff::nur_lesen);
        inhalt_ersetzen(conn, quelle);
    } catch (...) {
        aufraeumen();
        QFile::remove(kopie);
        throw;
    }
    aufraeumen();
    try {
        neu_verbinden(conn);
    } catch (const Fehler& e) {
        // The restored state cannot be used (a migration refuses it): back to the one before.
        Verbindung vorher(kopie, Verbindung::Zugriff::nur_lesen);
        inhalt_ersetzen(conn, vorher);
        neu_verbinden(conn);
        throw DatenbankFehler(
            QStringLiteral("Die Sicherung konnte nicht uebernommen werden: %1\nDer vorige Stand "
                           "ist wieder hergestellt.")
                .arg(e.nachricht()));
    }
    return kopie;
}

}  // namespace kolmbar
