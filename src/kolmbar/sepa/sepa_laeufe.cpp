/*
 * Posts, reverses and lists stored direct-debit runs. All three operations read runs through the
 * same query and row mapper, so they share one view of a run's amounts and status. Posting and
 * reversal follow one path: load the run, refuse an unsuitable status, open a transaction, write
 * the changes and an audit entry, commit once. Posting turns the debits still 'offen' into
 * payments and totals what was overpaid. Reversal marks the run and then recomputes the mandates
 * it used from the runs that remain.
 */
#include "kolmbar/sepa/sepa_laeufe.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/text.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/speicher/audit_details.h"

#include <algorithm>

namespace kolmbar::sepa {

namespace {

// Column order that lauf_aus reads by position; ?1 restricts to one run when not null.
const QString LAUF_SQL =
    QStringLiteral(
        "SELECT l.id, l.erstellt_am, l.ausfuehrung_am, l.anzahl, l.summe_cent, l.datei_pfad, "
        "l.msg_id, l.status, (SELECT COUNT(*) FROM sepa_transaktionen t "
        "WHERE t.sepa_lauf_id = l.id AND t.status = 'offen'), "
        "(SELECT COALESCE(SUM(t.betrag_cent), 0) FROM sepa_transaktionen t "
        "WHERE t.sepa_lauf_id = l.id AND t.status = 'offen'), "
        "(SELECT COALESCE(SUM(t.betrag_cent), 0) FROM sepa_transaktionen t "
        "WHERE t.sepa_lauf_id = l.id AND ") +
    beitraege::GUTGESCHRIEBEN_SQL +
    QStringLiteral(
        "), (SELECT COALESCE(SUM(t.betrag_cent), 0) FROM sepa_transaktionen t "
        "WHERE t.sepa_lauf_id = l.id AND t.status = 'rueckgabe'), "
        "(SELECT COALESCE(SUM(CASE WHEN b.bezahlt > s.betrag_cent THEN b.bezahlt - s.betrag_cent "
        "ELSE 0 END), 0) FROM sollstellungen s JOIN (SELECT z.sollstellung_id AS id, "
        "SUM(z.betrag_cent) AS bezahlt FROM zahlungen z WHERE z.sollstellung_id IN (SELECT "
        "t.sollstellung_id FROM sepa_transaktionen t WHERE t.sepa_lauf_id = l.id) GROUP BY "
        "z.sollstellung_id) b ON b.id = s.id) "
        "FROM sepa_laeufe l WHERE ?1 IS NULL OR l.id = ?1 ORDER BY l.id DESC");

// The initialisers must follow the member order of Lauf, not the column order, hence 12 before 10
// and 11: the overpayment is the last column of the query. A column inserted in LAUF_SQL shifts
// every later index here. The sums are wrapped in COALESCE, so a run without matching transactions
// yields 0 rather than NULL.
Lauf lauf_aus(const Zeilenleser& z) {
    return {.id = z.zahl(0),
            .erstellt_am = z.text(1),
            .ausfuehrung_am = z.text(2),
            .anzahl = int(z.zahl(3)),
            .summe_cent = z.zahl(4),
            .datei_pfad = z.opt_text(5),
            .msg_id = z.opt_text(6),
            .status = aus_text<LaufStatus>(z.text(7)),
            .offen = int(z.zahl(8)),
            .offen_cent = z.zahl(9),
            .ueberzahlung_cent = z.zahl(12),
            .gutgeschrieben_cent = z.zahl(10),
            .zurueck_cent = z.zahl(11)};
}

// The optional stays empty when the query gives no row, and that becomes the exception. Callers
// therefore hold a complete run or never get past this call.
Lauf lauf_lesen(Verbindung& conn, std::int64_t lauf_id) {
    std::optional<Lauf> lauf;
    conn.fuer_jede(LAUF_SQL, {lauf_id}, [&lauf](const Zeilenleser& z) { lauf = lauf_aus(z); });
    if (!lauf) throw SepaFehler(QStringLiteral("SEPA-Lauf %1 nicht gefunden.").arg(lauf_id));
    return *lauf;
}

}  // namespace

// Works from the run as read at the start; the amounts booked come from the transactions, not from
// the totals in the run.
LaufVerbuchung lauf_verbuchen(Verbindung& conn, std::int64_t lauf_id) {
    const Lauf lauf = lauf_lesen(conn, lauf_id);
    // Only these two states are refused, so a run can be posted whether it is 'erzeugt' or
    // 'eingereicht'.
    if (lauf.status == LaufStatus::verbucht)
        throw SepaFehler(QStringLiteral("SEPA-Lauf %1 wurde bereits verbucht.").arg(lauf_id));
    if (lauf.status == LaufStatus::storniert)
        throw SepaFehler(
            QStringLiteral("SEPA-Lauf %1 ist storniert und kann nicht verbucht werden.")
                .arg(lauf_id));
    // Opened after the checks, so a refused run has nothing to undo. Payments, new status and
    // audit entry belong to the one commit at the end.
    Transaktion t(conn);
    // Payments carry the run's collection date, not the day of posting. The reference is valid
    // because lauf lives until the function returns.
    const QString& datum = lauf.ausfuehrung_am;
    const QString zweck = QStringLiteral("SEPA-Lauf ") + lauf.msg_id.value_or(QString());
    LaufVerbuchung ergebnis;
    beitraege::Zahlungsbuchung buchung(conn);
    // Transactions the reconciliation already settled stay as they are, so no credit is booked
    // twice. The bank collected the whole amount of the others: booked whole, so that a return
    // takes back exactly this and a claim paid meanwhile shows what is to be refunded.
    for (const Zeile& t :
         conn.alle(QStringLiteral("SELECT id, sollstellung_id, betrag_cent FROM sepa_transaktionen "
                                  "WHERE sepa_lauf_id = ? AND status = 'offen' ORDER BY id"),
                   {lauf_id})) {
        const std::int64_t soll = t[1].toLongLong();
        const Cent betrag = t[2].toLongLong();
        // A debit without a positive amount creates no payment and is not counted in the result.
        if (betrag <= 0) continue;
        const auto e = buchung.erfassen(soll, betrag, datum,
                                        {.weg = Zahlungsweg::lastschrift,
                                         .sepa_lauf_id = lauf_id,
                                         .verwendungszweck = zweck,
                                         .sepa_transaktion_id = t[0].toLongLong()});
        ++ergebnis.zahlungen;
        // A negative rest is money beyond the claim. It is capped at this debit, because an excess
        // that existed before is not this run's doing: with a debit of 5000, a rest of -2000
        // reports 2000, while a rest of -8000 reports 5000.
        if (e.rest_cent < 0)
            ergebnis.ueberzahlungen.push_back({soll, std::min<Cent>(-e.rest_cent, betrag)});
    }
    // Set even if the loop booked nothing: a run whose debits were all settled by statements still
    // ends as 'verbucht', with 0 payments.
    conn.ausfuehren(QStringLiteral("UPDATE sepa_laeufe SET status = 'verbucht' WHERE id = ?"),
                    {lauf_id});
    // The total serves the audit entry only; its key is left out when nothing was overpaid.
    Cent zu_viel = 0;
    for (const Ueberzahlung& u : ergebnis.ueberzahlungen) zu_viel += u.betrag_cent;
    audit(conn, QStringLiteral("sepa_lauf_verbucht"),
          {.tabelle = QStringLiteral("sepa_laeufe"),
           .datensatz_id = lauf_id,
           .details = zu_viel > 0 ? audit_details({{"zahlungen", ergebnis.zahlungen},
                                                   {"ueberzahlung_cent", zu_viel}})
                                  : audit_details({{"zahlungen", ergebnis.zahlungen}})});
    t.commit();
    return ergebnis;
}

// The transactions of the run are only counted, not changed; what this writes is the run's status,
// the mandates and the audit entry.
int lauf_stornieren(Verbindung& conn, std::int64_t lauf_id, const QString& grund) {
    const Lauf lauf = lauf_lesen(conn, lauf_id);
    // An allow-list, unlike the check in lauf_verbuchen: a status added to the enum later is
    // refused here until it is named.
    if (lauf.status != LaufStatus::erzeugt && lauf.status != LaufStatus::eingereicht)
        throw SepaFehler(
            QStringLiteral(
                "SEPA-Lauf %1 hat Status '%2' - nur erzeugte Laeufe koennen storniert werden.")
                .arg(lauf_id)
                .arg(als_text(lauf.status)));
    // One settled debit is enough to block the reversal of the whole run, since money has then
    // moved or come back for it.
    const int erkannt = conn.wert(QStringLiteral("SELECT COUNT(*) FROM sepa_transaktionen "
                                                 "WHERE sepa_lauf_id = ? AND status <> 'offen'"),
                                  {lauf_id})
                            .toInt();
    if (erkannt > 0)
        throw SepaFehler(
            QStringLiteral(
                "SEPA-Lauf %1: %2 Transaktion(en) wurden bereits per Kontoabgleich erkannt - "
                "Storno nicht moeglich.")
                .arg(lauf_id)
                .arg(erkannt));

    Transaktion t(conn);
    // Must come before the mandate query below. That query leaves out runs with status
    // 'storniert', so this run would otherwise still count as live and keep its own mandates in
    // use.
    conn.ausfuehren(QStringLiteral("UPDATE sepa_laeufe SET status = 'storniert' WHERE id = ?"),
                    {lauf_id});
    // Counts every transaction of the run, whether or not it has a sequence type; this is the
    // return value and the audit figure.
    const int anzahl =
        conn.wert(QStringLiteral("SELECT COUNT(*) FROM sepa_transaktionen WHERE sepa_lauf_id = ?"),
                  {lauf_id})
            .toInt();
    // Sequence type and last use follow from the runs still live, never from the order of the
    // reversals. The export writes its own date as last use, which is the date part of the run's
    // erstellt_am. Without a live run a mandate goes back to what its first run found: a first
    // collection is FRST again and unused; a mandate that came in already recurring stays RCUR
    // with the last use its exports gave it.
    const auto mandate = conn.alle(
        QStringLiteral(
            "SELECT r.ref, (SELECT MAX(substr(l.erstellt_am, 1, 10)) FROM sepa_transaktionen u "
            "JOIN sepa_laeufe l ON l.id = u.sepa_lauf_id "
            "WHERE u.mandatsreferenz = r.ref AND l.status <> 'storniert'), "
            "(SELECT u.sequenz FROM sepa_transaktionen u WHERE u.mandatsreferenz = r.ref "
            "AND u.sequenz IS NOT NULL ORDER BY u.id LIMIT 1), "
            "(SELECT MAX(substr(l.erstellt_am, 1, 10)) FROM sepa_transaktionen u "
            "JOIN sepa_laeufe l ON l.id = u.sepa_lauf_id WHERE u.mandatsreferenz = r.ref) "
            "FROM (SELECT DISTINCT mandatsreferenz AS ref FROM sepa_transaktionen "
            "WHERE sepa_lauf_id = ? AND sequenz IS NOT NULL) r"),
        {lauf_id});
    // Taken once, so all mandates changed by this reversal carry the same time.
    const QString jetzt = jetzt_zeitstempel();
    for (const Zeile& m : mandate) {
        // MAX over no rows is NULL, so a null here means that no run outside 'storniert' uses the
        // mandate any more.
        const bool live = !m[1].isNull();
        // m[2] is the sequence type of the mandate's oldest transaction that has one, reversed
        // runs included.
        const bool erstlastschrift = !live && m[2].toString() == QStringLiteral("FRST");
        const Wert sequenz = erstlastschrift ? "FRST" : "RCUR";
        // Suppose run 1 used a mandate as FRST and run 2 as RCUR. Reversing run 2 leaves RCUR with
        // the date of run 1; reversing run 1 as well gives FRST and NULL. Reversing run 1 first
        // keeps RCUR with the date of run 2, and the end result is the same.
        const Wert nutzung = erstlastschrift ? Wert() : live ? Wert(m[1]) : Wert(m[3]);
        // IS NOT also compares NULL, which <> would not: a mandate going from a date to NULL is
        // still found. Rows that already hold both values are skipped and keep their geaendert_am.
        conn.ausfuehren(QStringLiteral("UPDATE sepa_mandate SET sequenz = ?1, letzte_nutzung = ?2, "
                                       "geaendert_am = ?3 WHERE mandatsreferenz = ?4 "
                                       "AND (sequenz IS NOT ?1 OR letzte_nutzung IS NOT ?2)"),
                        {sequenz, nutzung, jetzt, m[0]});
    }
    // The reason is recorded in the audit entry alone; the run itself does not store it.
    const QString kurz = kuerzen(grund, 80);
    audit(conn, QStringLiteral("sepa_lauf_storniert"),
          {.tabelle = QStringLiteral("sepa_laeufe"),
           .datensatz_id = lauf_id,
           .details = audit_details({{"transaktionen", anzahl}, {"grund", json_text(kurz)}})});
    t.commit();
    return anzahl;
}

// Binding NULL to ?1 switches the filter in LAUF_SQL off, so the query that loads one run returns
// them all. Without runs the list is empty.
std::vector<Lauf> laeufe_auflisten(Verbindung& conn) {
    std::vector<Lauf> laeufe;
    conn.fuer_jede(LAUF_SQL, {std::nullopt},
                   [&laeufe](const Zeilenleser& z) { laeufe.push_back(lauf_aus(z)); });
    return laeufe;
}

}  // namespace kolmbar::sepa
