/*
 * Gives tests the surroundings they need and outside views of what the program wrote. Some helpers
 * prepare state: database files, folders, links, rows, or a thread without root's file rights.
 * Others observe: child processes read PDF and CSV output back, and a commit hook records which
 * files exist at that moment. Setup problems mostly surface as GoogleTest failures inside the
 * helper, after which the calling test goes on, so callers still have to cope with empty results.
 */
#include "hilfen/hilfen.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace kolmbar::test {

#ifdef __linux__
namespace {

// The two capabilities that let root read and write past file permissions, in or out of the
// thread's effective set (the permitted set keeps them, so they can come back).
bool dateirechte_umgehen(bool an) {
    // Version 3 splits the 64-bit capability sets over two 32-bit elements, hence the array of
    // two. Pid 0 means the calling thread. Both capabilities have numbers below 32, so only
    // `daten[0]` changes.
    __user_cap_header_struct kopf{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct daten[2] = {};
    if (::syscall(SYS_capget, &kopf, daten) != 0) return false;
    const unsigned maske = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Switching on adds only bits that are still permitted, because the kernel refuses an
    // effective bit outside the permitted set. The mask is bits 1 and 2, so 6: an effective value
    // of 0xF becomes 0x9 when switched off.
    daten[0].effective =
        an ? (daten[0].effective | (daten[0].permitted & maske)) : (daten[0].effective & ~maske);
    return ::syscall(SYS_capset, &kopf, daten) == 0;
}

}  // namespace

// Without root, `aktiv_` keeps its default true, since permissions count anyway. `zurueck_` is set
// only after a successful drop, so the destructor never raises rights that this object did not
// lower.
OhneRootRechte::OhneRootRechte() {
    if (::geteuid() != 0) return;
    aktiv_ = dateirechte_umgehen(false);
    zurueck_ = aktiv_;
}

// Must run on the thread that built the object, because the capability calls act on the calling
// thread alone.
OhneRootRechte::~OhneRootRechte() {
    if (zurueck_) dateirechte_umgehen(true);
}
#else
OhneRootRechte::OhneRootRechte() {}
OhneRootRechte::~OhneRootRechte() {}
#endif

std::unique_ptr<Verbindung> frische_db() {
    // A file in WAL mode under the program's own locking, as users run it; the folder goes with
    // the test process. It lies in shared memory where the system has that: the same file, WAL
    // and locks as on a disk, without waiting for the disk to confirm every commit.
    static QTemporaryDir ordner((QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                     ? QStringLiteral("/dev/shm")
                                     : QDir::tempPath()) +
                                QStringLiteral("/kolmbar-test-XXXXXX"));
    // Counts through the whole process, so each call gets a file of its own in the shared folder:
    // verein-1.db, then verein-2.db.
    static int nummer = 0;
    EXPECT_TRUE(ordner.isValid());
    return verbinden(ordner.filePath(QStringLiteral("verein-%1.db").arg(++nummer)));
}

// SQLite keeps foreign key enforcement per connection, so it is switched on here for the new one.
std::unique_ptr<Verbindung> geteilt_verbinden(const QString& pfad) {
    auto conn = std::make_unique<Verbindung>(pfad);
    conn->ausfuehren(QStringLiteral("PRAGMA foreign_keys = ON"));
    EXPECT_EQ(conn->wert(QStringLiteral("PRAGMA journal_mode = WAL")).toString(), "wal");
    schema_initialisieren(*conn);
    return conn;
}

TempOrdner::TempOrdner() {
    EXPECT_TRUE(dir_.isValid());
}

QString TempOrdner::pfad(const QString& name) const {
    return name.isEmpty() ? dir_.path() : dir_.filePath(name);
}

QString testdatei(const QString& name) {
    return QDir(QStringLiteral(KOLMBAR_TESTDATEN)).filePath(name);
}

// ASSERT_TRUE leaves only this function, and for that it must return void. The caller runs on
// after a failed open. Existing content is replaced.
void datei_schreiben(const QString& pfad, const QByteArray& inhalt) {
    QDir().mkpath(QFileInfo(pfad).absolutePath());
    QFile f(pfad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << pfad.toStdString();
    f.write(inhalt);
}

// An unreadable file and an empty one give the same empty result.
QByteArray datei_lesen(const QString& pfad) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// SQLite holds one commit hook per connection, so a second observer on `conn` would displace the
// first. The hook keeps the address of this object, which therefore must not be copied, and the
// destructor needs `conn` to be still open.
CommitBeobachter::CommitBeobachter(Verbindung& conn, const QString& ordner)
    : conn_(conn), ordner_(ordner) {
    sqlite3_commit_hook(conn_.handle(), &CommitBeobachter::haken, this);
}

CommitBeobachter::~CommitBeobachter() {
    sqlite3_commit_hook(conn_.handle(), nullptr, nullptr);
}

// Called by SQLite while the commit is still under way, so a file listed here existed before the
// commit was complete. The hook must not use the connection itself.
int CommitBeobachter::haken(void* selbst) {
    auto* b = static_cast<CommitBeobachter*>(selbst);
    QStringList namen;
    QDirIterator it(b->ordner_, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) namen << QDir(b->ordner_).relativeFilePath(it.next());
    // QDirIterator promises no order; sorting lets tests compare whole lists.
    namen.sort();
    b->listen_.push_back(namen);
    // Any value other than 0 would turn the commit into a rollback.
    return 0;
}

// Returns ten paths: five names beside the database and five that go through links. Call it once
// per database and folder, since a link that already exists makes the creation fail. `db` should
// be absolute, because a relative target of a symbolic link is resolved from the link's own
// folder.
QStringList datenbank_ziele(const QString& db, const QString& ordner) {
    QDir().mkpath(ordner);
    const QDir links(ordner);
    const QString name = QFileInfo(db).fileName();
    QStringList ziele;
    for (const char* endung : {"", "-wal", "-shm", "-journal", ".lock"})
        ziele << db + QLatin1String(endung);
    // Beside the database: a hard link cannot leave its file system.
    const QString hart = QFileInfo(db).dir().filePath(QStringLiteral("hart-") + name);
    EXPECT_EQ(::link(QFile::encodeName(db).constData(), QFile::encodeName(hart).constData()), 0);
    EXPECT_TRUE(QFile::link(db, links.filePath(QStringLiteral("weich.db"))));
    EXPECT_TRUE(
        QFile::link(QFileInfo(db).absolutePath(), links.filePath(QStringLiteral("ordner"))));
    EXPECT_TRUE(
        QFile::link(db + QStringLiteral("-journal"), links.filePath(QStringLiteral("haengend"))));
    ziele << hart << links.filePath(QStringLiteral("weich.db"))
          << links.filePath(QStringLiteral("ordner/") + name)
          << links.filePath(QStringLiteral("ordner/") + name + QStringLiteral("-shm"))
          << links.filePath(QStringLiteral("haengend"));
    return ziele;
}

std::int64_t test_mitglied(Verbindung& conn, const QString& vorname, const QString& nachname) {
    conn.ausfuehren(
        QStringLiteral("INSERT INTO mitglieder (vorname, nachname, eintritt) VALUES (?, ?, ?)"),
        {vorname, nachname, "2020-01-01"});
    auto id = conn.letzte_id();
    conn.commit();
    return id;
}

QStringList pdftotext_seiten(const QString& pfad) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), QStringLiteral("-enc"),
                                          QStringLiteral("UTF-8"), pfad, QStringLiteral("-")});
    // Also false when the program could not be started, so a missing pdftotext ends up here too.
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext: " << p.readAllStandardError().toStdString();
        return {};
    }
    // Every page ends with a form feed.
    QStringList seiten = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    // The form feed after the last page leaves an empty tail: "A\fB\f" splits into "A", "B" and
    // "". Only one entry is dropped, so a blank last page still counts.
    if (!seiten.isEmpty() && seiten.back().trimmed().isEmpty()) seiten.removeLast();
    return seiten;
}

std::vector<QStringList> csv_mit_python(const QString& pfad, QChar trenner) {
    // newline='' leaves line ends to the csv module, which keeps breaks inside quoted fields
    // intact. JSON carries rows and fields over without a second round of quoting rules, and
    // json.dumps escapes non-ASCII text, so the locale does not matter.
    static const char* skript =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
        "    print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))\n";
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"), QString::fromLatin1(skript), pfad, QString(trenner)});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 csv: " << p.readAllStandardError().toStdString();
        return {};
    }
    std::vector<QStringList> zeilen;
    for (const QJsonValue& z : QJsonDocument::fromJson(p.readAllStandardOutput()).array()) {
        QStringList felder;
        for (const QJsonValue& f : z.toArray()) felder << f.toString();
        zeilen.push_back(felder);
    }
    return zeilen;
}

// Must be called from a running test, as the child is told to run the test of that name. The test
// has to branch on im_kindlauf() first; otherwise the child would start a child of its own.
Kindlauf kindlauf(const QString& anwendung) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KOLMBAR_TEST_ANWENDUNG"), anwendung);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=%1.%2")
             .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()))});
    Kindlauf k;
    if (!p.waitForFinished(120000)) p.kill();
    k.ausgabe = QString::fromUtf8(p.readAll());
    // Exit code 0 is not enough: a filter that matches nothing also exits with 0, and so does a
    // skipped test. Only the summary line shows that the one test ran and passed.
    k.bestanden = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
                  k.ausgabe.contains(QStringLiteral("[  PASSED  ] 1 test"));
    return k;
}

// An empty value counts as unset, so `anwendung` must not be empty.
bool im_kindlauf() {
    return !qEnvironmentVariableIsEmpty("KOLMBAR_TEST_ANWENDUNG");
}

// The drops are committed along with `sql`, so the triggers are gone from the file and not just
// for this connection.
void manipulieren(const QString& pfad, const QString& sql, const std::vector<Wert>& parameter) {
    Verbindung roh(pfad);
    roh.ausfuehren("DROP TRIGGER IF EXISTS kassenbuch_keine_aenderung");
    roh.ausfuehren("DROP TRIGGER IF EXISTS kassenbuch_keine_loeschung");
    roh.ausfuehren(sql, parameter);
    roh.commit();
}

}  // namespace kolmbar::test
