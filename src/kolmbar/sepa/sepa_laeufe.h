#pragma once

#include "kolmbar/speicher/db.h"

#include <QString>

#include <vector>

namespace kolmbar::sepa {

// Posts a run after the bank has collected: one direct-debit payment per transaction still 'offen'
// (at most the claim's remaining amount), all transactions 'bezahlt', the run 'verbucht'. Returns
// the number of payments. Commits once; SepaFehler for a missing, posted or reversed run.
int lauf_verbuchen(Verbindung& conn, std::int64_t lauf_id);

// Reverses a run whose file was not submitted: the run becomes 'storniert', its claims are free
// again and first-use mandates not used elsewhere return to FRST. Refused once the reconciliation
// has settled any of its transactions. Returns the number of transactions. Commits once.
int lauf_stornieren(Verbindung& conn, std::int64_t lauf_id, const QString& grund = {});

// Every run with `offen`, its number of open transactions; newest first.
std::vector<Zeile> laeufe_auflisten(Verbindung& conn);

}  // namespace kolmbar::sepa
