#include "hilfen/hilfen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kolmbar::test {

std::unique_ptr<Verbindung> frische_db() {
    return verbinden(QStringLiteral(":memory:"));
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

void datei_schreiben(const QString& pfad, const QByteArray& inhalt) {
    QDir().mkpath(QFileInfo(pfad).absolutePath());
    QFile f(pfad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << pfad.toStdString();
    f.write(inhalt);
}

QByteArray datei_lesen(const QString& pfad) {
    QFile f(pfad);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

std::int64_t test_mitglied(Verbindung& conn, const QString& vorname, const QString& nachname) {
    conn.ausfuehren(
        QStringLiteral("INSERT INTO mitglieder (vorname, nachname, eintritt) VALUES (?, ?, ?)"),
        {vorname, nachname, "2020-01-01"});
    auto id = conn.letzte_id();
    conn.commit();
    return id;
}

}  // namespace kolmbar::test
