#pragma once

#include <QString>

#include <memory>

namespace kolmbar {

// Marks a database file as taken by one running copy of the program: a lock file under a kernel
// lock that ends with the process, so a copy that crashed never blocks the next start. The lock
// file is named after the database file's device and inode, not its path, so that every name of
// the file (a symbolic or hard link, another spelling of the path) finds the same lock; it lies in
// the user's runtime folder, where every copy of this user looks. Another user's copy is kept out
// by SQLite's exclusive lock on the file itself. The lock file names the holder for the refusal
// message.
class Sperrdatei {
  public:
    ~Sperrdatei();
    Sperrdatei(const Sperrdatei&) = delete;
    Sperrdatei& operator=(const Sperrdatei&) = delete;

    // Takes the lock of `db_pfad` or throws DatenbankFehler naming the file and the holder. A
    // missing database file is created empty, so that it has its identity before it is locked.
    static std::unique_ptr<Sperrdatei> nehmen(const QString& db_pfad);
    // The lock file of an existing database file; DatenbankFehler when the file cannot be found.
    static QString pfad_fuer(const QString& db_pfad);

  private:
    Sperrdatei(QString pfad, int fd) : pfad_(std::move(pfad)), fd_(fd) {}
    QString pfad_;
    int fd_;
};

}  // namespace kolmbar
