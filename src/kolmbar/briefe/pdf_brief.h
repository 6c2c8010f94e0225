#pragma once

// Business letters as A4 PDF files, on the layer of pdf.h (needs a QGuiApplication). All passed-in
// texts are plain text: they are escaped here, so none of them can act as markup.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kolmbar::pdf {

// One letter of a collection; sender line, subject and footer are shared.
struct Brief {
    QStringList empfaenger_zeilen;
    // One paragraph each; a line break stays a line break inside the paragraph.
    QStringList textbloecke;
    std::optional<QString> datum_zeile;
};

// Writes one letter; missing folders are created, an existing file is replaced. The subject is the
// document title. DateiFehler when the target cannot be written. Returns the path.
QString brief_pdf(const QString& absender_zeile, const QStringList& empfaenger_zeilen,
                  const QString& betreff, const QStringList& textbloecke, const QString& ziel_datei,
                  const std::optional<QString>& fusszeile = std::nullopt,
                  const std::optional<QString>& datum_zeile = std::nullopt);

// brief_pdf's letter as PDF bytes, for a run that writes its files under its own temporary names.
QByteArray brief_pdf_daten(const QString& absender_zeile, const QStringList& empfaenger_zeilen,
                           const QString& betreff, const QStringList& textbloecke,
                           const std::optional<QString>& fusszeile = std::nullopt,
                           const std::optional<QString>& datum_zeile = std::nullopt);

// Writes all letters into one file, each beginning on a new page. An empty list is refused with
// UngueltigesArgument and writes nothing.
QString sammelbrief_pdf(const QString& absender_zeile, const QString& betreff,
                        const std::vector<Brief>& briefe, const QString& ziel_datei,
                        const std::optional<QString>& fusszeile = std::nullopt);

}  // namespace kolmbar::pdf
