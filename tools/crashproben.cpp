// Crash trials: every writing operation runs in a child process that is killed with SIGKILL at a
// random moment; a second process reads the database meanwhile. After each kill the file is opened
// as at the next start and checked: SQLite's own checks, the cash book chain, gap-free numbers,
// the operation all or nothing, no output file without its record and no record without its file.
//
//   kolmbar_crashproben [--proben N] [--seed S] [--operationen a,b] [--mitglieder M]
//                       [--ordner DIR] [--behalten]
//   kolmbar_crashproben kind <operation> <probenordner>    (started by the trial itself)
//   kolmbar_crashproben leser <operation> <probenordner>   (started by the trial itself)
//
// Exit code 0 when no trial found a fault.

#include "hilfen/synth_verein.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/camt/beispiel.h"
#include "kolmbar/formate/export.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/mitglieder/beitritt.h"
#include "kolmbar/mitglieder/importer.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/vorabankuendigung.h"
#include "kolmbar/speicher/dateiablage.h"
#include "kolmbar/speicher/db.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/spenden/bestaetigung.h"
#include "kolmbar/spenden/spenden.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>

#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// ---------------------------------------------------------------- operations

struct Operation {
    const char* name;
    const char* titel;
    // One transaction: after a kill the database holds the state before or the state after.
    // Otherwise the operation is a series of small ones, each checked by the invariants.
    bool eine_transaktion;
};

const std::vector<Operation> OPERATIONEN = {
    {"import", "Mitgliederliste importieren (CSV)", true},
    {"beitritt", "Beitrittsantraege importieren (JSON)", true},
    {"beitragslauf", "Beitragslauf", true},
    {"pain008", "pain.008 mit SEPA-Lauf", true},
    {"vorab", "Vorabankuendigungen", true},
    {"abgleich", "Kontoabgleich (camt.053)", true},
    {"kasse", "Kassenbuch: Buchungen und Stornos", false},
    {"einzel", "Zuwendungsbestaetigungen einzeln", false},
    {"sammel", "Sammelbestaetigungen des Jahres", false},
    {"backup", "Backup", true},
    {"export", "Vollexport CSV und JSON", true},
};

const Operation* operation(const QString& name) {
    for (const Operation& op : OPERATIONEN)
        if (name == QLatin1String(op.name)) return &op;
    return nullptr;
}

const QString TAG = QStringLiteral("2026-12-10");
constexpr int JAHR = 2026;

QString db_pfad(const QString& ordner) {
    return ordner + QStringLiteral("/verein.db");
}
QString ausgabe(const QString& ordner) {
    return ordner + QStringLiteral("/ausgabe");
}

void operation_ausfuehren(const QString& op, Verbindung& conn, const QString& ordner) {
    const QString aus = ausgabe(ordner);
    if (op == QLatin1String("import")) {
        const auto b =
            importer::mitglieder_importieren(conn, ordner + QStringLiteral("/eingabe/liste.csv"));
        if (b.angelegt == 0) throw Fehler(QStringLiteral("Import hat nichts angelegt."));
    } else if (op == QLatin1String("beitritt")) {
        const auto b =
            beitritt::beitritt_importieren(conn, ordner + QStringLiteral("/eingabe/antraege.json"));
        if (b.angelegt == 0) throw Fehler(QStringLiteral("Beitritt hat nichts angelegt."));
    } else if (op == QLatin1String("beitragslauf")) {
        beitraege::beitragslauf(conn, {.jahr = JAHR});
    } else if (op == QLatin1String("pain008")) {
        sepa::pain008_erzeugen(conn, aus + QStringLiteral("/lastschrift.xml"));
    } else if (op == QLatin1String("vorab")) {
        vorabankuendigung::vorabankuendigungen_erzeugen(conn, aus + QStringLiteral("/vorab"));
    } else if (op == QLatin1String("abgleich")) {
        camt::abgleich(conn, ordner + QStringLiteral("/eingabe/auszug.xml"),
                       {.beispieldatei_buchen = true});
    } else if (op == QLatin1String("kasse")) {
        for (int i = 0; i < 40; ++i) {
            const auto nr = kasse::buchen(
                conn, QStringLiteral("2026-12-01"), QStringLiteral("Probebuchung %1").arg(i),
                1000 + i, Richtung::einnahme, {.kategorie = QStringLiteral("Sonstiges")});
            if (i % 2 == 1) kasse::stornieren(conn, nr, QStringLiteral("2026-12-02"));
        }
    } else if (op == QLatin1String("einzel")) {
        std::vector<std::int64_t> ids;
        for (const Zeile& z : conn.alle(QStringLiteral(
                 "SELECT id FROM spenden WHERE bestaetigung_id IS NULL AND art = 'geld' "
                 "ORDER BY id LIMIT 24")))
            ids.push_back(z.zahl(QStringLiteral("id")));
        for (std::int64_t id : ids)
            spenden::einzelbestaetigung_erzeugen(
                conn, id, aus + QStringLiteral("/bestaetigungen/einzel.pdf"), TAG);
    } else if (op == QLatin1String("sammel")) {
        const auto lauf =
            spenden::jahres_sammelbestaetigungen(conn, JAHR, aus + QStringLiteral("/sammel"), TAG);
        if (!lauf.fehler.isEmpty()) throw Fehler(lauf.fehler.join(QStringLiteral("; ")));
    } else if (op == QLatin1String("backup")) {
        backup(conn, aus + QStringLiteral("/sicherung.db"));
    } else if (op == QLatin1String("export")) {
        csv_export(conn, aus + QStringLiteral("/export_csv"));
        json_export(conn, aus + QStringLiteral("/export.json"));
    } else {
        throw Fehler(QStringLiteral("Unbekannte Operation '%1'.").arg(op));
    }
}

// ---------------------------------------------------------------- state of a database

// Row counts and the few values an operation changes in place; two states with the same text
// hold the same operations.
const char* const SIGNATUR_SQL[] = {
    "SELECT COUNT(*) FROM mitglieder",
    "SELECT COUNT(*) FROM sepa_mandate",
    "SELECT COUNT(*) FROM sepa_mandate WHERE sequenz = 'RCUR'",
    "SELECT COUNT(*) FROM sollstellungen",
    "SELECT COUNT(*) FROM sollstellungen WHERE status <> 'offen'",
    "SELECT COUNT(*) FROM sepa_laeufe",
    "SELECT COUNT(*) FROM sepa_transaktionen",
    "SELECT COUNT(*) FROM zahlungen",
    "SELECT COUNT(*) FROM kassenbuch",
    "SELECT COUNT(*) FROM spenden WHERE bestaetigung_id IS NOT NULL",
    "SELECT COUNT(*) FROM zuwendungsbestaetigungen",
    "SELECT COUNT(*) FROM dsgvo_einwilligungen",
    "SELECT COUNT(*) FROM kommunikation",
    "SELECT COUNT(*) FROM camt_umsaetze",
    "SELECT COUNT(*) FROM audit_log",
    "SELECT group_concat(schluessel || '=' || COALESCE(wert, ''), '|') FROM "
    "(SELECT * FROM einstellungen ORDER BY schluessel)",
};

// Rules every state must keep, whatever was killed when: each query counts the violations.
struct Regel {
    const char* text;
    const char* sql;
};
const Regel REGELN[] = {
    {"Belegnummern des Kassenbuchs nicht lueckenlos",
     "SELECT COUNT(*) <> COALESCE(MAX(belegnr), 0) OR COALESCE(MIN(belegnr), 1) <> 1 "
     "FROM kassenbuch"},
    {"Nummern der Zuwendungsbestaetigungen nicht lueckenlos",
     "SELECT COUNT(*) <> COALESCE(MAX(id), 0) FROM zuwendungsbestaetigungen"},
    {"Zuwendungsbestaetigung ohne ihre Spenden (Summe weicht ab)",
     "SELECT COUNT(*) FROM zuwendungsbestaetigungen b WHERE b.storniert = 0 AND b.typ IN "
     "('einzel', 'sach', 'sammel') AND b.summe_cent <> (SELECT COALESCE(SUM(s.betrag_cent), 0) "
     "FROM spenden s WHERE s.bestaetigung_id = b.id)"},
    {"Zuwendungsbestaetigung ohne Audit-Eintrag",
     "SELECT COUNT(*) FROM zuwendungsbestaetigungen b WHERE NOT EXISTS (SELECT 1 FROM audit_log "
     "a WHERE a.aktion = 'zuwendungsbestaetigung_erstellt' AND a.datensatz_id = b.id)"},
    {"Zuwendungsbestaetigung ohne PDF-Pfad",
     "SELECT COUNT(*) FROM zuwendungsbestaetigungen WHERE pdf_pfad IS NULL"},
    {"Storno ohne Audit-Eintrag",
     "SELECT COUNT(*) FROM kassenbuch k WHERE k.storno_von_id IS NOT NULL AND NOT EXISTS "
     "(SELECT 1 FROM audit_log a WHERE a.aktion = 'kassenbuch_storno' AND "
     "a.datensatz_id = k.belegnr)"},
    {"Mitgliedsnummer doppelt vergeben",
     "SELECT COUNT(mitgliedsnummer) - COUNT(DISTINCT mitgliedsnummer) FROM mitglieder"},
    {"Naechste Mitgliedsnummer schon vergeben",
     "SELECT COUNT(*) FROM mitglieder WHERE CAST(mitgliedsnummer AS INTEGER) >= (SELECT "
     "CAST(wert AS INTEGER) FROM einstellungen WHERE schluessel = 'naechste_mitgliedsnummer')"},
    {"SEPA-Lauf mit anderer Anzahl Transaktionen",
     "SELECT COUNT(*) FROM sepa_laeufe l WHERE l.anzahl <> (SELECT COUNT(*) FROM "
     "sepa_transaktionen t WHERE t.sepa_lauf_id = l.id)"},
    {"SEPA-Lauf mit anderer Summe",
     "SELECT COUNT(*) FROM sepa_laeufe l WHERE l.summe_cent <> (SELECT "
     "COALESCE(SUM(t.betrag_cent), 0) FROM sepa_transaktionen t WHERE t.sepa_lauf_id = l.id)"},
};

struct Lesung {
    int rc = SQLITE_OK;
    QString fehler;
    QString signatur;
    QStringList verletzt;
};

QString spalte_text(sqlite3_stmt* s) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    return t ? QString::fromUtf8(t) : QString();
}

// Reads signature and rules in one read transaction of the raw handle.
Lesung lesen(sqlite3* db) {
    Lesung l;
    auto abfrage = [&](const char* sql, QString& ergebnis) {
        sqlite3_stmt* s = nullptr;
        int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(s);
            if (rc == SQLITE_ROW) {
                ergebnis = spalte_text(s);
                rc = SQLITE_OK;
            } else if (rc == SQLITE_DONE) {
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(s);
        if (rc != SQLITE_OK && l.rc == SQLITE_OK) {
            l.rc = rc;
            l.fehler = QString::fromUtf8(sqlite3_errmsg(db));
        }
        return rc == SQLITE_OK;
    };
    QString leer;
    if (!abfrage("BEGIN", leer)) return l;
    QStringList teile;
    for (const char* sql : SIGNATUR_SQL) {
        QString wert;
        if (!abfrage(sql, wert)) break;
        if (wert.size() > 12)
            wert = QString::fromLatin1(
                QCryptographicHash::hash(wert.toUtf8(), QCryptographicHash::Sha256)
                    .toHex()
                    .left(8));
        teile << wert;
    }
    for (const Regel& r : REGELN) {
        if (l.rc != SQLITE_OK) break;
        QString wert;
        if (abfrage(r.sql, wert) && wert != QLatin1String("0"))
            l.verletzt << QString::fromUtf8(r.text);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    l.signatur = teile.join(QLatin1Char(','));
    return l;
}

// The fields of two signatures that differ, as "i:a->b".
QString unterschied(const QString& a, const QString& b) {
    const QStringList x = a.split(QLatin1Char(',')), y = b.split(QLatin1Char(','));
    QStringList d;
    for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i)
        if (x[i] != y[i])
            d << QStringLiteral("%1: %2->%3")
                     .arg(QString::fromUtf8(SIGNATUR_SQL[i])
                              .section(QStringLiteral(" FROM "), -1)
                              .section(QLatin1Char(' '), 0, 0)
                              .remove(QLatin1Char(')')))
                     .arg(x[i], y[i]);
    return d.join(QStringLiteral("; "));
}

// ---------------------------------------------------------------- files

bool text_schreiben(const QString& pfad, const QString& text) {
    QDir().mkpath(QFileInfo(pfad).absolutePath());
    QFile f(pfad);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(text.toUtf8());
    return true;
}

QString text_lesen(const QString& pfad) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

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
        "(^\\..*\\.entwurf-[0-9a-f]{8}\\.pdf$)"           // receipt draft
        "|(\\.kolmbar-tmp(-journal|-wal|-shm)?$)"         // backup before its rename
        "|(\\.kolmbar-entwurf(\\.[A-Za-z0-9]{6})?$)"      // output awaiting its record's commit
        "|(\\.(xml|pdf|csv|json|txt)\\.[A-Za-z0-9]{6}$)"  // QSaveFile
        ));
    return muster.match(name).hasMatch();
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

int commit_haken(void*) {
    ereignis('C');
    return 0;
}

int wal_haken(void*, sqlite3* db, const char* name, int seiten) {
    ereignis('W');
    // The hook replaces SQLite's automatic checkpoint; keep its behaviour.
    if (seiten >= 1000) sqlite3_wal_checkpoint(db, name);
    return SQLITE_OK;
}

int kind_main(const QString& op, const QString& ordner) {
    ereignis_fd = ::open(QFile::encodeName(ordner + QStringLiteral("/ereignisse")).constData(),
                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    try {
        auto conn = verbinden(db_pfad(ordner));
        sqlite3_commit_hook(conn->handle(), commit_haken, nullptr);
        sqlite3_wal_hook(conn->handle(), wal_haken, nullptr);
        ereignis('S');
        QElapsedTimer uhr;
        uhr.start();
        operation_ausfuehren(op, *conn, ordner);
        const qint64 ms = uhr.elapsed();
        ereignis('E');
        text_schreiben(ordner + QStringLiteral("/dauer"), QString::number(ms));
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

int leser_main(const QString& op_name, const QString& ordner) {
    struct sigaction sa {};
    sa.sa_handler = leser_signal;
    sigaction(SIGTERM, &sa, nullptr);
    const Operation* op = operation(op_name);
    const QStringList erlaubt = text_lesen(ordner + QStringLiteral("/erlaubt"))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QByteArray db = QFile::encodeName(db_pfad(ordner));
    long gelesen = 0, abgewiesen = 0, runden = 0;
    qint64 bytes = 0;
    std::map<QString, long> sonstige;
    QStringList befunde;
    while (!leser_stopp) {
        ++runden;
        sqlite3* h = nullptr;
        int rc = sqlite3_open_v2(db.constData(), &h, SQLITE_OPEN_READONLY, nullptr);
        Lesung l;
        if (rc == SQLITE_OK) {
            sqlite3_extended_result_codes(h, 1);
            sqlite3_busy_timeout(h, 20);
            l = lesen(h);
        } else {
            l.rc = rc;
            l.fehler = QString::fromUtf8(h ? sqlite3_errmsg(h) : sqlite3_errstr(rc));
        }
        sqlite3_close_v2(h);
        const int grund = l.rc & 0xff;
        if (l.rc == SQLITE_OK) {
            ++gelesen;
            for (const QString& v : l.verletzt) befunde << QStringLiteral("Leser sah: ") + v;
            if (op && op->eine_transaktion && erlaubt.size() >= 2 && !erlaubt.contains(l.signatur))
                befunde << QStringLiteral("Leser sah halbe Operation: ") +
                               unterschied(erlaubt.value(0), l.signatur);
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

// ---------------------------------------------------------------- preparation

int mod97(const QString& ziffern) {
    int rest = 0;
    for (QChar c : ziffern) rest = (rest * 10 + (c.unicode() - '0')) % 97;
    return rest;
}

QString iban(long long konto) {
    const QString bban =
        QStringLiteral("50010517") + QString::number(konto).rightJustified(10, '0');
    const int pruef = 98 - mod97(bban + QStringLiteral("131400"));
    return QStringLiteral("DE") + QString::number(pruef).rightJustified(2, '0') + bban;
}

void basis_anlegen(const QString& ordner, int mitglieder) {
    QDir().mkpath(ordner);
    auto conn = verbinden(db_pfad(ordner));
    test::synth_verein(*conn, mitglieder);
    conn->ausfuehren(QStringLiteral(
        "UPDATE verein_stammdaten SET finanzamt = 'Murnfeld-Land', steuernummer = "
        "'12/345/67890', steuerzweck = 'der Jugendhilfe', freistellung_datum = '2024-06-30' "
        "WHERE id = 1"));
    wert_setzen(*conn, QStringLiteral("freistellung_veranlagungszeitraum"), QStringLiteral("2023"));
    conn->commit();
    for (int spender = 0; spender < 20; ++spender)
        for (int k = 0; k < 3; ++k)
            spenden::spende_erfassen(
                *conn,
                {.datum = QStringLiteral("2026-%1-15").arg(3 + 3 * k, 2, 10, QLatin1Char('0')),
                 .betrag_cent = 2500 + 100 * spender + k,
                 .spender_name = QStringLiteral("Spender %1").arg(spender, 2, 10, QLatin1Char('0')),
                 .spender_adresse =
                     QStringLiteral("Lindenallee %1, 12345 Murnfeld").arg(spender + 1)});
    for (int i = 0; i < 10; ++i)
        kasse::buchen(*conn, QStringLiteral("2026-11-%1").arg(i + 1, 2, 10, QLatin1Char('0')),
                      QStringLiteral("Bestand %1").arg(i), 5000 + i,
                      i % 3 ? Richtung::einnahme : Richtung::ausgabe,
                      {.kategorie = QStringLiteral("Sonstiges")});
}

void vorlage_vorbereiten(const QString& op, const QString& ordner, int mitglieder) {
    auto conn = verbinden(db_pfad(ordner));
    const QString ein = ordner + QStringLiteral("/eingabe");
    const QString aus = ausgabe(ordner);
    QDir().mkpath(ein);
    QDir().mkpath(aus);
    if (op == QLatin1String("import")) {
        QString csv = QStringLiteral(
            "Vorname;Nachname;Strasse;PLZ;Ort;E-Mail;Eintritt;Beitragsklasse;IBAN;"
            "Kontoinhaber\r\n");
        for (int i = 0; i < mitglieder / 2; ++i)
            csv += QStringLiteral(
                       "Neu%1;Importiert;Gartenweg %2;12345;Murnfeld;neu%1@example.org;"
                       "01.03.2026;Jahresbeitrag;%3;Neu%1 Importiert\r\n")
                       .arg(i)
                       .arg(i + 1)
                       .arg(iban(700000 + i));
        text_schreiben(ein + QStringLiteral("/liste.csv"), csv);
    } else if (op == QLatin1String("beitritt")) {
        QStringList antraege;
        for (int i = 0; i < mitglieder / 4; ++i)
            antraege << QStringLiteral(
                            "{\"vorname\": \"Antrag%1\", \"nachname\": \"Beitritt\", \"strasse\": "
                            "\"Am Markt %2\", \"plz\": \"12345\", \"ort\": \"Murnfeld\", "
                            "\"email\": \"antrag%1@example.org\", \"geburtsdatum\": "
                            "\"1990-05-%3\", \"beitragsklasse\": \"Jahresbeitrag\", "
                            "\"kontoinhaber\": \"Antrag%1 Beitritt\", \"iban\": \"%4\", "
                            "\"sepa_mandat\": \"ja\", \"sepa_datum\": \"2026-11-01\", "
                            "\"fotos_einwilligung\": true}")
                            .arg(i)
                            .arg(i + 1)
                            .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                            .arg(iban(800000 + i));
        text_schreiben(ein + QStringLiteral("/antraege.json"),
                       QStringLiteral("{\"formular\": \"kolmbar.beitritt\", \"version\": 1, "
                                      "\"antraege\": [\n") +
                           antraege.join(QStringLiteral(",\n")) + QStringLiteral("\n]}\n"));
    } else if (op == QLatin1String("pain008") || op == QLatin1String("vorab")) {
        beitraege::beitragslauf(*conn, {.jahr = JAHR});
    } else if (op == QLatin1String("abgleich")) {
        beitraege::beitragslauf(*conn, {.jahr = JAHR});
        sepa::pain008_erzeugen(*conn, ordner + QStringLiteral("/vorbereitung/lastschrift.xml"));
        camt::beispiel_camt053_erzeugen(*conn, ein + QStringLiteral("/auszug.xml"));
    } else if (op == QLatin1String("backup")) {
        // An older backup stands at the target: it may only be replaced by a complete one.
        backup(*conn, aus + QStringLiteral("/sicherung.db"));
        kasse::buchen(*conn, QStringLiteral("2026-12-05"), QStringLiteral("Nach der Sicherung"),
                      777, Richtung::einnahme);
    } else if (op == QLatin1String("export")) {
        // An older export stands in the folder: the new one must not mix with it.
        csv_export(*conn, aus + QStringLiteral("/export_csv"));
        json_export(*conn, aus + QStringLiteral("/export.json"));
        kasse::buchen(*conn, QStringLiteral("2026-12-05"), QStringLiteral("Nach dem Export"), 777,
                      Richtung::einnahme);
    }
    conn->commit();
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
// after it reported its start.
Kindergebnis kind_laufen(const QString& op, const QString& ordner,
                         std::optional<long> verzoegerung_us) {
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
    const pid_t pid =
        starten({QStringLiteral("kind"), op, ordner}, ordner + QStringLiteral("/kind.log"));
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

struct Pruefung {
    QStringList befunde;
    QStringList hinweise;
    QString signatur;
};

std::set<QString> aufgezeichnete_dateien(Verbindung& conn, const QString& unter) {
    std::set<QString> pfade;
    for (const char* sql :
         {"SELECT datei_pfad FROM sepa_laeufe WHERE datei_pfad IS NOT NULL",
          "SELECT pdf_pfad FROM zuwendungsbestaetigungen WHERE pdf_pfad IS NOT NULL",
          "SELECT datei_pfad FROM kommunikation WHERE datei_pfad IS NOT NULL"})
        for (const Zeile& z : conn.alle(QString::fromUtf8(sql))) {
            const QString p = QFileInfo(z[0].toString()).absoluteFilePath();
            if (p.startsWith(unter + QLatin1Char('/'))) pfade.insert(p);
        }
    return pfade;
}

// Row counts per table of an export: from the database, a CSV folder or a JSON file.
using Zaehlung = std::map<QString, long>;

Zaehlung zaehlung_db(Verbindung& conn) {
    Zaehlung z;
    for (const QString& t : EXPORT_TABELLEN)
        z[t] = long(conn.wert(QStringLiteral("SELECT COUNT(*) FROM ") + t).toLongLong());
    return z;
}

// Tables a CSV folder holds and their rows; a file that cannot be read counts -1.
Zaehlung zaehlung_csv(const QString& ordner) {
    Zaehlung z;
    for (const QString& t : EXPORT_TABELLEN) {
        const QString pfad = ordner + QLatin1Char('/') + t + QStringLiteral(".csv");
        if (!QFile::exists(pfad)) continue;
        try {
            z[t] = long(csv_import_lesen(pfad).size());
        } catch (const std::exception&) {
            z[t] = -1;
        }
    }
    return z;
}

std::optional<Zaehlung> zaehlung_json(const QString& pfad) {
    if (!QFile::exists(pfad)) return std::nullopt;
    Zaehlung z;
    try {
        const auto tabellen = json_import_lesen(pfad);
        for (const QString& t : EXPORT_TABELLEN) {
            const std::string n = t.toStdString();
            z[t] = tabellen.contains(n) ? long(tabellen[n].size()) : -1;
        }
    } catch (const std::exception&) {
        z[QStringLiteral("?")] = -1;
    }
    return z;
}

std::optional<QString> signatur_roh(const QString& pfad) {
    sqlite3* h = nullptr;
    const QByteArray uri = QStringLiteral("file:%1?mode=ro&immutable=1")
                               .arg(QFileInfo(pfad).absoluteFilePath())
                               .toUtf8();
    std::optional<QString> s;
    if (sqlite3_open_v2(uri.constData(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        bool ok = false;
        if (sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            ok = spalte_text(st) == QLatin1String("ok");
        sqlite3_finalize(st);
        const Lesung l = lesen(h);
        if (ok && l.rc == SQLITE_OK) s = l.signatur;
    }
    sqlite3_close_v2(h);
    return s;
}

struct Vorlage {
    QString ordner;
    QString vorher;   // signature before the operation
    QString nachher;  // after a run to its end
    qint64 dauer_ms = 0;
    std::optional<QString> alte_sicherung;
    Zaehlung alter_export;
};

Pruefung pruefen(const Operation& op, const QString& ordner, const Vorlage& v) {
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
    const Lesung l = lesen(conn->handle());
    p.signatur = l.signatur;
    for (const QString& r : l.verletzt) p.befunde << r;
    if (op.eine_transaktion && !v.nachher.isEmpty() && l.signatur != v.vorher &&
        l.signatur != v.nachher)
        p.befunde << QStringLiteral("halbe Operation: ") + unterschied(v.vorher, l.signatur);

    // Outputs and records.
    const std::set<QString> aufgezeichnet = aufgezeichnete_dateien(*conn, aus);
    int entwuerfe = 0;
    QDirIterator it(aus, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString pfad = QFileInfo(it.next()).absoluteFilePath();
        const QString name = QFileInfo(pfad).fileName();
        if (ist_entwurf(name)) {
            ++entwuerfe;
            continue;
        }
        if (pfad.startsWith(aus + QStringLiteral("/export_csv/")) ||
            pfad == aus + QStringLiteral("/export.json") ||
            pfad == aus + QStringLiteral("/sicherung.db"))
            continue;
        if (!aufgezeichnet.count(pfad))
            p.befunde << QStringLiteral("Datei ohne Datensatz: ") + pfad.mid(aus.size() + 1);
    }
    for (const QString& pfad : aufgezeichnet)
        if (!QFile::exists(pfad))
            p.befunde << QStringLiteral("Datensatz ohne Datei: ") + pfad.mid(aus.size() + 1);
    if (entwuerfe > 0) p.hinweise << QStringLiteral("%1 Entwurfsrest(e)").arg(entwuerfe);

    if (op.name == QLatin1String("backup")) {
        const QString sicherung = aus + QStringLiteral("/sicherung.db");
        const auto s = signatur_roh(sicherung);
        if (!s)
            p.befunde << QStringLiteral("Backup-Datei unvollstaendig oder unlesbar");
        else if (*s != l.signatur && (!v.alte_sicherung || *s != *v.alte_sicherung))
            p.befunde << QStringLiteral("Backup weder alt noch neu: ") +
                             unterschied(l.signatur, *s);
    }
    if (op.name == QLatin1String("export")) {
        const Zaehlung neu = zaehlung_db(*conn);
        const Zaehlung csv = zaehlung_csv(aus + QStringLiteral("/export_csv"));
        int alt_n = 0, neu_n = 0;
        for (const auto& [t, n] : csv) {
            const bool ist_neu = neu.at(t) == n,
                       ist_alt = v.alter_export.count(t) && v.alter_export.at(t) == n;
            if (ist_neu && !ist_alt) ++neu_n;
            if (ist_alt && !ist_neu) ++alt_n;
            if (!ist_neu && !ist_alt)
                p.befunde << QStringLiteral("CSV-Export %1.csv weder alt noch neu").arg(t);
        }
        if (alt_n > 0 && neu_n > 0)
            p.befunde << QStringLiteral("CSV-Export mischt alte und neue Tabellen (%1 alt, %2 neu)")
                             .arg(alt_n)
                             .arg(neu_n);
        if (const auto json = zaehlung_json(aus + QStringLiteral("/export.json")))
            if (*json != neu && *json != v.alter_export)
                p.befunde << QStringLiteral("JSON-Export weder alt noch neu");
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

int haupt(const QStringList& args) {
    int proben = 200, mitglieder = 120;
    unsigned seed = unsigned(std::random_device{}());
    QString basis_ordner = QDir::tempPath() + QStringLiteral("/kolmbar-crashproben");
    QStringList namen;
    bool behalten = false;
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
        else {
            std::fprintf(stderr, "Unbekanntes Argument: %s\n", qPrintable(a));
            return 64;
        }
    }
    std::vector<const Operation*> ops;
    for (const Operation& op : OPERATIONEN)
        if (namen.isEmpty() || namen.contains(QLatin1String(op.name))) ops.push_back(&op);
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
    for (const Operation* op : ops) {
        Vorlage v;
        v.ordner = basis_ordner + QStringLiteral("/vorlage_") + QLatin1String(op->name);
        ordner_kopieren(basis, v.ordner);
        vorlage_vorbereiten(QLatin1String(op->name), v.ordner, mitglieder);
        v.vorher = *signatur_roh(db_pfad(v.ordner));
        v.alte_sicherung = signatur_roh(ausgabe(v.ordner) + QStringLiteral("/sicherung.db"));
        v.alter_export = zaehlung_csv(ausgabe(v.ordner) + QStringLiteral("/export_csv"));
        // A run to its end gives the state after and the duration the kills spread over.
        const QString lauf = basis_ordner + QStringLiteral("/messlauf_") + QLatin1String(op->name);
        ordner_kopieren(v.ordner, lauf);
        const Kindergebnis k = kind_laufen(QLatin1String(op->name), lauf, std::nullopt);
        if (k.status != 0) {
            std::fprintf(stderr, "Messlauf %s fehlgeschlagen (%s):\n%s\n", op->name,
                         qPrintable(status_text(k.status)),
                         qPrintable(text_lesen(lauf + QStringLiteral("/kind.log"))));
            return 1;
        }
        v.dauer_ms = std::max<qint64>(1, text_lesen(lauf + QStringLiteral("/dauer")).toLongLong());
        const Pruefung p = pruefen(*op, lauf, v);
        v.nachher = p.signatur;
        if (!p.befunde.isEmpty()) {
            std::fprintf(stderr, "Messlauf %s ist schon ohne Abbruch fehlerhaft:\n  %s\n", op->name,
                         qPrintable(p.befunde.join(QStringLiteral("\n  "))));
            return 1;
        }
        if (op->eine_transaktion && v.nachher == v.vorher && op->name != QLatin1String("backup") &&
            op->name != QLatin1String("export")) {
            std::fprintf(stderr, "Messlauf %s hat nichts geaendert.\n", op->name);
            return 1;
        }
        std::printf("  %-13s %6lld ms  %s\n", op->name, static_cast<long long>(v.dauer_ms),
                    op->titel);
        std::fflush(stdout);
        QDir(lauf).removeRecursively();
        vorlagen[QLatin1String(op->name)] = v;
    }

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
        text_schreiben(ordner + QStringLiteral("/erlaubt"), v.vorher + '\n' + v.nachher + '\n');
        // Within the measured duration; every second round of an operation in its last sixth,
        // where the commits and the file steps after them lie.
        const long long dauer_us = v.dauer_ms * 1000;
        const bool ende = (std::size_t(nr) / ops.size()) % 2 == 1;
        const long verzoegerung = long(std::uniform_int_distribution<long long>(
            ende ? dauer_us - dauer_us / 6 : 0, dauer_us)(zufall));

        const Kindergebnis k = kind_laufen(name, ordner, verzoegerung);
        const int leser_status = k.leser_status;

        Pruefung p = pruefen(op, ordner, v);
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
        const QString zustand = p.signatur == v.vorher    ? QStringLiteral("vorher")
                                : p.signatur == v.nachher ? QStringLiteral("nachher")
                                                          : QStringLiteral("teilweise");
        std::printf("%3d %-13s %7.1f ms  %-8s %-9s %s%s\n", nr, op.name,
                    double(verzoegerung) / 1000.0, qPrintable(ph), qPrintable(zustand),
                    p.befunde.isEmpty() ? "ok" : "BEFUND",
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
    }

    std::printf("\n%-13s %6s %5s %9s %5s %7s %10s %8s %8s %10s %7s\n", "Operation", "Proben", "vor",
                "waehrend", "nach", "fertig", "nachgeholt", "Entwurf", "gelesen", "abgewiesen",
                "Befunde");
    for (const Operation* op : ops) {
        Statistik& s = statistik[QLatin1String(op->name)];
        std::printf("%-13s %6d %5d %9d %5d %7d %10d %8d %8d %10d %7lld\n", op->name, s.proben,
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
        return leser_main(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    // PDFs need a QGuiApplication.
    QGuiApplication app(argc, argv);
    if (rolle == QLatin1String("kind") && argc == 4)
        return kind_main(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    try {
        return haupt(app.arguments().mid(1));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
