#pragma once

#include "kolmbar/basis/fortschritt.h"
#include "kolmbar/mitglieder/importer.h"
#include "kolmbar/speicher/db.h"

#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// Member lists in another program's columns (CSV or XLSX): the assistant maps and converts them
// into the member list import's own records, so its rules and messages apply to every row.
namespace kolmbar::import_assistent {

// Targets beyond the importer's fields: columns that are split or joined into them.
inline const QString NAME_GANZ = QStringLiteral("name_ganz");    // first and last name together
inline const QString PLZ_ORT = QStringLiteral("plz_ort");        // "12345 Ort"
inline const QString HAUSNUMMER = QStringLiteral("hausnummer");  // joined to the street
inline const QString BEITRAG = QStringLiteral("beitrag");        // amount naming a class

struct Zielfeld {
    QString name;
    QString bezeichnung;
};
// Every target a column can take, in the order the assistant offers them.
const std::vector<Zielfeld>& zielfelder();
// The label of a target; the name itself for an unknown one.
QString bezeichnung(const QString& ziel);

struct Quellzeile {
    long long nummer = 0;  // as the user finds it: CSV record number, XLSX row number
    QStringList werte;
};

struct Tabelle {
    QStringList kopf;
    std::vector<Quellzeile> zeilen;
    QString format;     // "CSV" or "XLSX"
    QString kodierung;  // CSV: the encoding that decoded it
    QChar trenner;      // CSV: ';', ',' or tab
};

// Reads a CSV or XLSX file (by its extension) whole. DateiFehler or UngueltigerWert with a German
// reason when it cannot be read or holds no header.
Tabelle tabelle_lesen(const QString& pfad);

// The separator of a CSV header line: the most frequent of ';', tab and ',' outside quotes
// (';' before tab before ',' on a tie), ';' when none occurs.
QChar trenner_erkennen(const QString& kopfzeile);

// One target per column of the header, empty for a column that is not taken over.
using Zuordnung = QStringList;

// The target a header name suggests, or absent.
std::optional<QString> ziel_raten(const QString& kopfname);
// The guesses for a whole header: each target at most once (the first column that suggests it);
// "Name" means the last name beside a first-name column, else both names.
Zuordnung zuordnung_raten(const QStringList& kopf);

// Conversions of the values of other programs.
// Dates as "1.2.1980", "01.02.80", "1980-02-01", "1. Februar 1980" or with a time -> ISO; other
// text unchanged (the import refuses it with its date message).
QString datum_umwandeln(const QString& text);
// Herr/Hr./m, Frau/Fr./w, Divers/d -> "Herr", "Frau", "Divers"; other text unchanged.
QString anrede_umwandeln(const QString& text);
// erst/Erstlastschrift/FRST -> "FRST", folge/Folgelastschrift/RCUR -> "RCUR"; other text unchanged.
QString sequenz_umwandeln(const QString& text);
// "Nachname, Vorname" or "Vorname [Vorname] [von/van/de ...] Nachname".
std::pair<QString, QString> name_teilen(const QString& name);
// "12345 Ort" (also "D-12345 Ort") -> postcode and place; anything else is the place.
std::pair<QString, QString> plz_ort_teilen(const QString& text);

// UngueltigerWert when the mapping cannot give a member's names; UngueltigesArgument for a mapping
// that does not fit the header or names an unknown target.
void zuordnung_pruefen(const QStringList& kopf, const Zuordnung& zuordnung);

// The importer's records of the table's rows [ab, ab + anzahl), converted; rows without any value
// are left out.
std::vector<importer::NummerierteZeile> zeilen_bilden(Verbindung& conn, const Tabelle& tabelle,
                                                      const Zuordnung& zuordnung,
                                                      std::size_t anzahl = SIZE_MAX);

enum class Ampel { ok, warnung, fehler };

struct Vorschauzeile {
    long long nummer = 0;
    importer::Importzeile daten;  // the converted values the import receives
    Ampel ampel = Ampel::ok;
    QString meldung;  // the import's error, or what the warning is about
};

// The verdict of the import on the first `anzahl` rows, with nothing written.
std::vector<Vorschauzeile> vorschau(Verbindung& conn, const Tabelle& tabelle,
                                    const Zuordnung& zuordnung, std::size_t anzahl = 20);

// The mapping last used for exactly this header, from the settings.
std::optional<Zuordnung> gespeicherte_zuordnung(Verbindung& conn, const QStringList& kopf);

// Imports every row in one transaction and keeps the mapping for the next list with this header;
// a cancelled run keeps neither.
importer::ImportBericht importieren(Verbindung& conn, const Tabelle& tabelle,
                                    const Zuordnung& zuordnung,
                                    const Fortschritt& fortschritt = {});

}  // namespace kolmbar::import_assistent
