#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/speicher/db.h"

#include <QString>
#include <QStringList>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kolmbar::kasse {

// Names the start of every chain; changing it would make every existing book fail its check.
inline const QString KETTEN_START_MARKE = QStringLiteral("KOLMBAR-KASSEN-GENESIS");

// SHA-256 of the start marker: the predecessor hash of booking 1.
QString ketten_startwert();

struct Buchung {
    std::int64_t id = 0;
    std::int64_t belegnr = 0;
    QString datum;
    QString buchungstext;
    Cent betrag_cent = 0;
    Richtung richtung = Richtung::einnahme;
    Konto konto = Konto::kasse;
    std::optional<std::int64_t> kategorie_id;
    double ust_satz_prozent = 0.0;
    std::optional<QString> beleg_pfad;
    std::optional<std::int64_t> storno_von_id;
    std::optional<std::int64_t> erstellt_von;
    QString hash_vorgaenger;
};

struct JournalEintrag : Buchung {
    std::optional<QString> kategorie_name;
    // Running balance after this booking, over the accounts the journal was asked for.
    Cent saldo_cent = 0;
};

struct BuchungsOptionen {
    Konto konto = Konto::kasse;
    // Name in kassen_kategorien; absent leaves the booking without category.
    std::optional<QString> kategorie;
    double ust_satz_prozent = 0.0;
    std::optional<QString> beleg_pfad;
    std::optional<std::int64_t> storno_von_id;
    std::optional<std::int64_t> erstellt_von;
};

// Appends one booking and commits; returns its receipt number. Every refusal (UngueltigerWert)
// comes before the first write, so it uses up no receipt number.
std::int64_t buchen(Verbindung& conn, const QString& datum, const QString& buchungstext,
                    Cent betrag_cent, Richtung richtung, const BuchungsOptionen& opt = {});
template <std::floating_point F>
std::int64_t buchen(Verbindung&, const QString&, const QString&, F, Richtung,
                    const BuchungsOptionen& = {}) = delete;

// Books the opposite of receipt `belegnr` and commits; returns the reversal's receipt number.
std::int64_t stornieren(Verbindung& conn, std::int64_t belegnr, const QString& datum,
                        std::optional<std::int64_t> erstellt_von = std::nullopt);

// Bookings in receipt-number order with category name and running balance.
std::vector<JournalEintrag> journal(Verbindung& conn, std::optional<Konto> konto = std::nullopt);
Cent saldo(Verbindung& conn, std::optional<Konto> konto = std::nullopt);

// Receipt numbers whose stored predecessor hash does not match the booking before them, ascending;
// empty when the chain is intact.
std::vector<std::int64_t> kette_pruefen(Verbindung& conn);

// The checks of sicherung_oeffnen plus an intact chain in the backup's cash book: a backup whose
// book was changed must not replace the current one. Returns the backup opened read-only. `name`
// as for sicherung_oeffnen (the encrypted file whose decrypted copy `pfad` is).
std::unique_ptr<Verbindung> sicherung_pruefen(const Verbindung& aktuell, const QString& pfad,
                                              const QString& name = {});

// Names of the categories a booking can name, in name order (the opening balance's reserved
// category is booked only by anfangsbestand_buchen).
QStringList kategorien(Verbindung& conn);

// The reserved category of opening balances (kassen_kategorien.bestand = 1).
inline const QString ANFANGSBESTAND = QStringLiteral("Anfangsbestand");

struct Anfangsbestand {
    std::int64_t belegnr = 0;
    QString datum;
    // Negative for an overdrawn account.
    Cent betrag_cent = 0;
};

// The account's opening balance that is not reversed, if any.
std::optional<Anfangsbestand> anfangsbestand(Verbindung& conn, Konto konto);

// Books what the account held before its first booking, through the chain like any booking;
// a negative amount (an overdrawn account) as an expense. Refused (UngueltigerWert, nothing
// written): 0, a second live opening balance of the account, and a booking of the account dated
// before `datum`. Commits; returns the receipt number.
std::int64_t anfangsbestand_buchen(Verbindung& conn, Konto konto, const QString& datum,
                                   Cent betrag_cent,
                                   std::optional<std::int64_t> erstellt_von = std::nullopt);
template <std::floating_point F>
std::int64_t anfangsbestand_buchen(Verbindung&, Konto, const QString&, F,
                                   std::optional<std::int64_t> = std::nullopt) = delete;

// What an account's balance covers.
struct Kontostand {
    Konto konto = Konto::kasse;
    Cent saldo_cent = 0;
    std::optional<Anfangsbestand> anfang;
    // Bookings other than opening balances and their reversals, and their first and last day.
    int buchungen = 0;
    QString erste, letzte;
};
Kontostand kontostand(Verbindung& conn, Konto konto);
// "Bank: 487,50 EUR (Anfangsbestand 500,00 EUR am 01.01.2026 und 3 Buchungen bis 05.01.2026)",
// or without opening balance "Bank: -12,50 EUR - ohne Anfangsbestand, nur die Buchungen ab
// 05.01.2026".
QString kontostand_text(const Kontostand& stand);

// VAT rate in the shortest general number form for display: 19 for 19.0, 5.5 for 5.5.
QString ust_satz_text(double prozent);

// Row hash of the newest booking, or the start value for an empty book.
QString letzter_hash(Verbindung& conn);

// The hashed columns in chain order, as the table names them.
const QStringList& hash_spalten();

namespace detail {
// Row hash of a booking as read back from the table (all hashed columns by name).
QString zeilen_hash(const Zeile& zeile);
// The texts the row hash joins with '|', in chain order, from a row holding the hashed columns
// by name: NULL as "None", integers in decimal, reals as the shortest text that reads back the
// same with at least one decimal ("19.0"), texts as they are.
QStringList hash_texte(const Zeile& zeile);
}  // namespace detail

}  // namespace kolmbar::kasse
