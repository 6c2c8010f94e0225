#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/sepa/sepa_regeln.h"
#include "kolmbar/speicher/db.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

// SEPA pre-notification letters: one per member with collectible claims. Writing PDF letters needs
// a QGuiApplication.
namespace kolmbar::vorabankuendigung {

inline const QString FUSSZEILE =
    QStringLiteral("Erzeugt mit Kolmbar (Murnfeld) - kein automatischer Versand.");

struct Vorabankuendigung {
    std::int64_t mitglied_id = 0;
    // "{vorname} {nachname}"
    QString name;
    // Sum of the remaining amounts of the member's claims.
    Cent betrag_cent = 0;
    // The announced collection date (ISO), the same for every letter of a call.
    QString faellig_am;
    QString mandatsreferenz;
    // PDF first, then TXT.
    QStringList dateien;
};

struct VorabOptionen {
    // Wished collection date (ISO).
    std::optional<QString> ausfuehrung_am;
    // Only claims due on or before this day (ISO).
    std::optional<QString> stichtag;
    // Any of "pdf" and "txt".
    QStringList formate = {QStringLiteral("pdf")};
    // Write one `kommunikation` row per letter.
    bool protokollieren = true;
};

// Writes the letters into `ausgabe_ordner` (created when missing; same-named files are replaced)
// and stores the announced date and claims, which then bind the pain.008 export. Refusals are
// VorabankuendigungFehler (a bad date UngueltigerWert) and happen before anything is written. The
// letters appear together with their log entries and the stored date, or not at all: a file error
// stops the call and leaves neither letters nor records.
std::vector<Vorabankuendigung> vorabankuendigungen_erzeugen(Verbindung& conn,
                                                            const QString& ausgabe_ordner,
                                                            const VorabOptionen& opt = {});

// DE89370400440532013000 -> DE89...3000; blanks removed; fewer than 9 characters stay as they are.
QString iban_maskieren(const QString& iban);

// The one date a pre-notification announces: at least `frist_tage` calendar days after `heute`,
// not before either sequence type's collection date (sepa::einzugstermin) nor the wished date,
// and a TARGET day.
QDate ankuendigungstermin(const QDate& heute, int frist_tage, const std::optional<QDate>& wunsch,
                          const sepa::Vorlaeufe& vorlauf);

}  // namespace kolmbar::vorabankuendigung
