#pragma once

#include <QString>

#include <memory>

namespace kolmbar {

// Marks a database file as taken by one running copy of the program: a lock file beside it
// (`<datei>.lock`) under a kernel lock that ends with the process, so a copy that crashed never
// blocks the next start. The file names the holder for the refusal message.
class Sperrdatei {
  public:
    ~Sperrdatei();
    Sperrdatei(const Sperrdatei&) = delete;
    Sperrdatei& operator=(const Sperrdatei&) = delete;

    // Takes the lock of `db_pfad` or throws DatenbankFehler naming the file and the holder.
    static std::unique_ptr<Sperrdatei> nehmen(const QString& db_pfad);
    static QString pfad_fuer(const QString& db_pfad) { return db_pfad + QStringLiteral(".lock"); }

  private:
    Sperrdatei(QString pfad, int fd) : pfad_(std::move(pfad)), fd_(fd) {}
    QString pfad_;
    int fd_;
};

}  // namespace kolmbar
