#include "kolmbar/gui/gemeinsam/dateidialog.h"

#include "hilfen/gui/boxen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/speicher/db.h"

#include <QAbstractItemView>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace kolmbar;

namespace {

// Asks from a second process which process holds SQLite's lock on the database file (the lock
// bytes at 1 GiB that every connection with the file open keeps); 0 when none does.
qint64 sperre_von(const QString& datei) {
    static const char* const skript =
        "import fcntl, os, struct, sys\n"
        "fd = os.open(sys.argv[1], os.O_RDWR)\n"
        "f = struct.pack('hhqqi4x', fcntl.F_WRLCK, 0, 0x40000000, 512, 0)\n"
        "t, _, _, _, pid = struct.unpack('hhqqi4x', fcntl.fcntl(fd, fcntl.F_GETLK, f))\n"
        "print(0 if t == fcntl.F_UNLCK else pid)\n";
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(skript), datei});
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput().trimmed().toLongLong();
}

struct OffeneDatenbank {
    test::TempOrdner ordner;
    QString datei = ordner.pfad("verein.db");
    std::unique_ptr<Verbindung> conn = verbinden(datei);
    OffeneDatenbank() {
        conn->ausfuehren("INSERT INTO news (datum, titel) VALUES ('x', 'y')");
        conn->commit();
    }
};

}  // namespace

TEST(Dateidialog, LaesstDieSperrenDerDatenbankStehen) {
    // The hazard itself: looking into the database files drops the program's lock.
    {
        OffeneDatenbank db;
        ASSERT_EQ(sperre_von(db.datei), QCoreApplication::applicationPid());
        QMimeDatabase().mimeTypeForFile(db.datei, QMimeDatabase::MatchContent);
        EXPECT_EQ(sperre_von(db.datei), 0);
    }

    OffeneDatenbank db;
    ASSERT_EQ(sperre_von(db.datei), QCoreApplication::applicationPid());
    // The program keeps SQLite's WAL index in its own memory: there is no shared index file a
    // second process could take over.
    EXPECT_FALSE(QFileInfo::exists(db.datei + "-shm"));
    gui::NamensSymbole symbole;
    for (const QString& name : QDir(db.ordner.pfad()).entryList(QDir::Files)) {
        const QFileInfo info(db.ordner.pfad(name));
        EXPECT_FALSE(symbole.icon(info).isNull());
        EXPECT_FALSE(symbole.type(info).isEmpty());
    }
    EXPECT_EQ(symbole.type(QFileInfo(db.ordner.pfad("verein.db"))), "DB-Datei");

    // The dialog shows the folder with the database, lists it completely, and is cancelled.
    test::Antworten antworten;
    QStringList gezeigt;
    antworten.dialog([&](QDialog& d) {
        QTest::qWait(1500);
        for (QWidget* w : d.findChildren<QWidget*>())
            if (auto* ansicht = qobject_cast<QAbstractItemView*>(w); ansicht && ansicht->model())
                for (int i = 0; i < ansicht->model()->rowCount(ansicht->rootIndex()); ++i)
                    gezeigt
                        << ansicht->model()->index(i, 0, ansicht->rootIndex()).data().toString();
    });
    EXPECT_EQ(gui::datei_oeffnen(nullptr, "Mitgliederliste importieren", db.ordner.pfad(),
                                 "Alle Dateien (*)"),
              QString());
    EXPECT_TRUE(gezeigt.contains("verein.db")) << gezeigt.join(", ").toStdString();
    EXPECT_EQ(sperre_von(db.datei), QCoreApplication::applicationPid());
    // The connection still works after another process has looked at the file.
    EXPECT_EQ(db.conn->wert("SELECT titel FROM news").toString(), "y");
}

// Each kind of file (the dialog's title) starts in the folder last chosen for it; a kind not
// used yet starts where the user last was; the proposed file name stays.
TEST(Dateidialog, MerktSichDenLetztenOrdnerJeArt) {
    test::TempOrdner ordner;
    const QString bank = ordner.pfad("bank"), briefe = ordner.pfad("briefe");
    ASSERT_TRUE(QDir().mkpath(bank) && QDir().mkpath(briefe));
    const QString filter = "SEPA-XML (*.xml)";

    // A step that notes where the dialog started and chooses `ziel` (or cancels when empty).
    QString start, vorgeschlagen;
    auto waehlen = [&](const QString& ziel) {
        return [&, ziel](QDialog& d) {
            auto& dialog = static_cast<QFileDialog&>(d);
            start = dialog.directory().absolutePath();
            vorgeschlagen = dialog.selectedFiles().value(0);
            if (ziel.isEmpty()) return;
            dialog.selectFile(ziel);
            d.accept();  // QFileDialog::accept, which checks the choice
        };
    };
    test::Antworten a;
    a.dialog(waehlen(bank + "/pain008_a.xml"));
    EXPECT_EQ(gui::datei_speichern(nullptr, "pain.008-Datei speichern", "pain008_a.xml", filter),
              bank + "/pain008_a.xml");

    a.dialog(waehlen(QString()));
    EXPECT_EQ(gui::datei_speichern(nullptr, "pain.008-Datei speichern",
                                   QDir::home().filePath("pain008_b.xml"), filter),
              QString());
    EXPECT_EQ(start, bank);
    EXPECT_EQ(vorgeschlagen, bank + "/pain008_b.xml");

    // Another kind starts in the last folder of any kind until it has its own.
    a.dialog(waehlen(briefe));
    EXPECT_EQ(
        gui::ordner_oeffnen(nullptr, "Ordner fuer Vorabankuendigungen waehlen", QDir::homePath()),
        briefe);
    EXPECT_EQ(start, bank);
    a.dialog(waehlen(QString()));
    gui::ordner_oeffnen(nullptr, "Ordner fuer Vorabankuendigungen waehlen", QString());
    EXPECT_EQ(start, briefe);
    a.dialog(waehlen(QString()));
    gui::datei_oeffnen(nullptr, "pain.008-Datei speichern", QString(), filter);
    EXPECT_EQ(start, bank);

    // A folder that is gone gives way to the last one, then to the caller's.
    ASSERT_TRUE(QDir(bank).removeRecursively());
    a.dialog(waehlen(QString()));
    gui::datei_speichern(nullptr, "pain.008-Datei speichern", "pain008_c.xml", filter);
    EXPECT_EQ(start, briefe);
    ASSERT_TRUE(QDir(briefe).removeRecursively());
    a.dialog(waehlen(QString()));
    gui::ordner_oeffnen(nullptr, "Ordner fuer Vorabankuendigungen waehlen", ordner.pfad());
    EXPECT_EQ(start, ordner.pfad());
    EXPECT_TRUE(a.alle_benutzt());
}
