#pragma once

#include "kolmbar/camt/abgleich.h"
#include "kolmbar/speicher/db.h"

#include <QString>

// The written trace of a reconciliation run: a CSV file for spreadsheets and a landscape PDF for
// filing, both with the booked credits, the returns and everything left untouched with its reason.
namespace kolmbar::camt {

// Both create missing folders, replace an existing file and return the path; file errors are
// passed on. The connection is only read (the club's name).
QString report_csv(Verbindung& conn, const Bericht& bericht, const QString& ziel_datei);
QString report_pdf(Verbindung& conn, const Bericht& bericht, const QString& ziel_datei);

// "monat.pdf" -> "monat", "ordner/monat" stays.
QString report_basis_ohne_endung(const QString& pfad);

}  // namespace kolmbar::camt

namespace kolmbar::pdf {

struct AbgleichReportDaten {
    const camt::Bericht* bericht = nullptr;
    QString vereinsname;
    QString erstellt_am;  // TT.MM.JJJJ
};

QString abgleich_report_pdf(const AbgleichReportDaten& daten, const QString& ziel_datei);

}  // namespace kolmbar::pdf
