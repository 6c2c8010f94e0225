#pragma once

#include "kolmbar/basis/fehler.h"

#include <QString>

#include <array>
#include <cstddef>
#include <optional>

// The value sets that the database stores as fixed words. Inside the program they travel as enum
// class; the words appear only where a value is written to or read from the database or a file.
namespace kolmbar {

// Contribution interval of a class.
enum class Intervall { jaehrlich, halbjaehrlich, vierteljaehrlich, monatlich };
// SEPA sequence type of a mandate and of a debit: first or recurring collection.
enum class Sequenz { FRST, RCUR };
// Direction of a cash book booking.
enum class Richtung { einnahme, ausgabe };
// Account of a cash book booking.
enum class Konto { kasse, bank };
// How a payment reached the club.
enum class Zahlungsweg { ueberweisung, lastschrift };
enum class MitgliedStatus { aktiv, passiv, ruhend, ausgetreten };
enum class MandatStatus { aktiv, widerrufen };
// Status of a claim; it follows the sum of the claim's payments.
enum class SollstellungStatus { offen, teilbezahlt, bezahlt };
// Status of a collection run; the table allows 'eingereicht', which no operation sets.
enum class LaufStatus { erzeugt, eingereicht, verbucht, storniert };

namespace detail {

// Stored words in enumerator order, and the refusal of any other word ("%1" takes the word).
template <typename E>
struct Woerter;

template <>
struct Woerter<Intervall> {
    static constexpr std::array texte{"jaehrlich", "halbjaehrlich", "vierteljaehrlich",
                                      "monatlich"};
    static constexpr const char* unbekannt = "Unbekanntes Intervall: '%1'";
};
template <>
struct Woerter<Sequenz> {
    static constexpr std::array texte{"FRST", "RCUR"};
    static constexpr const char* unbekannt = "sequenz muss FRST oder RCUR sein.";
};
template <>
struct Woerter<Richtung> {
    static constexpr std::array texte{"einnahme", "ausgabe"};
    static constexpr const char* unbekannt = "richtung muss 'einnahme' oder 'ausgabe' sein.";
};
template <>
struct Woerter<Konto> {
    static constexpr std::array texte{"kasse", "bank"};
    static constexpr const char* unbekannt = "konto muss 'kasse' oder 'bank' sein.";
};
template <>
struct Woerter<Zahlungsweg> {
    static constexpr std::array texte{"ueberweisung", "lastschrift"};
    static constexpr const char* unbekannt = "Unbekannter Zahlungsweg: '%1'";
};
template <>
struct Woerter<MitgliedStatus> {
    static constexpr std::array texte{"aktiv", "passiv", "ruhend", "ausgetreten"};
    static constexpr const char* unbekannt = "Unbekannter Mitgliedsstatus: '%1'";
};
template <>
struct Woerter<MandatStatus> {
    static constexpr std::array texte{"aktiv", "widerrufen"};
    static constexpr const char* unbekannt = "Unbekannter Mandatsstatus: '%1'";
};
template <>
struct Woerter<SollstellungStatus> {
    static constexpr std::array texte{"offen", "teilbezahlt", "bezahlt"};
    static constexpr const char* unbekannt = "Unbekannter Status einer Sollstellung: '%1'";
};
template <>
struct Woerter<LaufStatus> {
    static constexpr std::array texte{"erzeugt", "eingereicht", "verbucht", "storniert"};
    static constexpr const char* unbekannt = "Unbekannter Status eines SEPA-Laufs: '%1'";
};

[[noreturn]] void unbekanntes_wort(const char* meldung, const QString& wort);

}  // namespace detail

template <typename E>
concept Wertemenge = requires {
    detail::Woerter<E>::texte;
};

// The stored word: als_text(Intervall::monatlich) == "monatlich".
template <Wertemenge E>
QString als_text(E wert) {
    return QString::fromLatin1(detail::Woerter<E>::texte[std::size_t(wert)]);
}

// The value of a stored word (exact spelling), or absent for any other text.
template <Wertemenge E>
std::optional<E> aus_text_opt(const QString& wort) {
    const auto& texte = detail::Woerter<E>::texte;
    for (std::size_t i = 0; i < texte.size(); ++i)
        if (wort == QLatin1String(texte[i])) return E(i);
    return std::nullopt;
}

// The value of a stored word; any other text is refused with UngueltigerWert and the set's
// German message.
template <Wertemenge E>
E aus_text(const QString& wort) {
    if (auto wert = aus_text_opt<E>(wort)) return *wert;
    detail::unbekanntes_wort(detail::Woerter<E>::unbekannt, wort);
}

// Every value of the set in enumerator order, e.g. for the items of a combo box.
template <Wertemenge E>
constexpr std::array<E, detail::Woerter<E>::texte.size()> alle_werte() {
    std::array<E, detail::Woerter<E>::texte.size()> werte{};
    for (std::size_t i = 0; i < werte.size(); ++i) werte[i] = E(i);
    return werte;
}

}  // namespace kolmbar
