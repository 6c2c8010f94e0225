#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/speicher/db.h"

#include <QString>

#include <optional>
#include <vector>

// Synthetic statements that fit the club's own data, to try the reconciliation without a bank
// file. Their message id marks them, so they are never booked into the live books.
namespace kolmbar::camt {

struct ZusatzUmsatz {
    Cent betrag_cent = 0;
    QString richtung = QStringLiteral("CRDT");
    std::optional<QString> end_to_end_id;  // written as NOTPROVIDED when absent
    std::optional<QString> mandatsreferenz;
    QString zweck;
    QString partei = QStringLiteral("Unbekannt");
    std::optional<QString> partei_iban;
    QString unterfamilie = QStringLiteral("ESCT");
    QString status = QStringLiteral("BOOK");
};

struct Beispiel053Optionen {
    // Absent: the latest collection run.
    std::optional<std::int64_t> lauf_id;
    Cent ruecklauf_gebuehr_cent = 300;
    bool validieren = true;
    QString version = QStringLiteral("camt.053.001.02");
    std::vector<ZusatzUmsatz> zusatz_gutschriften;
    bool mit_lauf_umsaetzen = true;
};

// A statement mirroring a collection run: a credit per debit, the last debit returned with a
// fee, and one credit that belongs to nobody; then the extra entries. Returns the path.
QString beispiel_camt053_erzeugen(Verbindung& conn, const QString& ziel_datei,
                                  const Beispiel053Optionen& opt = {});

struct Beispiel052Optionen {
    bool validieren = true;
    // Absent: a booked donation and a pending contribution.
    std::optional<std::vector<ZusatzUmsatz>> gutschriften;
};

// An intraday report of extra entries only.
QString beispiel_camt052_erzeugen(Verbindung& conn, const QString& ziel_datei,
                                  const Beispiel052Optionen& opt = {});

}  // namespace kolmbar::camt
