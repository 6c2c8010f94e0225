#pragma once

#include "kolmbar/speicher/db.h"

#include <QString>
#include <QStringList>

#include <vector>

// Output files that belong to records (a pain.008 file and its run, a receipt PDF and its
// receipt, a letter and its log entry) appear together with them. A commit and a rename cannot be
// one step, and a file that is there without its record could be submitted or sent twice. So the
// file is written under a draft name beside its target, the operation notes draft and target in
// its own transaction, and the rename follows the commit. When the program dies in between, the
// note is in the database and the next start finishes the rename; a draft without a note belongs
// to an operation that never happened.
namespace kolmbar {

// A file the user names must never be a database this process has open, nor its -wal, -shm or
// journal file, nor its lock file: written over, the database is damaged at the next start.
// Compared by the file's identity, so that a hard link, a symbolic link or a path through a linked
// folder is caught too; a file that does not exist yet by its folder's identity and its name.
// DateiFehler, to be called before anything is written. Every writer of such files calls it; the
// functions below do so themselves.
void ziel_pruefen(const QString& ziel);

// Before a backup is written to `ziel`: ziel_pruefen, its folder made, and DateiFehler when `ziel`
// is a folder.
void backup_ziel_vorbereiten(const QString& ziel);

// The draft name beside `ziel`: hidden, with an ending that no program opens.
QString entwurf_pfad(const QString& ziel);

// Inside the operation's guard: the draft takes the name `ziel` once the transaction is committed.
// DateiFehler when `ziel` is a folder or the database (ziel_pruefen), so that this error still
// comes before the commit.
void datei_vormerken(Verbindung& conn, const QString& entwurf, const QString& ziel);

// The drafts of one operation: removed again when it leaves its scope without behalten() (its
// transaction was not committed). Declared before the operation's guard.
class Entwuerfe {
  public:
    Entwuerfe() = default;
    ~Entwuerfe();
    Entwuerfe(const Entwuerfe&) = delete;
    Entwuerfe& operator=(const Entwuerfe&) = delete;
    // The draft path for `ziel` (entwurf_pfad), remembered; ziel_pruefen first.
    QString fuer(const QString& ziel);
    // After the commit: the drafts are the operation's outputs now.
    void behalten() { behalten_ = true; }

  private:
    QStringList pfade_;
    bool behalten_ = false;
};

// Drafts written without a sync each (a run of many files) reach the disk together with the entries
// of their folder, before their records commit. DateiFehler when the system refuses.
void entwuerfe_sichern(const QString& ordner, const std::vector<QString>& entwuerfe);

// Outside a transaction: gives every committed draft its name (an existing file of that name is
// replaced) and forgets the notes; returns the number of files renamed. Inside a transaction it
// does nothing, since the notes are not committed yet. A draft that cannot be renamed keeps its
// note for the next start and is reported as DateiFehler.
int ausstehende_dateien_uebernehmen(Verbindung& conn);

// For a file no record names (a backup): the complete draft replaces `ziel` at once, without a
// note; a crash leaves the old file or the new one. DateiFehler when refused; the draft stays.
void datei_einsetzen(const QString& entwurf, const QString& ziel);

namespace detail {
// Kept by Verbindung for the files it opens, for ziel_pruefen.
void datenbank_anmelden(const void* verbindung, const QString& pfad);
void datenbank_abmelden(const void* verbindung);
}  // namespace detail

}  // namespace kolmbar
