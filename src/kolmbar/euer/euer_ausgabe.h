#pragma once

#include "kolmbar/euer/euer.h"

#include <QString>

namespace kolmbar::euer {

// Both create missing folders, replace an existing file and return the path; file errors are
// DateiFehler.
QString euer_csv(const Euer& e, const QString& ziel_datei);
QString euer_pdf(const Euer& e, const QString& ziel_datei);

}  // namespace kolmbar::euer
