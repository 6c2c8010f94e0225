#include "kolmbar/speicher/dateiablage.h"

#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::test;

namespace {

class Dateiablage : public ::testing::Test {
  protected:
    TempOrdner ordner;
    QString db = ordner.pfad("verein.db");
    std::unique_ptr<Verbindung> conn = verbinden(db);

    int notizen() { return conn->wert("SELECT COUNT(*) FROM ausstehende_dateien").toInt(); }
    // An operation up to its commit: a draft written and noted inside its guard.
    QString vormerken(const QString& ziel, const QByteArray& inhalt, bool festschreiben) {
        const QString entwurf = entwurf_pfad(ziel);
        datei_schreiben(entwurf, inhalt);
        Transaktion t(*conn);
        conn->ausfuehren("INSERT INTO news (datum, titel) VALUES ('2026-01-01', 'x')");
        datei_vormerken(*conn, entwurf, ziel);
        if (festschreiben) t.commit();
        return entwurf;
    }
};

}  // namespace

TEST_F(Dateiablage, EntwurfIstVersteckt) {
    EXPECT_EQ(entwurf_pfad(ordner.pfad("a/lauf.xml")), ordner.pfad("a/.lauf.xml.kolmbar-entwurf"));
}

// The program died after the commit, before the rename: the next start finishes it, also over an
// older file of that name. A draft whose guard never committed is no output and stays a draft.
TEST_F(Dateiablage, NaechsterStartHoltUmbenennenNach) {
    const QString ziel = ordner.pfad("aus/lauf.xml");
    datei_schreiben(ziel, "alt");
    vormerken(ziel, "neu", true);
    const QString verworfen = vormerken(ordner.pfad("aus/nie.xml"), "x", false);
    EXPECT_EQ(notizen(), 1);
    EXPECT_EQ(datei_lesen(ziel), "alt");
    conn.reset();

    conn = verbinden(db);
    EXPECT_EQ(ausstehende_dateien_uebernehmen(*conn), 1);
    EXPECT_EQ(datei_lesen(ziel), "neu");
    EXPECT_FALSE(QFile::exists(entwurf_pfad(ziel)));
    EXPECT_FALSE(QFile::exists(ordner.pfad("aus/nie.xml")));
    EXPECT_TRUE(QFile::exists(verworfen));
    EXPECT_EQ(notizen(), 0);
    EXPECT_FALSE(conn->in_transaktion());
    EXPECT_EQ(ausstehende_dateien_uebernehmen(*conn), 0);
}

TEST_F(Dateiablage, InnerhalbEinerTransaktionGeschiehtNichts) {
    const QString ziel = ordner.pfad("brief.pdf");
    Transaktion aussen(*conn);
    vormerken(ziel, "x", true);
    EXPECT_EQ(ausstehende_dateien_uebernehmen(*conn), 0);
    EXPECT_FALSE(QFile::exists(ziel));
    aussen.commit();
    EXPECT_EQ(ausstehende_dateien_uebernehmen(*conn), 1);
    EXPECT_TRUE(QFile::exists(ziel));
}

TEST_F(Dateiablage, OrdnerAlsZielWirdVorDemCommitAbgelehnt) {
    const QString ziel = ordner.pfad("belegt");
    ASSERT_TRUE(QDir().mkpath(ziel + "/inhalt"));
    EXPECT_THROW(vormerken(ziel, "x", true), DateiFehler);
    EXPECT_EQ(notizen(), 0);
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM news").toInt(), 0);

    // Taken by a folder only after the commit: the note stays for the next start.
    const QString spaeter = ordner.pfad("spaeter.pdf");
    vormerken(spaeter, "x", true);
    ASSERT_TRUE(QDir().mkpath(spaeter + "/inhalt"));
    EXPECT_THROW(ausstehende_dateien_uebernehmen(*conn), DateiFehler);
    EXPECT_EQ(notizen(), 1);
    EXPECT_TRUE(QFile::exists(entwurf_pfad(spaeter)));
    ASSERT_TRUE(QDir(spaeter).removeRecursively());
    EXPECT_EQ(ausstehende_dateien_uebernehmen(*conn), 1);
    EXPECT_EQ(datei_lesen(spaeter), "x");
}

// Whichever path leads to the open database or one of its companions, neither the backup nor a
// placed file may land there: either would replace the file under the open connection, and the
// next start would find it damaged.
TEST_F(Dateiablage, DieGeoeffneteDatenbankIstNieEinZiel) {
    conn->ausfuehren("INSERT INTO news (datum, titel) VALUES ('2026-01-01', 'bleibt')");
    conn->commit();
    const QStringList ziele = test::datenbank_ziele(db, ordner.pfad("links"));
    const QStringList vorher = QDir(ordner.pfad()).entryList(QDir::Files | QDir::Hidden);
    for (const QString& ziel : ziele) {
        SCOPED_TRACE(ziel.toStdString());
        try {
            backup(*conn, ziel);
            ADD_FAILURE() << "Backup angenommen";
        } catch (const DateiFehler& e) {
            EXPECT_EQ(e.nachricht(),
                      "Die Zieldatei '" + ziel +
                          "' ist die geoeffnete Datenbank (oder eine ihrer Begleitdateien) - "
                          "bitte eine andere Datei waehlen.");
        }
        Entwuerfe entwuerfe;
        EXPECT_THROW(entwuerfe.fuer(ziel), DateiFehler);
        EXPECT_THROW(vormerken(ziel, "x", true), DateiFehler);
        QFile::remove(entwurf_pfad(ziel));
    }
    EXPECT_EQ(notizen(), 0);
    EXPECT_EQ(QDir(ordner.pfad()).entryList(QDir::Files | QDir::Hidden), vorher);

    // Neighbours and a file of the same name elsewhere are ordinary targets.
    for (const char* name : {"verein.db.bak", "verein.db-wal2", "anders/verein.db"})
        EXPECT_NO_THROW(backup(*conn, ordner.pfad(name))) << name;

    conn.reset();
    conn = verbinden(db);
    EXPECT_EQ(conn->wert("PRAGMA integrity_check").toString(), "ok");
    EXPECT_EQ(conn->wert("SELECT titel FROM news").toString(), "bleibt");
}
