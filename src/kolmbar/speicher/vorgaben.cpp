#include "kolmbar/speicher/vorgaben.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/einstellungen.h"

namespace kolmbar {

long long frist_lesen(const QString& text) {
    const std::optional<long long> zahl = ganzzahl_lesen(text);
    if (!zahl) throw UngueltigerWert(QStringLiteral("Fristen muessen ganze Zahlen sein."));
    return *zahl;
}

long long toleranz_lesen(const QString& text) {
    const QString getrimmt = text.trimmed();
    const std::optional<long long> toleranz = getrimmt.isEmpty() ? 0LL : ganzzahl_lesen(getrimmt);
    if (!toleranz || *toleranz < 0)
        throw UngueltigerWert(QStringLiteral("Toleranz muss eine ganze Zahl >= 0 sein (Cent)."));
    return *toleranz;
}

void fristen_speichern(Verbindung& conn, const FristenEingabe& eingabe) {
    // Each value is stored as soon as it is read, so a bad field keeps the ones before it.
    const std::pair<QString, const QString*> fristen[] = {
        {QStringLiteral("sepa_vorlauf_frst"), &eingabe.vorlauf_frst},
        {QStringLiteral("sepa_vorlauf_rcur"), &eingabe.vorlauf_rcur},
        {QStringLiteral("pre_notification_tage"), &eingabe.vorab_tage},
    };
    for (const auto& [schluessel, text] : fristen)
        wert_setzen(conn, schluessel, QString::number(frist_lesen(*text)));
}

void format_speichern(Verbindung& conn, const QString& pain_version, const QString& toleranz) {
    const long long cent = toleranz_lesen(toleranz);
    wert_setzen(conn, QStringLiteral("sepa_pain_version"), pain_version);
    wert_setzen(conn, QStringLiteral("camt_toleranz_cent"), QString::number(cent));
}

}  // namespace kolmbar
