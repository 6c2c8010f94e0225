#pragma once

#include "kolmbar/speicher/db.h"

#include <QString>
#include <QTemporaryDir>

#include <QStringList>

#include <memory>
#include <ostream>
#include <vector>

// Failed comparisons of QString show the text, not its bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kolmbar::test {

// A new database file with schema and defaults, opened as the program opens its file.
std::unique_ptr<Verbindung> frische_db();

// A database file set up like the program's, but without its exclusive hold on the file, so that
// a test can watch from a second connection what other readers see.
std::unique_ptr<Verbindung> geteilt_verbinden(const QString& pfad);

// File permissions count for this thread while the object lives, also when the tests run as root
// (a container's build), whose right to override them is set aside meanwhile. `aktiv()` is false
// where that cannot be done; a test of permissions then has nothing to show.
class OhneRootRechte {
  public:
    OhneRootRechte();
    ~OhneRootRechte();
    OhneRootRechte(const OhneRootRechte&) = delete;
    OhneRootRechte& operator=(const OhneRootRechte&) = delete;
    bool aktiv() const { return aktiv_; }

  private:
    bool aktiv_ = true;
    bool zurueck_ = false;
};

// Runs the current test once more in a child process of the core test program whose application
// object is `anwendung`: "kern" (QCoreApplication only) or "keine" (none at all), as in a tool
// without Qt's graphical layer. In the child, im_kindlauf() is true and the test does the work;
// the parent checks the result. `bestanden` is false when the child failed or crashed.
struct Kindlauf {
    bool bestanden = false;
    QString ausgabe;
};
Kindlauf kindlauf(const QString& anwendung);
bool im_kindlauf();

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

// A CSV file as Python's csv module reads it (UTF-8 with or without byte order mark), the outside
// reader a spreadsheet user's tools resemble. Empty on failure, with the reason as a test failure.
std::vector<QStringList> csv_mit_python(const QString& pfad, QChar trenner = u';');

// The text of each page of a PDF as poppler's pdftotext prints it. Empty on failure, with the
// reason as a test failure.
QStringList pdftotext_seiten(const QString& pfad);

// The files visible (not hidden) below `ordner` at every commit of `conn`, relative and sorted:
// shows whether an output file existed before its record was committed.
class CommitBeobachter {
  public:
    CommitBeobachter(Verbindung& conn, const QString& ordner);
    ~CommitBeobachter();
    CommitBeobachter(const CommitBeobachter&) = delete;
    CommitBeobachter& operator=(const CommitBeobachter&) = delete;
    const std::vector<QStringList>& beim_commit() const { return listen_; }

  private:
    static int haken(void* selbst);
    Verbindung& conn_;
    QString ordner_;
    std::vector<QStringList> listen_;
};

// Paths that all lead to the database file `db`, which the test holds open, or to one of its
// companions: the files themselves (also those SQLite has not created), a hard link, a symbolic
// link, paths through a linked folder and a dangling link. The hard link lies beside the database,
// the other links in `ordner`.
QStringList datenbank_ziele(const QString& db, const QString& ordner);

// Inserts a member directly and returns its id (for tests that need a member before the member
// module is involved).
std::int64_t test_mitglied(Verbindung& conn, const QString& vorname = QStringLiteral("Erika"),
                           const QString& nachname = QStringLiteral("Muster"));

// As someone editing the file behind the program's back: a plain connection with the cash book's
// protecting triggers dropped, then `sql`.
void manipulieren(const QString& pfad, const QString& sql, const std::vector<Wert>& parameter = {});

}  // namespace kolmbar::test
