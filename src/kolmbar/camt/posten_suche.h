#pragma once

#include "kolmbar/camt/abgleich.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

// Finding open claims for the reconciliation: by member, and by the members a remittance text
// names. Two implementations: an index loaded once per run and kept current after every booking,
// and a plain one that asks the database each time, against which the index is tested.
namespace kolmbar::camt::detail {

// Lower case, umlauts and sharp s spelt out ("Müller" and "MUELLER" both give "mueller"), runs of
// white space as one blank: the remittance text and the names meet in this form.
QString text_normalisieren(const QString& text);

// Whether `teil` occurs in `text` with no letter or digit glued to either side ("max mann" is not
// named by "max mannheimer", member "7" not by "2017").
bool wort_enthalten(const QString& text, const QString& teil);

// An open claim ('offen' or 'teilbezahlt') with what the reconciliation decides and books by.
struct OffeneForderung {
    std::int64_t sollstellung_id = 0;
    std::int64_t mitglied_id = 0;
    Cent betrag_cent = 0;
    // Claim amount minus all its payments.
    Cent rest_cent = 0;
    // UTF-8, so that it sorts as the database does; short enough to need no memory of its own.
    std::string faellig_am;
    // Whether any payment was booked on it (they may sum to nothing: a debit and its return).
    bool mit_zahlungen = true;
};

struct MitgliedName {
    QString vorname, nachname, nummer;  // nummer: empty without one
};

class PostenSuche {
  public:
    virtual ~PostenSuche() = default;
    // The member's open claims by due date, then claim id; valid until the next call.
    virtual const std::vector<OffeneForderung>& des_mitglieds(std::int64_t mitglied_id) = 0;
    // Members with open claims whose number or "first last" name the normalised text names,
    // by id, each once.
    virtual std::vector<std::int64_t> genannte_mitglieder(const QString& text_normalisiert) = 0;
    // The claim when it is open, else null; valid until the next call.
    virtual const OffeneForderung* posten(std::int64_t sollstellung_id) = 0;
    // The names of a member with open claims.
    virtual MitgliedName name(std::int64_t mitglied_id) = 0;
    // After a payment, a return or a settlement changed the claim.
    virtual void aktualisieren(std::int64_t sollstellung_id) = 0;
    // After a payment whose result is known: no need to ask the database again.
    virtual void nach_zahlung(std::int64_t sollstellung_id, Cent rest_cent, bool offen) = 0;
};

std::unique_ptr<PostenSuche> index_laden(Verbindung& conn);
std::unique_ptr<PostenSuche> ohne_index(Verbindung& conn);

}  // namespace kolmbar::camt::detail
