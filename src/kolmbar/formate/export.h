#pragma once

#include "kolmbar/speicher/db.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <vector>

namespace kolmbar {

// The tables of a full export, in export order. Only these names can be exported; the
// reconciliation fingerprints stay out.
// clang-format off
inline const QStringList EXPORT_TABELLEN = {
    "verein_stammdaten", "rollen", "benutzer", "beitragsklassen", "mitglieder",
    "sepa_mandate", "sollstellungen", "sepa_laeufe", "sepa_transaktionen", "zahlungen",
    "kassen_kategorien", "kassenbuch", "spenden", "zuwendungsbestaetigungen", "dsgvo_einwilligungen",
    "kommunikation", "termine", "news", "einstellungen", "audit_log"};
// clang-format on

// Shortest decimal text that reads back as the same double, always with a decimal point or an
// exponent (19.0, 7.5, 1e+16), as spreadsheet tools and the JSON file show it.
QString real_text(double wert);

// One file `<tabelle>.csv` per table in `zielordner` (created with its parents). Returns the paths
// in table order. The files take their names together at the end, so an unknown name or a failed
// write leaves no file of this export (and files of an earlier one unchanged).
QStringList csv_export(Verbindung& conn, const QString& zielordner,
                       const QStringList& tabellen = EXPORT_TABELLEN);
// All tables in one JSON file; nothing is written when a name is unknown. Returns the path.
QString json_export(Verbindung& conn, const QString& zieldatei,
                    const QStringList& tabellen = EXPORT_TABELLEN);

// The "tabellen" object of a JSON export, values with their JSON types.
nlohmann::ordered_json json_import_lesen(const QString& pfad);
// The rows of one exported CSV file, column name -> field text.
std::vector<QMap<QString, QString>> csv_import_lesen(const QString& pfad);

}  // namespace kolmbar
