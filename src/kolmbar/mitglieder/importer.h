#pragma once

#include "kolmbar/basis/fortschritt.h"
#include "kolmbar/formate/csv.h"
#include "kolmbar/speicher/db.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// Member lists from spreadsheets or other club programs (CSV).
namespace kolmbar::importer {

// Target fields a column can map to.
inline const QStringList ZIELFELDER = {
    "mitgliedsnummer", "anrede",          "vorname",      "nachname",
    "geburtsdatum",    "strasse",         "plz",          "ort",
    "email",           "telefon",         "eintritt",     "austritt",
    "abteilung",       "beitragsklasse",  "iban",         "bic",
    "kontoinhaber",    "mandatsreferenz", "mandatsdatum", "sequenz",
    "letzte_nutzung"};

enum class Urteil { angelegt, uebersprungen, fehler };

// What became of one record.
struct Zeilenergebnis {
    long long nummer = 0;
    Urteil urteil = Urteil::angelegt;
    QString meldung;       // the row error, without the "Zeile N: " prefix
    QStringList hinweise;  // the row's notes, likewise
};

struct ImportBericht {
    int angelegt = 0;
    int uebersprungen = 0;
    QStringList fehler;  // file errors and "Zeile N: ..." row errors, in order
    // "Zeile N: ..." notes on rows that were imported but deserve a look.
    QStringList hinweise;
    std::vector<std::int64_t> mitglied_ids;
    std::vector<Zeilenergebnis> zeilen;
    // Cancelled through the progress callback: nothing of the run was kept.
    bool abgebrochen = false;
};

// One record: target field -> trimmed value.
using Importzeile = QHash<QString, QString>;

struct NummerierteZeile {
    long long nummer = 0;  // as the user sees it in the file
    Importzeile daten;
    // The record could not be read into fields: it is reported with this error and not imported.
    std::optional<QString> fehler;
    // Notes of the caller's reading, reported with the row's own when the member is created.
    QStringList hinweise;
};

struct ImportOptionen {
    // Exact header name -> target field; takes precedence over the built-in German names.
    std::map<QString, QString> mapping;
    QString kodierung = csv::UTF8_SIG;
    // Called after each record; false cancels the run.
    Fortschritt fortschritt;
};

// Creates one member (and mandate, with an IBAN) per good row; bad rows and file-level problems
// go into the report. A bad row takes back only its own writes; the run commits once at its end,
// and a cancelled run keeps nothing. A mapping to an unknown target field raises
// UngueltigesArgument; database errors outside the rows pass to the caller.
ImportBericht mitglieder_importieren(Verbindung& conn, const QString& pfad,
                                     const ImportOptionen& opt = {});

// Imports records that a caller has already read and mapped, with the rules, messages and the
// single commit of mitglieder_importieren.
ImportBericht zeilen_importieren(Verbindung& conn, const std::vector<NummerierteZeile>& zeilen,
                                 const Fortschritt& fortschritt = {});

// The report zeilen_importieren would give, with everything it wrote taken back.
ImportBericht zeilen_pruefen(Verbindung& conn, const std::vector<NummerierteZeile>& zeilen);

// The target field of a header name by the built-in table (trimmed, lower case), or absent.
std::optional<QString> zielfeld_fuer(const QString& kopfname);

// Shared with the membership application import ------------------------------------------------

// Reads and decodes a file with the encoding fallback of csv::text_dekodieren. DateiFehler with
// the system's reason (or a size note) when it cannot be read.
csv::DekodierterText importtext_lesen(const QString& pfad,
                                      const QString& kodierung = csv::UTF8_SIG);

// Parses CSV text; UngueltigerWert for an unclosed quote or a field longer than any real one.
std::vector<QStringList> importsaetze_parsen(const QString& text, QChar trenner);

// The text up to the first line break.
QString erste_zeile(const QString& text);

// D.M.YY(YY) -> YYYY-MM-DD (two-digit years 00-29 are 20xx, 30-99 19xx); other texts unchanged,
// an empty one absent.
std::optional<QString> datum_normalisieren(const QString& wert);

// "['a', 'b']"
QString liste_zitieren(const QStringList& namen);

}  // namespace kolmbar::importer
