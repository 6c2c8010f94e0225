#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/speicher/db.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kolmbar::mitglieder {

// The member fields the create and change operations accept, in their order.
inline const QStringList MITGLIED_FELDER = {"mitgliedsnummer",
                                            "anrede",
                                            "vorname",
                                            "nachname",
                                            "geburtsdatum",
                                            "strasse",
                                            "plz",
                                            "ort",
                                            "email",
                                            "telefon",
                                            "eintritt",
                                            "austritt",
                                            "status",
                                            "beitragsklasse_id",
                                            "familien_id",
                                            "abteilung",
                                            "notizen"};

// Member fields by name, e.g. {{"email", email}, {"beitragsklasse_id", klasse_id}}. A null value
// (std::nullopt, an empty optional) clears the field on change and takes the column default on
// create. Names may come from files; unknown ones are refused with "Unbekannte Mitglieder-Felder:
// [...]".
using MitgliedFelder = std::vector<std::pair<QString, Wert>>;

struct Mitglied {
    std::int64_t id = 0;
    std::optional<QString> mitgliedsnummer;
    std::optional<QString> anrede;
    QString vorname;
    QString nachname;
    std::optional<QString> geburtsdatum;
    std::optional<QString> strasse;
    std::optional<QString> plz;
    std::optional<QString> ort;
    std::optional<QString> email;
    std::optional<QString> telefon;
    QString eintritt;
    std::optional<QString> austritt;
    MitgliedStatus status = MitgliedStatus::aktiv;
    std::optional<std::int64_t> beitragsklasse_id;
    std::optional<std::int64_t> familien_id;
    std::optional<QString> abteilung;
    std::optional<QString> notizen;
    std::optional<QString> geaendert_am;
    // Name of the member's class; absent when the member has none.
    std::optional<QString> beitragsklasse_name;
};

struct Beitragsklasse {
    std::int64_t id = 0;
    QString name;
    Cent betrag_cent = 0;
    Intervall intervall = Intervall::jaehrlich;
    std::optional<QString> gueltig_ab;
    bool aktiv = true;
};

struct Mandat {
    std::int64_t id = 0;
    std::int64_t mitglied_id = 0;
    QString mandatsreferenz;
    QString kontoinhaber;
    QString iban;
    std::optional<QString> bic;
    QString unterschrift_datum;
    Sequenz sequenz = Sequenz::FRST;
    std::optional<QString> letzte_nutzung;
    MandatStatus status = MandatStatus::aktiv;
    std::optional<QString> geaendert_am;
    // Why it must be looked at before the next collection (a return that says the account is
    // closed, say); absent when it can be used.
    std::optional<QString> pruefung;
};

struct BeitragsklasseOptionen {
    Intervall intervall = Intervall::jaehrlich;
    std::optional<QString> gueltig_ab;
};

// Amount in integer cents per interval. A class needs a name (not only blanks) and an amount of
// at least 0; both are refused with the messages of beitragsklasse_eingabe_pruefen. Commits; no
// audit entry.
std::int64_t beitragsklasse_anlegen(Verbindung& conn, const QString& name,
                                    std::integral auto betrag_cent,
                                    const BeitragsklasseOptionen& opt = {});
std::int64_t beitragsklasse_anlegen(Verbindung& conn, const QString& name,
                                    std::floating_point auto betrag_cent,
                                    const BeitragsklasseOptionen& opt = {}) = delete;
// For amounts that arrive untyped (files, JSON): anything but an integer raises
// UngueltigesArgument.
std::int64_t beitragsklasse_anlegen(Verbindung& conn, const QString& name,
                                    const QVariant& betrag_cent,
                                    const BeitragsklasseOptionen& opt = {});

// A class as typed in: the name and the amount in the tab amount input form ("120,00"). Refuses,
// in this order, an empty name ("Bitte einen Namen fuer die Beitragsklasse angeben."), an amount
// that is no number ("Ungueltiger Betrag: '{text}' (z.B. 120,00).", the trimmed text) and a
// negative amount ("Der Betrag darf nicht negativ sein."), each as UngueltigerWert. Returns the
// cents.
Cent beitragsklasse_eingabe_pruefen(const QString& name, const QString& betrag_text);

// Ordered by name.
std::vector<Beitragsklasse> beitragsklassen_auflisten(Verbindung& conn, bool nur_aktive = true);

// The name rule of beitragsklasse_anlegen; an unknown id is refused as UngueltigerWert. Claims
// already raised keep their own amounts. Audits and commits.
void beitragsklasse_umbenennen(Verbindung& conn, std::int64_t klasse_id, const QString& neuer_name);

// Sets aktiv = 0, so members are no longer offered the class; an inactive class stays inactive.
// Claims already raised keep their own amounts. Audits and commits.
void beitragsklasse_deaktivieren(Verbindung& conn, std::int64_t klasse_id);

// Without a "mitgliedsnummer" field (or with an empty one) the number comes from the number range,
// whose new value is committed before the member is inserted. Audits and commits.
std::int64_t mitglied_anlegen(Verbindung& conn, const QString& vorname, const QString& nachname,
                              const QString& eintritt, const MitgliedFelder& felder = {});

// Changes only the fields passed; no fields writes nothing. Does not touch mandates.
void mitglied_aendern(Verbindung& conn, std::int64_t mitglied_id, const MitgliedFelder& felder);

std::optional<Mitglied> mitglied_lesen(Verbindung& conn, std::int64_t mitglied_id);
// The existing members among `ids`, by id, read with one query (for runs over a chosen list).
std::map<std::int64_t, Mitglied> mitglieder_lesen(Verbindung& conn,
                                                  const std::vector<std::int64_t>& ids);

struct AuflistenOptionen {
    // Absent keeps all.
    std::optional<MitgliedStatus> status;
    // Part of first name, last name or number (LIKE: A-Z without case, % and _ act as wildcards).
    std::optional<QString> suche;
};
// Ordered by last name, then first name (plain text order). One query for the whole list.
std::vector<Mitglied> mitglieder_auflisten(Verbindung& conn, const AuflistenOptionen& opt = {});

// Whether the register holds any member at all (cheap; for the empty-register view).
bool mitglieder_vorhanden(Verbindung& conn);

// The columns of the members tab's list, filtered and ordered like mitglieder_auflisten. A list of
// 20,000 members reloads on every keystroke; fetching only these columns halves its cost.
struct Listeneintrag {
    std::int64_t id = 0;
    std::optional<QString> mitgliedsnummer;
    QString nachname;
    QString vorname;
    MitgliedStatus status = MitgliedStatus::aktiv;
    std::optional<QString> beitragsklasse_name;
    QString eintritt;
    std::optional<QString> email;
    // The newest active mandate: "aktiv", "zu pruefen" (marked for review) or "fehlt".
    QString mandat;
};
std::vector<Listeneintrag> mitglieder_liste(Verbindung& conn, const AuflistenOptionen& opt = {});

// Leaving: status 'ausgetreten', the leaving date, and every active mandate revoked.
void mitglied_deaktivieren(Verbindung& conn, std::int64_t mitglied_id, const QString& austritt);

struct MandatOptionen {
    std::optional<QString> bic;
    // Absent: M-{mitgliedsnummer}-{nn}, nn counting all mandates of the member.
    std::optional<QString> mandatsreferenz;
    Sequenz sequenz = Sequenz::FRST;
    // Day of the last collection on this mandate (ISO), for mandates taken over from an old list.
    std::optional<QString> letzte_nutzung;
};
// Revokes the member's other active mandates. A member without membership number needs a given
// reference (none could be formed).
std::int64_t mandat_anlegen(Verbindung& conn, std::int64_t mitglied_id, const QString& kontoinhaber,
                            const QString& iban, const QString& unterschrift_datum,
                            const MandatOptionen& opt = {});

// The active mandate with the highest id.
std::optional<Mandat> aktives_mandat(Verbindung& conn, std::int64_t mitglied_id);

// Also for an already revoked mandate (new time stamp, new audit entry).
void mandat_widerrufen(Verbindung& conn, std::int64_t mandat_id);

// The treasurer has checked a mandate marked for review: it is collected again.
void mandat_bestaetigen(Verbindung& conn, std::int64_t mandat_id);

namespace detail {
std::int64_t beitragsklasse_anlegen_cent(Verbindung& conn, const QString& name, Cent betrag_cent,
                                         const BeitragsklasseOptionen& opt);
}

std::int64_t beitragsklasse_anlegen(Verbindung& conn, const QString& name,
                                    std::integral auto betrag_cent,
                                    const BeitragsklasseOptionen& opt) {
    return detail::beitragsklasse_anlegen_cent(conn, name, static_cast<Cent>(betrag_cent), opt);
}

}  // namespace kolmbar::mitglieder
