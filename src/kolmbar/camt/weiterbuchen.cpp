/*
 * Books a single statement line into the cash book or the donations and ties line and booking
 * together through a row in camt_umsaetze, found again by the line's fingerprint. Both booking
 * functions run the refusals first, then write the booking, the link and an audit record in one
 * transaction; vorschlagen runs the same refusals but only reads, to prefill a form. Undoing
 * follows the live link to its target, reverses or deletes that, and marks the row as aufgehoben
 * instead of removing it. The same lookup puts the link's text into the left-over entries of a
 * Bericht.
 */
#include "kolmbar/camt/weiterbuchen.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/intern.h"
#include "kolmbar/camt/posten_suche.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/spenden/spenden.h"

#include <QSet>

namespace kolmbar::camt {

namespace {

using detail::details;
using detail::iban_form;
using detail::j;
using detail::kuerzen;

// Only rows with a cash book entry or a donation count as links here; a row with neither is passed
// over. The LEFT JOIN keeps donation links, which have no cash book row to join. link_aus reads
// the columns by position, so their order must not change alone.
const QString LINK_SQL = QStringLiteral(
    "SELECT u.id, u.ergebnis, k.belegnr, u.spende_id FROM camt_umsaetze u LEFT JOIN kassenbuch k "
    "ON k.id = u.kassenbuch_id WHERE u.fingerprint = ? AND u.aufgehoben = 0 AND "
    "(u.kassenbuch_id IS NOT NULL OR u.spende_id IS NOT NULL) ORDER BY u.id LIMIT 1");

Weiterbuchung link_aus(const Zeile& z) {
    Weiterbuchung w;
    w.umsatz_id = z[0].toLongLong();
    w.ergebnis = z[1].toString();
    // An id left unset is meaningful: weiterbuchung_aufheben picks the booking to undo by which of
    // the two is present.
    if (!z[2].isNull()) w.belegnr = z[2].toLongLong();
    if (!z[3].isNull()) w.spende_id = z[3].toLongLong();
    return w;
}

// The refusals shared by both ways; nothing is written before them.
void pruefen(Verbindung& conn, const Eintrag& e) {
    const Umsatz& u = e.umsatz;
    if (e.fingerprint.isEmpty())
        throw CamtFehler(
            QStringLiteral("Der Umsatz stammt aus keinem eingelesenen Kontoauszug - "
                           "nur Umsaetze eines Abgleichs koennen verbucht werden."));
    // The same bank entry booked twice would be the same money counted twice.
    if (auto bekannt = conn.eine(detail::BEKANNTER_UMSATZ_SQL, {e.fingerprint}))
        throw CamtFehler(QStringLiteral("Dieser Umsatz ist bereits verbucht (am %1 aus '%2': %3) "
                                        "- eine zweite Buchung wuerde das Geld doppelt zaehlen.")
                             .arg(bekannt->text(QStringLiteral("erstellt_am")),
                                  bekannt->text(QStringLiteral("datei")),
                                  bekannt->text(QStringLiteral("ergebnis"))));
    if (u.buchungsstatus == QLatin1String("PDNG"))
        throw CamtFehler(
            QStringLiteral("Vormerkung (Status 'PDNG') - erst verbuchen, wenn der Umsatz auf "
                           "dem Kontoauszug gebucht ist."));
    if (u.buchungsstatus != QLatin1String("BOOK"))
        throw CamtFehler(QStringLiteral("Umsatz mit Status '%1' ist nicht gebucht - er kann "
                                        "nicht verbucht werden.")
                             .arg(u.buchungsstatus));
    // The link row stores cents without a currency, so a foreign amount would read as euros.
    if (u.waehrung != QLatin1String("EUR"))
        throw CamtFehler(QStringLiteral("Umsatz in %1 - nur Euro-Umsaetze koennen verbucht werden.")
                             .arg(u.waehrung));
    // Comes before the amount check so that such a line gets this explanation and not the plainer
    // one about a missing amount.
    if (u.ohne_einzelbetrag)
        throw CamtFehler(
            QStringLiteral("Die Bank nennt fuer diesen Posten einer Sammelbuchung keinen eigenen "
                           "Betrag - bitte die Einzelposten bei der Bank erfragen."));
    if (u.betrag_cent <= 0)
        throw CamtFehler(QStringLiteral("Umsatz ohne Betrag - nichts zu verbuchen."));
    // The callers rely on this: after it they read anything but DBIT as a credit.
    if (u.richtung != QLatin1String("CRDT") && u.richtung != QLatin1String("DBIT"))
        throw CamtFehler(
            QStringLiteral("Umsatz ohne Richtung (Gutschrift oder Belastung) - er "
                           "kann nicht verbucht werden."));
}

// Expects pruefen to have run: with the direction limited to CRDT and DBIT, anything but CRDT is a
// debit, as the message says.
void als_spende_pruefen(const Umsatz& u) {
    if (u.richtung != QLatin1String("CRDT"))
        throw CamtFehler(
            QStringLiteral("Eine Belastung (Geld ging vom Vereinskonto ab) ist keine "
                           "Spende - nur Gutschriften koennen als Spende erfasst "
                           "werden."));
    if (u.rueckgabe || u.storno)
        throw CamtFehler(
            QStringLiteral("Eine Gutschrift mit Rueckgabe- oder Storno-Kennzeichen "
                           "ist keine Spende - bitte manuell klaeren."));
}

// The one member the IBAN names through a mandate, else the one the payer's name names.
std::optional<std::int64_t> mitglied_finden(Verbindung& conn, const Umsatz& u) {
    // Members are collected as a set, so several mandates of one member still give one hit. If two
    // members share the account, or none has it, the name below decides.
    if (const QString iban = iban_form(u.gegenpartei_iban); !iban.isEmpty()) {
        QSet<std::int64_t> treffer;
        conn.fuer_jede(QStringLiteral("SELECT DISTINCT mitglied_id FROM sepa_mandate WHERE "
                                      "upper(replace(iban, ' ', '')) = ?"),
                       {iban}, [&](const Zeilenleser& z) { treffer.insert(z.zahl(0)); });
        if (treffer.size() == 1) return *treffer.cbegin();
    }
    // "Müller, Max" becomes "mueller max": the comma turns into a blank and the normalisation
    // joins the double blank, so the surname-first comparison below matches.
    const QString name =
        detail::text_normalisieren(QString(u.gegenpartei).replace(QLatin1Char(','), ' '));
    if (name.isEmpty()) return std::nullopt;
    std::optional<std::int64_t> einzig;
    int anzahl = 0;
    // Compared here and not in SQL because the stored names need the same normalisation as the
    // payer's. The whole name has to match, in either order.
    conn.fuer_jede(QStringLiteral("SELECT id, vorname, nachname FROM mitglieder ORDER BY id"), {},
                   [&](const Zeilenleser& z) {
                       const QString vor = detail::text_normalisieren(z.text(1));
                       const QString nach = detail::text_normalisieren(z.text(2));
                       if (name == vor + ' ' + nach || name == nach + ' ' + vor) {
                           einzig = z.zahl(0);
                           ++anzahl;
                       }
                   });
    // Two members of the same name give none, as the proposal must not pick one by chance.
    return anzahl == 1 ? einzig : std::nullopt;
}

// Expects to run inside the caller's transaction, so that the link and its audit record stand or
// fall with the booking. The callers set one of the two ids and leave the other null; both have
// the same type, so swapped arguments would still compile.
void verknuepfen(Verbindung& conn, const Eintrag& e, const QString& datei, const QString& ergebnis,
                 std::optional<std::int64_t> kassenbuch_id, std::optional<std::int64_t> spende_id) {
    conn.ausfuehren(
        QStringLiteral("INSERT INTO camt_umsaetze (fingerprint, datei, datum, betrag_cent, "
                       "richtung, ergebnis, kassenbuch_id, spende_id) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {e.fingerprint, datei, e.umsatz.datum, e.umsatz.betrag_cent, e.umsatz.richtung, ergebnis,
         kassenbuch_id, spende_id});
    const std::int64_t id = conn.letzte_id();
    audit(conn, QStringLiteral("camt_weitergebucht"),
          {.tabelle = QStringLiteral("camt_umsaetze"),
           .datensatz_id = id,
           .details = details({{"ergebnis", j(ergebnis)},
                               {"betrag_cent", e.umsatz.betrag_cent},
                               {"datum", j(e.umsatz.datum)},
                               {"gegenpartei", j(e.umsatz.gegenpartei)}})});
}

}  // namespace

Vorschlag vorschlagen(Verbindung& conn, const Eintrag& e, Ziel ziel) {
    pruefen(conn, e);
    if (ziel == Ziel::spende) als_spende_pruefen(e.umsatz);
    const Umsatz& u = e.umsatz;
    Vorschlag v;
    v.datum = u.datum;
    v.betrag_cent = u.betrag_cent;
    v.richtung = u.richtung == QLatin1String("DBIT") ? Richtung::ausgabe : Richtung::einnahme;
    // Empty parts are left out, so the separator appears only between two texts: "Max Muster" and
    // "Spende" give "Max Muster: Spende", a payer alone stays "Max Muster".
    QStringList teile;
    for (const QString& t : {u.gegenpartei.simplified(), u.verwendungszweck.simplified()})
        if (!t.isEmpty()) teile << t;
    // The chain refuses a bar in new booking texts.
    v.buchungstext = kuerzen(teile.join(QStringLiteral(": ")), 200).replace('|', '/');
    if (v.buchungstext.isEmpty()) v.buchungstext = QStringLiteral("Kontoumsatz ") + u.datum;
    v.spender_name = u.gegenpartei.simplified();
    v.mitglied_id = mitglied_finden(conn, u);
    return v;
}

Weiterbuchung in_kasse_buchen(Verbindung& conn, const Eintrag& e, const QString& datei,
                              const KassenAngaben& angaben) {
    pruefen(conn, e);
    const Richtung richtung =
        e.umsatz.richtung == QLatin1String("DBIT") ? Richtung::ausgabe : Richtung::einnahme;
    // An entry without its link would leave the line looking open, and a second booking would
    // count the money twice; hence both in one transaction.
    Transaktion t(conn);
    // The bank account is fixed because the line comes from an account statement. The amount stays
    // positive and richtung carries the sign: a fee of 350 cents with DBIT is an expense of 350.
    const std::int64_t belegnr = kasse::buchen(conn, e.umsatz.datum, angaben.buchungstext.trimmed(),
                                               e.umsatz.betrag_cent, richtung,
                                               {.konto = Konto::bank,
                                                .kategorie = angaben.kategorie,
                                                .ust_satz_prozent = angaben.ust_satz_prozent});
    const std::int64_t id =
        conn.wert(QStringLiteral("SELECT id FROM kassenbuch WHERE belegnr = ?"), {belegnr})
            .toLongLong();
    QString ergebnis = QStringLiteral("Kassenbuch Beleg %1").arg(belegnr);
    if (angaben.kategorie) ergebnis += QStringLiteral(" (%1)").arg(*angaben.kategorie);
    verknuepfen(conn, e, datei, ergebnis, id, std::nullopt);
    const std::int64_t umsatz = conn.letzte_id();
    t.commit();
    return {.umsatz_id = umsatz, .ergebnis = ergebnis, .belegnr = belegnr};
}

Weiterbuchung als_spende_erfassen(Verbindung& conn, const Eintrag& e, const QString& datei,
                                  const SpendenAngaben& angaben) {
    pruefen(conn, e);
    als_spende_pruefen(e.umsatz);
    Transaktion t(conn);
    // Date and amount come from the line and not from angaben, so the donation cannot differ from
    // the money received.
    const std::int64_t spende =
        spenden::spende_erfassen(conn, {.datum = e.umsatz.datum,
                                        .betrag_cent = e.umsatz.betrag_cent,
                                        .mitglied_id = angaben.mitglied_id,
                                        .spender_name = angaben.spender_name,
                                        .spender_adresse = angaben.spender_adresse});
    const QString ergebnis = QStringLiteral("Spende Nr. %1").arg(spende);
    verknuepfen(conn, e, datei, ergebnis, std::nullopt, spende);
    const std::int64_t umsatz = conn.letzte_id();
    t.commit();
    return {.umsatz_id = umsatz, .ergebnis = ergebnis, .spende_id = spende};
}

std::optional<Weiterbuchung> weiterbuchung(Verbindung& conn, const QString& fingerprint) {
    auto z = conn.eine(LINK_SQL, {fingerprint});
    if (!z) return std::nullopt;
    return link_aus(*z);
}

QString weiterbuchung_aufheben(Verbindung& conn, const QString& fingerprint, const QString& grund) {
    const std::optional<Weiterbuchung> w = weiterbuchung(conn, fingerprint);
    if (!w)
        throw CamtFehler(
            QStringLiteral("Dieser Umsatz ist weder ins Kassenbuch noch als Spende "
                           "verbucht - nichts aufzuheben (eine Zuordnung zu einer "
                           "Forderung loest 'Zuordnung loesen')."));
    QString getan;
    Transaktion t(conn);
    if (w->belegnr) {
        // The book is append-only: a reversal takes the entry back.
        const QVariant storno = conn.wert(
            QStringLiteral("SELECT r.belegnr FROM kassenbuch r JOIN kassenbuch k ON k.id = "
                           "r.storno_von_id WHERE k.belegnr = ? ORDER BY r.belegnr LIMIT 1"),
            {*w->belegnr});
        // With voucher 12 already reversed by 15, no second reversal is written; only the link is
        // undone and the text names 15.
        if (storno.isNull()) {
            const std::int64_t neu = kasse::stornieren(conn, *w->belegnr, heute_iso());
            getan = QStringLiteral("Kassenbuch Beleg %1 mit Beleg %2 storniert")
                        .arg(*w->belegnr)
                        .arg(neu);
        } else {
            getan = QStringLiteral("Kassenbuch Beleg %1 war bereits mit Beleg %2 storniert")
                        .arg(*w->belegnr)
                        .arg(storno.toLongLong());
        }
    } else if (w->spende_id) {
        // Deleted in the donations tab meanwhile: only the link is left to undo.
        if (conn.wert(QStringLiteral("SELECT 1 FROM spenden WHERE id = ?"), {*w->spende_id})
                .isNull()) {
            getan = QStringLiteral("Spende Nr. %1 war bereits geloescht").arg(*w->spende_id);
        } else {
            // If the deletion is refused, the exception leaves before the commit and the link
            // stays live. The default reason goes only to the donation layer; the audit record
            // below keeps grund as given, even when empty.
            spenden::spende_loeschen(conn, *w->spende_id,
                                     grund.isEmpty()
                                         ? QStringLiteral("Verbuchung des Kontoumsatzes aufgehoben")
                                         : grund);
            getan = QStringLiteral("Spende Nr. %1 geloescht").arg(*w->spende_id);
        }
    }
    // The row stays as a trace; LINK_SQL skips it from now on, so the line can be booked anew.
    conn.ausfuehren(QStringLiteral("UPDATE camt_umsaetze SET aufgehoben = 1 WHERE id = ?"),
                    {w->umsatz_id});
    audit(
        conn, QStringLiteral("camt_weiterbuchung_aufgehoben"),
        {.tabelle = QStringLiteral("camt_umsaetze"),
         .datensatz_id = w->umsatz_id,
         .details = details({{"war", j(w->ergebnis)}, {"getan", j(getan)}, {"grund", j(grund)}})});
    t.commit();
    return getan;
}

// Entries without a fingerprint or a live link keep the zuordnung they had.
void weiterbuchungen_eintragen(Verbindung& conn, Bericht& bericht) {
    for (Eintrag& e : bericht.nicht_zugeordnet)
        if (!e.fingerprint.isEmpty())
            if (auto w = weiterbuchung(conn, e.fingerprint)) e.zuordnung = w->ergebnis;
}

}  // namespace kolmbar::camt
