#include "kolmbar/speicher/vorgaben.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/einstellungen.h"

namespace kolmbar {

long long frist_lesen(const QString& text) {
    const std::optional<long long> zahl = ganzzahl_lesen(text);
    if (!zahl) throw UngueltigerWert(QStringLiteral("Fristen muessen ganze Zahlen sein."));
    return *zahl;
}

int frist_einstellung(Verbindung& conn, const QString& schluessel, int standard, int mindestens) {
    const long long wert = wert_lesen_int(conn, schluessel, standard);
    if (wert < mindestens || wert > FRIST_HOECHSTENS) return standard;
    return int(wert);
}

long long toleranz_lesen(const QString& text) {
    const QString getrimmt = text.trimmed();
    const std::optional<long long> toleranz = getrimmt.isEmpty() ? 0LL : ganzzahl_lesen(getrimmt);
    if (!toleranz || *toleranz < 0)
        throw UngueltigerWert(QStringLiteral("Toleranz muss eine ganze Zahl >= 0 sein (Cent)."));
    // Stored, a larger value would stop every later reconciliation run.
    if (*toleranz > TOLERANZ_HOECHSTENS_CENT)
        throw UngueltigerWert(QStringLiteral("Toleranz darf hoechstens %1 Cent betragen.")
                                  .arg(TOLERANZ_HOECHSTENS_CENT));
    return *toleranz;
}

void fristen_speichern(Verbindung& conn, const FristenEingabe& eingabe) {
    // Each value is stored as soon as it is read, so a bad field keeps the ones before it.
    struct Frist {
        QString schluessel;
        const QString* text;
        QString vorlauf;  // the field's label for a lead time, empty for the period
    };
    const Frist fristen[] = {
        {QStringLiteral("sepa_vorlauf_frst"), &eingabe.vorlauf_frst,
         QStringLiteral("Vorlauf Erst-Lastschrift FRST")},
        {QStringLiteral("sepa_vorlauf_rcur"), &eingabe.vorlauf_rcur,
         QStringLiteral("Vorlauf Folge-Lastschrift RCUR")},
        {QStringLiteral("pre_notification_tage"), &eingabe.vorab_tage, QString()},
    };
    for (const Frist& f : fristen) {
        const long long wert = frist_lesen(*f.text);
        // A lead time of no TARGET day would put the collection on the day the file is made;
        // the reading side would ignore it anyway.
        if (!f.vorlauf.isEmpty() && wert < 1)
            throw UngueltigerWert(
                QStringLiteral("%1 muss mindestens 1 TARGET-Tag sein.").arg(f.vorlauf));
        // What the reading side would ignore must not be confirmed as saved.
        if (wert > FRIST_HOECHSTENS)
            throw UngueltigerWert(QStringLiteral("Fristen duerfen hoechstens %1 Tage betragen.")
                                      .arg(FRIST_HOECHSTENS));
        wert_setzen(conn, f.schluessel, QString::number(wert));
    }
}

void format_speichern(Verbindung& conn, const QString& pain_version, const QString& toleranz) {
    const long long cent = toleranz_lesen(toleranz);
    wert_setzen(conn, QStringLiteral("sepa_pain_version"), pain_version);
    wert_setzen(conn, QStringLiteral("camt_toleranz_cent"), QString::number(cent));
}

}  // namespace kolmbar
