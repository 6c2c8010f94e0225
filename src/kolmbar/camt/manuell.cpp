/*
 * Books a left-over credit on a claim by hand, takes a claim's payment back, and lists what was
 * logged and what may be undone. Booking and undoing run their checks first, then write the
 * payment, the bank entry's record and the audit entry in one transaction. A row in camt_umsaetze
 * ties the two together: booking stores it with fingerprint and payment id, undoing marks it
 * aufgehoben, and the lookup for known entries skips marked rows. Moving the line back in a report
 * works in memory and is a separate step after the undo.
 */
#include "kolmbar/camt/manuell.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/intern.h"
#include "kolmbar/sepa/beitraege.h"

#include <algorithm>

namespace kolmbar::camt {

using detail::details;
using detail::j;
using detail::kuerzen;

ManuellerUmsatz ManuellerUmsatz::aus(const Eintrag& e) {
    const Umsatz& u = e.umsatz;
    ManuellerUmsatz m;
    m.betrag_cent = u.betrag_cent;
    m.datum = u.datum;
    // An empty direction becomes absent, which manuell_zuordnen reads as CRDT; passed on as an
    // empty string it would be refused as not a credit.
    m.richtung = u.richtung.isEmpty() ? std::nullopt : std::optional<QString>(u.richtung);
    m.verwendungszweck = u.verwendungszweck;
    m.gegenpartei = u.gegenpartei;
    m.end_to_end_id = u.end_to_end_id;
    // An empty fingerprint must become absent too: as a value it would be looked up and stored,
    // and the second entry without a fingerprint would then count as booked already.
    m.fingerprint = e.fingerprint.isEmpty() ? std::nullopt : std::optional<QString>(e.fingerprint);
    m.waehrung = u.waehrung;
    m.buchungsstatus = u.buchungsstatus;
    m.ohne_einzelbetrag = u.ohne_einzelbetrag;
    return m;
}

// The checks go from the bank entry itself to the claim and then to what is booked already, and
// each failure throws with a text for the user. The state after the booking is read back from the
// database, not computed here.
ManuelleZuordnung manuell_zuordnen(Verbindung& conn, const ManuellerUmsatz& umsatz,
                                   std::int64_t sollstellung_id, const QString& kommentar,
                                   Zahlungsweg weg) {
    if (umsatz.betrag_cent <= 0)
        throw CamtFehler(
            QStringLiteral("umsatz['betrag_cent'] muss ein positiver Integer (Cent) "
                           "sein - keine floats fuer Geld."));
    if (umsatz.richtung.value_or(QStringLiteral("CRDT")) != QLatin1String("CRDT"))
        throw CamtFehler(
            QStringLiteral("Nur Gutschriften (CRDT) koennen einer Forderung zugeordnet werden."));
    if (umsatz.waehrung != QLatin1String("EUR"))
        throw CamtFehler(QStringLiteral("Umsatz in %1 - nur Euro-Umsaetze koennen zugeordnet "
                                        "werden.")
                             .arg(umsatz.waehrung));
    if (umsatz.buchungsstatus != QLatin1String("BOOK"))
        throw CamtFehler(QStringLiteral("Umsatz mit Status '%1' ist noch nicht gebucht - erst "
                                        "zuordnen, wenn er auf dem Kontoauszug gebucht ist.")
                             .arg(umsatz.buchungsstatus));
    // In such a line betrag_cent is not the bank's figure for this one item, so even a positive
    // amount must not be booked.
    if (umsatz.ohne_einzelbetrag)
        throw CamtFehler(
            QStringLiteral("Die Bank nennt fuer diesen Posten einer Sammelbuchung "
                           "keinen eigenen Betrag - bitte die Einzelposten bei der "
                           "Bank erfragen."));
    // Read before the booking to judge the claim; the state that is returned and logged comes from
    // a second read after it.
    const RestUndStatus vorher = rest_und_status(conn, sollstellung_id);
    if (vorher.status != QLatin1String("offen") && vorher.status != QLatin1String("teilbezahlt"))
        throw CamtFehler(QStringLiteral("Sollstellung %1 ist '%2' - manuelle Zuordnung nur auf "
                                        "offene/teilbezahlte Forderungen.")
                             .arg(sollstellung_id)
                             .arg(vorher.status));
    // The same bank entry booked twice would be the same money counted twice.
    if (umsatz.fingerprint)
        if (auto bekannt = conn.eine(detail::BEKANNTER_UMSATZ_SQL, {*umsatz.fingerprint}))
            throw CamtFehler(
                QStringLiteral("Dieser Umsatz ist bereits verbucht (am %1 aus '%2': %3) - eine "
                               "zweite Zuordnung wuerde das Geld doppelt buchen. Erst die "
                               "bestehende Zuordnung loesen.")
                    .arg(bekannt->text(QStringLiteral("erstellt_am")),
                         bekannt->text(QStringLiteral("datei")),
                         bekannt->text(QStringLiteral("ergebnis"))));

    // The credit of a known debit pays that debit; one whose money is booked already (by its
    // posted run or an earlier statement) would be counted twice.
    std::optional<std::int64_t> lastschrift;
    // The lowest id decides when several debits share the reference. There are three outcomes: no
    // debit found, the payment is booked without a link; its money is booked already, refused;
    // otherwise the debit's status decides about the link.
    if (umsatz.end_to_end_id)
        if (auto d =
                conn.eine(QStringLiteral("SELECT t.id, t.status, ") + detail::GUTGESCHRIEBEN_SQL +
                              QStringLiteral(" FROM sepa_transaktionen t WHERE t.end_to_end_id = ? "
                                             "ORDER BY t.id LIMIT 1"),
                          {*umsatz.end_to_end_id})) {
            if ((*d)[2].toLongLong() != 0)
                throw CamtFehler(
                    QStringLiteral("Das Geld der Lastschrift %1 ist bereits verbucht (SEPA-Lauf "
                                   "verbucht oder frueherer Abgleich) - eine zweite Zuordnung "
                                   "wuerde es doppelt buchen.")
                        .arg(*umsatz.end_to_end_id));
            // A debit that has been returned is not linked: the credit still pays the claim, but
            // as a payment of its own.
            if ((*d)[1].toString() != QLatin1String("rueckgabe"))
                lastschrift = (*d)[0].toLongLong();
        }

    // Without a statement date the payment gets today's date, while the record in camt_umsaetze
    // below keeps the entry's own, empty date.
    const QString datum = umsatz.datum.isEmpty() ? heute_iso() : umsatz.datum;
    // The opening words are more than a label: loesbare_zahlungen finds hand-made bookings by
    // their first 18 characters. Without a comment a blank is left at the end, which trimmed()
    // removes.
    QString zweck = QStringLiteral("MANUELLE ZUORDNUNG: ") + umsatz.verwendungszweck +
                    QLatin1Char(' ') +
                    (kommentar.isEmpty() ? QString() : QStringLiteral("- ") + kommentar);
    // The purpose is limited to 200 here; the audit entry below takes the comment in full.
    zweck = kuerzen(zweck.trimmed(), 200);

    Transaktion t(conn);
    const std::int64_t zahlung = beitraege::zahlung_erfassen(
        conn, sollstellung_id, umsatz.betrag_cent, datum,
        {.weg = weg, .verwendungszweck = zweck, .sepa_transaktion_id = lastschrift});
    // The payment id stored here is what zuordnung_loesen later finds the row by. An entry without
    // a fingerprint leaves no row, so BEKANNTER_UMSATZ_SQL has nothing to recognise it by.
    if (umsatz.fingerprint)
        conn.ausfuehren(
            QStringLiteral("INSERT INTO camt_umsaetze (fingerprint, datei, datum, "
                           "betrag_cent, richtung, ergebnis, zahlung_id) "
                           "VALUES (?, 'manuell', ?, ?, ?, 'manuell', ?)"),
            {*umsatz.fingerprint, umsatz.datum, umsatz.betrag_cent, umsatz.richtung, zahlung});
    // Read inside the transaction and after the payment, so that the audit entry and the result
    // show the claim with this money counted.
    const RestUndStatus nachher = rest_und_status(conn, sollstellung_id);
    audit(conn, QStringLiteral("camt_manuelle_zuordnung"),
          {.tabelle = QStringLiteral("zahlungen"),
           .datensatz_id = zahlung,
           .details = details({{"sollstellung_id", sollstellung_id},
                               {"betrag_cent", umsatz.betrag_cent},
                               {"datum", j(datum)},
                               {"gegenpartei", j(umsatz.gegenpartei)},
                               {"end_to_end_id", j(umsatz.end_to_end_id.value_or(QString()))},
                               {"kommentar", j(kommentar)},
                               {"status_danach", j(nachher.status)},
                               {"rest_cent", nachher.rest_cent}})});
    t.commit();
    return {zahlung, sollstellung_id, nachher.status, nachher.rest_cent};
}

// Works for a payment that belongs to a claim and has no return standing against it. The two
// refusals match the filter of loesbare_zahlungen, so a payment from that list passes unless
// something changed in between.
GeloesteZuordnung zuordnung_loesen(Verbindung& conn, std::int64_t zahlung_id,
                                   const QString& grund) {
    // Read before the deletion: date, way and purpose go into the audit entry, and afterwards the
    // row is gone.
    const auto z = conn.eine(QStringLiteral("SELECT sollstellung_id, betrag_cent, datum, weg, "
                                            "verwendungszweck FROM zahlungen WHERE id = ?"),
                             {zahlung_id});
    if (!z) throw CamtFehler(QStringLiteral("Zahlung %1 nicht gefunden.").arg(zahlung_id));
    if (z->ist_null(QStringLiteral("sollstellung_id")))
        throw CamtFehler(QStringLiteral("Zahlung %1 gehoert zu keiner Sollstellung - nichts zu "
                                        "loesen.")
                             .arg(zahlung_id));
    // A return stands against this money: taking the credit back alone would leave the claim
    // owing the return on top.
    if (const auto r = conn.eine(
            QStringLiteral("SELECT id FROM zahlungen WHERE rueckgabe_von = ? ORDER BY id LIMIT 1"),
            {zahlung_id}))
        throw CamtFehler(QStringLiteral("Zahlung %1 wurde inzwischen per Ruecklastschrift "
                                        "zurueckgebucht (Zahlung %2) - die Zuordnung kann nicht "
                                        "mehr geloest werden.")
                             .arg(zahlung_id)
                             .arg((*r)[0].toLongLong()));

    Transaktion t(conn);
    // The row is kept and merely marked, so the history stays while the fingerprint becomes free
    // again. A payment without a recorded bank entry matches no row here, which is no error.
    conn.ausfuehren(QStringLiteral("UPDATE camt_umsaetze SET aufgehoben = 1 WHERE zahlung_id = ?"),
                    {zahlung_id});
    const beitraege::GeloeschteZahlung g = beitraege::zahlung_loeschen(conn, zahlung_id);
    const std::int64_t soll = g.sollstellung_id;
    const Cent betrag = g.betrag_cent;
    const QString status = als_text(g.status);
    const Cent rest = g.rest_cent;
    // The logged id points to a payment that no longer exists, so the entry has to carry the
    // payment's data itself.
    audit(conn, QStringLiteral("camt_zuordnung_geloest"),
          {.tabelle = QStringLiteral("zahlungen"),
           .datensatz_id = zahlung_id,
           .details = details({{"sollstellung_id", soll},
                               {"betrag_cent", betrag},
                               {"datum", j(z->text(QStringLiteral("datum")))},
                               {"weg", j(z->text(QStringLiteral("weg")))},
                               {"verwendungszweck", j(z->text(QStringLiteral("verwendungszweck")))},
                               {"grund", j(grund)},
                               {"status_danach", j(status)},
                               {"rest_cent", rest}})});
    t.commit();
    return {soll, status, rest, betrag};
}

// Changes the report alone, not the database, so it belongs after a successful zuordnung_loesen.
// Without a matching line nothing is changed.
bool im_bericht_loesen(Bericht& bericht, std::int64_t zahlung_id) {
    auto& gebucht = bericht.zugeordnet;
    const auto it = std::find_if(gebucht.begin(), gebucht.end(),
                                 [&](const Eintrag& e) { return e.zahlung_id == zahlung_id; });
    if (it == gebucht.end()) return false;
    // Moved out before erase, which destroys the element and makes the iterator invalid.
    Eintrag e = std::move(*it);
    gebucht.erase(it);
    // The amount changes sides and the total of both sums stays the same: with a line of 5000
    // cents, 12000 and 3000 become 7000 and 8000.
    bericht.summen.zugeordnet_cent -= e.umsatz.betrag_cent;
    bericht.summen.nicht_zugeordnet_cent += e.umsatz.betrag_cent;
    // The hint quotes the old assignment, so it must be made before zuordnung is cleared.
    e.hinweis =
        QStringLiteral("Zuordnung geloest (war: %1) - bitte manuell zuordnen.").arg(e.zuordnung);
    e.zuordnung.clear();
    e.sollstellung_id.reset();
    e.zahlung_id.reset();
    e.methode.clear();
    e.art.clear();
    e.differenz_cent = 0;
    e.rest_cent = 0;
    // In the order of the statement, as the run lists them.
    auto& rest = bericht.nicht_zugeordnet;
    rest.insert(std::upper_bound(rest.begin(), rest.end(), e.nr,
                                 [](int nr, const Eintrag& x) { return nr < x.nr; }),
                std::move(e));
    return true;
}

// In LIKE a bare underscore stands for one arbitrary character; the escape makes it literal, so
// that an action such as "camtx" stays out. The prefix covers both actions written above.
std::vector<ProtokollEintrag> zuordnungs_protokoll(Verbindung& conn, int limit) {
    std::vector<ProtokollEintrag> liste;
    conn.fuer_jede(
        QStringLiteral("SELECT id, zeitpunkt, aktion, COALESCE(tabelle, ''), datensatz_id, "
                       "COALESCE(details, '') FROM audit_log WHERE aktion LIKE 'camt\\_%' "
                       "ESCAPE '\\' ORDER BY id DESC LIMIT ?"),
        {limit}, [&](const Zeilenleser& z) {
            // The record id is the one column that may stay absent; missing table and details
            // arrive as empty text through COALESCE.
            liste.push_back({z.zahl(0), z.text(1), z.text(2), z.text(3),
                             z.ist_null(4) ? std::nullopt : std::optional(z.zahl(4)), z.text(5)});
        });
    return liste;
}

// Goes by the start of the purpose text, in either case. A payment without a claim drops out
// through the join, and one with a return against it through NOT EXISTS; zuordnung_loesen would
// refuse both.
std::vector<LoesbareZahlung> loesbare_zahlungen(Verbindung& conn, int limit) {
    std::vector<LoesbareZahlung> liste;
    conn.fuer_jede(
        QStringLiteral("SELECT z.id, z.datum, z.betrag_cent, m.vorname || ' ' || m.nachname, "
                       "z.sollstellung_id, COALESCE(z.verwendungszweck, '') FROM zahlungen z "
                       "JOIN sollstellungen s ON s.id = z.sollstellung_id "
                       "JOIN mitglieder m ON m.id = s.mitglied_id "
                       "WHERE (upper(substr(z.verwendungszweck, 1, 13)) = 'CAMT-ABGLEICH' "
                       "OR upper(substr(z.verwendungszweck, 1, 18)) = 'MANUELLE ZUORDNUNG') "
                       "AND NOT EXISTS (SELECT 1 FROM zahlungen r WHERE r.rueckgabe_von = z.id) "
                       "ORDER BY z.id DESC LIMIT ?"),
        {limit}, [&](const Zeilenleser& z) {
            liste.push_back({z.zahl(0), z.text(1), z.zahl(2), z.text(3), z.zahl(4), z.text(5)});
        });
    return liste;
}

}  // namespace kolmbar::camt
