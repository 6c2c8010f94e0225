#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/speicher/db.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kolmbar::sepa {

// A collection run as stored, with the number of its transactions still 'offen'.
struct Lauf {
    std::int64_t id = 0;
    QString erstellt_am;
    QString ausfuehrung_am;
    int anzahl = 0;
    Cent summe_cent = 0;
    std::optional<QString> datei_pfad;
    std::optional<QString> msg_id;
    LaufStatus status = LaufStatus::erzeugt;
    // Debits neither credited nor returned, and their sum.
    int offen = 0;
    Cent offen_cent = 0;
    // Money of its claims beyond what they ask (a claim paid another way meanwhile): to refund.
    Cent ueberzahlung_cent = 0;
    // What the bank confirmed as far as the books know it: debits whose credit is booked (by a
    // statement or the posting) and debits that came back.
    Cent gutgeschrieben_cent = 0;
    Cent zurueck_cent = 0;

    Cent netto_cent() const { return gutgeschrieben_cent - zurueck_cent; }
    // Not posted, yet every debit is credited or returned by a statement: nothing is left to post.
    bool bestaetigt() const {
        return anzahl > 0 && offen == 0 &&
               (status == LaufStatus::erzeugt || status == LaufStatus::eingereicht);
    }
};

struct Ueberzahlung {
    std::int64_t sollstellung_id = 0;
    Cent betrag_cent = 0;
};
struct LaufVerbuchung {
    int zahlungen = 0;
    // Claims that got more than they asked, with the amount to refund.
    std::vector<Ueberzahlung> ueberzahlungen;
};

// Posts a run after the bank has collected: each transaction still 'offen' gets its collected
// amount as a direct-debit payment naming it, the run becomes 'verbucht'. A claim paid meanwhile
// another way is then overpaid; the result names it. Commits once; SepaFehler for a missing, posted
// or reversed run.
LaufVerbuchung lauf_verbuchen(Verbindung& conn, std::int64_t lauf_id);

// Reverses a run whose file was not submitted: the run becomes 'storniert', its claims are free
// again and first-use mandates not used elsewhere return to FRST. Refused once the reconciliation
// has settled any of its transactions. Returns the number of transactions. Commits once.
int lauf_stornieren(Verbindung& conn, std::int64_t lauf_id, const QString& grund = {});

// Every run, newest first.
std::vector<Lauf> laeufe_auflisten(Verbindung& conn);

}  // namespace kolmbar::sepa
