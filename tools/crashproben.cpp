// Crash trials: every writing operation runs in a child process that is killed with SIGKILL at a
// random moment; a second process reads the database meanwhile. After each kill the file is opened
// as at the next start (pending renames finished) and checked: SQLite's own checks, the cash book
// chain, gap-free numbers, the content of every table equal to a state the operation passes
// through when it runs to its end (before, after, or after one of its own commits), and every
// output file matching its record.
//
//   kolmbar_crashproben [--proben N] [--seed S] [--operationen a,b] [--mitglieder M]
//                       [--ordner DIR] [--behalten] [--bis-befund]
//   kolmbar_crashproben kind|messen <operation> <probenordner> [<commit>]  (started by a trial)
//   kolmbar_crashproben leser <operation> <probenordner>                  (started by a trial)
//
// Exit code 0 when no trial found a fault.

#include "crashproben.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/speicher/dateiablage.h"
#include "kolmbar/speicher/db.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

using namespace kolmbar;
using namespace kolmbar::proben;

namespace {

// The notes of pending renames: between an operation's commit and its renames the reader sees
// them beside the state after; a check after the next start sees them gone.
const std::set<QString> NOTIZEN = {QStringLiteral("ausstehende_dateien")};

// ---------------------------------------------------------------- files

void ordner_kopieren(const QString& von, const QString& nach) {
    QDir().mkpath(nach);
    QDirIterator it(von, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString quelle = it.next();
        const QString ziel = nach + quelle.mid(von.size());
        QDir().mkpath(QFileInfo(ziel).absolutePath());
        QFile::copy(quelle, ziel);
    }
}

// Names the program gives files while it writes them: they are no outputs.
bool ist_entwurf(const QString& name) {
    static const QRegularExpression muster(QStringLiteral(
        "(^\\..*\\.entwurf-[0-9a-f]{8}\\.pdf$)"    // receipt draft
        "|(\\.kolmbar-tmp(-journal|-wal|-shm)?$)"  // backup before its rename (older name)
        // output awaiting its record's commit; a backup's draft with SQLite's companions
        "|(\\.kolmbar-entwurf((\\.[A-Za-z0-9]{6})|-journal|-wal|-shm)?$)"
        "|(^\\.kolmbar-[0-9a-f]{32}\\.tmp$)"  // website document before its rename
        "|(^\\.~.+\\.tmp$)"                   // mail merge letter before its rename
        "|(\\.(xml|pdf|csv|json|txt|eml|db)\\.[A-Za-z0-9]{6}$)"  // QSaveFile
        ));
    return muster.match(name).hasMatch();
}

// Relative path -> hash of the normalised content, for the files below `wurzel` (drafts aside).
using Dateistand = std::map<QString, QByteArray>;

Dateistand dateistand(const QString& wurzel, const QString& ordner) {
    Dateistand d;
    if (!QFileInfo(wurzel).exists()) return d;
    const QString basis = QFileInfo(wurzel).absoluteFilePath();
    QDirIterator it(basis, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString pfad = it.next();
        if (ist_entwurf(QFileInfo(pfad).fileName())) continue;
        QFile f(pfad);
        if (!f.open(QIODevice::ReadOnly)) continue;
        d[pfad.mid(basis.size() + 1)] =
            QCryptographicHash::hash(normalisiert(QString::fromUtf8(f.readAll()), ordner).toUtf8(),
                                     QCryptographicHash::Sha256)
                .toHex()
                .left(16);
    }
    return d;
}

// A file whose end was written: PDFs end with their trailer, the others are not empty.
bool vollstaendig(const QString& pfad) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly) || f.size() == 0) return false;
    if (!pfad.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) return true;
    if (!f.read(5).startsWith("%PDF-")) return false;
    f.seek(std::max<qint64>(0, f.size() - 1024));
    return f.readAll().contains("%%EOF");
}

// ---------------------------------------------------------------- events of the child

// The child notes its steps as single bytes in a file: S started, C a commit begins, W a commit
// is in the write-ahead log, E finished, F failed. write() survives SIGKILL.
int ereignis_fd = -1;

void ereignis(char c) {
    if (ereignis_fd >= 0) {
        ssize_t n = ::write(ereignis_fd, &c, 1);
        (void)n;
    }
}

// With a target k > 0 the child kills itself once k commits are in the write-ahead log: the moment
// a second transaction of one operation would leave the first one alone on the disk. With -k it
// kills itself as commit k begins: what the operation did to files before it stands without it.
int commit_ziel = 0;
int begonnen = 0, geschrieben = 0;

int commit_haken(void*) {
    ereignis('C');
    if (commit_ziel < 0 && ++begonnen == -commit_ziel) raise(SIGKILL);
    return 0;
}

int wal_haken(void*, sqlite3* db, const char* name, int seiten) {
    ereignis('W');
    if (commit_ziel > 0 && ++geschrieben == commit_ziel) raise(SIGKILL);
    // The hook replaces SQLite's automatic checkpoint; keep its behaviour.
    if (seiten >= 1000) sqlite3_wal_checkpoint(db, name);
    return SQLITE_OK;
}

// `messen`: the run to the end that gives the duration and, after each of the operation's own
// commits, the state it leaves (file "zustaende", one line each; the time to read it is not
// counted).
int kind_main(const QString& op, const QString& ordner, bool messen, int ziel) {
    commit_ziel = ziel;
    ereignis_fd = ::open(QFile::encodeName(ordner + QStringLiteral("/ereignisse")).constData(),
                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    try {
        auto conn = verbinden(db_pfad(ordner));
        sqlite3_commit_hook(conn->handle(), commit_haken, nullptr);
        sqlite3_wal_hook(conn->handle(), wal_haken, nullptr);
        QStringList zustaende;
        qint64 gemessen_ms = 0;
        QElapsedTimer uhr;
        const Schritt schritt = [&] {
            if (!messen || conn->in_transaktion()) return;
            gemessen_ms += uhr.elapsed();
            const Lesung l = lesen(conn->handle(), ordner);
            if (l.rc != SQLITE_OK) throw Fehler(QStringLiteral("Stand nicht lesbar: ") + l.fehler);
            zustaende << als_text(l.stand);
            uhr.restart();
        };
        ereignis('S');
        uhr.start();
        operation_ausfuehren(op, *conn, ordner, schritt);
        gemessen_ms += uhr.elapsed();
        ereignis('E');
        if (messen) {
            // The state at the end. (A restore opens its file anew; its commits go unnoted,
            // since the hooks stay on the old handle, and only moments hit it.)
            schritt();
            text_schreiben(ordner + QStringLiteral("/zustaende"),
                           zustaende.join(QLatin1Char('\n')) + QLatin1Char('\n'));
            text_schreiben(ordner + QStringLiteral("/dauer"), QString::number(gemessen_ms));
        }
    } catch (const std::exception& e) {
        ereignis('F');
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}

// ---------------------------------------------------------------- the reader beside it

volatile sig_atomic_t leser_stopp = 0;

void leser_signal(int) {
    leser_stopp = 1;
}

std::vector<Stand> erlaubte_lesen(const QString& ordner) {
    std::vector<Stand> erlaubt;
    for (const QString& zeile : text_lesen(ordner + QStringLiteral("/erlaubt"))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        erlaubt.push_back(aus_text(zeile));
    return erlaubt;
}

// The allowed state nearest to `ist` (fewest tables apart) and its index.
std::pair<size_t, QStringList> naechster(const std::vector<Stand>& erlaubt, const Stand& ist) {
    size_t beste = 0;
    QStringList weg;
    for (size_t i = 0; i < erlaubt.size(); ++i) {
        QStringList d = unterschiede(erlaubt[i], ist);
        for (auto it = d.begin(); it != d.end();)
            it = NOTIZEN.count(it->section(QLatin1Char(' '), 0, 0)) ? d.erase(it) : it + 1;
        if (i == 0 || d.size() < weg.size()) {
            beste = i;
            weg = d;
        }
    }
    return {beste, weg};
}

QString stand_name(size_t i, size_t n) {
    if (i == 0) return QStringLiteral("vorher");
    if (i + 1 == n) return QStringLiteral("nachher");
    return QStringLiteral("Schritt %1").arg(i);
}

// Reads the whole file as bytes (a fresh descriptor each time, in a process without SQLite
// handles open, so no lock of this process is touched) and returns its size; checks the magic.
qint64 bytes_lesen(const QString& pfad, bool wal, QStringList& befunde) {
    const int fd = ::open(QFile::encodeName(pfad).constData(), O_RDONLY);
    if (fd < 0) return 0;
    QByteArray kopf;
    qint64 gesamt = 0;
    char puffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, puffer, sizeof puffer);
        if (n <= 0) break;
        if (kopf.size() < 100) kopf.append(puffer, qsizetype(std::min<ssize_t>(n, 100)));
        gesamt += n;
    }
    ::close(fd);
    if (!wal && kopf.size() >= 16 && !kopf.startsWith(QByteArray("SQLite format 3\0", 16)))
        befunde << QStringLiteral("Datenbankdatei ohne SQLite-Kopf gelesen");
    if (wal && kopf.size() >= 4) {
        const auto b = reinterpret_cast<const unsigned char*>(kopf.constData());
        const quint32 magic =
            (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
        if (magic != 0x377f0682u && magic != 0x377f0683u && magic != 0)
            befunde << QStringLiteral("WAL-Datei mit fremdem Kopf gelesen");
    }
    return gesamt;
}

int leser_main(const QString& ordner) {
    struct sigaction sa {};
    sa.sa_handler = leser_signal;
    sigaction(SIGTERM, &sa, nullptr);
    const std::vector<Stand> erlaubt = erlaubte_lesen(ordner);
    const QByteArray db = QFile::encodeName(db_pfad(ordner));
    long gelesen = 0, abgewiesen = 0, runden = 0;
    qint64 bytes = 0;
    std::map<QString, long> sonstige;
    QStringList befunde;
    const QString ereignisse = ordner + QStringLiteral("/ereignisse");
    while (!leser_stopp) {
        // While the child opens the database it must find the file free, as at a start of the
        // program: a read then would refuse the start, not test the operation.
        if (QFile::exists(ordner + QStringLiteral("/kind_startet")) &&
            !text_lesen(ereignisse).contains(QLatin1Char('S'))) {
            if (!QFile::exists(ordner + QStringLiteral("/leser_wartet")))
                text_schreiben(ordner + QStringLiteral("/leser_wartet"), QStringLiteral("1"));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        ++runden;
        sqlite3* h = nullptr;
        int rc = sqlite3_open_v2(db.constData(), &h, SQLITE_OPEN_READONLY, nullptr);
        Lesung l;
        if (rc == SQLITE_OK) {
            sqlite3_extended_result_codes(h, 1);
            sqlite3_busy_timeout(h, 20);
            l = lesen(h, ordner);
        } else {
            l.rc = rc;
            l.fehler = QString::fromUtf8(h ? sqlite3_errmsg(h) : sqlite3_errstr(rc));
        }
        sqlite3_close_v2(h);
        const int grund = l.rc & 0xff;
        if (l.rc == SQLITE_OK) {
            ++gelesen;
            for (const QString& v : l.verletzt) befunde << QStringLiteral("Leser sah: ") + v;
            const bool bekannt = std::any_of(erlaubt.begin(), erlaubt.end(), [&](const Stand& s) {
                return gleich(s, l.stand, NOTIZEN);
            });
            if (!erlaubt.empty() && !bekannt) {
                const auto [i, weg] = naechster(erlaubt, l.stand);
                befunde << QStringLiteral("Leser sah einen Zwischenstand (naechster: %1): %2")
                               .arg(stand_name(i, erlaubt.size()), weg.join(QStringLiteral(", ")));
            }
        } else if (grund == SQLITE_BUSY || grund == SQLITE_LOCKED) {
            ++abgewiesen;
        } else {
            ++sonstige[QStringLiteral("%1 (%2)").arg(l.fehler).arg(l.rc)];
            if (grund == SQLITE_CORRUPT || grund == SQLITE_NOTADB)
                befunde << QStringLiteral("Leser: ") + l.fehler;
        }
        bytes += bytes_lesen(QString::fromUtf8(db), false, befunde);
        bytes += bytes_lesen(QString::fromUtf8(db) + QStringLiteral("-wal"), true, befunde);
        befunde.removeDuplicates();
        if (runden == 1) text_schreiben(ordner + QStringLiteral("/bereit"), QStringLiteral("1"));
    }
    QStringList andere;
    for (const auto& [text, n] : sonstige) andere << QStringLiteral("%1x %2").arg(n).arg(text);
    QString bericht = QStringLiteral("runden=%1\ngelesen=%2\nabgewiesen=%3\nbytes=%4\n")
                          .arg(runden)
                          .arg(gelesen)
                          .arg(abgewiesen)
                          .arg(bytes);
    for (const QString& a : andere) bericht += QStringLiteral("sonstig=") + a + '\n';
    for (const QString& b : befunde) bericht += QStringLiteral("befund=") + b + '\n';
    text_schreiben(ordner + QStringLiteral("/leser"), bericht);
    return 0;
}

// ---------------------------------------------------------------- the trial driver

struct Kindergebnis {
    QString ereignisse;
    int status = 0;
    bool getoetet = false;
    int leser_status = 0;
};

pid_t starten(const QStringList& argumente, const QString& log) {
    std::vector<QByteArray> teile;
    teile.push_back(QFile::encodeName(QCoreApplication::applicationFilePath()));
    for (const QString& a : argumente) teile.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& t : teile) argv.push_back(t.data());
    argv.push_back(nullptr);
    const QByteArray log_pfad = QFile::encodeName(log);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = ::open(log_pfad.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

int warten(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

QString status_text(int status) {
    if (WIFSIGNALED(status)) return QStringLiteral("Signal %1").arg(WTERMSIG(status));
    return QStringLiteral("Exit %1").arg(WEXITSTATUS(status));
}

// Runs the child with the reader beside it; with `verzoegerung_us` set, kills the child that long
// after it reported its start; with `commit` set, the child kills itself after that commit (before
// it when negative).
// `rolle` is "kind" or "messen".
Kindergebnis kind_laufen(const QString& rolle, const QString& op, const QString& ordner,
                         std::optional<long> verzoegerung_us, int commit = 0) {
    Kindergebnis k;
    const pid_t leser =
        starten({QStringLiteral("leser"), op, ordner}, ordner + QStringLiteral("/leser.log"));
    // The child starts only once the reader reads, so that it reads during the whole run.
    std::optional<int> leser_ende;
    for (int i = 0; i < 5000 && !QFile::exists(ordner + QStringLiteral("/bereit")); ++i) {
        int st = 0;
        if (waitpid(leser, &st, WNOHANG) == leser) {
            leser_ende = st;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const QString ereignisse = ordner + QStringLiteral("/ereignisse");
    text_schreiben(ordner + QStringLiteral("/kind_startet"), QStringLiteral("1"));
    for (int i = 0;
         i < 5000 && !leser_ende && !QFile::exists(ordner + QStringLiteral("/leser_wartet")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QStringList argumente = {rolle, op, ordner};
    if (commit != 0) argumente << QString::number(commit);
    const pid_t pid = starten(argumente, ordner + QStringLiteral("/kind.log"));
    bool fertig = false;
    if (verzoegerung_us) {
        bool gestartet = false;
        while (!gestartet && !fertig) {
            fertig = waitpid(pid, &k.status, WNOHANG) == pid;
            gestartet = text_lesen(ereignisse).contains(QLatin1Char('S'));
            if (!gestartet && !fertig) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!fertig) {
            std::this_thread::sleep_for(std::chrono::microseconds(*verzoegerung_us));
            if (waitpid(pid, &k.status, WNOHANG) != pid) {
                kill(pid, SIGKILL);
                k.status = warten(pid);
                k.getoetet = true;
            }
        }
    } else {
        k.status = warten(pid);
        k.getoetet = WIFSIGNALED(k.status) && WTERMSIG(k.status) == SIGKILL;
    }
    k.ereignisse = text_lesen(ereignisse);
    if (!leser_ende) kill(leser, SIGTERM);
    k.leser_status = leser_ende ? *leser_ende : warten(leser);
    return k;
}

// Where the kill hit, as far as the child's notes tell: before, during or after the commit of a
// one-transaction operation (the later commit that only forgets file notes does not count), or
// of the last small operation of a series.
QString phase(const Kindergebnis& k, bool eine_transaktion) {
    if (!k.getoetet) return QStringLiteral("fertig");
    const QString nach_start = k.ereignisse.mid(k.ereignisse.indexOf(QLatin1Char('S')) + 1);
    const qsizetype c = eine_transaktion ? nach_start.indexOf(QLatin1Char('C'))
                                         : nach_start.lastIndexOf(QLatin1Char('C'));
    if (c < 0) return QStringLiteral("vor");
    if (nach_start.indexOf(QLatin1Char('W'), c) < 0) return QStringLiteral("waehrend");
    return QStringLiteral("nach");
}

struct Vorlage {
    QString ordner;
    // Before, after each of the operation's own commits, after: the states a kill may leave.
    std::vector<Stand> erlaubt;
    qint64 dauer_ms = 0;
    // Commits of the run to the end that reached the write-ahead log.
    int commits = 0;
    std::optional<Stand> alte_sicherung;
    Dateistand export_alt, export_neu;
    Dateistand website_alt, website_neu;
};

struct Pruefung {
    QStringList befunde;
    QStringList hinweise;
    Stand stand;
    QString zustand;
};

QString betrag_text(std::int64_t cent) {
    return QStringLiteral("%1.%2").arg(cent / 100).arg(cent % 100, 2, 10, QLatin1Char('0'));
}

// A pain.008 file against its run: message id, number and sum of the debits, their end-to-end ids.
void lastschrift_pruefen(Verbindung& conn, const Zeile& lauf, const QString& pfad,
                         const QString& name, QStringList& befunde) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly)) return;
    QXmlStreamReader xml(&f);
    QString msg_id, anzahl, summe;
    std::set<QString> e2e;
    bool kopf = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto n = xml.name();
            if (n == QLatin1String("GrpHdr"))
                kopf = true;
            else if (kopf && n == QLatin1String("MsgId"))
                msg_id = xml.readElementText();
            else if (kopf && n == QLatin1String("NbOfTxs"))
                anzahl = xml.readElementText();
            else if (kopf && n == QLatin1String("CtrlSum"))
                summe = xml.readElementText();
            else if (n == QLatin1String("EndToEndId"))
                e2e.insert(xml.readElementText());
        } else if (xml.isEndElement() && xml.name() == QLatin1String("GrpHdr")) {
            kopf = false;
        }
    }
    if (xml.hasError()) {
        befunde << QStringLiteral("%1: kein lesbares XML (%2)").arg(name, xml.errorString());
        return;
    }
    std::set<QString> e2e_db;
    for (const Zeile& z : conn.alle(QStringLiteral("SELECT end_to_end_id FROM sepa_transaktionen "
                                                   "WHERE sepa_lauf_id = ?"),
                                    {lauf.zahl(QStringLiteral("id"))}))
        e2e_db.insert(z[0].toString());
    QStringList d;
    if (msg_id != lauf.text(QStringLiteral("msg_id")))
        d << QStringLiteral("MsgId %1, Lauf %2").arg(msg_id, lauf.text(QStringLiteral("msg_id")));
    if (anzahl != QString::number(lauf.zahl(QStringLiteral("anzahl"))))
        d << QStringLiteral("NbOfTxs %1, Lauf %2")
                 .arg(anzahl)
                 .arg(lauf.zahl(QStringLiteral("anzahl")));
    if (summe != betrag_text(lauf.zahl(QStringLiteral("summe_cent"))))
        d << QStringLiteral("CtrlSum %1, Lauf %2")
                 .arg(summe, betrag_text(lauf.zahl(QStringLiteral("summe_cent"))));
    if (e2e != e2e_db)
        d << QStringLiteral("%1 EndToEndIds in der Datei, %2 im Lauf")
                 .arg(e2e.size())
                 .arg(e2e_db.size());
    if (!d.isEmpty())
        befunde << QStringLiteral("%1 passt nicht zu SEPA-Lauf %2: %3")
                       .arg(name)
                       .arg(lauf.zahl(QStringLiteral("id")))
                       .arg(d.join(QStringLiteral("; ")));
}

// Output files against the records that name them; `aus` is the trial's output folder.
void ausgaben_pruefen(Verbindung& conn, const QString& ordner, const QString& aus,
                      QStringList& befunde, int& entwuerfe) {
    const QString wurzel = QFileInfo(ordner).absoluteFilePath() + QLatin1Char('/');
    auto relativ = [&](const QString& p) { return p.mid(wurzel.size()); };
    // Kind of fault -> files; a run of letters can leave hundreds of one kind.
    std::map<QString, QStringList> fehlerhaft;
    // Recorded files of this trial folder (the template's own records point elsewhere).
    std::set<QString> aufgezeichnet;
    for (const char* sql :
         {"SELECT datei_pfad FROM sepa_laeufe WHERE datei_pfad IS NOT NULL",
          "SELECT pdf_pfad FROM zuwendungsbestaetigungen WHERE pdf_pfad IS NOT NULL",
          "SELECT datei_pfad FROM kommunikation WHERE datei_pfad IS NOT NULL"})
        for (const Zeile& z : conn.alle(QString::fromUtf8(sql))) {
            const QString p = QFileInfo(z[0].toString()).absoluteFilePath();
            if (!p.startsWith(wurzel)) continue;
            aufgezeichnet.insert(p);
            if (!QFile::exists(p))
                fehlerhaft[QStringLiteral("Datensatz ohne Datei")] << relativ(p);
            else if (!vollstaendig(p))
                fehlerhaft[QStringLiteral("Datei unvollstaendig")] << relativ(p);
        }
    // A record names one file of a letter; its other forms (.pdf, .txt, .eml) share the stem.
    std::set<QString> staemme;
    for (const QString& p : aufgezeichnet) staemme.insert(p.left(p.lastIndexOf(QLatin1Char('.'))));

    QDirIterator it(aus, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString pfad = QFileInfo(it.next()).absoluteFilePath();
        if (ist_entwurf(QFileInfo(pfad).fileName())) {
            ++entwuerfe;
            continue;
        }
        // Outputs without records of their own, compared as a whole below.
        if (pfad.startsWith(aus + QStringLiteral("/export_csv/")) ||
            pfad.startsWith(aus + QStringLiteral("/website/")) ||
            pfad == aus + QStringLiteral("/export.json") ||
            pfad == aus + QStringLiteral("/sicherung.db") ||
            pfad == aus + QStringLiteral("/sicherung.kolmbar-sicherung"))
            continue;
        if (aufgezeichnet.count(pfad)) continue;
        if (!staemme.count(pfad.left(pfad.lastIndexOf(QLatin1Char('.')))))
            fehlerhaft[QStringLiteral("Datei ohne Datensatz")] << relativ(pfad);
        else if (!vollstaendig(pfad))
            fehlerhaft[QStringLiteral("Datei unvollstaendig")] << relativ(pfad);
    }
    for (auto& [art, dateien] : fehlerhaft) {
        dateien.sort();
        befunde << QStringLiteral("%1 (%2): %3%4")
                       .arg(art)
                       .arg(dateien.size())
                       .arg(dateien.mid(0, 3).join(QStringLiteral(", ")),
                            dateien.size() > 3 ? QStringLiteral(", ...") : QString());
    }

    for (const Zeile& lauf :
         conn.alle(QStringLiteral("SELECT id, datei_pfad, msg_id, anzahl, summe_cent FROM "
                                  "sepa_laeufe WHERE datei_pfad IS NOT NULL ORDER BY id"))) {
        const QString p = QFileInfo(lauf.text(QStringLiteral("datei_pfad"))).absoluteFilePath();
        if (p.startsWith(wurzel) && QFile::exists(p))
            lastschrift_pruefen(conn, lauf, p, relativ(p), befunde);
    }
}

// Files of an output that has no record (export, website): each file the old or the new one,
// and not both kinds at once. Returns "alt", "neu" or "" (mixed or neither).
QString alt_oder_neu(const Dateistand& ist, const Dateistand& alt, const Dateistand& neu,
                     const QString& was, QStringList& befunde) {
    if (ist == neu) return QStringLiteral("neu");
    if (ist == alt) return QStringLiteral("alt");
    QStringList alte, neue, fremde;
    std::set<QString> namen;
    for (const auto& [n, h] : ist) namen.insert(n);
    for (const auto& [n, h] : neu) namen.insert(n);
    for (const auto& [n, h] : alt) namen.insert(n);
    for (const QString& n : namen) {
        const auto i = ist.find(n), a = alt.find(n), e = neu.find(n);
        const bool ist_da = i != ist.end();
        const bool wie_alt = ist_da ? a != alt.end() && a->second == i->second : a == alt.end();
        const bool wie_neu = ist_da ? e != neu.end() && e->second == i->second : e == neu.end();
        if (wie_alt && wie_neu) continue;
        if (wie_alt)
            alte << n;
        else if (wie_neu)
            neue << n;
        else
            fremde << n;
    }
    if (!fremde.isEmpty())
        befunde << QStringLiteral("%1 weder alt noch neu: %2")
                       .arg(was, fremde.join(QStringLiteral(", ")));
    if (!alte.isEmpty() && !neue.isEmpty())
        befunde << QStringLiteral("%1 mischt alten und neuen Stand (alt: %2; neu: %3)")
                       .arg(was, alte.join(QStringLiteral(", ")), neue.join(QStringLiteral(", ")));
    return {};
}

// `messlauf`: the run to the end, whose state and outputs only become the reference.
Pruefung pruefen(const Operation& op, const QString& ordner, const Vorlage& v, bool messlauf) {
    Pruefung p;
    const QString aus = QFileInfo(ausgabe(ordner)).absoluteFilePath();
    std::unique_ptr<Verbindung> conn;
    try {
        conn = verbinden(db_pfad(ordner));
        // As at the next start: outputs whose records were committed take their names.
        if (const int n = ausstehende_dateien_uebernehmen(*conn); n > 0)
            p.hinweise << QStringLiteral("%1 Datei(en) beim Oeffnen nachgeholt").arg(n);
    } catch (const std::exception& e) {
        p.befunde << QStringLiteral("Datenbank laesst sich nicht oeffnen: %1").arg(e.what());
        return p;
    }
    const QString integritaet = conn->wert(QStringLiteral("PRAGMA integrity_check")).toString();
    if (integritaet != QLatin1String("ok"))
        p.befunde << QStringLiteral("integrity_check: ") + integritaet;
    if (const auto fk = conn->alle(QStringLiteral("PRAGMA foreign_key_check")); !fk.empty())
        p.befunde << QStringLiteral("foreign_key_check: %1 Verletzung(en), z. B. %2")
                         .arg(fk.size())
                         .arg(fk.front()[0].toString());
    if (const auto kette = kasse::kette_pruefen(*conn); !kette.empty())
        p.befunde << QStringLiteral("Kassenbuch-Kette gebrochen ab Beleg %1").arg(kette.front());
    const Lesung l = lesen(conn->handle(), ordner);
    if (l.rc != SQLITE_OK) p.befunde << QStringLiteral("Inhalt nicht lesbar: ") + l.fehler;
    p.stand = l.stand;
    for (const QString& r : l.verletzt) p.befunde << r;

    // The state: one that the operation passes through when it runs to its end.
    std::optional<size_t> zustand;
    for (size_t i = 0; i < v.erlaubt.size() && !messlauf; ++i)
        if (gleich(v.erlaubt[i], p.stand)) zustand = i;
    const size_t n = v.erlaubt.size();
    if (zustand) {
        p.zustand = stand_name(*zustand, n);
    } else if (!messlauf) {
        const auto [i, weg] = naechster(v.erlaubt, p.stand);
        p.zustand = QStringLiteral("teilweise");
        p.befunde << QStringLiteral(
                         "Inhalt ist kein Stand der Operation (naechster: %1 von %2); "
                         "abweichend: %3")
                         .arg(stand_name(i, n))
                         .arg(n)
                         .arg(weg.join(QStringLiteral(", ")));
    }

    int entwuerfe = 0;
    ausgaben_pruefen(*conn, ordner, aus, p.befunde, entwuerfe);
    if (entwuerfe > 0) p.hinweise << QStringLiteral("%1 Entwurfsrest(e)").arg(entwuerfe);

    const QString name = QLatin1String(op.name);
    if (name == QLatin1String("backup") || name == QLatin1String("verschluesselt")) {
        const auto s =
            name == QLatin1String("backup")
                ? stand_der_datei(aus + QStringLiteral("/sicherung.db"), ordner)
                : stand_der_sicherung(aus + QStringLiteral("/sicherung.kolmbar-sicherung"),
                                      db_pfad(ordner), ordner);
        if (!s)
            p.befunde << QStringLiteral("Backup-Datei unvollstaendig oder unlesbar");
        else if (!gleich(*s, p.stand, NOTIZEN) &&
                 (!v.alte_sicherung || !gleich(*s, *v.alte_sicherung, NOTIZEN)))
            p.befunde << QStringLiteral("Backup weder alt noch neu: ") +
                             unterschiede(p.stand, *s).join(QStringLiteral(", "));
    }
    if (messlauf) return p;
    if (name == QLatin1String("export")) {
        Dateistand csv, json;
        for (const auto& [datei, h] : dateistand(aus, ordner)) {
            if (datei.startsWith(QLatin1String("export_csv/"))) csv[datei] = h;
            if (datei == QLatin1String("export.json")) json[datei] = h;
        }
        auto teil = [](const Dateistand& d, bool als_csv) {
            Dateistand t;
            for (const auto& [datei, h] : d)
                if (datei.startsWith(QLatin1String("export_csv/")) == als_csv) t[datei] = h;
            return t;
        };
        alt_oder_neu(csv, teil(v.export_alt, true), teil(v.export_neu, true),
                     QStringLiteral("CSV-Export"), p.befunde);
        alt_oder_neu(json, teil(v.export_alt, false), teil(v.export_neu, false),
                     QStringLiteral("JSON-Export"), p.befunde);
    }
    if (name == QLatin1String("website") && zustand) {
        // Its record is the audit entry: the new file exactly when the state is the one after.
        const QString art =
            alt_oder_neu(dateistand(aus + QStringLiteral("/website"), ordner), v.website_alt,
                         v.website_neu, QStringLiteral("Website-Export"), p.befunde);
        if (art == QLatin1String("neu") && *zustand + 1 != n)
            p.befunde << QStringLiteral("Website-Datei neu, ihr Audit-Eintrag fehlt");
        if (art == QLatin1String("alt") && *zustand != 0)
            p.befunde << QStringLiteral("Audit-Eintrag des Website-Exports ohne neue Datei");
    }
    if (name == QLatin1String("wiederherstellen")) {
        // The copy of the state before a restore, named by its audit entry.
        for (const Zeile& z : conn->alle(QStringLiteral(
                 "SELECT details FROM audit_log WHERE aktion = 'sicherung_eingespielt'"))) {
            const QString kopie =
                z[0].toString().section(QStringLiteral("voriger Stand: "), 1).trimmed();
            if (!kopie.startsWith(QFileInfo(ordner).absoluteFilePath())) continue;
            const auto s = stand_der_datei(kopie, ordner);
            if (!s)
                p.befunde << QStringLiteral(
                                 "Kopie vor der Wiederherstellung fehlt oder ist "
                                 "unlesbar: ") +
                                 QFileInfo(kopie).fileName();
            else if (!v.erlaubt.empty() && !gleich(*s, v.erlaubt.front(), NOTIZEN))
                p.befunde << QStringLiteral(
                                 "Kopie vor der Wiederherstellung ist nicht der Stand "
                                 "davor: ") +
                                 unterschiede(v.erlaubt.front(), *s).join(QStringLiteral(", "));
        }
    }
    return p;
}

struct Statistik {
    int proben = 0;
    std::map<QString, int> phasen;
    int abgewiesen = 0, gelesen = 0;
    // Trials after which the next start still had to name committed outputs, and trials that
    // left drafts behind.
    int nachgeholt = 0, entwurfsreste = 0;
    QStringList befunde;
    QStringList hinweise;
};

// The template of one operation: its state before, the run to its end with the states it passes
// through and the outputs it leaves. Prints why it fails and returns false then.
bool vorlage_messen(const Operation& op, const QString& basis_ordner, const QString& basis,
                    int mitglieder, Vorlage& v) {
    const QString name = QLatin1String(op.name);
    v.ordner = basis_ordner + QStringLiteral("/vorlage_") + name;
    ordner_kopieren(basis, v.ordner);
    vorlage_vorbereiten(name, v.ordner, mitglieder);
    const auto vorher = stand_der_datei(db_pfad(v.ordner), v.ordner);
    if (!vorher) {
        std::fprintf(stderr, "Vorlage %s nicht lesbar.\n", op.name);
        return false;
    }
    v.erlaubt = {*vorher};
    v.alte_sicherung =
        name == QLatin1String("verschluesselt")
            ? stand_der_sicherung(
                  ausgabe(v.ordner) + QStringLiteral("/sicherung.kolmbar-sicherung"),
                  db_pfad(v.ordner), v.ordner)
            : stand_der_datei(ausgabe(v.ordner) + QStringLiteral("/sicherung.db"), v.ordner);
    const Dateistand alt = dateistand(ausgabe(v.ordner), v.ordner);
    for (const auto& [datei, h] : alt) {
        if (datei.startsWith(QLatin1String("export"))) v.export_alt[datei] = h;
        if (datei.startsWith(QLatin1String("website/"))) v.website_alt[datei.mid(8)] = h;
    }

    const QString lauf = basis_ordner + QStringLiteral("/messlauf_") + name;
    ordner_kopieren(v.ordner, lauf);
    const Kindergebnis k = kind_laufen(QStringLiteral("messen"), name, lauf, std::nullopt);
    if (k.status != 0) {
        std::fprintf(stderr, "Messlauf %s fehlgeschlagen (%s):\n%s\n", op.name,
                     qPrintable(status_text(k.status)),
                     qPrintable(text_lesen(lauf + QStringLiteral("/kind.log"))));
        return false;
    }
    v.dauer_ms = std::max<qint64>(1, text_lesen(lauf + QStringLiteral("/dauer")).toLongLong());
    v.commits =
        int(k.ereignisse.mid(k.ereignisse.indexOf(QLatin1Char('S')) + 1).count(QLatin1Char('W')));
    for (const QString& zeile : text_lesen(lauf + QStringLiteral("/zustaende"))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        v.erlaubt.push_back(aus_text(zeile));
    const Pruefung p = pruefen(op, lauf, v, true);
    if (!p.befunde.isEmpty()) {
        std::fprintf(stderr, "Messlauf %s ist schon ohne Abbruch fehlerhaft:\n  %s\n", op.name,
                     qPrintable(p.befunde.join(QStringLiteral("\n  "))));
        return false;
    }
    v.erlaubt.push_back(p.stand);
    // Neighbours that are equal name one state.
    v.erlaubt.erase(std::unique(v.erlaubt.begin(), v.erlaubt.end(),
                                [](const Stand& a, const Stand& b) { return gleich(a, b); }),
                    v.erlaubt.end());
    if (v.erlaubt.size() < 2 && name != QLatin1String("backup") &&
        name != QLatin1String("verschluesselt") && name != QLatin1String("export")) {
        std::fprintf(stderr, "Messlauf %s hat nichts geaendert.\n", op.name);
        return false;
    }
    const Dateistand neu = dateistand(ausgabe(lauf), lauf);
    for (const auto& [datei, h] : neu) {
        if (datei.startsWith(QLatin1String("export"))) v.export_neu[datei] = h;
        if (datei.startsWith(QLatin1String("website/"))) v.website_neu[datei.mid(8)] = h;
    }
    std::printf("  %-16s %6lld ms %4d Commits %3zu Staende  %s\n", op.name,
                static_cast<long long>(v.dauer_ms), v.commits, v.erlaubt.size(), op.titel);
    std::fflush(stdout);
    QDir(lauf).removeRecursively();
    return true;
}

int haupt(const QStringList& args) {
    int proben = 200, mitglieder = 120;
    unsigned seed = unsigned(std::random_device{}());
    QString basis_ordner = QDir::tempPath() + QStringLiteral("/kolmbar-crashproben");
    QStringList namen;
    bool behalten = false, bis_befund = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto naechstes = [&]() { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--proben"))
            proben = naechstes().toInt();
        else if (a == QLatin1String("--seed"))
            seed = naechstes().toUInt();
        else if (a == QLatin1String("--mitglieder"))
            mitglieder = naechstes().toInt();
        else if (a == QLatin1String("--ordner"))
            basis_ordner = naechstes();
        else if (a == QLatin1String("--operationen"))
            namen = naechstes().split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (a == QLatin1String("--behalten"))
            behalten = true;
        else if (a == QLatin1String("--bis-befund"))
            bis_befund = true;
        else {
            std::fprintf(stderr, "Unbekanntes Argument: %s\n", qPrintable(a));
            return 64;
        }
    }
    basis_ordner = QFileInfo(basis_ordner).absoluteFilePath();
    std::vector<const Operation*> ops;
    for (const Operation& op : OPERATIONEN)
        if (namen.isEmpty() || namen.contains(QLatin1String(op.name))) ops.push_back(&op);
    for (const QString& n : namen)
        if (!operation(n)) {
            std::fprintf(stderr, "Unbekannte Operation: %s\n", qPrintable(n));
            return 64;
        }
    if (ops.empty() || proben <= 0) {
        std::fprintf(stderr, "Keine Operation ausgewaehlt.\n");
        return 64;
    }
    std::printf("Crashproben: %d Proben, Seed %u, %d Mitglieder, Ordner %s\n", proben, seed,
                mitglieder, qPrintable(basis_ordner));
    std::fflush(stdout);
    QDir(basis_ordner).removeRecursively();
    const QString basis = basis_ordner + QStringLiteral("/basis");
    basis_anlegen(basis, mitglieder);

    std::map<QString, Vorlage> vorlagen;
    std::map<QString, Statistik> statistik;
    for (const Operation* op : ops)
        if (!vorlage_messen(*op, basis_ordner, basis, mitglieder,
                            vorlagen[QLatin1String(op->name)]))
            return 1;

    std::mt19937_64 zufall(seed);
    int fehlerhaft = 0;
    for (int nr = 0; nr < proben; ++nr) {
        const Operation& op = *ops[std::size_t(nr) % ops.size()];
        const QString name = QLatin1String(op.name);
        const Vorlage& v = vorlagen[name];
        const QString ordner =
            basis_ordner +
            QStringLiteral("/probe_%1_%2").arg(nr, 3, 10, QLatin1Char('0')).arg(name);
        ordner_kopieren(v.ordner, ordner);
        QStringList erlaubt;
        for (const Stand& s : v.erlaubt) erlaubt << als_text(s);
        text_schreiben(ordner + QStringLiteral("/erlaubt"), erlaubt.join(QLatin1Char('\n')) + '\n');
        // By rounds of the operation: a moment within the measured duration; one in its last
        // sixth, where the commits and the file steps after them lie; right before or right after
        // one of its commits, chosen at random, which a moment rarely hits when the next commit
        // follows at once or files are placed just before it.
        const long long dauer_us = v.dauer_ms * 1000;
        const std::size_t runde = (std::size_t(nr) / ops.size()) % 3;
        const long verzoegerung = long(std::uniform_int_distribution<long long>(
            runde == 1 ? dauer_us - dauer_us / 6 : 0, dauer_us)(zufall));
        int commit = runde == 2 && v.commits > 0
                         ? std::uniform_int_distribution<int>(1, v.commits)(zufall)
                         : 0;
        if (commit > 0 && std::uniform_int_distribution<int>(0, 1)(zufall) == 0) commit = -commit;
        const Kindergebnis k =
            commit != 0 ? kind_laufen(QStringLiteral("kind"), name, ordner, std::nullopt, commit)
                        : kind_laufen(QStringLiteral("kind"), name, ordner, verzoegerung);
        const QString wann =
            commit != 0 ? QStringLiteral("%1 Commit %2/%3")
                              .arg(commit < 0 ? QStringLiteral("vor") : QStringLiteral("nach"))
                              .arg(std::abs(commit))
                              .arg(v.commits)
                        : QStringLiteral("%1 ms").arg(double(verzoegerung) / 1000.0, 0, 'f', 1);
        const int leser_status = k.leser_status;

        Pruefung p = pruefen(op, ordner, v, false);
        if (!k.getoetet && k.status != 0)
            p.befunde << QStringLiteral("Operation fehlgeschlagen (%1): %2")
                             .arg(status_text(k.status),
                                  text_lesen(ordner + QStringLiteral("/kind.log")).trimmed());
        if (!WIFEXITED(leser_status) || WEXITSTATUS(leser_status) != 0)
            p.befunde << QStringLiteral("Leser abgestuerzt (%1)").arg(status_text(leser_status));
        const QString leser_bericht = text_lesen(ordner + QStringLiteral("/leser"));
        Statistik& s = statistik[name];
        for (const QString& zeile : leser_bericht.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString wert = zeile.section(QLatin1Char('='), 1);
            if (zeile.startsWith(QLatin1String("befund="))) p.befunde << wert;
            if (zeile.startsWith(QLatin1String("sonstig=")))
                p.hinweise << QStringLiteral("Leser: ") + wert;
            if (zeile.startsWith(QLatin1String("gelesen="))) s.gelesen += wert.toInt();
            if (zeile.startsWith(QLatin1String("abgewiesen="))) s.abgewiesen += wert.toInt();
        }
        const QString ph = phase(k, op.eine_transaktion);
        ++s.proben;
        ++s.phasen[ph];
        for (const QString& h : p.hinweise) {
            if (h.contains(QLatin1String("nachgeholt"))) ++s.nachgeholt;
            if (h.contains(QLatin1String("Entwurfsrest"))) ++s.entwurfsreste;
        }
        std::printf("%3d %-16s %17s  %-8s %-11s %s%s\n", nr, op.name, qPrintable(wann),
                    qPrintable(ph), qPrintable(p.zustand), p.befunde.isEmpty() ? "ok" : "BEFUND",
                    p.hinweise.isEmpty()
                        ? ""
                        : qPrintable(QStringLiteral("  (") + p.hinweise.join(QStringLiteral("; ")) +
                                     QLatin1Char(')')));
        for (const QString& b : p.befunde) {
            std::printf("      %s\n", qPrintable(b));
            s.befunde << QStringLiteral("Probe %1: %2").arg(nr).arg(b);
        }
        std::fflush(stdout);
        if (!p.befunde.isEmpty()) ++fehlerhaft;
        if (p.befunde.isEmpty() && !behalten) QDir(ordner).removeRecursively();
        if (!p.befunde.isEmpty() && bis_befund) {
            proben = nr + 1;
            break;
        }
    }

    std::printf("\n%-16s %6s %5s %9s %5s %7s %10s %8s %8s %10s %7s\n", "Operation", "Proben", "vor",
                "waehrend", "nach", "fertig", "nachgeholt", "Entwurf", "gelesen", "abgewiesen",
                "Befunde");
    for (const Operation* op : ops) {
        Statistik& s = statistik[QLatin1String(op->name)];
        std::printf("%-16s %6d %5d %9d %5d %7d %10d %8d %8d %10d %7lld\n", op->name, s.proben,
                    s.phasen[QStringLiteral("vor")], s.phasen[QStringLiteral("waehrend")],
                    s.phasen[QStringLiteral("nach")], s.phasen[QStringLiteral("fertig")],
                    s.nachgeholt, s.entwurfsreste, s.gelesen, s.abgewiesen,
                    static_cast<long long>(s.befunde.size()));
    }
    std::printf("\n%d von %d Proben mit Befund. Seed %u.\n", fehlerhaft, proben, seed);
    return fehlerhaft == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString rolle = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (rolle == QLatin1String("leser") && argc == 4) {
        QCoreApplication app(argc, argv);
        return leser_main(QString::fromLocal8Bit(argv[3]));
    }
    // PDFs need a QGuiApplication.
    QGuiApplication app(argc, argv);
    if ((rolle == QLatin1String("kind") || rolle == QLatin1String("messen")) &&
        (argc == 4 || argc == 5))
        return kind_main(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                         rolle == QLatin1String("messen"), argc == 5 ? std::atoi(argv[4]) : 0);
    try {
        return haupt(app.arguments().mid(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
