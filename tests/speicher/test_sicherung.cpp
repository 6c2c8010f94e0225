#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/db.h"
#include "kolmbar/speicher/sicherung.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace kolmbar;

namespace {

QStringList vornamen(Verbindung& conn) {
    QStringList namen;
    for (const Zeile& z : conn.alle("SELECT vorname FROM mitglieder ORDER BY id"))
        namen << z[0].toString();
    return namen;
}

QByteArray pruefsumme(const QString& pfad) {
    return QCryptographicHash::hash(test::datei_lesen(pfad), QCryptographicHash::Sha256);
}

// The text of the DatenbankFehler the call throws; empty when it throws none.
template <typename F>
QString fehlertext(F&& aufruf) {
    try {
        aufruf();
    } catch (const DatenbankFehler& e) {
        return e.nachricht();
    }
    return {};
}

// A live database in WAL mode with a backup beside it, and later changes that still stand in the
// WAL file, as when the program is running.
class SicherungTest : public ::testing::Test {
  protected:
    test::TempOrdner ordner;
    QString db = ordner.pfad("verein.db");
    QString bak = ordner.pfad("sicherung.db");
    std::unique_ptr<Verbindung> conn = verbinden(db);

    void SetUp() override {
        test::test_mitglied(*conn, "Erika", "Muster");
        backup(*conn, bak);
        test::test_mitglied(*conn, "Hans", "Neu");
        conn->ausfuehren("DELETE FROM mitglieder WHERE vorname = 'Erika'");
        conn->commit();
    }

    // A changed copy of the backup, written through a plain connection.
    QString abwandlung(const QString& name, const QStringList& sql) {
        const QString pfad = ordner.pfad(name);
        QFile::copy(bak, pfad);
        {
            Verbindung roh(pfad);
            for (const QString& s : sql) roh.direkt(s);
        }
        return pfad;
    }
};

}  // namespace

TEST_F(SicherungTest, GuteSicherungErsetztDieDatenbankUndDerVorigeStandBleibtDaneben) {
    ASSERT_TRUE(QFileInfo(db + "-wal").size() > 0);
    const QByteArray vorher = pruefsumme(bak);
    const QStringList neben_bak = QDir(ordner.pfad()).entryList({"sicherung.db*"});

    auto sicherung = sicherung_oeffnen(*conn, bak);
    const QString kopie = sicherung_einspielen(*conn, *sicherung);

    EXPECT_EQ(vornamen(*conn), QStringList({"Erika"}));
    EXPECT_EQ(conn->wert("PRAGMA journal_mode").toString(), "wal");
    EXPECT_EQ(conn->wert("PRAGMA foreign_keys").toInt(), 1);
    EXPECT_EQ(
        conn->wert("SELECT count(*) FROM audit_log WHERE aktion = 'sicherung_eingespielt'").toInt(),
        1);

    // The copy holds the state before, including what stood only in the WAL file.
    EXPECT_TRUE(QRegularExpression("/verein\\.vor-wiederherstellung-\\d{8}-\\d{6}\\.db$")
                    .match(kopie)
                    .hasMatch())
        << kopie.toStdString();
    EXPECT_EQ(QFileInfo(kopie).absolutePath(), QFileInfo(db).absolutePath());
    EXPECT_EQ(vornamen(*verbinden(kopie)), QStringList({"Hans"}));

    // The backup itself was only read: same bytes, no files of SQLite beside it.
    EXPECT_EQ(pruefsumme(bak), vorher);
    EXPECT_EQ(QDir(ordner.pfad()).entryList({"sicherung.db*"}), neben_bak);

    // The next start reads the restored file.
    conn.reset();
    EXPECT_EQ(vornamen(*verbinden(db)), QStringList({"Erika"}));
}

TEST_F(SicherungTest, UnbrauchbareDateienWerdenMitGrundAbgewiesen) {
    test::datei_schreiben(ordner.pfad("text.db"), QByteArray("Mitgliederliste\n").repeated(400));
    const QString fremd = ordner.pfad("fremd.db");
    Verbindung(fremd).direkt("CREATE TABLE mitglieder (id INTEGER PRIMARY KEY)");
    const QString neuer =
        abwandlung("neuer.db", {QString("PRAGMA user_version = %1").arg(SCHEMA_VERSION + 1)});
    // An index that no longer matches its table, as a damaged file would have it.
    const QString kaputt =
        abwandlung("kaputt.db", {"CREATE INDEX test_vorname ON mitglieder(vorname)",
                                 "PRAGMA writable_schema = ON",
                                 "UPDATE sqlite_master SET sql = 'CREATE INDEX test_vorname ON "
                                 "mitglieder(nachname)' WHERE name = 'test_vorname'"});
    const QString mit_wal = abwandlung("mit_wal.db", {});
    test::datei_schreiben(mit_wal + "-wal", "nicht leer");

    const struct {
        QString pfad;
        QString grund;
    } faelle[] = {
        {ordner.pfad("gibt_es_nicht.db"), "Es gibt sie nicht."},
        {ordner.pfad("text.db"), "Sie ist keine SQLite-Datenbank."},
        {fremd,
         "Sie ist keine Kolmbar-Datenbank (es fehlen die Tabellen verein_stammdaten, "
         "sepa_mandate, beitragsklassen, kassenbuch, einstellungen, audit_log)."},
        {neuer, QString("Sie stammt aus einer neueren Programmversion (Datenbankversion %1, dieses "
                        "Programm kennt bis %2). Bitte zuerst Kolmbar aktualisieren.")
                    .arg(SCHEMA_VERSION + 1)
                    .arg(SCHEMA_VERSION)},
        {kaputt, "SQLite meldet sie als beschaedigt: "},
        {mit_wal,
         "Daneben liegt 'mit_wal.db-wal' mit noch nicht uebernommenen Aenderungen; die "
         "Datei ist noch in Benutzung oder unvollstaendig kopiert."},
        {db, "Das ist die geoeffnete Datenbank selbst."},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.pfad.toStdString());
        const QByteArray vorher = pruefsumme(f.pfad);
        const QString text = fehlertext([&] { sicherung_oeffnen(*conn, f.pfad); });
        EXPECT_TRUE(
            text.startsWith("Die Datei '" + f.pfad + "' kann nicht eingespielt werden: " + f.grund))
            << text.toStdString();
        if (f.pfad != db) {
            EXPECT_EQ(pruefsumme(f.pfad), vorher);
        }
    }
    EXPECT_EQ(vornamen(*conn), QStringList({"Hans"}));
    EXPECT_TRUE(QDir(ordner.pfad()).entryList({"*vor-wiederherstellung*"}).isEmpty());
}

// The checks pass, but the program cannot open what was restored (here a layout marked older than
// it is, so the migration fails): the state before comes back and the user learns why.
TEST_F(SicherungTest, NichtOeffnbareSicherungBringtDenVorigenStandZurueck) {
    const QString alt = abwandlung("alt.db", {"PRAGMA user_version = 3"});
    auto sicherung = sicherung_oeffnen(*conn, alt);
    const QString text = fehlertext([&] { sicherung_einspielen(*conn, *sicherung); });
    EXPECT_TRUE(text.startsWith("Die Sicherung konnte nicht uebernommen werden: "))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("\nDer vorige Stand ist wieder hergestellt.")) << text.toStdString();
    EXPECT_EQ(vornamen(*conn), QStringList({"Hans"}));
    EXPECT_EQ(conn->wert("PRAGMA user_version").toInt(), SCHEMA_VERSION);
    EXPECT_EQ(conn->wert("PRAGMA journal_mode").toString(), "wal");
    test::test_mitglied(*conn, "Weiter", "Geht");
}

// While the program holds its file, a second copy of it cannot open the file at all, nor can
// another SQLite tool read it.
TEST_F(SicherungTest, DieGeoeffneteDateiGehoertDemProgramm) {
    EXPECT_THROW(verbinden(db), DatenbankFehler);
    Verbindung roh(db);
    sqlite3_busy_timeout(roh.handle(), 0);
    EXPECT_THROW(roh.wert("SELECT count(*) FROM mitglieder"), DatenbankFehler);
    auto sicherung = sicherung_oeffnen(*conn, bak);
    sicherung_einspielen(*conn, *sicherung);
    EXPECT_EQ(vornamen(*conn), QStringList({"Erika"}));
}

// Should another program still have the database open (two connections without the program's
// hold on the file), replacing it under its feet is refused, and nothing is left behind.
TEST_F(SicherungTest, ZweitesProgrammAufDerDatenbank) {
    conn.reset();
    conn = test::geteilt_verbinden(db);
    auto zweites = test::geteilt_verbinden(db);
    EXPECT_EQ(vornamen(*zweites), QStringList({"Hans"}));
    auto sicherung = sicherung_oeffnen(*conn, bak);
    const QString text = fehlertext([&] { sicherung_einspielen(*conn, *sicherung); });
    EXPECT_EQ(text.toStdString(),
              "Die Datenbank ist noch in einem anderen Programm geoeffnet. Bitte dort schliessen "
              "und erneut versuchen.");
    EXPECT_EQ(vornamen(*conn), QStringList({"Hans"}));
    EXPECT_EQ(vornamen(*zweites), QStringList({"Hans"}));
    EXPECT_EQ(conn->wert("PRAGMA journal_mode").toString(), "wal");
    EXPECT_TRUE(QDir(ordner.pfad()).entryList({"*vor-wiederherstellung*"}).isEmpty());
}

// --- Backups sealed with a passphrase.

namespace {

// Every table's rows in rowid order, each value with its type.
QString inhalt(Verbindung& conn) {
    QString text;
    for (const Zeile& t : conn.alle("SELECT name FROM sqlite_master WHERE type = 'table' AND name "
                                    "NOT LIKE 'sqlite_%' ORDER BY name")) {
        const QString name = t[0].toString();
        text += "# " + name + "\n";
        for (const Zeile& z : conn.alle("SELECT * FROM \"" + name + "\" ORDER BY rowid")) {
            for (int i = 0; i < z.groesse(); ++i)
                text += QString("%1:%2|").arg(z[i].typeName(), z[i].toString());
            text += "\n";
        }
    }
    return text;
}

// The cheapest key derivation and small blocks, so a test database spans many of them.
const Verschluesselung BILLIG{.opslimit = 1, .memlimit = 8192, .blockgroesse = 4096};
// Magic, version, algorithms, opslimit, memlimit, block size, salt, stream header.
constexpr qsizetype KOPF = 18 + 2 + 2 + 8 + 8 + 4 + 16 + 24;
constexpr qsizetype BLOCK = 4096 + 17;

class VerschluesseltTest : public SicherungTest {
  protected:
    const QString passphrase = u"Kassenprüfung 2026!"_qs;
    QString enc = ordner.pfad("sicherung.kolmbar-sicherung");

    void SetUp() override {
        test::test_mitglied(*conn, "Erika", "Muster");
        backup_verschluesselt(*conn, enc, passphrase, BILLIG);
        test::test_mitglied(*conn, "Hans", "Neu");
        conn->ausfuehren("DELETE FROM mitglieder WHERE vorname = 'Erika'");
        conn->commit();
    }

    // The restore as the settings page runs it; the error text, empty when it was restored.
    QString einspielen(const QString& datei, const QString& pw) {
        return fehlertext([&] {
            std::optional<EntschluesselteSicherung> klar;
            QString lesen = datei;
            if (sicherung_verschluesselt(datei)) {
                klar.emplace(*conn, datei, pw);
                lesen = klar->pfad();
            }
            auto sicherung = sicherung_oeffnen(*conn, lesen, datei);
            sicherung_einspielen(*conn, *sicherung, datei);
        });
    }

    QStringList daneben() const {
        return QDir(ordner.pfad())
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

}  // namespace

TEST_F(VerschluesseltTest, RundreiseUndDieDateiVerraetNichts) {
    const QByteArray roh = test::datei_lesen(enc);
    EXPECT_TRUE(roh.startsWith("KOLMBAR-SICHERUNG\n"));
    EXPECT_FALSE(roh.contains("SQLite format 3"));
    EXPECT_FALSE(roh.contains("Muster"));
    EXPECT_TRUE(sicherung_verschluesselt(enc));
    EXPECT_FALSE(sicherung_verschluesselt(db));
    // Without the passphrase the file is not taken for a damaged database.
    EXPECT_EQ(fehlertext([&] { sicherung_oeffnen(*conn, enc); }),
              "Die Datei '" + enc +
                  "' kann nicht eingespielt werden: Sie ist mit einer Passphrase verschluesselt, "
                  "die erst angegeben werden muss.");

    const QStringList vorher = daneben();
    // The same passphrase typed with a decomposed umlaut (as some systems send it) opens it too.
    EXPECT_EQ(einspielen(enc, passphrase.normalized(QString::NormalizationForm_D)), "");
    EXPECT_EQ(vornamen(*conn), QStringList({"Erika"}));
    EXPECT_EQ(conn->wert("SELECT details FROM audit_log WHERE aktion = 'sicherung_eingespielt'")
                  .toString()
                  .section(';', 0, 0),
              "Sicherung: " + enc);
    // Only the copy of the state before is new; the decrypted file is gone.
    QStringList neu = daneben();
    for (const QString& d : vorher) neu.removeAll(d);
    ASSERT_EQ(neu.size(), 1) << neu.join(", ").toStdString();
    EXPECT_TRUE(neu[0].startsWith("verein.vor-wiederherstellung-"));

    EXPECT_THROW(backup_verschluesselt(*conn, ordner.pfad("kurz"), "1234567", BILLIG),
                 UngueltigerWert);
    EXPECT_FALSE(QFileInfo::exists(ordner.pfad("kurz")));
}

// A wrong passphrase, a cut-off file or one changed byte anywhere: refused with the reason before
// anything is replaced, and nothing is left beside the database.
TEST_F(VerschluesseltTest, FalscheOderVeraenderteDateienWerdenAbgewiesen) {
    const QByteArray gut = test::datei_lesen(enc);
    ASSERT_GT(gut.size(), KOPF + 3 * BLOCK);
    // Where the final block starts (the database's size is a multiple of its page size, so the
    // last block may be a full one).
    const qsizetype letzter = KOPF + (gut.size() - KOPF - 1) / BLOCK * BLOCK;
    const QString falsch =
        "Die Passphrase ist falsch, oder die Datei ist unvollstaendig oder "
        "wurde veraendert.";
    const QString ende_fehlt = "Sie ist unvollstaendig: Ihr Ende fehlt.";
    const QString veraendert = "Sie ist unvollstaendig oder wurde nach dem Sichern veraendert.";
    const QString dahinter =
        "Hinter ihrem Ende stehen weitere Daten; sie wurde nach dem Sichern veraendert.";
    const auto gekuerzt = [&](qsizetype laenge) { return gut.left(laenge); };
    const auto gekippt = [&](qsizetype pos) {
        QByteArray b = gut;
        b[pos] = char(b[pos] ^ 0x5a);
        return b;
    };
    const struct {
        const char* fall;
        QByteArray daten;
        QString pw;
        QString grund;
    } faelle[] = {
        {"falsche Passphrase", gut, passphrase + "x", falsch},
        {"mitten im Kopf", gekuerzt(KOPF - 5), passphrase,
         "Sie ist unvollstaendig: Sie endet in ihrem Kopf."},
        {"nur der Kopf", gekuerzt(KOPF), passphrase, ende_fehlt},
        {"mitten im ersten Block", gekuerzt(KOPF + 100), passphrase, falsch},
        {"nach dem ersten Block", gekuerzt(KOPF + BLOCK), passphrase, ende_fehlt},
        {"ohne den letzten Block", gekuerzt(letzter), passphrase, ende_fehlt},
        {"letztes Byte fehlt", gekuerzt(gut.size() - 1), passphrase, veraendert},
        {"Magie", gekippt(3), passphrase, "Sie ist keine SQLite-Datenbank."},
        {"Formatversion", gekippt(18), passphrase,
         "Ihr Format (Version 91) kennt dieses Programm nicht; sie stammt aus einer neueren "
         "Programmversion oder ist beschaedigt."},
        {"Speicherkosten", gekippt(30), passphrase, falsch},
        {"Blockgroesse", gekippt(38), passphrase, falsch},
        {"Salz", gekippt(45), passphrase, falsch},
        {"Stromkopf", gekippt(KOPF - 1), passphrase, falsch},
        {"Marke des ersten Blocks", gekippt(KOPF + BLOCK - 1), passphrase, falsch},
        {"Mitte", gekippt(gut.size() / 2), passphrase, veraendert},
        {"Marke des letzten Blocks", gekippt(gut.size() - 1), passphrase, veraendert},
        {"ein Byte dahinter", gut + "x", passphrase, dahinter},
        {"ein Block dahinter", gut + gut.mid(KOPF, BLOCK), passphrase, dahinter},
    };
    const QString vorher = inhalt(*conn);
    const QStringList dateien = daneben();
    const QString pfad = ordner.pfad("kaputt.kolmbar-sicherung");
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.fall);
        test::datei_schreiben(pfad, f.daten);
        EXPECT_EQ(einspielen(pfad, f.pw),
                  "Die Datei '" + pfad + "' kann nicht eingespielt werden: " + f.grund);
        EXPECT_EQ(inhalt(*conn), vorher);
        QStringList jetzt = daneben();
        jetzt.removeAll("kaputt.kolmbar-sicherung");
        EXPECT_EQ(jetzt, dateien);
    }
    EXPECT_EQ(vornamen(*conn), QStringList({"Hans"}));
}
