#pragma once

#include "kolmbar/basis/werte.h"
#include "kolmbar/speicher/db.h"

#include <QString>

#include <optional>

namespace kolmbar::pdf {

// The cash book journal of one account (all accounts when absent) as an A4 landscape PDF.
QString kassenbuch_pdf(Verbindung& conn, const QString& ziel_datei,
                       std::optional<Konto> konto = std::nullopt);

}  // namespace kolmbar::pdf
