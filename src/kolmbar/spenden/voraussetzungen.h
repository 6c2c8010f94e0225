#pragma once

#include "kolmbar/speicher/db.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Whether the club may issue donation receipts at all (§ 63 Abs. 5 AO), the club data a receipt
// prints, and whether membership fees are deductible.
namespace kolmbar::spenden {

inline const QStringList FREISTELLUNG_ARTEN = {QStringLiteral("freistellungsbescheid"),
                                               QStringLiteral("p60a")};
inline const QStringList AUSGESCHLOSSENE_BEITRAGSZWECKE = {QStringLiteral("sport"),
                                                           QStringLiteral("freizeitgestaltung"),
                                                           QStringLiteral("heimatpflege"),
                                                           QStringLiteral("heimatkunde"),
                                                           QStringLiteral("tierzucht"),
                                                           QStringLiteral("pflanzenzucht"),
                                                           QString::fromUtf8("kleingärtnerei"),
                                                           QStringLiteral("kleingaertnerei"),
                                                           QStringLiteral("brauchtum"),
                                                           QStringLiteral("karneval"),
                                                           QStringLiteral("fastnacht"),
                                                           QStringLiteral("fasching"),
                                                           QStringLiteral("soldaten"),
                                                           QStringLiteral("reservisten"),
                                                           QStringLiteral("amateurfunk"),
                                                           QStringLiteral("freifunk"),
                                                           QStringLiteral("modellflug"),
                                                           QStringLiteral("hundesport")};
inline const QString BEITRAG_ERKLAERUNG = QString::fromUtf8(
    "Es wird bestätigt, dass es sich nicht um einen Mitgliedsbeitrag handelt, dessen Abzug nach "
    "§ 10b Abs. 1 des Einkommensteuergesetzes ausgeschlossen ist.");

// The reasons why no receipt may be issued on `ausgestellt_am` (ISO, absent or empty: today);
// empty when receipts may be issued. Never raises.
QStringList bestaetigung_pruefen(Verbindung& conn,
                                 const std::optional<QString>& ausgestellt_am = std::nullopt);

// Whether receipts may be issued on `heute` and until which day, as one line for the screens.
struct BestaetigungStatus {
    QStringList gruende;
    // The last day on which the stored notice still allows receipts.
    std::optional<QDate> letzter_tag;
    // Fewer than three months left.
    bool endet_bald = false;
    QString text;
};
BestaetigungStatus bestaetigung_status(Verbindung& conn, const QDate& heute = QDate::currentDate());

// Every master-data column plus veranlagungszeitraum, freistellung_art, p60a_datum and
// anschrift_zeile; empty values as bracketed fill-in texts. With `pruefen` a standing reason is a
// SpendenFehler listing them all.
QHash<QString, QString> stammdaten_fuer_bestaetigung(
    Verbindung& conn, const std::optional<QString>& ausgestellt_am = std::nullopt,
    bool pruefen = false);
QString freistellungs_absatz(const QHash<QString, QString>& daten);

struct BeitragsPruefung {
    bool erlaubt = false;
    QString grund;
    // The purpose names an excluded field: the user is asked to make sure.
    bool warnung = false;
};
BeitragsPruefung mitgliedsbeitraege_pruefen(Verbindung& conn);
// BEITRAG_ERKLAERUNG when membership fees are not deductible.
std::optional<QString> beitrags_erklaerung(Verbindung& conn);

}  // namespace kolmbar::spenden
