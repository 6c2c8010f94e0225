#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/speicher/db.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <concepts>
#include <cstdint>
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
    QString status;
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
    QString intervall;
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
    QString sequenz;
    std::optional<QString> letzte_nutzung;
    QString status;
    std::optional<QString> geaendert_am;
};

struct BeitragsklasseOptionen {
    // 'jaehrlich', 'halbjaehrlich', 'vierteljaehrlich' or 'monatlich'; the database refuses others.
    QString intervall = QStringLiteral("jaehrlich");
    std::optional<QString> gueltig_ab;
};

// Amount in integer cents per interval. Commits; no audit entry.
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

// Ordered by name.
std::vector<Beitragsklasse> beitragsklassen_auflisten(Verbindung& conn, bool nur_aktive = true);

// Without a "mitgliedsnummer" field (or with an empty one) the number comes from the number range,
// whose new value is committed before the member is inserted. Audits and commits.
std::int64_t mitglied_anlegen(Verbindung& conn, const QString& vorname, const QString& nachname,
                              const QString& eintritt, const MitgliedFelder& felder = {});

// Changes only the fields passed; no fields writes nothing. Does not touch mandates.
void mitglied_aendern(Verbindung& conn, std::int64_t mitglied_id, const MitgliedFelder& felder);

std::optional<Mitglied> mitglied_lesen(Verbindung& conn, std::int64_t mitglied_id);

struct AuflistenOptionen {
    // Exact status; empty or absent keeps all.
    std::optional<QString> status;
    // Part of first name, last name or number (LIKE: A-Z without case, % and _ act as wildcards).
    std::optional<QString> suche;
};
// Ordered by last name, then first name (plain text order). One query for the whole list.
std::vector<Mitglied> mitglieder_auflisten(Verbindung& conn, const AuflistenOptionen& opt = {});

// The columns of the members tab's list, filtered and ordered like mitglieder_auflisten. A list of
// 20,000 members reloads on every keystroke; fetching only these columns halves its cost.
struct Listeneintrag {
    std::int64_t id = 0;
    std::optional<QString> mitgliedsnummer;
    QString nachname;
    QString vorname;
    QString status;
    std::optional<QString> beitragsklasse_name;
    QString eintritt;
    std::optional<QString> email;
};
std::vector<Listeneintrag> mitglieder_liste(Verbindung& conn, const AuflistenOptionen& opt = {});

// Leaving: status 'ausgetreten', the leaving date, and every active mandate revoked.
void mitglied_deaktivieren(Verbindung& conn, std::int64_t mitglied_id, const QString& austritt);

struct MandatOptionen {
    std::optional<QString> bic;
    // Absent: M-{mitgliedsnummer}-{nn}, nn counting all mandates of the member.
    std::optional<QString> mandatsreferenz;
    QString sequenz = QStringLiteral("FRST");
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
