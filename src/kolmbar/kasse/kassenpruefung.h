#pragma once

#include "kolmbar/speicher/db.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace kolmbar::kasse {

// The newest link of the chain: what the next booking will carry as its predecessor hash. Whoever
// notes it (on paper, at an audit) can later show that nothing up to it was changed.
struct Kettenkopf {
    std::int64_t buchungen = 0;
    // Receipt number and date of the newest booking as the hash reads them; empty for an empty
    // book.
    QString belegnr;
    QString datum;
    // Row hash of the newest booking; the start value for an empty book.
    QString hash;
};

Kettenkopf kettenkopf(Verbindung& conn);

// File names inside the audit archive's folder.
inline const QString PRUEFUNG_CSV = QStringLiteral("buchungen.csv");
inline const QString PRUEFUNG_KOPF = QStringLiteral("kettenkopf.txt");
inline const QString PRUEFUNG_PDF = QStringLiteral("kassenbuch.pdf");
inline const QString PRUEFUNG_SKRIPT = QStringLiteral("kassenpruefung.py");
inline const QString PRUEFUNG_LIESMICH = QStringLiteral("LIESMICH.txt");

struct KassenpruefungExport {
    QString datei;
    Kettenkopf kopf;
    // kette_pruefen at the time of the export; the export is written all the same, since the
    // auditors are the ones who must see a break.
    std::vector<std::int64_t> brueche;
};

// Everything the cash auditors need, in one ZIP file: in a folder named after the archive, the
// journal PDF of all accounts (the chain head on its last page), every booking as CSV (each hashed
// column exactly as the hash reads it, then readable columns), the chain head as text, and a
// Python script using only its standard library that recomputes the chain from the CSV and
// confirms the head. Written as a draft beside `ziel` and put in place whole.
KassenpruefungExport kassenpruefung_exportieren(Verbindung& conn, const QString& ziel);

// The CSV's records (header first) and the head file's text, as the archive holds them.
std::vector<QStringList> pruefung_csv_zeilen(Verbindung& conn);
QString kettenkopf_text(const Kettenkopf& kopf);

}  // namespace kolmbar::kasse
