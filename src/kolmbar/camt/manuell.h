#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/speicher/db.h"

#include <QString>

#include <optional>
#include <vector>

// Finishing a reconciliation by hand: a left-over credit booked on a claim the user picks, a
// wrong assignment taken back, and the trace of both in the audit log.
namespace kolmbar::camt {

struct ManuellerUmsatz {
    Cent betrag_cent = 0;
    QString datum;
    // Absent counts as a credit.
    std::optional<QString> richtung;
    QString verwendungszweck;
    QString gegenpartei;
    std::optional<QString> end_to_end_id;
    std::optional<QString> fingerprint;
    QString waehrung = QStringLiteral("EUR");
    QString buchungsstatus = QStringLiteral("BOOK");
    bool ohne_einzelbetrag = false;

    // A left-over line of a report as it stands.
    static ManuellerUmsatz aus(const Eintrag& e);
};

struct ManuelleZuordnung {
    std::int64_t zahlung_id = 0;
    std::int64_t sollstellung_id = 0;
    QString status;
    Cent rest_cent = 0;
};

// Books the credit on an open or partly paid claim. Refused, before anything is written: not a
// positive amount, not a credit, not a booked euro entry, a batch detail without its own amount,
// a claim that is not open, and a bank entry that is already booked (its fingerprint is known).
ManuelleZuordnung manuell_zuordnen(Verbindung& conn, const ManuellerUmsatz& umsatz,
                                   std::int64_t sollstellung_id, const QString& kommentar = {},
                                   Zahlungsweg weg = Zahlungsweg::ueberweisung);

struct GeloesteZuordnung {
    std::int64_t sollstellung_id = 0;
    QString status;
    Cent rest_cent = 0;
    Cent betrag_cent = 0;
};

// Removes a payment of a claim, recomputes the claim, re-opens its collected debits when it is no
// longer paid and forgets the bank entry, so that a later run books it again.
GeloesteZuordnung zuordnung_loesen(Verbindung& conn, std::int64_t zahlung_id,
                                   const QString& grund = {});

// After an undo: the report's line that payment booked is left over again (with its sums), so
// that it can be assigned by hand. False when the report booked no such payment.
bool im_bericht_loesen(Bericht& bericht, std::int64_t zahlung_id);

struct ProtokollEintrag {
    std::int64_t id = 0;
    QString zeitpunkt;
    QString aktion;
    QString tabelle;
    std::optional<std::int64_t> datensatz_id;
    QString details;
};

// The reconciliation's audit entries, newest first.
std::vector<ProtokollEintrag> zuordnungs_protokoll(Verbindung& conn, int limit = 200);

// The payments an undo may offer: booked by a reconciliation or by hand, newest first.
struct LoesbareZahlung {
    std::int64_t zahlung_id = 0;
    QString datum;
    Cent betrag_cent = 0;
    QString mitglied;
    std::int64_t sollstellung_id = 0;
    QString verwendungszweck;
};
std::vector<LoesbareZahlung> loesbare_zahlungen(Verbindung& conn, int limit = 500);

}  // namespace kolmbar::camt
