#pragma once

// Mail merge: one letter per chosen member from a template with {platzhalter}, written as PDF
// letters, one collected PDF, text files or e-mail message files. Nothing is sent. Writing PDF
// letters needs a QGuiApplication.

#include "kolmbar/basis/fortschritt.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/speicher/db.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kolmbar::serienbrief {

// The built-in placeholders in their order.
extern const QStringList PLATZHALTER;
extern const QStringList MITGLIEDS_STATUS;
extern const QStringList FORMATE;
extern const QString VORLAGE_EINLADUNG_MV;
extern const QString VORLAGE_ZAHLUNGSERINNERUNG;
inline const QString FUSSZEILE =
    QStringLiteral("Erzeugt mit Kolmbar (Murnfeld) - kein automatischer Versand.");
// Sender of e-mail files when the club has no address: a reserved domain that cannot receive.
inline const QString ERSATZ_ABSENDER = QStringLiteral("verein@example.invalid");

// Placeholder name -> value; sorted by name.
using Werte = std::map<QString, QString>;

struct Optionen {
    // Any of "pdf", "sammel_pdf", "txt", "eml".
    QStringList formate = {QStringLiteral("pdf")};
    // With "eml": the letter ("pdf", "sammel_pdf" or "txt") for a member whose e-mail file cannot
    // be written (no or no valid address) instead of skipping it. Empty: such members are skipped.
    QString sonst_format;
    // Added to the placeholders; a built-in one of the same name is overridden.
    Werte extra_felder;
    bool protokollieren = true;
    // Called after each member; false cancels the run, which then leaves no file and no row.
    Fortschritt fortschritt;
};

struct Ergebnis {
    // Members served.
    int anzahl = 0;
    QStringList dateien;
    QStringList uebersprungen;
    // Members who got the letter of `sonst_format` instead of an e-mail file, and why.
    QStringList als_brief;
    bool abgebrochen = false;
};

// Writes the letters into `ausgabe_ordner` (created when missing). Nothing there is written over:
// a name already taken (by a file, by a letter the log names, within the run) gets "-2", "-3".
// Refusals are SerienbriefFehler and come before any file exists. A run is whole: its files are
// written as drafts and take their names once the log rows and the audit entry are committed
// (speicher/dateiablage.h); when anything fails (or the run is cancelled) no file of it remains
// and nothing is logged.
Ergebnis serienbrief_erzeugen(Verbindung& conn, const std::vector<std::int64_t>& mitglied_ids,
                              const QString& betreff, const QString& vorlage,
                              const QString& ausgabe_ordner, const Optionen& opt = {});

struct Filter {
    // Empty: every status.
    QStringList status = {QStringLiteral("aktiv")};
    std::optional<QString> abteilung;
    std::optional<std::int64_t> beitragsklasse_id;
    bool nur_offene_beitraege = false;
    // ISO date; counts only with nur_offene_beitraege.
    std::optional<QString> stichtag;
};
// Member ids by last name, then first name.
std::vector<std::int64_t> empfaenger_filtern(Verbindung& conn, const Filter& f = {});

Werte platzhalter_werte(Verbindung& conn, const mitglieder::Mitglied& m, const Werte& extra = {});
// SerienbriefFehler for a malformed template (unpaired brace, empty braces, a format suffix such
// as {name:>5}) or for placeholders the map does not know.
void vorlage_pruefen(const QString& vorlage, const Werte& werte);
QString text_fuellen(const QString& vorlage, const Werte& werte);
// The piece of the file names made from the subject, at most 40 characters.
QString slug(const QString& betreff);

struct Vorschau {
    QString empfaenger;
    QString text;
};
// The filled text for the first existing member of the list, as the run would write it; absent
// when none exists. Template errors as in serienbrief_erzeugen.
std::optional<Vorschau> vorschau(Verbindung& conn, const std::vector<std::int64_t>& mitglied_ids,
                                 const QString& vorlage, const Werte& extra_felder = {});

}  // namespace kolmbar::serienbrief
