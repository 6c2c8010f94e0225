#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/speicher/db.h"

#include <QString>

#include <optional>

// A statement line that is no contribution (a bank fee, a donation by transfer) booked from the
// reconciliation into the cash book or the donations, linked to the line by its fingerprint: a
// later run reports the line as booked, and the link can be undone.
namespace kolmbar::camt {

// What the line offers, read from it.
struct Vorschlag {
    QString datum;
    Cent betrag_cent = 0;
    // A debit is an expense, a credit an income.
    Richtung richtung = Richtung::einnahme;
    // Payer and remittance text.
    QString buchungstext;
    QString spender_name;
    // The one member that the payer's IBAN or else the payer's name names.
    std::optional<std::int64_t> mitglied_id;
};

enum class Ziel { kasse, spende };

// CamtFehler for a line that cannot be booked there (the refusals of in_kasse_buchen or
// als_spende_erfassen), so that a form is not filled in for nothing.
Vorschlag vorschlagen(Verbindung& conn, const Eintrag& eintrag, Ziel ziel = Ziel::kasse);

struct KassenAngaben {
    QString buchungstext;
    std::optional<QString> kategorie;
    double ust_satz_prozent = 0.0;
};

struct SpendenAngaben {
    std::optional<std::int64_t> mitglied_id;
    // Empty: the member's name and address.
    std::optional<QString> spender_name;
    std::optional<QString> spender_adresse;
};

// A live link of a statement line.
struct Weiterbuchung {
    std::int64_t umsatz_id = 0;  // camt_umsaetze
    // "Kassenbuch Beleg 12 (Bankgebuehren)" or "Spende Nr. 5".
    QString ergebnis;
    std::optional<std::int64_t> belegnr;
    std::optional<std::int64_t> spende_id;
};

// Books the line on the bank account of the cash book with its date, amount and direction. One
// transaction. Refused with CamtFehler before anything is written: a line already booked or
// linked, not booked by the bank yet (PDNG), in a foreign currency, a batch detail without its own
// amount, without amount or direction; the cash book's own refusals come as UngueltigerWert.
// `datei` names the statement in the link.
Weiterbuchung in_kasse_buchen(Verbindung& conn, const Eintrag& eintrag, const QString& datei,
                              const KassenAngaben& angaben);

// Records the credit as a money donation of its day and amount; refused as above and for a
// debit or a credit marked as a return; the donation layer's own refusals come unchanged.
Weiterbuchung als_spende_erfassen(Verbindung& conn, const Eintrag& eintrag, const QString& datei,
                                  const SpendenAngaben& angaben);

// The live link of the line with this fingerprint to the cash book or a donation.
std::optional<Weiterbuchung> weiterbuchung(Verbindung& conn, const QString& fingerprint);

// Undoes the link: the cash book entry is reversed (dated today; one reversed already stays as
// it is), the donation deleted (refused with the donation layer's message while a receipt covers
// it). The line is open again. One transaction; returns what was done.
QString weiterbuchung_aufheben(Verbindung& conn, const QString& fingerprint,
                               const QString& grund = {});

// Puts the live links into the report's left-over lines (Eintrag::zuordnung), so that a statement
// read again shows what its lines went to.
void weiterbuchungen_eintragen(Verbindung& conn, Bericht& bericht);

}  // namespace kolmbar::camt
