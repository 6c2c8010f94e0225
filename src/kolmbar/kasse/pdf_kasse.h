#pragma once

#include "kolmbar/basis/werte.h"
#include "kolmbar/speicher/db.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kolmbar::pdf {

// The cash book journal of one account (all accounts when absent) as an A4 landscape PDF. Its last
// page names the chain head (of the whole book, whatever the account) and whether the chain holds.
QString kassenbuch_pdf(Verbindung& conn, const QString& ziel_datei,
                       std::optional<Konto> konto = std::nullopt);
// The same PDF as bytes, for a caller that writes it into an archive.
QByteArray kassenbuch_pdf_daten(Verbindung& conn, std::optional<Konto> konto = std::nullopt);

}  // namespace kolmbar::pdf
