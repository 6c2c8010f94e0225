#pragma once

#include "kolmbar/speicher/db.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace kolmbar::website {

// Data contract v1 of the club website's file; resources/website-daten-v1.schema.json describes it.
inline const QString FORMAT_NAME = QStringLiteral("murnfeld.vereins-website.daten");
inline constexpr int FORMAT_VERSION = 1;
inline const QString EXPORT_DATEINAME = QStringLiteral("vereins-website-daten.json");
inline const QString DOKUMENTE_ORDNER = QStringLiteral("dokumente");

// One document for the website: the source file and what the site shows of it.
struct Dokument {
    QString pfad;
    std::optional<QString> titel;      // else the file name without its last extension
    std::optional<QString> kategorie;  // else ""
    std::optional<QString> stand;      // text as given, usually TT.MM.JJJJ; else the export's day

    bool operator==(const Dokument&) const = default;
};

struct ExportOptionen {
    std::vector<Dokument> dokumente;
    bool auch_vergangene = false;
    // The moment the file names as its export time and the day that divides past from coming
    // events; absent means now.
    std::optional<QDateTime> zeitpunkt;
};

// Writes <zielordner>/vereins-website-daten.json and copies the documents into
// <zielordner>/dokumente/. Returns the data file's path.
//
// All or nothing: the documents and the data file are written as drafts, every target is checked,
// and they take their names only once the export's audit entry is committed (speicher/
// dateiablage.h). A failed export leaves the last good file and its documents as they were, and
// neither the database nor the audit log changes; after a crash the next start completes it.
QString website_export(Verbindung& conn, const QString& zielordner, const ExportOptionen& opt = {});

// The title of a document without one: the file name without its last extension; leading dots
// belong to the name (".htaccess").
QString titel_aus_dateiname(const QString& dateiname);

// A web-safe file name: lower-case a-z, digits, "_", "." and "-"; German umlauts transliterated.
QString dateiname_bereinigen(const QString& name);

// The tab's document list, kept in the settings store so that it survives a restart: an export
// after a restart must not take every document off the website.
std::vector<Dokument> dokumentliste_lesen(Verbindung& conn);
// Stores the list; commits unless a caller's Transaktion is open.
void dokumentliste_speichern(Verbindung& conn, const std::vector<Dokument>& dokumente);

}  // namespace kolmbar::website
