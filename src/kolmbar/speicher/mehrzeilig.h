#pragma once

#include "kolmbar/speicher/db.h"

#include <QString>
#include <QStringList>

#include <vector>

// Writing thousands of rows in one transaction: a statement run per block of rows instead of per
// row saves most of SQLite's work per statement (its statement journal, the foreign-key counters,
// the VM start), which is most of the cost of a small insert or update.
namespace kolmbar::mehrzeilig {

inline constexpr int BLOCK = 64;

// "kopf VALUES (...), (...)" with `zeilen` rows. `spalten`: per column "?" for a value of the row,
// else SQL as it stands (a literal, or ?1 for a value all rows share). The rows' values are
// numbered from `erster` on.
QString values(const QString& kopf, const QStringList& spalten, int zeilen, int erster);

// Whole blocks through one statement, the rest row by row (no statement per rest size).
// `gemeinsam(anweisung)` binds the values all rows share; `binden(anweisung, versatz, zeile)` binds
// a row's values at versatz + 1, versatz + 2, ...
template <typename Zeile, typename Gemeinsam, typename Binden>
void schreiben(Verbindung& conn, const std::vector<Zeile>& zeilen, const QString& kopf,
               const QStringList& spalten, int erster, Gemeinsam gemeinsam, Binden binden) {
    const int je_zeile = int(spalten.count(QStringLiteral("?")));
    std::size_t i = 0;
    if (zeilen.size() >= std::size_t(BLOCK)) {
        Schreibanweisung block = conn.schreibanweisung(values(kopf, spalten, BLOCK, erster));
        for (; i + BLOCK <= zeilen.size(); i += BLOCK) {
            gemeinsam(block);
            for (int k = 0; k < BLOCK; ++k)
                binden(block, erster - 1 + k * je_zeile, zeilen[i + std::size_t(k)]);
            block.ausfuehren();
        }
    }
    if (i == zeilen.size()) return;
    Schreibanweisung einzeln = conn.schreibanweisung(values(kopf, spalten, 1, erster));
    for (; i < zeilen.size(); ++i) {
        gemeinsam(einzeln);
        binden(einzeln, erster - 1, zeilen[i]);
        einzeln.ausfuehren();
    }
}

// Runs `sql` for every key; `sql` has %1 where the list of keys goes ("... WHERE id IN (%1)").
template <typename Schluessel>
void je_schluessel(Verbindung& conn, const QString& sql,
                   const std::vector<Schluessel>& schluessel) {
    std::size_t i = 0;
    if (schluessel.size() >= std::size_t(BLOCK)) {
        Schreibanweisung block = conn.schreibanweisung(
            sql.arg(QStringList(BLOCK, QStringLiteral("?")).join(QStringLiteral(", "))));
        for (; i + BLOCK <= schluessel.size(); i += BLOCK) {
            for (int k = 0; k < BLOCK; ++k) block.binden(k + 1, schluessel[i + std::size_t(k)]);
            block.ausfuehren();
        }
    }
    if (i == schluessel.size()) return;
    Schreibanweisung einzeln = conn.schreibanweisung(sql.arg(QStringLiteral("?")));
    for (; i < schluessel.size(); ++i) einzeln.binden(1, schluessel[i]).ausfuehren();
}

}  // namespace kolmbar::mehrzeilig
