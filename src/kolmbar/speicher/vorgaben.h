#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/speicher/db.h"

#include <QString>

#include <limits>

// The adjustable values of the settings page with their rules, so every screen and import that
// takes such a value as text refuses the same things with the same words.
namespace kolmbar {

// A lead time in TARGET days or the pre-notification period in calendar days, as typed: a whole
// number, blanks around it and a sign allowed (negative values pass). Anything else is refused
// with UngueltigerWert "Fristen muessen ganze Zahlen sein.".
long long frist_lesen(const QString& text);

// The longest lead time or pre-notification period taken from the settings, in days; anything
// longer is a typo and would let the search for a collection date run for ages.
inline constexpr int FRIST_HOECHSTENS = 365;

// A stored lead time or pre-notification period: `standard` when missing, not a whole number,
// below `mindestens` or above FRIST_HOECHSTENS.
int frist_einstellung(Verbindung& conn, const QString& schluessel, int standard,
                      int mindestens = std::numeric_limits<int>::min());

// The largest reconciliation tolerance: above it a "tolerance" would book visibly wrong amounts as
// paid, so the reconciliation refuses to run with more.
inline constexpr Cent TOLERANZ_HOECHSTENS_CENT = 1000;

// The reconciliation tolerance in cents, as typed: trimmed, empty meaning 0, a whole number of at
// least 0. Anything else is refused with UngueltigerWert
// "Toleranz muss eine ganze Zahl >= 0 sein (Cent).", a number above TOLERANZ_HOECHSTENS_CENT with
// "Toleranz darf hoechstens 1000 Cent betragen.".
long long toleranz_lesen(const QString& text);

struct FristenEingabe {
    QString vorlauf_frst;
    QString vorlauf_rcur;
    QString vorab_tage;
};
// Stores sepa_vorlauf_frst, sepa_vorlauf_rcur and pre_notification_tage in this order, each as
// its decimal text as soon as it is read; the first that frist_lesen refuses, a lead time below
// one TARGET day or any value above FRIST_HOECHSTENS stops with UngueltigerWert, and the ones
// before it stay stored.
void fristen_speichern(Verbindung& conn, const FristenEingabe& eingabe);

// Stores sepa_pain_version as given and camt_toleranz_cent; a refused tolerance stores nothing.
void format_speichern(Verbindung& conn, const QString& pain_version, const QString& toleranz);

}  // namespace kolmbar
