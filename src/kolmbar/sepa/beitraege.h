#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/speicher/db.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <concepts>
#include <optional>
#include <utility>
#include <vector>

namespace kolmbar::beitraege {

// Last day of the month (leap years as the calendar has them).
QDate monatsende(int jahr, int monat);

// (von, bis) ISO date pairs of the interval's consecutive periods in the calendar year.
std::vector<std::pair<QString, QString>> perioden_im_jahr(int jahr, Intervall intervall);

struct BeitragslaufOptionen {
    int jahr = 0;
    // 1..4 restricts the run to that quarter.
    std::optional<int> quartal;
    // Due date of every claim of the run, used unchanged (but never before the joining date).
    std::optional<QString> faellig_am;
    // Receives one text per member skipped for unreadable dates.
    QStringList* warnungen = nullptr;
};
// Raises the claims of the active members for the year or quarter; a claim that exists already is
// left alone. Returns the number of new claims. Commits.
int beitragslauf(Verbindung& conn, const BeitragslaufOptionen& opt);

// A claim that is not fully paid, with its member's number and names.
struct OffenerPosten {
    std::int64_t id = 0;
    std::int64_t mitglied_id = 0;
    std::optional<std::int64_t> beitragsklasse_id;
    QString zeitraum_von, zeitraum_bis;
    Cent betrag_cent = 0;
    QString faellig_am;
    SollstellungStatus status = SollstellungStatus::offen;
    std::optional<QString> mitgliedsnummer;
    QString vorname, nachname;
    // Sum of all payments of the claim; 0 without payments.
    Cent bezahlt_cent = 0;
};
// Claims 'offen' and 'teilbezahlt', by due date, then last name.
std::vector<OffenerPosten> offene_posten(Verbindung& conn);

struct ZahlungOptionen {
    Zahlungsweg weg = Zahlungsweg::ueberweisung;
    std::optional<std::int64_t> sepa_lauf_id;
    std::optional<std::int64_t> kassenbuch_id;
    std::optional<QString> verwendungszweck;
    // The direct debit whose money this is (its credit, or its return): the debit's state follows
    // from the payments that name it.
    std::optional<std::int64_t> sepa_transaktion_id;
    // A return: the payment whose money it takes back.
    std::optional<std::int64_t> rueckgabe_von;
};

// The one rule for a claim's status: from its amount and the sum of all its payments.
SollstellungStatus status_aus_summe(Cent betrag_cent, Cent bezahlt_cent);

// Whether the money of debit `t` (sepa_transaktionen) is booked: its state says so, or, returned
// since, a credit of it is on record. Such a debit's credit is never booked again.
inline const QString GUTGESCHRIEBEN_SQL = QStringLiteral(
    "(t.status = 'bezahlt' OR (t.status = 'rueckgabe' AND EXISTS (SELECT 1 FROM zahlungen z "
    "WHERE z.sepa_transaktion_id = t.id AND z.betrag_cent > 0)))");

// Sets the debits' stored states from the payments that name them: 'bezahlt' while a credit of
// its own stands, else 'offen'; a returned debit stays 'rueckgabe'. Called by every change of
// such payments, so no path keeps a state of its own.
void lastschriften_nachfuehren(Verbindung& conn, const std::vector<std::int64_t>& transaktion_ids);

struct GeloeschteZahlung {
    std::int64_t sollstellung_id = 0;
    Cent betrag_cent = 0;
    Cent rest_cent = 0;
    SollstellungStatus status = SollstellungStatus::offen;
};
// Removes a payment of a claim, sets the claim's status from the payments left and the state of
// the debit it named. UngueltigerWert for an unknown payment or one without a claim.
GeloeschteZahlung zahlung_loeschen(Verbindung& conn, std::int64_t zahlung_id);

struct Rueckbuchung {
    Cent betrag_cent = 0;                    // taken back; 0 when its credit was never booked
    std::optional<std::int64_t> zahlung_id;  // the (last) negative payment
};
// A returned debit: takes back exactly the credits booked for it that are not taken back yet, one
// negative payment each, on the date given. The caller marks the debit returned.
Rueckbuchung lastschrift_zurueckbuchen(Verbindung& conn, std::int64_t transaktion_id,
                                       const QString& datum, const QString& verwendungszweck);
// Records a payment (negative for a return debit or refund) and sets the claim's status from the
// sum of all its payments. Returns the payment id. Commits, unless a caller's Transaktion is open
// (several payments, or a preview that is rolled back): then it lands with the caller's.
std::int64_t zahlung_erfassen(Verbindung& conn, std::int64_t sollstellung_id, Cent betrag_cent,
                              const QString& datum, const ZahlungOptionen& opt = {});
// Money never passes through floating point.
std::int64_t zahlung_erfassen(Verbindung&, std::int64_t, std::floating_point auto, const QString&,
                              const ZahlungOptionen& = {}) = delete;

// Books payments one after another as zahlung_erfassen books each, for operations that book
// thousands under one Transaktion of their own (a reconciliation): the statements are prepared
// once, and no savepoint is set per payment, since the caller's guard takes back all of them when
// one fails. Refused outside a Transaktion.
class Zahlungsbuchung {
  public:
    explicit Zahlungsbuchung(Verbindung& conn);

    // The claim before the payment, as the caller knows it already (then it is not read again).
    struct Stand {
        std::int64_t mitglied_id = 0;
        Cent betrag_cent = 0;
        Cent bezahlt_cent = 0;  // sum of its payments so far
    };
    struct Ergebnis {
        std::int64_t zahlung_id = 0;
        Cent rest_cent = 0;  // the claim minus all its payments, this one included
        SollstellungStatus status = SollstellungStatus::offen;
    };
    Ergebnis erfassen(std::int64_t sollstellung_id, Cent betrag_cent, const QString& datum,
                      const ZahlungOptionen& opt, const std::optional<Stand>& stand = std::nullopt);
    Ergebnis erfassen(std::int64_t, std::floating_point auto, const QString&,
                      const ZahlungOptionen&, const std::optional<Stand>& = std::nullopt) = delete;

    // Books as erfassen does, with the id the payment will have, but the payment and the claim's
    // status reach the database only with nachtragen() (or the next erfassen), many rows per
    // statement. For a caller that reads neither of them back meanwhile: it must call nachtragen()
    // before any read of payments or claim states, and before its guard commits.
    Ergebnis vormerken(std::int64_t sollstellung_id, Cent betrag_cent, const QString& datum,
                       const ZahlungOptionen& opt, const Stand& stand);
    // Writes what vormerken() kept back.
    void nachtragen();

  private:
    struct Vorgemerkt {
        std::int64_t zahlung_id = 0, sollstellung_id = 0, mitglied_id = 0;
        std::optional<std::int64_t> sepa_lauf_id, kassenbuch_id, sepa_transaktion_id, rueckgabe_von;
        QString datum;
        Cent betrag_cent = 0;
        QString weg;
        std::optional<QString> verwendungszweck;
    };

    static Ergebnis nach_zahlung(const Stand& vorher, Cent betrag_cent);

    Verbindung& conn_;
    Schreibanweisung zahlung_;
    Schreibanweisung status_;
    Schreibanweisung lastschrift_;
    std::vector<Vorgemerkt> vorgemerkt_;
    // Debits credited by kept-back payments: marked with them.
    std::vector<std::int64_t> lastschriften_vorgemerkt_;
    // Each status vormerken() set, in order: the last one of a claim is written.
    std::vector<std::pair<std::int64_t, SollstellungStatus>> status_vorgemerkt_;
    // The id the next kept-back payment gets; read when the first one is kept back.
    std::int64_t naechste_id_ = 0;
};

}  // namespace kolmbar::beitraege
