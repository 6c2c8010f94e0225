#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/camt/camt_leser.h"
#include "kolmbar/camt/posten_suche.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

// What becomes of one statement line: a function of the line and of what the books hold, which
// it only reads. The reconciliation run applies the decisions; tests read them as a table.
namespace kolmbar::camt::detail {

// A direct debit as far as its credit or return is decided by it.
struct Lastschrift {
    std::int64_t id = 0;
    std::int64_t sollstellung_id = 0;
    Cent betrag_cent = 0;
    QString status;
    // A credit of its own is booked (also when it has been returned since).
    bool gutgeschrieben = false;
};

// The open-items index with the debits: everything a decision reads.
class Bestand {
  public:
    virtual ~Bestand() = default;
    // A booked line with this fingerprint: the hint that says when and from where.
    virtual std::optional<QString> bekannter_umsatz(const QString& fingerprint) = 0;
    virtual std::optional<Lastschrift> lastschrift(const QString& end_to_end_id) = 0;
    // The mandate's debits of runs not cancelled, collected on or before `bis` (all when empty),
    // oldest first.
    virtual std::vector<Lastschrift> lastschriften_des_mandats(const QString& mandatsreferenz,
                                                               const QString& bis) = 0;
    virtual std::optional<std::int64_t> mitglied_des_mandats(const QString& mandatsreferenz) = 0;
    // The member's open claims by due date, then claim id.
    virtual const std::vector<OffeneForderung>& des_mitglieds(std::int64_t mitglied_id) = 0;
    virtual std::vector<std::int64_t> genannte_mitglieder(const QString& text_normalisiert) = 0;
    // What a claim, open or not, still asks.
    virtual Cent rest(std::int64_t sollstellung_id) = 0;
    // Claims whose debit is under way (run generated or submitted, debit neither credited nor
    // returned), with that run.
    virtual const QHash<std::int64_t, std::int64_t>& unterwegs() = 0;
    // A payment an earlier identical reconciliation booked.
    virtual std::optional<std::int64_t> fruehere_zahlung(std::int64_t sollstellung_id,
                                                         const QString& datum, Cent betrag_cent,
                                                         const QString& zweck) = 0;
};

// One statement line as the run sees it.
struct Zeile {
    const Umsatz& umsatz;
    QString fingerprint;
    QString datei;
    int nr = 0;
};

// The claim a credit goes to.
struct Treffer {
    std::int64_t sollstellung_id = 0;
    QString methode;
    QString art;
    Cent differenz_cent = 0;
    // The debit whose credit this is.
    std::optional<std::int64_t> transaktion_id;
    // The claim's direct debit is under way although the money came another way: its run.
    std::optional<std::int64_t> lastschrift_unterwegs;
};

struct Entscheidung {
    enum class Art { offen_lassen, buchen, zurueckbuchen };
    Art art = Art::offen_lassen;
    // offen_lassen: why nothing is booked.
    QString hinweis;
    // buchen
    Treffer treffer;
    QString datum, zweck;
    // zurueckbuchen: the debit that came back, and why.
    Lastschrift lastschrift;
    QString end_to_end_id, grund;
};

Entscheidung entscheiden(const Zeile& zeile, Cent toleranz_cent, Bestand& bestand);

// The booking text of a line's payment; an identical one marks the same line booked before.
QString zahlungszweck(const Zeile& zeile);

// Return reasons after which the mandate cannot be used as it stands.
std::optional<QString> mandat_beendender_grund(const QString& grund);

}  // namespace kolmbar::camt::detail
