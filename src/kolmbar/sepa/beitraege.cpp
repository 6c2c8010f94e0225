/*
 * Raises the claims for membership periods and books payments against them. A claim's status is
 * worked out again from the sum of its payments after each booking or deletion, returns counting
 * as negative payments, and status_aus_summe is the one rule for it. The status of a debit in
 * sepa_transaktionen follows its positive payments, but 'rueckgabe' is left as it is.
 * Zahlungsbuchung needs an open transaction and books either at once (erfassen) or in bulk
 * (vormerken, then nachtragen), where the caller has to carry the paid sums along itself.
 */
#include "kolmbar/sepa/beitraege.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/mehrzeilig.h"

#include <algorithm>
#include <map>

namespace kolmbar::beitraege {

namespace {

// A debit with a credit booked for it is collected, unless the bank has returned it.
const QString LASTSCHRIFT_BEZAHLT = QStringLiteral(
    "UPDATE sepa_transaktionen SET status = 'bezahlt' WHERE id IN (%1) AND status = 'offen'");

// Fixed-width yyyy-MM-dd, so comparing two of these texts gives the order of their dates;
// beitragslauf compares periods and membership dates this way.
QString iso(const QDate& datum) {
    return datum.toString(Qt::ISODate);
}

// Each result divides 12 without remainder, which perioden_im_jahr needs for its whole months per
// period.
int perioden_pro_jahr(Intervall intervall) {
    switch (intervall) {
        case Intervall::jaehrlich:
            return 1;
        case Intervall::halbjaehrlich:
            return 2;
        case Intervall::vierteljaehrlich:
            return 4;
        case Intervall::monatlich:
            return 12;
    }
    return 1;
}

// NULL gives nullopt, so a caller that must tell a missing date from an unreadable one has to test
// the raw value itself, as beitragslauf does for the leaving date.
std::optional<QDate> iso_datum_lesen(const QVariant& wert) {
    if (wert.isNull()) return std::nullopt;
    return iso_datum(wert.toString());
}

// The quotes keep an empty text ('') apart from NULL (None) in the warning.
QString wie_gespeichert(const QVariant& wert) {
    return wert.isNull() ? QStringLiteral("None") : "'" + wert.toString() + "'";
}

}  // namespace

// December is answered directly because month 13 makes no valid QDate. Other months step back one
// day from the first of the next, which covers leap years: (2024, 2) goes from 2024-03-01 to
// 2024-02-29.
QDate monatsende(int jahr, int monat) {
    if (monat == 12) return QDate(jahr, 12, 31);
    return QDate(jahr, monat + 1, 1).addDays(-1);
}

// Periods follow the calendar year, not the member's joining date. Quarterly gives anzahl 4 and
// monate 3, so i = 1 starts in month 4 and yields 2024-04-01 to 2024-06-30 for the year 2024.
std::vector<std::pair<QString, QString>> perioden_im_jahr(int jahr, Intervall intervall) {
    int anzahl = perioden_pro_jahr(intervall);
    int monate = 12 / anzahl;
    std::vector<std::pair<QString, QString>> perioden;
    perioden.reserve(std::size_t(anzahl));
    for (int i = 0; i < anzahl; ++i) {
        int erster = i * monate + 1;
        perioden.emplace_back(iso(QDate(jahr, erster, 1)),
                              iso(monatsende(jahr, erster + monate - 1)));
    }
    return perioden;
}

// Walks over all active members with an active class and inserts a claim for each period that
// touches both the chosen window and the membership. Returns the number of rows really inserted,
// not of those tried.
int beitragslauf(Verbindung& conn, const BeitragslaufOptionen& opt) {
    if (opt.quartal && (*opt.quartal < 1 || *opt.quartal > 4))
        throw UngueltigerWert(QStringLiteral("quartal muss 1..4 sein."));
    QString fenster_von = iso(QDate(opt.jahr, 1, 1)), fenster_bis = iso(QDate(opt.jahr, 12, 31));
    if (opt.quartal) {
        int q = *opt.quartal;
        // Quarter 3 gives months 7 to 9, so the window runs from 1 July to 30 September.
        fenster_von = iso(QDate(opt.jahr, 3 * (q - 1) + 1, 1));
        fenster_bis = iso(monatsende(opt.jahr, 3 * q));
    }

    // Claims, entries about skipped members and the closing audit entry are committed together at
    // the end.
    Transaktion t(conn);
    // The inner join drops members without a class; they get neither a claim nor a warning.
    const auto mitglieder = conn.alle(QStringLiteral(
        "SELECT m.id, m.eintritt, m.austritt, m.beitragsklasse_id, k.betrag_cent, k.intervall "
        "FROM mitglieder m JOIN beitragsklassen k ON k.id = m.beitragsklasse_id "
        "WHERE m.status = 'aktiv' AND k.aktiv = 1"));
    // Periods depend only on the year and the interval, so each list is built once, for the first
    // member that needs it.
    std::map<Intervall, std::vector<std::pair<QString, QString>>> perioden_je_intervall;
    // One statement for the whole run, bound by position: a club's year has over a hundred
    // thousand claims.
    Schreibanweisung einfuegen = conn.schreibanweisung(QStringLiteral(
        "INSERT OR IGNORE INTO sollstellungen "
        "(mitglied_id, beitragsklasse_id, zeitraum_von, zeitraum_bis, betrag_cent, faellig_am) "
        "VALUES (?, ?, ?, ?, ?, ?)"));
    int neu = 0;
    for (const Zeile& m : mitglieder) {
        const std::int64_t id = m[0].toLongLong();
        const QVariant& eintritt_roh = m[1];
        const QVariant& austritt_roh = m[2];
        auto eintritt = iso_datum_lesen(eintritt_roh);
        // NULL and empty text both mean that no leaving date is set. Only a text that is present
        // but unreadable counts as an error below.
        bool ohne_austritt = austritt_roh.isNull() || austritt_roh.toString().isEmpty();
        auto austritt = ohne_austritt ? std::nullopt : iso_datum_lesen(austritt_roh);
        // One bad date skips this member only and the run goes on. A missing joining date counts
        // as bad too, since the period test below cannot do without it.
        if (!eintritt || (!ohne_austritt && !austritt)) {
            QString warnung =
                QStringLiteral(
                    "Mitglied-ID %1: ungueltiges Eintritts-/Austrittsdatum (%2/%3) - "
                    "uebersprungen, bitte im Reiter Mitglieder korrigieren.")
                    .arg(id)
                    .arg(wie_gespeichert(eintritt_roh), wie_gespeichert(austritt_roh));
            // The caller's list is optional; the audit entry is written either way, so a skipped
            // member leaves a trace.
            if (opt.warnungen) opt.warnungen->append(warnung);
            audit(
                conn, QStringLiteral("beitragslauf_uebersprungen"),
                {.tabelle = QStringLiteral("mitglieder"), .datensatz_id = id, .details = warnung});
            continue;
        }
        const QString eintritt_iso = iso(*eintritt);
        const std::optional<QString> austritt_iso =
            austritt ? std::optional(iso(*austritt)) : std::nullopt;
        // A word outside the four stops the run here, without its final audit entry.
        const Intervall intervall = aus_text<Intervall>(m[5].toString());
        auto it = perioden_je_intervall.find(intervall);
        if (it == perioden_je_intervall.end())
            it = perioden_je_intervall.emplace(intervall, perioden_im_jahr(opt.jahr, intervall))
                     .first;
        for (const auto& [von, bis] : it->second) {
            // Tests for overlap, not containment: a run for quarter 2 also picks the yearly period
            // from 1 January to 31 December and the half-year ending on 30 June.
            if (bis < fenster_von || von > fenster_bis) continue;
            // One day of membership within the period is enough for the full amount; nothing is
            // prorated. Both ends count: for April to June, leaving on 1 April still raises the
            // claim, leaving on 31 March does not.
            if (eintritt_iso > bis || (austritt_iso && *austritt_iso < von)) continue;
            // Without a given due date it is the 15th of the period's first month: "2024-04-01"
            // keeps "2024-04-" and becomes "2024-04-15".
            QString faellig = opt.faellig_am ? *opt.faellig_am : von.left(8) + QStringLiteral("15");
            // Nothing falls due before the member joined: with a joining date of 2024-04-20 the
            // 15th moves to the 20th. This also overrides a given due date, which must be ISO text
            // for the comparison to hold.
            if (faellig < eintritt_iso) faellig = eintritt_iso;
            // The amount is copied from the class into the claim, so a later change to the class
            // does not reach claims already raised.
            einfuegen.binden(1, id).binden(2, m[3]).binden(3, von).binden(4, bis);
            einfuegen.binden(5, m[4]).binden(6, faellig).ausfuehren();
            // An ignored row adds 0. The count belongs to the latest write, so it has to be read
            // before the next statement runs.
            neu += conn.geaenderte_zeilen();
        }
    }
    // quartal 0 in the details stands for a run over the whole year.
    audit(conn, QStringLiteral("beitragslauf"),
          {.tabelle = QStringLiteral("sollstellungen"),
           .details = audit_details(
               {{"jahr", opt.jahr}, {"quartal", opt.quartal.value_or(0)}, {"neu", neu}})});
    t.commit();
    return neu;
}

// The stored status selects the claims, not the sum, so code that changes payments must also bring
// the status up to date. The paid sum includes returns as negative amounts and is 0 for a claim
// without payments.
std::vector<OffenerPosten> offene_posten(Verbindung& conn) {
    std::vector<OffenerPosten> posten;
    conn.fuer_jede(
        QStringLiteral(
            "SELECT s.id, s.mitglied_id, s.beitragsklasse_id, s.zeitraum_von, s.zeitraum_bis, "
            "s.betrag_cent, s.faellig_am, s.status, m.mitgliedsnummer, m.vorname, m.nachname, "
            "COALESCE((SELECT SUM(z.betrag_cent) FROM zahlungen z "
            "WHERE z.sollstellung_id = s.id), 0) "
            "FROM sollstellungen s JOIN mitglieder m ON m.id = s.mitglied_id "
            "WHERE s.status IN ('offen', 'teilbezahlt') "
            "ORDER BY s.faellig_am, m.nachname, s.id"),
        {}, [&posten](const Zeilenleser& z) {
            // The numbers are column positions in the SELECT above; a column added in the middle
            // shifts all that follow.
            posten.push_back({.id = z.zahl(0),
                              .mitglied_id = z.zahl(1),
                              .beitragsklasse_id = z.ist_null(2)
                                                       ? std::nullopt
                                                       : std::optional<std::int64_t>(z.zahl(2)),
                              .zeitraum_von = z.text(3),
                              .zeitraum_bis = z.text(4),
                              .betrag_cent = z.zahl(5),
                              .faellig_am = z.text(6),
                              .status = aus_text<SollstellungStatus>(z.text(7)),
                              .mitgliedsnummer = z.opt_text(8),
                              .vorname = z.text(9),
                              .nachname = z.text(10),
                              .bezahlt_cent = z.zahl(11)});
        });
    return posten;
}

std::int64_t zahlung_erfassen(Verbindung& conn, std::int64_t sollstellung_id, Cent betrag_cent,
                              const QString& datum, const ZahlungOptionen& opt) {
    // Must be open before Zahlungsbuchung is built, whose constructor throws outside a
    // transaction.
    Transaktion t(conn);
    const std::int64_t zahlung_id =
        Zahlungsbuchung(conn).erfassen(sollstellung_id, betrag_cent, datum, opt).zahlung_id;
    t.commit();
    return zahlung_id;
}

// The three statements are prepared once and bound anew for each payment, so one object should
// serve a whole series.
Zahlungsbuchung::Zahlungsbuchung(Verbindung& conn)
    : conn_(conn),
      zahlung_(conn.schreibanweisung(
          QStringLiteral("INSERT INTO zahlungen (sollstellung_id, mitglied_id, sepa_lauf_id, "
                         "kassenbuch_id, datum, betrag_cent, weg, verwendungszweck, "
                         "sepa_transaktion_id, rueckgabe_von) "
                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))),
      status_(conn.schreibanweisung(
          QStringLiteral("UPDATE sollstellungen SET status = ? WHERE id = ?"))),
      lastschrift_(conn.schreibanweisung(LASTSCHRIFT_BEZAHLT.arg(QStringLiteral("?")))) {
    // A booking is several separate writes (payment, claim status, debit status) that must take
    // effect together or not at all.
    if (conn.guard_tiefe() == 0)
        throw DatenbankFehler(
            QStringLiteral("Zahlungen ohne Sicherungspunkt nur innerhalb einer Transaktion."));
}

// Writes one payment immediately; a negative amount books a return. With a stand given, the claim
// is not read at all, so its sum must already contain every earlier payment, including those kept
// back by vormerken.
Zahlungsbuchung::Ergebnis Zahlungsbuchung::erfassen(std::int64_t sollstellung_id, Cent betrag_cent,
                                                    const QString& datum,
                                                    const ZahlungOptionen& opt,
                                                    const std::optional<Stand>& stand) {
    // The kept-back payments first: the claim's sum below must count them.
    nachtragen();
    Stand vorher;
    if (stand) {
        vorher = *stand;
    } else {
        auto soll = conn_.eine(
            QStringLiteral("SELECT s.mitglied_id, s.betrag_cent, COALESCE((SELECT "
                           "SUM(z.betrag_cent) FROM zahlungen z WHERE z.sollstellung_id = s.id), "
                           "0) FROM sollstellungen s WHERE s.id = ?"),
            {sollstellung_id});
        if (!soll)
            throw UngueltigerWert(
                QStringLiteral("Sollstellung %1 nicht gefunden.").arg(sollstellung_id));
        vorher = {(*soll)[0].toLongLong(), (*soll)[1].toLongLong(), (*soll)[2].toLongLong()};
    }
    // Positions follow the column list of the INSERT in the constructor; empty optionals are
    // stored as NULL.
    zahlung_.binden(1, sollstellung_id)
        .binden(2, vorher.mitglied_id)
        .binden(3, Wert(opt.sepa_lauf_id))
        .binden(4, Wert(opt.kassenbuch_id))
        .binden(5, datum)
        .binden(6, betrag_cent)
        .binden(7, als_text(opt.weg))
        .binden(8, Wert(opt.verwendungszweck))
        .binden(9, Wert(opt.sepa_transaktion_id))
        .binden(10, Wert(opt.rueckgabe_von))
        .ausfuehren();
    Ergebnis e = nach_zahlung(vorher, betrag_cent);
    // Has to be read before anything else is inserted on this connection; the status updates that
    // follow insert nothing.
    e.zahlung_id = conn_.letzte_id();
    status_.binden(1, als_text(e.status)).binden(2, sollstellung_id).ausfuehren();
    // A return names the debit as well, but its negative amount must not mark that debit as paid.
    if (opt.sepa_transaktion_id && betrag_cent > 0)
        lastschrift_.binden(1, *opt.sepa_transaktion_id).ausfuehren();
    return e;
}

// Works out the result without writing the payment; the rows reach the tables when nachtragen
// runs. For several payments on one claim the caller must move stand forward: on a claim of 12000,
// a first 5000 leaves 7000, and the next call needs bezahlt_cent 5000, because the database does
// not know of it yet.
Zahlungsbuchung::Ergebnis Zahlungsbuchung::vormerken(std::int64_t sollstellung_id, Cent betrag_cent,
                                                     const QString& datum,
                                                     const ZahlungOptionen& opt,
                                                     const Stand& stand) {
    // Without AUTOINCREMENT SQLite gives a new row the largest id plus one: the same ids as
    // booking one by one, as long as nothing else inserts payments meanwhile (erfassen writes
    // the kept-back ones first).
    if (vorgemerkt_.empty())
        naechste_id_ = conn_.wert(QStringLiteral("SELECT COALESCE(MAX(id), 0) + 1 FROM zahlungen"))
                           .toLongLong();
    Ergebnis e = nach_zahlung(stand, betrag_cent);
    e.zahlung_id = naechste_id_++;
    vorgemerkt_.push_back({e.zahlung_id, sollstellung_id, stand.mitglied_id, opt.sepa_lauf_id,
                           opt.kassenbuch_id, opt.sepa_transaktion_id, opt.rueckgabe_von, datum,
                           betrag_cent, als_text(opt.weg), opt.verwendungszweck});
    // A claim may be entered several times here; nachtragen writes only its last status.
    status_vorgemerkt_.emplace_back(sollstellung_id, e.status);
    if (opt.sepa_transaktion_id && betrag_cent > 0)
        lastschriften_vorgemerkt_.push_back(*opt.sepa_transaktion_id);
    return e;
}

// Writes what vormerken collected: payments first, then claim statuses, then debits. Returns at
// once when nothing is kept back, so erfassen can call it before each booking.
void Zahlungsbuchung::nachtragen() {
    if (vorgemerkt_.empty()) return;
    mehrzeilig::schreiben(
        conn_, vorgemerkt_,
        QStringLiteral("INSERT INTO zahlungen (id, sollstellung_id, mitglied_id, sepa_lauf_id, "
                       "kassenbuch_id, datum, betrag_cent, weg, verwendungszweck, "
                       "sepa_transaktion_id, rueckgabe_von)"),
        QStringList(11, QStringLiteral("?")), 1, [](Schreibanweisung&) {},
        [](Schreibanweisung& a, int v, const Vorgemerkt& z) {
            // The id is written explicitly so that the row gets the one vormerken already handed
            // out. v is the row's offset among the parameters: with v = 11 the row fills positions
            // 12 to 22.
            a.binden(v + 1, z.zahlung_id)
                .binden(v + 2, z.sollstellung_id)
                .binden(v + 3, z.mitglied_id)
                .binden(v + 4, Wert(z.sepa_lauf_id))
                .binden(v + 5, Wert(z.kassenbuch_id))
                .binden(v + 6, z.datum)
                .binden(v + 7, z.betrag_cent)
                .binden(v + 8, z.weg)
                .binden(v + 9, Wert(z.verwendungszweck))
                .binden(v + 10, Wert(z.sepa_transaktion_id))
                .binden(v + 11, Wert(z.rueckgabe_von));
        });
    // The last status of each claim, the claims of one status many to a statement, by id.
    std::stable_sort(status_vorgemerkt_.begin(), status_vorgemerkt_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<SollstellungStatus, std::vector<std::int64_t>> je_status;
    for (std::size_t i = 0; i < status_vorgemerkt_.size(); ++i) {
        const auto& [id, status] = status_vorgemerkt_[i];
        // Skips all but the last entry of an id. The stable sort kept the order of booking, so (7,
        // teilbezahlt), (7, bezahlt) leaves bezahlt. The bounds test must come first, or the last
        // entry would look past the end.
        if (i + 1 < status_vorgemerkt_.size() && status_vorgemerkt_[i + 1].first == id) continue;
        je_status[status].push_back(id);
    }
    // The text "%1" put in for %2 stays behind as the placeholder for the ids, the same form as
    // LASTSCHRIFT_BEZAHLT.
    for (const auto& [status, ids] : je_status)
        mehrzeilig::je_schluessel(
            conn_,
            QStringLiteral("UPDATE sollstellungen SET status = '%1' WHERE id IN (%2)")
                .arg(als_text(status), QStringLiteral("%1")),
            ids);
    // A debit that paid several claims appears here more than once, which does not change the
    // outcome of the update.
    mehrzeilig::je_schluessel(conn_, LASTSCHRIFT_BEZAHLT, lastschriften_vorgemerkt_);
    // An empty list also makes the next vormerken read the starting id afresh, which is needed
    // once other payments have been inserted.
    vorgemerkt_.clear();
    status_vorgemerkt_.clear();
    lastschriften_vorgemerkt_.clear();
}

// An overpayment makes the rest negative: claim 12000, paid 5000, plus 8000 gives rest -1000 and
// bezahlt. Returning 12000 from a fully paid claim gives sum 0, rest 12000 and offen. The caller
// fills in zahlung_id.
Zahlungsbuchung::Ergebnis Zahlungsbuchung::nach_zahlung(const Stand& vorher, Cent betrag_cent) {
    Ergebnis e;
    const Cent summe = vorher.bezahlt_cent + betrag_cent;
    e.rest_cent = vorher.betrag_cent - summe;
    e.status = status_aus_summe(vorher.betrag_cent, summe);
    return e;
}

// The order of the tests matters for a claim of 0 cents: it is bezahlt with a sum of 0, not offen.
// A negative sum on a positive claim is offen.
SollstellungStatus status_aus_summe(Cent betrag_cent, Cent bezahlt_cent) {
    return bezahlt_cent >= betrag_cent ? SollstellungStatus::bezahlt
           : bezahlt_cent > 0          ? SollstellungStatus::teilbezahlt
                                       : SollstellungStatus::offen;
}

// Derives the status from the payments now stored, so unlike LASTSCHRIFT_BEZAHLT it can also set a
// debit back to 'offen'. Call it after the payments have been changed.
void lastschriften_nachfuehren(Verbindung& conn, const std::vector<std::int64_t>& transaktion_ids) {
    mehrzeilig::je_schluessel(
        conn,
        QStringLiteral("UPDATE sepa_transaktionen SET status = CASE WHEN EXISTS (SELECT 1 FROM "
                       "zahlungen z WHERE z.sepa_transaktion_id = sepa_transaktionen.id AND "
                       "z.betrag_cent > 0) THEN 'bezahlt' ELSE 'offen' END "
                       "WHERE id IN (%1) AND status <> 'rueckgabe'"),
        transaktion_ids);
}

// The payment is read before it is deleted, because its claim, amount and debit are still needed
// afterwards.
GeloeschteZahlung zahlung_loeschen(Verbindung& conn, std::int64_t zahlung_id) {
    const auto z = conn.eine(
        QStringLiteral("SELECT sollstellung_id, betrag_cent, sepa_transaktion_id FROM zahlungen "
                       "WHERE id = ?"),
        {zahlung_id});
    if (!z) throw UngueltigerWert(QStringLiteral("Zahlung %1 nicht gefunden.").arg(zahlung_id));
    if (z->ist_null(QStringLiteral("sollstellung_id")))
        throw UngueltigerWert(
            QStringLiteral("Zahlung %1 gehoert zu keiner Sollstellung.").arg(zahlung_id));
    const std::int64_t soll = z->zahl(QStringLiteral("sollstellung_id"));
    Transaktion t(conn);
    conn.ausfuehren(QStringLiteral("DELETE FROM zahlungen WHERE id = ?"), {zahlung_id});
    // Summed after the deletion, so the removed payment no longer counts towards the status.
    const auto summen = conn.eine(
        QStringLiteral("SELECT s.betrag_cent, COALESCE((SELECT SUM(betrag_cent) FROM zahlungen "
                       "WHERE sollstellung_id = s.id), 0) FROM sollstellungen s WHERE s.id = ?"),
        {soll});
    const Cent forderung = (*summen)[0].toLongLong();
    const Cent bezahlt = (*summen)[1].toLongLong();
    const SollstellungStatus status = status_aus_summe(forderung, bezahlt);
    conn.ausfuehren(QStringLiteral("UPDATE sollstellungen SET status = ? WHERE id = ?"),
                    {als_text(status), soll});
    // Also after the deletion: the debit stays 'bezahlt' only if another positive payment still
    // names it.
    if (!z->ist_null(QStringLiteral("sepa_transaktion_id")))
        lastschriften_nachfuehren(conn, {z->zahl(QStringLiteral("sepa_transaktion_id"))});
    t.commit();
    return {soll, z->zahl(QStringLiteral("betrag_cent")), forderung - bezahlt, status};
}

// Keeps the original credits and books a negative payment against each, so the claims open up
// again. A second call finds every credit already named by a return and books nothing. The debit's
// own status is not changed here.
Rueckbuchung lastschrift_zurueckbuchen(Verbindung& conn, std::int64_t transaktion_id,
                                       const QString& datum, const QString& verwendungszweck) {
    Transaktion t(conn);
    Zahlungsbuchung buchung(conn);
    Rueckbuchung zurueck;
    // Each credit of the debit that no return names yet.
    for (const Zeile& z :
         conn.alle(QStringLiteral("SELECT p.id, p.sollstellung_id, p.betrag_cent FROM zahlungen p "
                                  "WHERE p.sepa_transaktion_id = ? AND p.betrag_cent > 0 AND NOT "
                                  "EXISTS (SELECT 1 FROM zahlungen r WHERE r.rueckgabe_von = p.id) "
                                  "ORDER BY p.id"),
                   {transaktion_id})) {
        // No stand is passed, so the sum is read anew for each return and two credits on the same
        // claim come out right. rueckgabe_von is the link that excludes the credit from later
        // calls; zahlung_id ends up as that of the last return.
        zurueck.zahlung_id = buchung
                                 .erfassen(z[1].toLongLong(), -z[2].toLongLong(), datum,
                                           {.weg = Zahlungsweg::lastschrift,
                                            .verwendungszweck = verwendungszweck,
                                            .sepa_transaktion_id = transaktion_id,
                                            .rueckgabe_von = z[0].toLongLong()})
                                 .zahlung_id;
        // Adds up the positive credit amounts: returns of -5000 and -3000 report 8000.
        zurueck.betrag_cent += z[2].toLongLong();
    }
    t.commit();
    return zurueck;
}

}  // namespace kolmbar::beitraege
