#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/speicher/db.h"

#include <QDate>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace kolmbar::sepa {

inline const QString ANGEKUENDIGT_SCHLUESSEL = QStringLiteral("sepa_vorab_faellig");
inline const QString ANGEKUENDIGTE_POSTEN_SCHLUESSEL = QStringLiteral("sepa_vorab_posten");

// What a collection does with collectible claims that the last pre-notification did not cover:
// leave them out, or collect them anyway with a warning.
enum class NichtAngekuendigt { ausschliessen, einschliessen };

// One collectible claim with its member and the member's active mandate.
struct Einzugsposten {
    std::int64_t sollstellung_id = 0;
    Cent betrag_cent = 0;
    QString faellig_am, zeitraum_von, zeitraum_bis;
    // Claim amount minus all payments of the claim.
    Cent rest_cent = 0;
    std::int64_t mitglied_id = 0;
    QString vorname, nachname, eintritt;
    std::int64_t mandat_id = 0;
    QString mandatsreferenz, kontoinhaber, iban;
    std::optional<QString> bic;
    QString unterschrift_datum;
    Sequenz sequenz = Sequenz::FRST;
    std::optional<QString> letzte_nutzung;
    // Why the mandate must be looked at before it is used again; such items are not collected.
    std::optional<QString> pruefung;
};

// A claim that stands with an open transaction in a run that is not yet posted or reversed.
struct GesperrterPosten {
    std::int64_t sollstellung_id = 0;
    Cent betrag_cent = 0;
    std::int64_t lauf_id = 0;
    QString msg_id, ausfuehrung_am;
};

struct AuswahlOptionen {
    // Only claims due on or before this day (ISO); empty means no limit.
    std::optional<QString> stichtag;
    // Only mandates signed and members joined on or before this day (ISO); empty means no limit.
    std::optional<QString> einzug_am;
    // Also items whose mandate is marked for review (Einzugsposten::pruefung), which are not
    // collected: for a collection that names them as left out.
    bool zu_pruefende = false;
};
// Open and partly paid claims with an active mandate not marked for review, without locked claims
// and without claims whose remaining amount is 0 or less; FRST before RCUR, then by last and first
// name.
std::vector<Einzugsposten> einzugsposten_ermitteln(Verbindung& conn,
                                                   const AuswahlOptionen& opt = {});

std::vector<GesperrterPosten> gesperrte_posten(Verbindung& conn);

// The date of the last pre-notification while it is still today or later; absent otherwise.
std::optional<QString> angekuendigter_termin(Verbindung& conn);

using AngekuendigtePosten = std::map<std::int64_t, Cent>;
// The claims of the last pre-notification with their announced amounts; absent when not on record
// or unreadable.
std::optional<AngekuendigtePosten> angekuendigte_posten(Verbindung& conn);
// Stores each item's remaining amount as announced. Commits.
void angekuendigte_posten_merken(Verbindung& conn, const std::vector<Einzugsposten>& posten);
// Stores the announced collection date and the announced items in one step. Commits.
void ankuendigung_merken(Verbindung& conn, const QString& termin_iso,
                         const std::vector<Einzugsposten>& posten);

// Announced when the claim is on record with at least its current remaining amount.
bool ist_angekuendigt(const Einzugsposten& posten, const AngekuendigtePosten& angekuendigt);

// Collectible items that a valid pre-notification on record does not cover.
std::vector<Einzugsposten> nicht_angekuendigte_posten(
    Verbindung& conn, const std::optional<QString>& stichtag = std::nullopt);

// `monate` months back, keeping the day of month but at most the 28th.
QDate monate_zurueck(const QDate& datum, int monate);

// The wished collection date a collection dialog proposes: the date of a pre-notification on record
// that has not passed, else the earliest FRST date from today with the lead time of the settings.
QDate einzugstermin_vorschlag(Verbindung& conn);

// Which collection step a dialog prepares.
enum class Einzugsschritt { vorabankuendigung, lastschrift };

struct EinzugVorschlag {
    // Wished collection date and due-date limit (ISO).
    QString termin, stichtag;
    // The collection date first thought of (einzugstermin_vorschlag) had no collectible claim due
    // and gave way to the next due date; this holds that first date (ISO).
    std::optional<QString> verschoben_von;
};
// The dates a collection dialog proposes so that the open claims are found: the collection date of
// einzugstermin_vorschlag and as limit the latest due date of the collectible claims not after it.
// A pain.008 after a pre-notification still valid takes the latest due date of the claims it
// announced. When nothing is due by the collection date and no pre-notification binds the date,
// both move to the next due date (a contribution run in December for claims due in January). The
// limit is today when no claim is collectible at all.
EinzugVorschlag einzug_vorschlagen(Verbindung& conn, Einzugsschritt schritt);

// Why a selection with these options finds nothing to collect: absent when it finds items;
// otherwise the German reason, naming the next due date after the limit when there is one.
std::optional<QString> nichts_faellig(Verbindung& conn, const AuswahlOptionen& opt);

// "Keine offenen Sollstellungen mit aktivem Mandat gefunden.", with the number of claims that open
// runs hold when there are any.
QString keine_posten_meldung(Verbindung& conn);

}  // namespace kolmbar::sepa
