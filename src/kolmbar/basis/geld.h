#pragma once

#include <QString>
#include <QVariant>

#include <concepts>
#include <cstdint>
#include <optional>

namespace kolmbar {

// Money is always integer cents; nothing converts it through floating point.
using Cent = std::int64_t;

namespace detail {
QString betrag_str(Cent cent);
QString eur(Cent cent);
QString tab_eur(Cent cent);
}  // namespace detail

// SEPA amount text: 1250 -> "12.50", -300 -> "-3.00". Also the camt and EUeR CSV form.
QString betrag_str(std::integral auto cent) {
    return detail::betrag_str(static_cast<Cent>(cent));
}
QString betrag_str(std::floating_point auto) = delete;

// German amount form: 123456 -> "1.234,56", -5 -> "-0,05". No currency.
QString eur(std::integral auto cent) {
    return detail::eur(static_cast<Cent>(cent));
}
QString eur(std::floating_point auto) = delete;

// PDF amount form: "1.234,56 EUR".
QString pdf_eur(std::integral auto cent) {
    return detail::eur(static_cast<Cent>(cent)) + " EUR";
}
QString pdf_eur(std::floating_point auto) = delete;

// Tab amount form of the contributions and cash book tabs: "1234,56 EUR".
QString tab_eur(std::integral auto cent) {
    return detail::tab_eur(static_cast<Cent>(cent));
}
QString tab_eur(std::floating_point auto) = delete;

inline const QString MELDUNG_BETRAG_STR_KEIN_INT =
    QStringLiteral("Betraege muessen als Integer-Cent vorliegen (kein float).");
inline const QString MELDUNG_EUR_KEIN_INT =
    QStringLiteral("eur erwartet Integer-Cent (kein float).");

// For amounts that arrive untyped (JSON, database values): integer cents, or UngueltigesArgument
// with the given message. A real number is refused even when its value is whole.
Cent ganzzahl_cent(const QVariant& wert, const QString& meldung);

// Amount input of the tabs: trimmed, "," as decimal separator; a "." groups thousands before groups
// of three digits after a first group not starting with 0 ("1.234,50", "1.234") and is the decimal
// separator otherwise ("120.50"; "0.505" has 3 decimals). At most two decimals, else absent.
std::optional<Cent> betrag_eingabe(const QString& text);

}  // namespace kolmbar
