#pragma once

#include "kolmbar/basis/fortschritt.h"
#include "kolmbar/formate/csv.h"
#include "kolmbar/speicher/db.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Membership applications from the club website's form (JSON, CSV or XLSX).
namespace kolmbar::beitritt {

inline const QString FORMULAR_KENNUNG = QStringLiteral("kolmbar.beitritt");

// The fields of an application, in the order of the data contract.
inline const QStringList FELDER = {"vorname",
                                   "nachname",
                                   "strasse",
                                   "plz",
                                   "ort",
                                   "email",
                                   "telefon",
                                   "geburtsdatum",
                                   "beitragsklasse",
                                   "abteilung",
                                   "kontoinhaber",
                                   "iban",
                                   "bic",
                                   "sepa_mandat",
                                   "sepa_datum",
                                   "fotos_einwilligung"};

struct BeitrittBericht {
    int angelegt = 0;
    int uebersprungen = 0;
    QStringList fehler;     // file level, or "Antrag N: ..."
    QStringList warnungen;  // notes that did not stop an application
    std::vector<std::int64_t> mitglied_ids;
    std::vector<std::int64_t> mandat_ids;
    // Cancelled through the progress callback: nothing of the run was kept.
    bool abgebrochen = false;
};

struct BeitrittOptionen {
    QString kodierung = csv::UTF8_SIG;
    // Called after each application; false cancels the run.
    Fortschritt fortschritt;
};

// The form follows the extension (.json, .xlsx, anything else CSV). Problems of the file's content
// and of single applications go into the report; a JSON or CSV file that cannot be read at all
// raises DateiFehler. The run commits once at its end; a cancelled run keeps nothing.
BeitrittBericht beitritt_importieren(Verbindung& conn, const QString& pfad,
                                     const BeitrittOptionen& opt = {});

// "1", "x", "ja", "yes", "true", "wahr" (trimmed, any case).
bool ist_ja(const QString& wert);

}  // namespace kolmbar::beitritt
