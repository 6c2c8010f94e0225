#pragma once

#include "kolmbar/euer/euer.h"

#include <QString>

namespace kolmbar::euer {

// Both create missing folders, replace an existing file and return the path; file errors are
// DateiFehler.
QString euer_csv(const Euer& e, const QString& ziel_datei);
QString euer_pdf(const Euer& e, const QString& ziel_datei);

// A text cell that a spreadsheet would take for a formula ("=", "+", "-", "@" at the start) gets a
// leading apostrophe, which spreadsheets show as text.
QString csv_text(const QString& text);

}  // namespace kolmbar::euer
