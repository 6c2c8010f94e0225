#pragma once

#include "kolmbar/db.h"

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace kolmbar::test {

// A new in-memory database with schema and defaults.
std::unique_ptr<Verbindung> frische_db();

// A temporary folder, removed with the object.
class TempOrdner {
public:
    TempOrdner();
    QString pfad(const QString& name = {}) const;

private:
    QTemporaryDir dir_;
};

// Path of a fixture file in tests/daten.
QString testdatei(const QString& name);

// Writes bytes into a file, creating missing folders.
void datei_schreiben(const QString& pfad, const QByteArray& inhalt);
QByteArray datei_lesen(const QString& pfad);

// Inserts a member directly and returns its id (for tests that need a member before the member
// module is involved).
std::int64_t test_mitglied(Verbindung& conn, const QString& vorname = QStringLiteral("Erika"),
                           const QString& nachname = QStringLiteral("Muster"));

// What the next message box showed.
struct BoxInhalt {
    bool gesehen = false;
    QString titel;
    QString text;
    QMessageBox::Icon symbol = QMessageBox::NoIcon;
};

// Answers the next modal message box (or the next modal dialog, by closing it) with `knopf` and
// records what it showed. Call before the action that opens the box.
std::shared_ptr<BoxInhalt> naechste_box_beantworten(
    QMessageBox::StandardButton knopf = QMessageBox::Ok);

}  // namespace kolmbar::test
