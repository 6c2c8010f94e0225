#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/speicher/db.h"

#include <QDate>
#include <QString>

#include <optional>
#include <vector>

namespace kolmbar::sepa {

inline constexpr int VORLAUF_FRST_STANDARD = 5;
inline constexpr int VORLAUF_RCUR_STANDARD = 2;
inline const QString PAIN_STANDARD_VERSION = QStringLiteral("pain.008.001.08");
inline const QString NAMESPACE_02 =
    QStringLiteral("urn:iso:std:iso:20022:tech:xsd:pain.008.001.02");
inline const QString NAMESPACE_08 =
    QStringLiteral("urn:iso:std:iso:20022:tech:xsd:pain.008.001.08");

struct PainVersion {
    QString schluessel;
    QString namespace_uri;
    // Qt resource of the official schema.
    QString schema;
    // Element name of a bank identifier code inside FinInstnId.
    QString bic_element;
};

// The two supported versions, sorted by key.
const std::vector<PainVersion>& PAIN_VERSIONEN();
// Properties of a normalised key; SepaFehler for anything else.
const PainVersion& pain_version(const QString& schluessel);

// Maps umlauts and a few signs, blanks out everything outside the SEPA character set, collapses
// blanks and cuts to `max_laenge` characters (after trimming, so the result may end in a blank).
QString text_bereinigen(const std::optional<QString>& text, int max_laenge = 70);

using kolmbar::betrag_str;

QDate ostersonntag(int jahr);
// 1 January, Good Friday, Easter Monday, 1 May, 25 and 26 December.
bool ist_target_feiertag(const QDate& tag);
bool ist_target_tag(const QDate& tag);

struct EinzugsterminOptionen {
    // Counting starts after this day; today when absent.
    std::optional<QDate> ab;
    int vorlauf_frst = VORLAUF_FRST_STANDARD;
    int vorlauf_rcur = VORLAUF_RCUR_STANDARD;
};
// The earliest permitted collection date: the sequence type's lead time in TARGET days after `ab`.
QDate naechster_einzugstermin(Sequenz sequenz, const EinzugsterminOptionen& opt = {});

struct Vorlaeufe {
    int frst = VORLAUF_FRST_STANDARD;
    int rcur = VORLAUF_RCUR_STANDARD;
};
// The lead times of the settings; an unreadable value gives the default.
Vorlaeufe vorlaeufe_lesen(Verbindung& conn);

// The collection date that the file and the pre-notification share: the later of the wished date
// and the earliest date from `ab` (today when absent), moved forward to a TARGET day.
QDate einzugstermin(Sequenz sequenz, const std::optional<QDate>& wunsch, const Vorlaeufe& vorlauf,
                    const std::optional<QDate>& ab = std::nullopt);

// "{praefix}-{yyyyMMddHHmmss}-{10 random hex digits}", cut to 35 characters.
QString eindeutige_id(const QString& praefix);

// One of the keys of PAIN_VERSIONEN; an absent or empty text gives PAIN_STANDARD_VERSION.
QString pain_version_normalisieren(const std::optional<QString>& version);

}  // namespace kolmbar::sepa
