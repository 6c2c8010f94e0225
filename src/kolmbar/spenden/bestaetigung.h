#pragma once

#include "kolmbar/basis/fortschritt.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/speicher/db.h"

#include <QString>

#include <optional>
#include <vector>

// Issuing and cancelling donation receipts. Each receipt is a PDF and a record that appear
// together or not at all; a receipt is never changed, only cancelled and issued anew, and the PDF
// of a cancelled receipt is kept. File names carry the receipt number.
namespace kolmbar::spenden {

extern const QString HAFTUNGS_HINWEIS;
extern const QString SAMMEL_ZUSATZERKLAERUNG;
extern const QString SAMMEL_VERZICHT_SATZ;

struct Bestaetigung {
    std::int64_t bestaetigung_id = 0;
    QString pdf;
    Cent betrag_cent = 0;  // amount or total
    int anzahl = 0;        // donations or fee claims covered
    std::optional<QString> hinweis_300;
    int jahr = 0;
};

// ISO date; absent: today. `ziel_datei` is the caller's choice; the file written is named after
// it with "_Nr{receipt number}" before ".pdf".
Bestaetigung einzelbestaetigung_erzeugen(Verbindung& conn, std::int64_t spende_id,
                                         const QString& ziel_datei,
                                         const std::optional<QString>& ausgestellt_am = {});
Bestaetigung sachbestaetigung_erzeugen(Verbindung& conn, std::int64_t spende_id,
                                       const QString& ziel_datei,
                                       const std::optional<QString>& ausgestellt_am = {});

struct SammelAuswahl {
    std::optional<std::int64_t> mitglied_id;
    // An external donor is the name together with the address; the address may be left out when
    // the name stands for one address only.
    std::optional<QString> spender_name;
    std::optional<QString> spender_adresse;
    std::optional<QString> zeitraum_von, zeitraum_bis;
    std::optional<int> jahr;
    std::optional<QString> ausgestellt_am;
};
Bestaetigung sammelbestaetigung_erzeugen(Verbindung& conn, const QString& ziel_datei,
                                         const SammelAuswahl& a);

Bestaetigung beitragsbestaetigung_erzeugen(Verbindung& conn, std::int64_t mitglied_id, int jahr,
                                           const QString& ziel_datei,
                                           const std::optional<QString>& ausgestellt_am = {});

void bestaetigung_stornieren(Verbindung& conn, std::int64_t bestaetigung_id);

// The year's collective receipts for every donor with unreceipted money donations, each its own
// PDF in `ordner` and its own record. Donors refused (e.g. no address) are reported, the others
// issued; cancelling through the progress stops after the current donor.
struct JahresLauf {
    std::vector<Bestaetigung> erstellt;
    QStringList fehler;
    bool abgebrochen = false;
};
JahresLauf jahres_sammelbestaetigungen(Verbindung& conn, int jahr, const QString& ordner,
                                       const std::optional<QString>& ausgestellt_am = {},
                                       const Fortschritt& fortschritt = {});

struct BestaetigungZeile {
    std::int64_t id = 0;
    QString typ, empfaenger_name, zeitraum_von, zeitraum_bis, ausgestellt_am, pdf_pfad;
    Cent summe_cent = 0;
    bool storniert = false;
    // A fee receipt whose fees were partly returned after it was issued: it states too much.
    bool zu_stornieren = false;
};
// Newest first.
std::vector<BestaetigungZeile> bestaetigungen_auflisten(Verbindung& conn);

}  // namespace kolmbar::spenden
