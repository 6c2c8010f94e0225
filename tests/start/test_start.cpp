// The real program as a user starts it: launcher, Qt module, database.
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/sperre.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace {

struct Ergebnis {
    int status;
    QString fehlerausgabe;
};

// The program offscreen on the given database file.
QProcessEnvironment umgebung(const QString& db_pfad) {
    // Starting from the system environment keeps what the child needs to run; the two entries
    // added below replace the display and the database path.
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KOLMBAR_DB", db_pfad);
    return env;
}

// Waits for the program to end, so it suits only starts that stop by themselves. One that opens
// its window runs into the 60 second limit and fails the check. EXPECT is used because ASSERT
// cannot stand in a function that returns a value.
Ergebnis starten(const QString& programm, const QString& db_pfad) {
    QProcess p;
    p.setProcessEnvironment(umgebung(db_pfad));
    p.start(programm, {});
    EXPECT_TRUE(p.waitForFinished(60000)) << "Programm endet nicht";
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

TEST(Start, FehlendesModulWirdErklaert) {
    kolmbar::test::TempOrdner tmp;
    QString kopie = tmp.pfad("kolmbar");
    // Copied alone into an empty folder, the launcher is cut off from the module it loads.
    ASSERT_TRUE(QFile::copy(KOLMBAR_PROGRAMM, kopie));
    QFile(kopie).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    auto e = starten(kopie, tmp.pfad("verein.db"));
    EXPECT_EQ(e.status, 1);
    QStringList zeilen = e.fehlerausgabe.split('\n', Qt::SkipEmptyParts);
    // ASSERT, because the lines below index into the list.
    ASSERT_EQ(zeilen.size(), 2) << e.fehlerausgabe.toStdString();
    EXPECT_TRUE(zeilen[0].startsWith("Fehlende Abhaengigkeit: ")) << zeilen[0].toStdString();
    EXPECT_TRUE(zeilen[0].contains("libkolmbar_start.so"));
    EXPECT_TRUE(zeilen[1].contains("Abhaengigkeiten installieren"));
    // The launcher gives up before a database is created.
    EXPECT_FALSE(QFileInfo::exists(tmp.pfad("verein.db")));
}

TEST(Start, DatenbankFehlerEndetVorDemFenster) {
    kolmbar::test::TempOrdner tmp;
    // The two paths fail differently: the first file exists but has no SQLite header, the second
    // lies in a folder that does not exist. Hence either message is accepted.
    kolmbar::test::datei_schreiben(tmp.pfad("kaputt.db"), QByteArray(8192, 'x'));
    for (const QString& pfad : {tmp.pfad("kaputt.db"), tmp.pfad("fehlt/verein.db")}) {
        SCOPED_TRACE(pfad.toStdString());
        auto e = starten(KOLMBAR_PROGRAMM, pfad);
        EXPECT_NE(e.status, 0);
        EXPECT_TRUE(e.fehlerausgabe.contains("kann nicht geoeffnet werden") ||
                    e.fehlerausgabe.contains("ist keine intakte Kolmbar-Datenbank"))
            << e.fehlerausgabe.toStdString();
    }
    // A mistyped path must not leave a new folder behind.
    EXPECT_FALSE(QFileInfo::exists(tmp.pfad("fehlt")));
}

TEST(Start, BeschaedigteDateiBleibtUnberuehrt) {
    kolmbar::test::TempOrdner tmp;
    const QString db = tmp.pfad("verein.db");
    {
        // The inner block closes the connection before the file is read as bytes below.
        auto conn = kolmbar::verbinden(db);
        for (int i = 0; i < 300; ++i)
            kolmbar::test::test_mitglied(*conn, QStringLiteral("Vorname%1").arg(i));
        conn->commit();
    }
    // A copy cut off in the middle, as a full disk or a broken transfer leaves it.
    QByteArray inhalt = kolmbar::test::datei_lesen(db);
    ASSERT_GT(inhalt.size(), 3 * 4096);
    // Keeps the start of the file and drops the rest. With 40960 bytes, 20580 remain: five pages
    // of 4096 bytes and 100 bytes of a sixth.
    inhalt.truncate(inhalt.size() / 2 + 100);
    kolmbar::test::datei_schreiben(db, inhalt);

    auto e = starten(KOLMBAR_PROGRAMM, db);
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(e.fehlerausgabe.contains("ist keine intakte Kolmbar-Datenbank"))
        << e.fehlerausgabe.toStdString();
    // The refused file must stay the same byte for byte, so that it can still be rescued.
    EXPECT_EQ(kolmbar::test::datei_lesen(db), inhalt);
    // Nor may a lock file, journal or backup remain beside it.
    EXPECT_EQ(QDir(tmp.pfad()).entryList(QDir::Files), QStringList{"verein.db"});
}

TEST(Start, EinZweitesProgrammAnDerselbenDateiWirdAbgewiesen) {
    kolmbar::test::TempOrdner tmp;
    const QString db = tmp.pfad("verein.db");
    // Started directly and not through starten, which would wait for the end. If an ASSERT leaves
    // the test early, the QProcess destructor kills the program.
    QProcess erstes;
    erstes.setProcessEnvironment(umgebung(db));
    erstes.start(KOLMBAR_PROGRAMM, {});
    ASSERT_TRUE(erstes.waitForStarted());
    const QString pid = QString::number(erstes.processId());
    // One clock covers both waiting loops, so together they take about 60 seconds at most.
    QElapsedTimer uhr;
    uhr.start();
    while (!QFileInfo::exists(db) && uhr.elapsed() < 60000) QThread::msleep(50);
    const QString sperre = kolmbar::Sperrdatei::pfad_fuer(db);
    // The database can exist before the lock does, so the test waits until the lock file names the
    // first program. The line break after the number keeps process 123 from matching 1234.
    while (!kolmbar::test::datei_lesen(sperre).startsWith((pid + "\n").toUtf8()) &&
           uhr.elapsed() < 60000)
        QThread::msleep(50);
    ASSERT_TRUE(kolmbar::test::datei_lesen(sperre).startsWith((pid + "\n").toUtf8()));

    // A second copy of the program, also through a symbolic or a hard link, and this process as
    // well, are told who holds the file.
    ASSERT_EQ(::symlink(QFile::encodeName(db).constData(),
                        QFile::encodeName(tmp.pfad("verweis.db")).constData()),
              0);
    // Resolving the path leads from a symbolic link to the database but not from a hard link, so
    // comparing paths would not be enough for this name.
    ASSERT_EQ(::link(QFile::encodeName(db).constData(),
                     QFile::encodeName(tmp.pfad("zweitname.db")).constData()),
              0);
    for (const QString& name : {db, tmp.pfad("verweis.db"), tmp.pfad("zweitname.db")}) {
        SCOPED_TRACE(name.toStdString());
        auto e = starten(KOLMBAR_PROGRAMM, name);
        EXPECT_EQ(e.status, 1);
        // The message shows the name the user passed, not the one first used.
        EXPECT_TRUE(e.fehlerausgabe.contains(name)) << e.fehlerausgabe.toStdString();
        EXPECT_TRUE(
            e.fehlerausgabe.contains("schon in einem anderen Kolmbar geoeffnet (Prozess " + pid))
            << e.fehlerausgabe.toStdString();
    }
    // The library refuses in the same way when called directly from the test process.
    try {
        kolmbar::verbinden(db);
        ADD_FAILURE() << "zweite Verbindung angenommen";
    } catch (const kolmbar::DatenbankFehler& f) {
        EXPECT_TRUE(f.nachricht().contains("schon in einem anderen Kolmbar geoeffnet")) << f.what();
    }
    // The refused attempts must not disturb the program that holds the file.
    EXPECT_EQ(erstes.state(), QProcess::Running);

    // The first copy dies without cleaning up: its leftover lock file does not block.
    ::kill(pid_t(erstes.processId()), SIGKILL);
    // Waiting also reaps the child. Until then its process id would still exist and the lock could
    // look as if it were in use.
    ASSERT_TRUE(erstes.waitForFinished());
    ASSERT_TRUE(QFileInfo::exists(sperre));
    {
        // The new connection takes over the leftover lock and writes its own process id into it.
        // Closing it at the end of the block removes the lock file, which is checked afterwards.
        auto conn = kolmbar::verbinden(db);
        EXPECT_EQ(conn->wert("PRAGMA integrity_check").toString(), "ok");
        EXPECT_TRUE(kolmbar::test::datei_lesen(sperre).startsWith(
            (QString::number(QCoreApplication::applicationPid()) + "\n").toUtf8()));
    }
    EXPECT_FALSE(QFileInfo::exists(sperre));
}
