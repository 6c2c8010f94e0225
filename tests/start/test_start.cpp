// The real program as a user starts it: launcher, Qt module, database.
#include "hilfen/hilfen.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

struct Ergebnis {
    int status;
    QString fehlerausgabe;
};

Ergebnis starten(const QString& programm, const QString& db_pfad) {
    QProcess p;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("KOLMBAR_DB", db_pfad);
    p.setProcessEnvironment(env);
    p.start(programm, {});
    EXPECT_TRUE(p.waitForFinished(60000)) << "Programm endet nicht";
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace

TEST(Start, FehlendesModulWirdErklaert) {
    kolmbar::test::TempOrdner tmp;
    QString kopie = tmp.pfad("kolmbar");
    ASSERT_TRUE(QFile::copy(KOLMBAR_PROGRAMM, kopie));
    QFile(kopie).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    auto e = starten(kopie, tmp.pfad("verein.db"));
    EXPECT_EQ(e.status, 1);
    QStringList zeilen = e.fehlerausgabe.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(zeilen.size(), 2) << e.fehlerausgabe.toStdString();
    EXPECT_TRUE(zeilen[0].startsWith("Fehlende Abhaengigkeit: ")) << zeilen[0].toStdString();
    EXPECT_TRUE(zeilen[0].contains("libkolmbar_start.so"));
    EXPECT_TRUE(zeilen[1].contains("Abhaengigkeiten installieren"));
    EXPECT_FALSE(QFileInfo::exists(tmp.pfad("verein.db")));
}

TEST(Start, DatenbankFehlerEndetVorDemFenster) {
    kolmbar::test::TempOrdner tmp;
    kolmbar::test::datei_schreiben(tmp.pfad("kaputt.db"), QByteArray(8192, 'x'));
    for (const QString& pfad : {tmp.pfad("kaputt.db"), tmp.pfad("fehlt/verein.db")}) {
        SCOPED_TRACE(pfad.toStdString());
        auto e = starten(KOLMBAR_PROGRAMM, pfad);
        EXPECT_NE(e.status, 0);
        EXPECT_TRUE(e.fehlerausgabe.contains("kann nicht geoeffnet werden") ||
                    e.fehlerausgabe.contains("not a database"))
            << e.fehlerausgabe.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(tmp.pfad("fehlt")));
}
