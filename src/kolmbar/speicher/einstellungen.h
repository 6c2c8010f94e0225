#pragma once

#include "kolmbar/speicher/db.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace kolmbar {

// Fields of the club's master data record, in their order.
// clang-format off
inline const QStringList STAMMDATEN_FELDER = {
    "name", "strasse", "plz", "ort", "email", "telefon",
    "register_gericht", "register_nr", "glaeubiger_id", "iban", "bic", "bank",
    "finanzamt", "steuernummer", "freistellung_datum", "steuerzweck", "logo_pfad"};
// clang-format on

// The stored text, or absent when the key has no row or holds null.
std::optional<QString> wert_lesen(Verbindung& conn, const QString& schluessel);
// The stored text, or `standard` when the key has no row (a stored empty text is a value; a stored
// null gives an empty text).
QString wert_lesen(Verbindung& conn, const QString& schluessel, const QString& standard);
// Stores the value; commits, unless a caller's Transaktion is open.
void wert_setzen(Verbindung& conn, const QString& schluessel, const QString& wert);
// The stored text as base-10 integer; `standard` when missing, empty or not an integer.
long long wert_lesen_int(Verbindung& conn, const QString& schluessel, long long standard);

// Parses a whole integer the way settings are read: blanks around it and a sign allowed.
std::optional<long long> ganzzahl_lesen(const QString& text);

std::optional<Zeile> stammdaten_lesen(Verbindung& conn);
// Name/value pairs; an absent value is stored as null. Validates IBAN, creditor id and exemption
// date first; the first failing check writes nothing. The name is required when the row is
// created and cannot be cleared later. Commits.
using StammdatenFelder = std::vector<std::pair<QString, std::optional<QString>>>;
void stammdaten_speichern(Verbindung& conn, const StammdatenFelder& felder);

// The IBAN length of a SEPA country (ISO 13616), absent for other countries.
std::optional<int> iban_laenge(const QString& land);

// The trimmed ISO date, or absent for an empty value; UngueltigerWert with the German message
// naming `feld` otherwise.
std::optional<QString> iso_datum_pruefen(const std::optional<QString>& wert,
                                         const QString& feld = QStringLiteral("Datum"),
                                         bool nicht_in_zukunft = false);
QString iban_pruefen(const std::optional<QString>& iban);
QString glaeubiger_id_pruefen(const std::optional<QString>& gid);

}  // namespace kolmbar
