#pragma once

#include "kolmbar/speicher/db.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace kolmbar {

// Opens a backup file read-only (immutable: nothing is written in its folder) and checks that it
// may replace the database of `aktuell`: another file than the open one, a SQLite database with
// the program's tables, a layout version the program knows (an older one is migrated after the
// restore), intact by SQLite's integrity check. Throws DatenbankFehler naming the reason. The
// cash book's chain is checked by kasse::sicherung_pruefen, which calls this.
// `name` is the file the messages speak of (the user's encrypted file when `pfad` is its
// decrypted copy); `pfad` when empty.
std::unique_ptr<Verbindung> sicherung_oeffnen(const Verbindung& aktuell, const QString& pfad,
                                              const QString& name = {});

// Replaces the content of conn's database with the checked backup and opens it again. First a
// complete copy of the current state is written beside the database file (SQLite's online backup,
// so also what still stands in the WAL file); its path is returned. The content is replaced in
// one transaction, so a failure before the end changes nothing; when the restored database cannot
// be opened and migrated, the copy is put back and the error reported.
// `herkunft` names the backup in the audit entry (the encrypted file the content came from);
// sicherung's own path when empty.
QString sicherung_einspielen(Verbindung& conn, Verbindung& sicherung, const QString& herkunft = {});

// --- Backups sealed with a passphrase.
//
// File: a header in the clear (format name and version, the key derivation's algorithm, cost and
// salt, the block size, the stream header), then the database in blocks of XChaCha20-Poly1305
// (libsodium's secretstream), the last one marked final. The first block authenticates the whole
// header, so no byte of the file can change unnoticed, and a file cut after any block lacks the
// final mark. The key comes from the passphrase by Argon2id; the passphrase is never stored.

// Cost of deriving the key. The defaults are libsodium's "moderate" limits (256 MiB, about a
// second); tests pass the minimum. A file carries its own values, so a restore reads them there.
struct Verschluesselung {
    std::uint64_t opslimit = 3;
    std::uint64_t memlimit = 256ull * 1024 * 1024;
    // Bytes of the database per block.
    std::uint32_t blockgroesse = 64 * 1024;
};

// UngueltigerWert when the passphrase is too short to protect a backup (fewer than 8 characters).
void passphrase_pruefen(const QString& passphrase);

// Like backup(), sealed with `passphrase`: the database is copied with SQLite's online backup into
// memory (no unencrypted copy is written anywhere), sealed into a draft beside `ziel_pfad` and put
// in place whole. Returns the path.
QString backup_verschluesselt(Verbindung& conn, const QString& ziel_pfad, const QString& passphrase,
                              const Verschluesselung& kosten = {});

// True when the file begins as a sealed backup; it then needs its passphrase before it can be
// checked and restored.
bool sicherung_verschluesselt(const QString& pfad);

// The database of a sealed backup in a temporary file beside the database of `aktuell` (not on
// the backup's medium, which may be a stick or read-only), removed with the object. Every block is
// opened and the final one must come last, so a wrong passphrase, a cut-off file or any changed
// byte is refused (DatenbankFehler naming `pfad`) before the content is looked at. The copy is
// then checked as any backup: sicherung_oeffnen(aktuell, pfad(), datei) or kasse's
// sicherung_pruefen.
class EntschluesselteSicherung {
  public:
    EntschluesselteSicherung(const Verbindung& aktuell, const QString& datei,
                             const QString& passphrase);
    ~EntschluesselteSicherung();
    EntschluesselteSicherung(const EntschluesselteSicherung&) = delete;
    EntschluesselteSicherung& operator=(const EntschluesselteSicherung&) = delete;

    const QString& pfad() const { return klartext_; }

  private:
    void entfernen();
    QString klartext_;
};

}  // namespace kolmbar
