// The invariants: the program's tables recounted with plain SQL against the simulation's own
// account of the money.

#include "kolmbar/euer/euer.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/spenden/bestaetigung.h"
#include "simulation/sim_intern.h"

#include <QSet>

namespace kolmbar::simulation::detail {

// The returned position is the handle by which other records name this booking, for example bezug
// in a refund. Positions have to stay stable, so a booking that no longer counts is switched off
// through aktiv, which the recounts test, and not erased.
int Simulation::buchung_neu(const MBuchung& b) {
    buchungen_.push_back(b);
    return int(buchungen_.size()) - 1;
}

// Adds up whatever is active, whichever way the money went: a return is booked with a negative
// amount, so the sum is net of what went back.
Cent Simulation::gebucht(std::int64_t soll) const {
    Cent summe = 0;
    for (const MBuchung& b : buchungen_)
        if (b.aktiv && b.soll == soll) summe += b.betrag;
    return summe;
}

// Goes below zero when a claim is overpaid, and verbuchen relies on that: a claim of 6000 with
// 10000 booked gives -4000. A claim that claims_laden has not taken in yet counts as 0.
Cent Simulation::rest(std::int64_t soll) const {
    const auto it = soll_.find(soll);
    return it == soll_.end() ? 0 : it->second.betrag - gebucht(soll);
}

// One pass over the claims and one over the bookings, instead of a scan of all bookings per claim
// as rest() does. The result is a snapshot; pain008 takes it before the run exists and compares
// against it afterwards.
std::map<std::int64_t, Cent> Simulation::rest_alle() const {
    std::map<std::int64_t, Cent> rest;
    for (const auto& [id, so] : soll_) rest[id] = so.betrag;
    for (const MBuchung& b : buchungen_)
        if (b.aktiv) rest[b.soll] -= b.betrag;
    return rest;
}

// Reads the run of each debit through d.lauf, so the run has to be in laeufe_ before this is
// called. pain008 appends its debits first and the run last, and must not call this in between.
std::set<std::int64_t> Simulation::gesperrte() const {
    std::set<std::int64_t> ids;
    for (const MDebit& d : debits_)
        if (d.stand == MDebit::Stand::offen && !d.zurueck &&
            !laeufe_[std::size_t(d.lauf)].storniert)
            ids.insert(d.soll);
    return ids;
}

// Takes a position in debits_. With -1 it would add up the bookings that belong to no debit, since
// that is the default of MBuchung::debit.
Cent Simulation::debit_gebucht(int debit) const {
    Cent summe = 0;
    for (const MBuchung& b : buchungen_)
        if (b.aktiv && b.debit == debit) summe += b.betrag;
    return summe;
}

// The member's payments of the year that stay paid: each less what returns took back of it,
// whenever they were booked.
Cent Simulation::beitraege_bleibend(std::int64_t mitglied_id, int jahr) const {
    Cent summe = 0;
    const QString j = QString::number(jahr);
    for (std::size_t i = 0; i < buchungen_.size(); ++i) {
        const MBuchung& b = buchungen_[i];
        // The year is that of the payment itself. Amounts of zero or less are passed over here
        // because returns are taken off their payment below, not counted as payments of their own.
        if (!b.aktiv || b.betrag <= 0 || b.datum.left(4) != j ||
            soll_.at(b.soll).mitglied_id != mitglied_id)
            continue;
        Cent bleibt = b.betrag;
        // Returns are found through bezug, without a look at their date. A payment of 12000 in
        // December with a return of -12000 in January leaves 0 for the December year.
        for (const MBuchung& r : buchungen_)
            if (r.aktiv && r.bezug == int(i)) bleibt += r.betrag;
        // Floored at zero per payment, so that a return larger than its payment does not eat into
        // what the member's other payments left standing.
        summe += std::max<Cent>(0, bleibt);
    }
    return summe;
}

namespace {

// Describes a claim for the text of a Verletzung, read from the program's tables, so the message
// shows the program's view next to the recounted figure.
QString soll_text(Verbindung& conn, std::int64_t soll) {
    const auto z = conn.eine(
        QStringLiteral("SELECT s.betrag_cent, s.status, s.zeitraum_von, m.mitgliedsnummer FROM "
                       "sollstellungen s JOIN mitglieder m ON m.id = s.mitglied_id WHERE s.id = ?"),
        {soll});
    // Falls back to the bare number when there is no such claim. pruefen can get here with 0, the
    // key under which it gathers payments without a claim.
    if (!z) return QStringLiteral("Sollstellung %1").arg(soll);
    QStringList zahlungen;
    for (const Zeile& p : conn.alle(QStringLiteral("SELECT datum, betrag_cent, verwendungszweck "
                                                   "FROM zahlungen WHERE sollstellung_id = ? "
                                                   "ORDER BY id"),
                                    {soll}))
        zahlungen << QStringLiteral("%1 %2 '%3'")
                         .arg(p.text(QStringLiteral("datum")),
                              cent_text(p.zahl(QStringLiteral("betrag_cent"))),
                              p.text(QStringLiteral("verwendungszweck")).left(60));
    // The texts go in through one arg() call with several arguments, which replaces all places in
    // a single pass. A percent sign with a digit inside a remittance text is therefore not taken
    // for a place to fill.
    return QStringLiteral("Sollstellung %1 (%2, %3 EUR ab %4, '%5'; Zahlungen: %6)")
        .arg(soll)
        .arg(z->text(QStringLiteral("mitgliedsnummer")),
             cent_text(z->zahl(QStringLiteral("betrag_cent"))),
             z->text(QStringLiteral("zeitraum_von")), z->text(QStringLiteral("status")),
             zahlungen.isEmpty() ? QStringLiteral("keine") : zahlungen.join(QStringLiteral(", ")));
}

}  // namespace

// Runs the checks one after another and throws at the first that fails, so a later invariant is
// reported only once the earlier ones hold. Apart from taking in new claims it leaves the account
// as it is.
void Simulation::pruefen() {
    // Claims come first because beitraege_bleibend looks them up with at(), which throws
    // std::out_of_range for a claim the account does not know.
    claims_laden();
    // The first wrong claim is remembered and reported after the loop, because soll_text runs
    // queries of its own.
    std::optional<std::pair<std::int64_t, QString>> falsch;
    conn_->fuer_jede(
        QStringLiteral(
            "SELECT s.id, s.betrag_cent, s.status, COALESCE((SELECT SUM(z.betrag_cent) "
            "FROM zahlungen z WHERE z.sollstellung_id = s.id), 0) FROM sollstellungen s"),
        {}, [&](const Zeilenleser& z) {
            const Cent summe = z.zahl(3);
            const Cent betrag = z.zahl(1);
            // The status follows from the sum alone. For a claim of 12000, payments of 0 mean
            // 'offen', 5000 'teilbezahlt', and 12000 or 13000 'bezahlt'. A sum below zero also
            // counts as 'offen'.
            const QString soll = summe >= betrag ? QStringLiteral("bezahlt")
                                 : summe > 0     ? QStringLiteral("teilbezahlt")
                                                 : QStringLiteral("offen");
            if (!falsch && z.text(2) != soll) falsch = {z.zahl(0), soll};
        });
    if (falsch)
        throw Verletzung(QStringLiteral("forderungsstatus"),
                         soll_text(*conn_, falsch->first) +
                             QStringLiteral(" muesste '%1' sein").arg(falsch->second));

    // What each claim was paid per year: the program's payments against the money the bank moved
    // and the program was told of.
    std::map<std::pair<std::int64_t, int>, Cent> erwartet, ist;
    for (const MBuchung& b : buchungen_)
        if (b.aktiv) erwartet[{b.soll, b.datum.left(4).toInt()}] += b.betrag;
    // Payments without a claim are grouped under 0, so they take part in the comparison instead of
    // dropping out of it.
    conn_->fuer_jede(
        QStringLiteral("SELECT COALESCE(sollstellung_id, 0), CAST(substr(datum, 1, "
                       "4) AS INTEGER), SUM(betrag_cent) FROM zahlungen GROUP BY 1, 2"),
        {}, [&](const Zeilenleser& z) {
            ist[{z.zahl(0), int(z.zahl(1))}] = z.zahl(2);
        });
    // A sum of zero equals no entry at all. A payment of 6000 and its return of -6000 in the same
    // year leave a key with 0 on one side, while the other side may have no rows for it.
    std::erase_if(erwartet, [](const auto& p) { return p.second == 0; });
    std::erase_if(ist, [](const auto& p) { return p.second == 0; });
    if (erwartet != ist) {
        // The keys of both sides are merged, so that a payment missing in the program is found as
        // well as one too many. With the zeros removed, unequal maps differ in at least one key,
        // and the throw below is reached.
        std::set<std::pair<std::int64_t, int>> schluessel;
        for (const auto& [k, v] : erwartet) schluessel.insert(k);
        for (const auto& [k, v] : ist) schluessel.insert(k);
        for (const auto& k : schluessel) {
            const Cent e = erwartet.contains(k) ? erwartet[k] : 0;
            const Cent i = ist.contains(k) ? ist[k] : 0;
            if (e == i) continue;
            // Lists the bookings of the claim from all years, not just the year that differs, so
            // that money booked in the wrong year can be seen in the message.
            QStringList modell;
            for (const MBuchung& b : buchungen_)
                if (b.aktiv && b.soll == k.first)
                    modell << QStringLiteral("%1 %2").arg(b.datum, cent_text(b.betrag));
            throw Verletzung(
                QStringLiteral("zahlungssumme"),
                QStringLiteral("%1 hat %2 Zahlungen von %3 EUR, nachgerechnet %4 EUR "
                               "(erwartet: %5)")
                    .arg(soll_text(*conn_, k.first))
                    .arg(k.second)
                    .arg(cent_text(i), cent_text(e), modell.join(QStringLiteral(", "))));
        }
    }
    // IS NOT compares NULL like a value. With <> a payment without a member would give NULL, drop
    // out of the WHERE clause and go unnoticed.
    if (conn_
            ->wert(QStringLiteral("SELECT COUNT(*) FROM zahlungen z LEFT JOIN sollstellungen s "
                                  "ON s.id = z.sollstellung_id WHERE s.id IS NULL OR "
                                  "z.mitglied_id IS NOT s.mitglied_id"))
            .toInt() != 0)
        throw Verletzung(QStringLiteral("zahlung_mitglied"),
                         QStringLiteral("Zahlungen ohne Sollstellung oder mit fremdem Mitglied"));

    std::optional<QString> unbekannt;
    std::optional<std::pair<int, QString>> abweichend;
    conn_->fuer_jede(QStringLiteral("SELECT end_to_end_id, status FROM sepa_transaktionen"), {},
                     [&](const Zeilenleser& z) {
                         const QString e2e = z.text(0);
                         const auto it = debit_nach_e2e_.constFind(e2e);
                         if (it == debit_nach_e2e_.constEnd()) {
                             unbekannt = e2e;
                             return;
                         }
                         const MDebit& d = debits_[std::size_t(*it)];
                         // The ambiguous debits are left out because their status cannot be
                         // derived from the bank's money. After the first deviation the remaining
                         // rows are checked only for unknown ids.
                         if (d.mehrdeutig || abweichend) return;
                         // A booked return outranks the credit: a debit that was credited and then
                         // returned has to read 'rueckgabe'. Both ways of settling, by credit or
                         // by posting the run, read 'bezahlt'.
                         const QString soll = d.zurueck ? QStringLiteral("rueckgabe")
                                              : d.stand != MDebit::Stand::offen
                                                  ? QStringLiteral("bezahlt")
                                                  : QStringLiteral("offen");
                         if (z.text(1) != soll) abweichend = {*it, z.text(1)};
                     });
    if (unbekannt)
        throw Verletzung(
            QStringLiteral("lastschrift_status"),
            QStringLiteral("SEPA-Transaktion %1 steht in keiner Datei").arg(*unbekannt));
    if (abweichend) {
        const MDebit& d = debits_[std::size_t(abweichend->first)];
        // Derives the expected status again for the message, by the same rule as in the callback
        // above. A change to one has to be made in the other.
        const QString soll = d.zurueck                         ? QStringLiteral("rueckgabe")
                             : d.stand != MDebit::Stand::offen ? QStringLiteral("bezahlt")
                                                               : QStringLiteral("offen");
        throw Verletzung(
            QStringLiteral("lastschrift_status"),
            QStringLiteral("Lastschrift %1 (%2) steht auf '%3', nach dem Geld der Bank '%4' (%5)")
                .arg(d.e2e, cent_text(d.betrag), abweichend->second, soll,
                     soll_text(*conn_, d.soll)));
    }

    // Donations and receipts.
    std::map<std::int64_t, Cent> belegt;
    // The ids found in the table. The first loop tests the rows against the account, the second
    // uses this set to find donations of the account that have no row.
    QSet<std::int64_t> gesehen;
    for (const Zeile& z : conn_->alle(
             QStringLiteral("SELECT id, betrag_cent, datum, art, bestaetigung_id FROM spenden"))) {
        const std::int64_t id = z.zahl(QStringLiteral("id"));
        gesehen.insert(id);
        const auto it = spenden_.find(id);
        // A donation the account holds as deleted may not have a row any more. The receipt number
        // is compared as an optional, so a missing number on one side is a deviation too.
        if (it == spenden_.end() || it->second.geloescht ||
            it->second.betrag != z.zahl(QStringLiteral("betrag_cent")) ||
            it->second.datum != z.text(QStringLiteral("datum")) ||
            it->second.art != z.text(QStringLiteral("art")) ||
            it->second.bestaetigung != z.opt_zahl(QStringLiteral("bestaetigung_id")))
            throw Verletzung(QStringLiteral("spenden"),
                             QStringLiteral("Spende %1 (%2 EUR, Bestaetigung %3) weicht ab")
                                 .arg(id)
                                 .arg(cent_text(z.zahl(QStringLiteral("betrag_cent"))),
                                      z.text(QStringLiteral("bestaetigung_id"))));
    }
    for (const auto& [id, s] : spenden_) {
        if (!s.geloescht && !gesehen.contains(id))
            throw Verletzung(QStringLiteral("spenden"), QStringLiteral("Spende %1 fehlt").arg(id));
        // Adds up per receipt what its donations are worth, for the comparison in the next loop.
        // It has to be complete before the first receipt is looked at.
        if (!s.geloescht && s.bestaetigung) belegt[*s.bestaetigung] += s.betrag;
    }
    for (const Zeile& z : conn_->alle(QStringLiteral(
             "SELECT id, typ, summe_cent, storniert FROM zuwendungsbestaetigungen"))) {
        const std::int64_t id = z.zahl(QStringLiteral("id"));
        const auto it = bestaetigungen_.find(id);
        if (it == bestaetigungen_.end() ||
            it->second.summe != z.zahl(QStringLiteral("summe_cent")) ||
            it->second.storniert != (z.zahl(QStringLiteral("storniert")) != 0))
            throw Verletzung(QStringLiteral("bestaetigung"),
                             QStringLiteral("Bestaetigung %1 weicht ab").arg(id));
        // A valid donation receipt has to equal the sum of the donations that point to it: one
        // over 15000 fits donations of 10000 and 5000. Reversed receipts are exempt, and fee
        // receipts are measured against payments further down.
        if (!it->second.storniert && it->second.typ != QLatin1String("mitgliedsbeitrag") &&
            belegt[id] != it->second.summe)
            throw Verletzung(QStringLiteral("spende_doppelt_bestaetigt"),
                             QStringLiteral("Bestaetigung %1 ueber %2 EUR deckt Spenden von %3 EUR")
                                 .arg(id)
                                 .arg(cent_text(it->second.summe), cent_text(belegt[id])));
    }
    bool gebuehrenquittung = false;
    for (const auto& [id, b] : bestaetigungen_)
        if (b.typ == QLatin1String("mitgliedsbeitrag") && !b.storniert) gebuehrenquittung = true;
    if (gebuehrenquittung)
        for (const spenden::BestaetigungZeile& z : spenden::bestaetigungen_auflisten(*conn_)) {
            if (z.typ != QLatin1String("mitgliedsbeitrag") || z.storniert) continue;
            const MBestaetigung& b = bestaetigungen_.at(z.id);
            const Cent bleibt = beitraege_bleibend(b.mitglied_id, b.jahr);
            // Tested in both directions. If a receipt is over 12000 and a return leaves 0 of the
            // payments, the list has to ask for its reversal; if 12000 or more is left, it must
            // not.
            if (z.zu_stornieren != (bleibt < z.summe_cent))
                throw Verletzung(
                    QStringLiteral("beitragsbestaetigung_ueberholt"),
                    QStringLiteral("Beitragsbestaetigung %1 (%2, %3) ueber %4 EUR: gezahlt "
                                   "geblieben sind %5 EUR, die Liste sagt %6")
                        .arg(z.id)
                        .arg(mitglieder_.at(b.mitglied_id).nummer)
                        .arg(b.jahr)
                        .arg(cent_text(z.summe_cent), cent_text(bleibt),
                             z.zu_stornieren ? QStringLiteral("'zu stornieren'")
                                             : QStringLiteral("'gueltig'")));
        }

    if (!kasse::kette_pruefen(*conn_).empty())
        throw Verletzung(QStringLiteral("kassenkette"),
                         QStringLiteral("Kassenbuch-Kette gebrochen"));
    // A reversed entry and its reversal both stay in the sum, each with its own direction.
    // Skipping entries by storniert here would count the reversal without the entry it cancels.
    Cent saldo = 0;
    for (const MKasse& k : kasse_) saldo += k.einnahme ? k.betrag : -k.betrag;
    if (kasse::saldo(*conn_, Konto::kasse) != saldo)
        throw Verletzung(QStringLiteral("kassensaldo"),
                         QStringLiteral("Kassensaldo %1 EUR, nachgerechnet %2 EUR")
                             .arg(cent_text(kasse::saldo(*conn_, Konto::kasse)), cent_text(saldo)));
}

// Works out income, expenses and donations in kind from the account and compares them with the
// program's statement. Every amount belongs to the year of its own date, so a return in January
// lowers the new year, unlike in beitraege_bleibend.
void Simulation::euer_pruefen(int jahr) {
    const euer::Euer e = euer::euer_erstellen(*conn_, jahr);
    const QString j = QString::number(jahr);
    Cent ein = 0, aus = 0, zahlungen = 0, sach = 0;
    int sach_anzahl = 0;
    // The payments of the year are netted first and then go to one side as a whole. With 5000 paid
    // and 8000 returned, the net of -3000 appears as 3000 of expenses, not as negative income.
    for (const MBuchung& b : buchungen_)
        if (b.aktiv && b.datum.left(4) == j) zahlungen += b.betrag;
    (zahlungen >= 0 ? ein : aus) += zahlungen >= 0 ? zahlungen : -zahlungen;
    for (const auto& [id, s] : spenden_) {
        if (s.geloescht || s.datum.left(4) != j) continue;
        if (s.art == QLatin1String("geld")) {
            ein += s.betrag;
        } else if (s.art == QLatin1String("aufwandsverzicht")) {
            // A waived expense is booked on both sides: 4000 raises income and expenses by 4000
            // each and leaves the result of the year unchanged.
            ein += s.betrag;
            aus += s.betrag;
        } else {
            // Whatever is neither of the two kinds above is taken as a donation in kind, which is
            // counted apart and touches neither income nor expenses.
            sach += s.betrag;
            ++sach_anzahl;
        }
    }
    for (const MKasse& k : kasse_) {
        if (k.datum.left(4) != j) continue;
        if (k.storno_von) {
            // A reversal lowers the side of the booking it reverses.
            for (const MKasse& o : kasse_)
                if (o.belegnr == *k.storno_von) (o.einnahme ? ein : aus) -= k.betrag;
        } else {
            (k.einnahme ? ein : aus) += k.betrag;
        }
    }
    if (e.einnahmen_cent != ein || e.ausgaben_cent != aus || e.sachspenden_cent != sach ||
        e.sachspenden_anzahl != sach_anzahl)
        throw Verletzung(QStringLiteral("euer"),
                         QStringLiteral("EUeR %1: Einnahmen %2 / Ausgaben %3 EUR, Sachspenden %4 "
                                        "(%5 EUR); nachgerechnet %6 / %7 EUR, %8 (%9 EUR); davon "
                                        "Zahlungen %10 EUR")
                             .arg(jahr)
                             .arg(cent_text(e.einnahmen_cent), cent_text(e.ausgaben_cent))
                             .arg(e.sachspenden_anzahl)
                             .arg(cent_text(e.sachspenden_cent), cent_text(ein), cent_text(aus))
                             .arg(sach_anzahl)
                             .arg(cent_text(sach), cent_text(zahlungen)));
}

// Turns each row into one line of text that starts with its table. Tables and columns are read
// from the schema, so a new table joins the comparison without a change here.
QStringList Simulation::abbild() {
    // Time stamps the database sets ('YYYY-MM-DD HH:MM...') differ between two dumps.
    auto zeitstempel = [](const QString& t) {
        // The length test comes first and keeps the positions below within the text. A plain date
        // such as 2024-03-09 has ten characters, is no time stamp and stays in the comparison.
        return t.size() >= 16 && t[4] == u'-' && t[7] == u'-' && (t[10] == u' ' || t[10] == u'T') &&
               t[13] == u':';
    };
    QStringList zeilen;
    for (const Zeile& t : conn_->alle(QStringLiteral(
             "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
             "AND name <> 'audit_log' ORDER BY name"))) {
        const QString tabelle = t.text(QStringLiteral("name"));
        // Payment ids change when a payment is booked again; what points at them goes too.
        QSet<QString> ohne;
        for (const Zeile& f : conn_->alle(QStringLiteral("SELECT \"from\" AS spalte, \"table\" AS "
                                                         "ziel FROM pragma_foreign_key_list(?)"),
                                          {tabelle}))
            if (f.text(QStringLiteral("ziel")) == QLatin1String("zahlungen"))
                ohne.insert(f.text(QStringLiteral("spalte")));
        const bool zahlungsartig =
            tabelle == QLatin1String("zahlungen") || tabelle == QLatin1String("camt_umsaetze");
        // These two tables lose their own id as well. In the others the id stays, so a row that
        // was deleted and created again under a new id shows as a difference.
        if (zahlungsartig) ohne << QStringLiteral("id") << QStringLiteral("zahlung_id");
        QStringList spalten;
        for (const Zeile& c : conn_->alle(
                 QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {tabelle}))
            if (!ohne.contains(c.text(QStringLiteral("name"))))
                spalten << QLatin1Char('"') + c.text(QStringLiteral("name")) + QLatin1Char('"');
        QString sql =
            QStringLiteral("SELECT %1 FROM \"%2\"").arg(spalten.join(QLatin1Char(',')), tabelle);
        // An undone bank entry stays in the memory as undone: only the active ones count.
        if (tabelle == QLatin1String("camt_umsaetze"))
            sql += QStringLiteral(" WHERE aufgehoben = 0");
        const int n = int(spalten.size());
        conn_->fuer_jede(sql, {}, [&](const Zeilenleser& z) {
            QString zeile = tabelle;
            for (int i = 0; i < n; ++i) {
                zeile += QLatin1Char('|');
                // Written out as a word so that NULL and an empty text remain different contents.
                if (z.ist_null(i)) {
                    zeile += QStringLiteral("NULL");
                    continue;
                }
                const QString text = z.text(i);
                zeile += zeitstempel(text) ? QStringLiteral("<zeit>") : text;
            }
            zeilen << zeile;
        });
    }
    // The queries set no row order. Sorting makes two dumps comparable line by line, and
    // std::set_difference in abbild_vergleichen requires sorted input.
    zeilen.sort();
    return zeilen;
}

void Simulation::abbild_vergleichen(const QStringList& vorher, const QString& invariante,
                                    const QString& was) {
    const QStringList nachher = abbild();
    if (vorher == nachher) return;
    QStringList nur_vorher, nur_nachher;
    // Equal lines are matched one to one: a row that was there twice before and once after appears
    // once in the difference, so lost duplicates are found too.
    std::set_difference(vorher.begin(), vorher.end(), nachher.begin(), nachher.end(),
                        std::back_inserter(nur_vorher));
    std::set_difference(nachher.begin(), nachher.end(), vorher.begin(), vorher.end(),
                        std::back_inserter(nur_nachher));
    throw Verletzung(invariante,
                     QStringLiteral("%1 laesst die Tabellen nicht wie vorher: vorher %2, nachher "
                                    "%3")
                         .arg(was, nur_vorher.mid(0, 6).join(QStringLiteral(" / ")),
                              nur_nachher.mid(0, 6).join(QStringLiteral(" / "))));
}

}  // namespace kolmbar::simulation::detail
