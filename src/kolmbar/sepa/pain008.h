#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/formate/xml.h"
#include "kolmbar/sepa/sepa_auswahl.h"
#include "kolmbar/sepa/sepa_regeln.h"
#include "kolmbar/speicher/db.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

namespace kolmbar::sepa {

struct UebersprungenerPosten {
    std::int64_t sollstellung_id = 0;
    // "{vorname} {nachname}"
    QString name;
    QString grund;
    // The remaining amount, only for claims outside the pre-notification.
    std::optional<Cent> betrag_cent;
};

struct Pain008Ergebnis {
    std::int64_t lauf_id = 0;
    QString datei;
    int anzahl = 0;
    Cent summe_cent = 0;
    QString msg_id;
    // ISO collection date per sequence type in the file.
    std::map<Sequenz, QString> faelligkeiten;
    QString version;
    QString namespace_uri;
    std::vector<UebersprungenerPosten> uebersprungen;
    std::vector<UebersprungenerPosten> nicht_angekuendigt;
    QStringList warnungen;
};

// A mandate whose last use (or signature, when never used) lies more than 36 months before its
// collection day: it has lapsed, and its claims are collected all the same.
struct VerfallendesMandat {
    QString mandatsreferenz;
    QString name;  // "{vorname} {nachname}"
    QString seit;  // the last use or signature date (ISO)
    int posten = 0;
};

// What pain008_erzeugen would put into the file and what not, before anything is written.
struct Pain008Vorpruefung {
    int anzahl = 0;
    Cent summe_cent = 0;
    std::map<Sequenz, QString> faelligkeiten;
    std::vector<UebersprungenerPosten> uebersprungen;
    std::vector<VerfallendesMandat> verfallend;
    // The expiry warnings exactly as pain008_erzeugen gives them.
    QStringList verfallswarnungen;
};

struct Pain008Optionen {
    // Wished collection date (ISO); absent: the announced date, or the earliest permitted one.
    std::optional<QString> ausfuehrung_am;
    // Only claims due on or before this day (ISO).
    std::optional<QString> stichtag;
    bool validieren = true;
    // Any form pain_version_normalisieren accepts; absent: the setting sepa_pain_version.
    std::optional<QString> version;
    NichtAngekuendigt nicht_angekuendigte = NichtAngekuendigt::ausschliessen;
};

// Validates against the version's compiled-in schema; SepaFehler with the validator's messages,
// and also when the schema is missing (nothing may be written unchecked).
void pain008_validieren(const xml::Dokument& doc, const PainVersion& version);

// Writes a pain.008 direct-debit file of the collectible claims, validated against the official
// schema, and records it as a collection run. Every refusal is a SepaFehler (or the date
// validator's UngueltigerWert) and changes nothing; a file that cannot be written is a DateiFehler
// and leaves the database untouched. The file appears only together with the recorded run.
Pain008Ergebnis pain008_erzeugen(Verbindung& conn, const QString& ausgabe_pfad,
                                 const Pain008Optionen& opt = {});

// The checks of pain008_erzeugen with the same options, writing nothing; its refusals as there.
Pain008Vorpruefung pain008_vorpruefen(Verbindung& conn, const Pain008Optionen& opt = {});

// The confirmation text before the file is written: the lapsed mandates with their count, then what
// goes into the file and what does not.
QString vorpruefung_text(const Pain008Vorpruefung& v);

}  // namespace kolmbar::sepa
