#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/speicher/db.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <array>
#include <concepts>
#include <optional>
#include <vector>

// Donations the club receives, and the texts every donation receipt needs: amounts in words, the
// simplified-proof rule, the privileged purpose.
namespace kolmbar::spenden {

inline const QStringList SPENDEN_ARTEN = {QStringLiteral("geld"), QStringLiteral("sach"),
                                          QStringLiteral("aufwandsverzicht")};
inline const QStringList SACH_HERKUNFT = {QStringLiteral("betriebsvermoegen"),
                                          QStringLiteral("privatvermoegen"),
                                          QStringLiteral("keine_angabe")};
// The receipt's tick-box text per origin, in the order of SACH_HERKUNFT.
QString sach_herkunft_text(const QString& herkunft);
inline const QString SACH_UNTERLAGEN_TEXT = QString::fromUtf8(
    "Geeignete Unterlagen, die zur Wertermittlung gedient haben, z. B. Rechnung, Gutachten, "
    "liegen vor.");

inline constexpr Cent VEREINFACHTER_NACHWEIS_GRENZE_CENT = 30000;
// The largest amount a receipt can write in words: 999.999.999,99 EUR.
inline constexpr Cent HOECHSTBETRAG_CENT = 99'999'999'999;

struct SpendeDaten {
    QString datum;
    Cent betrag_cent = 0;
    std::optional<std::int64_t> mitglied_id;
    std::optional<QString> spender_name;
    std::optional<QString> spender_adresse;
    QString art = QStringLiteral("geld");
    bool verzicht_auf_aufwendungsersatz = false;
    std::optional<QString> sach_beschreibung;
    std::optional<QString> sach_herkunft;
    std::optional<QString> sach_wertermittlung;
    bool sach_unterlagen = false;
    std::optional<std::int64_t> kassenbuch_id;
};

// Records a donation after every check (UngueltigerWert with the German message, nothing
// written); returns its id. Commits unless a caller's guard is open.
// A member as donations and receipts name them: "first last" and "street, postcode town" (parts
// left out when empty).
struct Anschrift {
    QString name, adresse;
};
// Nothing for an unknown member.
std::optional<Anschrift> mitglied_anschrift(Verbindung& conn, std::int64_t mitglied_id);

std::int64_t spende_erfassen(Verbindung& conn, const SpendeDaten& d);

// Corrects a donation that no valid receipt covers yet, with the same checks as recording, and
// audits the old and new values. SpendenFehler for a donation with a valid receipt.
void spende_aendern(Verbindung& conn, std::int64_t id, const SpendeDaten& d);
// Removes a donation that no valid receipt covers yet, with the reason in the audit log.
void spende_loeschen(Verbindung& conn, std::int64_t id, const QString& grund);

struct SpendenFilter {
    std::optional<int> jahr;
    std::optional<std::int64_t> mitglied_id;
    bool nur_unbestaetigte = false;
};
// Every donation column plus mitgliedsnummer, bestaetigung_typ and bestaetigung_storniert; by
// date, then id.
std::vector<Zeile> spenden_auflisten(Verbindung& conn, const SpendenFilter& f = {});

// One donation as the donations tab shows it: the stored values and the receipt it is linked to.
struct SpendenEintrag {
    std::int64_t id = 0;
    SpendeDaten daten;
    std::optional<std::int64_t> bestaetigung_id;
    std::optional<QString> bestaetigung_typ;
    bool bestaetigung_storniert = false;
};
// The same rows as spenden_auflisten, streamed into plain records, so a list of 100,000
// donations loads without a Zeile of every column per row.
std::vector<SpendenEintrag> spenden_liste(Verbindung& conn, const SpendenFilter& f = {});

// The SpendenFehler that spende_aendern and spende_loeschen raise for a donation that a valid
// receipt covers, so the screens refuse before the user types a correction.
void aenderbar_pruefen(Verbindung& conn, std::int64_t id);

// "null", "einundzwanzig", "eine Million zweihunderttausend"; 0 to 999 999 999.
QString zahl_in_worten(long long n);
// "einhundertzwanzig Euro und fünfzig Cent"; negative amounts and amounts above
// HOECHSTBETRAG_CENT are refused.
QString betrag_in_worten_cent(long long cent);
QString betrag_in_worten(std::integral auto cent) {
    return betrag_in_worten_cent(static_cast<long long>(cent));
}
QString betrag_in_worten(std::floating_point auto) = delete;
// One group of three digits, 1 to 999.
QString bis_999(int n);

bool vereinfachter_nachweis_moeglich(Cent betrag_cent);
std::optional<QString> hinweis_vereinfachter_nachweis(Cent betrag_cent);

// "der Förderung des Sports" -> "des Sports": the receipt puts "Förderung" in front itself.
QString zweck_normalisieren(const std::optional<QString>& zweck);
// ISO shape -> TT.MM.JJJJ, anything else unchanged (fill-in texts pass through).
QString datum_deutsch(const std::optional<QString>& iso);
// The same calendar day `jahre` years later; 29 February becomes 28 February when needed.
QDate jahre_spaeter(const QDate& tag, int jahre);

}  // namespace kolmbar::spenden
