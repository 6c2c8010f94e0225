#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/speicher/db.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>
#include <utility>
#include <vector>

namespace kolmbar::beitraege {

QDate _monatsende(int jahr, int monat);

// (von, bis) ISO date pairs of the year for 'jaehrlich', 'halbjaehrlich', 'vierteljaehrlich' or
// 'monatlich'; UngueltigerWert for any other interval.
std::vector<std::pair<QString, QString>> perioden_im_jahr(int jahr, const QString& intervall);

struct BeitragslaufOptionen {
    int jahr = 0;
    // 1..4 restricts the run to that quarter.
    std::optional<int> quartal;
    // Due date of every claim of the run, used unchanged (but never before the joining date).
    std::optional<QString> faellig_am;
    // Receives one text per member skipped for unreadable dates.
    QStringList* warnungen = nullptr;
};
// Raises the claims of the active members for the year or quarter; a claim that exists already is
// left alone. Returns the number of new claims. Commits.
int beitragslauf(Verbindung& conn, const BeitragslaufOptionen& opt);

// Claims 'offen' and 'teilbezahlt' with the member's number and names and `bezahlt_cent`, by due
// date, then last name.
std::vector<Zeile> offene_posten(Verbindung& conn);

struct ZahlungOptionen {
    QString weg = QStringLiteral("ueberweisung");
    std::optional<std::int64_t> sepa_lauf_id;
    std::optional<std::int64_t> kassenbuch_id;
    std::optional<QString> verwendungszweck;
    // false leaves the transaction open for the caller (several payments, or a preview that is
    // rolled back); the payment's own writes are still undone if it fails.
    bool commit = true;
};
// Records a payment (negative for a return debit or refund) and sets the claim's status from the
// sum of all its payments. Returns the payment id.
std::int64_t zahlung_erfassen(Verbindung& conn, std::int64_t sollstellung_id, Cent betrag_cent,
                              const QString& datum, const ZahlungOptionen& opt = {});
// Money never passes through floating point.
std::int64_t zahlung_erfassen(Verbindung&, std::int64_t, std::floating_point auto, const QString&,
                              const ZahlungOptionen& = {}) = delete;

}  // namespace kolmbar::beitraege
