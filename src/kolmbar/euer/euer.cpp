/*
 * Works out one calendar year's income and expenses per sphere from cash book, payments and
 * donations, and keeps the assignment of cash categories to spheres. euer_erstellen drives the
 * calculation: it checks the input, lets paaren find the bank receipts that record the same money
 * twice, and hands that result to two booking steps that fill one shared Posten map.
 * sphaeren_bilden then turns the map into spheres and totals, and only after that can the tax
 * limit be judged. Amounts are whole cents throughout. Database writes are the sphere of a
 * category and the audit entries, each inside a transaction.
 */
#include "kolmbar/euer/euer.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QHash>
#include <QSet>

namespace kolmbar::euer {

const QString RECHTSHINWEIS = QStringLiteral(
    "Organisatorische Hilfe fuer Vorstand und Kassenpruefung - KEINE Steuerberatung. Die "
    "Zuordnung der Kategorien zu den vier Sphaeren (ideeller Bereich, Vermoegensverwaltung, "
    "Zweckbetrieb, wirtschaftlicher Geschaeftsbetrieb) nimmt der Verein selbst vor und "
    "verantwortet sie. Steuerliche Grenzen (z.B. Besteuerungsfreigrenze des wirtschaftlichen "
    "Geschaeftsbetriebs, Zweckbetriebsgrenzen, Umsatzsteuer) bitte mit steuerlicher Beratung bzw. "
    "dem Finanzamt klaeren.");

namespace {

// § 64 Abs. 3 AO, from the year each amount came into force.
const std::pair<int, Cent> FREIGRENZEN[] = {
    {2007, 3'500'000}, {2020, 4'500'000}, {2026, 5'000'000}};

// Padded to four digits because the queries compare ISO dates as text: 2024 gives "2024-01-01",
// which sorts before every later day of that year.
QString jahr_von(int jahr) {
    return QStringLiteral("%1-01-01").arg(jahr, 4, 10, QLatin1Char('0'));
}
// BETWEEN includes both ends, so bookings dated 31 December still belong to the year.
QString jahr_bis(int jahr) {
    return QStringLiteral("%1-12-31").arg(jahr, 4, 10, QLatin1Char('0'));
}

// What paaren finds out about one year. The two sums cover all records without cash-book link,
// paired or not: paired money is counted through these sums, and the cash-book rows in `buchungen`
// are skipped in exchange.
struct Paarung {
    QSet<std::int64_t> buchungen;  // kassenbuch ids left out
    std::vector<Duplikat> duplikate;
    // The year's payments and money donations without cash-book link, read along the way.
    Cent zahlungen_cent = 0, geldspenden_cent = 0;
};

// The ids of one day and amount in id order; `naechste` is the first not yet paired.
struct Fach {
    std::vector<std::int64_t> ids;
    size_t naechste = 0;
};

// The year's bank receipts for contributions and donations that record the same money as a
// payment or donation without cash-book link: one to one, in receipt-number order. A reversal
// counts only when it is dated within the year, so a later year never changes this one.
Paarung paaren(Verbindung& conn, int jahr) {
    const QString von = jahr_von(jahr), bis = jahr_bis(jahr);
    // Day and amount to the candidates: hashed, so pairing stays linear in the bookings.
    using Topf = QHash<std::pair<QString, Cent>, Fach>;
    // Reads candidates into compartments by day and amount and adds up every row on the way, so
    // one pass serves both the pairing and the totals. Two payments of 3000 cents on the same day
    // with ids 4 and 9 share one Fach with ids {4, 9}. The SQL must take exactly two date
    // parameters and return id, date and amount in this order.
    auto topf = [&](const QString& sql, Cent& summe) {
        Topf t;
        conn.fuer_jede(sql, {von, bis}, [&](const Zeilenleser& z) {
            const Cent betrag = z.zahl(2);
            t[{z.text(1), betrag}].ids.push_back(z.zahl(0));
            summe += betrag;
        });
        return t;
    };
    Paarung p;
    auto zahlungen = topf(QStringLiteral("SELECT id, datum, betrag_cent FROM zahlungen WHERE "
                                         "kassenbuch_id IS NULL AND datum BETWEEN ? AND ? "
                                         "ORDER BY id"),
                          p.zahlungen_cent);
    // Only money donations can match a bank receipt; waived expenses and in-kind donations are
    // queried separately in ohne_kassenbuch_buchen.
    auto spenden = topf(QStringLiteral("SELECT id, datum, betrag_cent FROM spenden WHERE art = "
                                       "'geld' AND kassenbuch_id IS NULL AND datum BETWEEN ? AND "
                                       "? ORDER BY id"),
                        p.geldspenden_cent);
    // Reversal rows and bookings reversed by the end of the year are not paired. Such a booking
    // and its reversal both stay in the cash-book sums and cancel out, and the payment remains
    // free for another receipt. The parameters are numbered because the end of the year is used
    // twice.
    conn.fuer_jede(
        QStringLiteral("SELECT k.id, k.belegnr, k.datum, k.betrag_cent, c.name FROM kassenbuch k "
                       "JOIN kassen_kategorien c ON c.id = k.kategorie_id "
                       "WHERE k.datum BETWEEN ?1 AND ?2 AND k.konto = 'bank' AND k.richtung = "
                       "'einnahme' AND c.name IN ('Beitraege', 'Spenden') AND k.storno_von_id IS "
                       "NULL AND NOT EXISTS (SELECT 1 FROM kassenbuch r WHERE r.storno_von_id = "
                       "k.id AND r.datum <= ?2) ORDER BY k.belegnr"),
        {von, bis}, [&](const Zeilenleser& z) {
            const bool beitrag = z.text(4) == QLatin1String("Beitraege");
            // A contribution receipt is matched with payments only and a donation receipt with
            // donations only, even when day and amount would also fit the other kind.
            auto& t = beitrag ? zahlungen : spenden;
            auto it = t.find({z.text(2), z.zahl(3)});
            // With payments 4 and 9 of 3000 cents on one day and three equal receipts, the first
            // two receipts take 4 and 9. The third finds `naechste` at 2, the size of the list,
            // and stays in the cash book as income of its own.
            if (it == t.end() || it->naechste == it->ids.size()) return;
            p.buchungen.insert(z.zahl(0));
            // The increment uses up the partner, so no payment or donation stands for two
            // receipts.
            p.duplikate.push_back({z.zahl(1),
                                   beitrag ? QStringLiteral("Zahlung") : QStringLiteral("Spende"),
                                   it->ids[it->naechste++], z.text(2), z.zahl(3)});
        });
    return p;
}

// Both sides are kept apart so the outputs can show gross figures. A side can become negative when
// the year holds the reversal of a booking from an earlier year.
struct Summe {
    Cent ein = 0, aus = 0;
};
// Sphere key to position label to its sums; labels sorted as the outputs list them.
using Posten = std::map<QString, std::map<QString, Summe>>;

// The index operators create a sphere or label at zero on first use, so repeated calls with the
// same label add up. `sphaere` has to be a key from SPHAEREN_REIHENFOLGE, as sphaeren_bilden reads
// no others.
void buchen(Posten& posten, const QString& sphaere, const QString& label, Cent ein, Cent aus) {
    Summe& s = posten[sphaere][label];
    s.ein += ein;
    s.aus += aus;
}

// The default sphere the evaluation uses; EuerFehler for a year or sphere outside the rules.
QString eingaben_pruefen(Verbindung& conn, int jahr, const std::optional<QString>& standard) {
    if (jahr < 1900 || jahr > 2200)
        throw EuerFehler(QStringLiteral("Ungueltiges Jahr: %1").arg(jahr));
    // A sphere passed by the caller replaces the setting for this evaluation only. The stored
    // setting goes through the same check, so an unknown value there stops the evaluation, whereas
    // sphaeren_zuordnung falls back to the first sphere.
    const QString sphaere = standard ? *standard : standard_sphaere(conn);
    if (!SPHAEREN_REIHENFOLGE.contains(sphaere))
        throw EuerFehler(QStringLiteral("Unbekannte Standard-Sphaere '%1'.").arg(sphaere));
    return sphaere;
}

// Every cash-book booking of the year except the duplicates, under its category's label and
// sphere; a reversal lowers the side of the booking it reverses.
void kassenbuch_buchen(Verbindung& conn, int jahr, const QString& std_sphaere,
                       const Paarung& paarung, Posten& posten) {
    // Reversals of bookings that their own earlier year left out as duplicates count nowhere.
    std::map<int, Paarung> fruehere;
    // If a receipt of 3000 cents from 2023 was left out there as a duplicate, its reversal in 2024
    // must not take 3000 off the income of 2024, because the cash-book side never counted it. The
    // pairing of an earlier year is computed on first need and kept, so many reversals of the same
    // year cost one run of paaren.
    auto frueher_ausgelassen = [&](std::int64_t original, const QString& datum) {
        const int j = datum.left(4).toInt();
        // Originals of the same year need no lookup: paaren skips a booking reversed within its
        // year, so both rows count and cancel.
        if (j >= jahr) return false;
        auto it = fruehere.find(j);
        if (it == fruehere.end()) it = fruehere.emplace(j, paaren(conn, j)).first;
        return it->second.buchungen.contains(original);
    };
    // Label and sphere follow from the category alone, so the rows are summed by category and
    // named once at the end; 0 stands for no category (ids start at 1).
    struct Kategorie {
        QString label, sphaere;
    };
    QHash<std::int64_t, Kategorie> kategorien;
    kategorien.insert(0, {QStringLiteral("Kassenbuch: (ohne Kategorie)"), std_sphaere});
    conn.fuer_jede(QStringLiteral("SELECT id, name, sphaere FROM kassen_kategorien"), {},
                   [&](const Zeilenleser& z) {
                       // The prefix keeps cash-book positions apart from the labels used in
                       // ohne_kassenbuch_buchen. A category without its own sphere follows the
                       // default of this evaluation.
                       kategorien.insert(z.zahl(0), {QStringLiteral("Kassenbuch: ") + z.text(1),
                                                     z.ist_null(2) ? std_sphaere : z.text(2)});
                   });
    QHash<std::int64_t, Summe> je_kategorie;
    // An opening balance is money the club held already, neither income nor expense; its
    // reversal shares its category.
    conn.fuer_jede(
        QStringLiteral("SELECT k.id, k.betrag_cent, COALESCE(o.richtung, k.richtung) = "
                       "'einnahme', k.kategorie_id, k.storno_von_id, o.datum FROM kassenbuch k "
                       "LEFT JOIN kassenbuch o ON o.id = k.storno_von_id "
                       "LEFT JOIN kassen_kategorien c ON c.id = k.kategorie_id "
                       "WHERE k.datum BETWEEN ? AND ? AND COALESCE(c.bestand, 0) = 0 "
                       "ORDER BY k.belegnr"),
        {jahr_von(jahr), jahr_bis(jahr)}, [&](const Zeilenleser& z) {
            // Paired receipts are skipped here because ohne_kassenbuch_buchen counts the same
            // money through the payment or donation.
            if (paarung.buchungen.contains(z.zahl(0))) return;
            const bool storno = !z.ist_null(4);
            if (storno && !z.ist_null(5) && frueher_ausgelassen(z.zahl(4), z.text(5))) return;
            std::int64_t kategorie = z.ist_null(3) ? 0 : z.zahl(3);
            // An id without a category row is treated like no category; otherwise the lookup below
            // would yield an empty label and sphere and the amount would drop out of the totals.
            if (!kategorien.contains(kategorie)) kategorie = 0;
            // Column 2 holds the direction of the original for a reversal, so an expense of 5000
            // cents reversed in the same year gives 5000 - 5000 = 0 on the expense side and leaves
            // income untouched. If only the reversal falls in this year, expenses get -5000.
            const Cent betrag = storno ? -z.zahl(1) : z.zahl(1);
            Summe& s = je_kategorie[kategorie];
            (z.zahl(2) ? s.ein : s.aus) += betrag;
        });
    // The hash yields categories in arbitrary order, which does no harm because Posten sorts by
    // label.
    for (auto it = je_kategorie.cbegin(); it != je_kategorie.cend(); ++it) {
        const Kategorie& k = kategorien.value(it.key());
        buchen(posten, k.sphaere, k.label, it->ein, it->aus);
    }
}

// Payments and donations without cash-book link, all in the non-profit sphere; in-kind
// donations only as the note, since no money flows.
void ohne_kassenbuch_buchen(Verbindung& conn, int jahr, const Paarung& paarung, Posten& posten,
                            Euer& e) {
    const QString ideell = QStringLiteral("ideell");
    const QString beitraege = QStringLiteral("Mitgliedsbeitraege (Bank, ohne Kassenbuch)");
    // This sum includes the payments paired with a bank receipt; it is the one place where their
    // money enters the result.
    const Cent zahlungen = paarung.zahlungen_cent;
    // When returned payments outweigh the received ones, the total appears as a positive expense:
    // -1500 cents become 1500 on the expense side. A total of zero creates no position.
    if (zahlungen > 0)
        buchen(posten, ideell, beitraege, zahlungen, 0);
    else if (zahlungen < 0)
        buchen(posten, ideell, beitraege, 0, -zahlungen);

    // An aggregate query without GROUP BY yields one row even when nothing matches, which is why
    // the results are dereferenced without a check. COALESCE turns the NULL sum of an empty set
    // into 0.
    auto spenden = [&](const char* art, bool nur_ohne_kassenbuch) {
        return conn.eine(
            QStringLiteral("SELECT COUNT(*), COALESCE(SUM(betrag_cent), 0) FROM "
                           "spenden WHERE art = ? AND datum BETWEEN ? AND ?") +
                (nur_ohne_kassenbuch ? QStringLiteral(" AND kassenbuch_id IS NULL") : QString()),
            {QString::fromLatin1(art), jahr_von(jahr), jahr_bis(jahr)});
    };
    if (const Cent geld = paarung.geldspenden_cent)
        buchen(posten, ideell, QStringLiteral("Geldspenden (ohne Kassenbuch)"), geld, 0);
    // A waived reimbursement is booked on both sides: 12000 cents raise income and expenses by
    // 12000 each and leave the result unchanged. Dropping one of the two calls would shift the
    // year's result.
    if (const Cent verzicht = (*spenden("aufwandsverzicht", true))[1].toLongLong()) {
        buchen(posten, ideell, QStringLiteral("Aufwandsspenden (Verzicht auf Aufwendungsersatz)"),
               verzicht, 0);
        buchen(posten, ideell, QStringLiteral("Aufwendungsersatz (durch Verzicht gespendet)"), 0,
               verzicht);
    }
    // In-kind donations count with or without cash-book link, and go straight into the note fields
    // instead of `posten`, so they never reach the totals.
    const auto sach = spenden("sach", false);
    e.sachspenden_anzahl = (*sach)[0].toInt();
    e.sachspenden_cent = (*sach)[1].toLongLong();
}

// The four spheres in the fixed order with their positions and sums, and the overall totals.
void sphaeren_bilden(Posten& posten, Euer& e) {
    // Indexing `posten` creates a missing sphere as empty, so the result holds all four keys.
    // freigrenze_bewerten and both outputs rely on that when they call at(). The overall totals
    // are added onto `e`, so this must run once per Euer, after all bookings.
    for (const QString& schluessel : SPHAEREN_REIHENFOLGE) {
        Sphaere s;
        s.name = sphaere_name(schluessel);
        for (const auto& [label, summe] : posten[schluessel]) {
            s.positionen.push_back({label, summe.ein, summe.aus, summe.ein - summe.aus});
            s.einnahmen_cent += summe.ein;
            s.ausgaben_cent += summe.aus;
        }
        s.ergebnis_cent = s.einnahmen_cent - s.ausgaben_cent;
        e.einnahmen_cent += s.einnahmen_cent;
        e.ausgaben_cent += s.ausgaben_cent;
        // The sphere is moved away here, so its sums have to be read before this line.
        e.sphaeren[schluessel] = std::move(s);
    }
    e.ergebnis_cent = e.einnahmen_cent - e.ausgaben_cent;
}

// Expects a non-empty list. The receipt numbers keep the order of paaren, so pairs for receipts 14
// and 17 read "2 Bank-Buchung(en) ... (Belegnr. 14, 17)".
QString duplikat_hinweis(const std::vector<Duplikat>& duplikate) {
    QStringList belege;
    for (const Duplikat& d : duplikate) belege << QString::number(d.belegnr);
    return QStringLiteral(
               "%1 Bank-Buchung(en) im Kassenbuch (Kategorie "
               "Beitraege/Spenden) entsprechen einer Zahlung bzw. Spende "
               "mit gleichem Datum und Betrag und werden nur EINMAL gezaehlt "
               "(Belegnr. %2). Tipp: Bankeingaenge fuer Beitraege/Spenden "
               "nur im jeweiligen Reiter erfassen.")
        .arg(duplikate.size())
        .arg(belege.join(QStringLiteral(", ")));
}

// § 64 Abs. 3 AO: the commercial sphere's gross income against the limit of the year.
std::optional<Freigrenze> freigrenze_bewerten(const Euer& e) {
    // Years before the first limit get no assessment at all, and the outputs then leave the
    // section out.
    const auto grenze = freigrenze_cent(e.jahr);
    if (!grenze) return std::nullopt;
    Freigrenze f;
    f.grenze_cent = *grenze;
    f.einnahmen_cent = e.sphaeren.at(QStringLiteral("wirtschaftlich")).einnahmen_cent;
    // The limit itself is still allowed: in 2024, 4'500'000 cents do not exceed it and 4'500'001
    // do. At exact equality the text reports a distance of zero.
    f.ueberschritten = f.einnahmen_cent > f.grenze_cent;
    f.text = f.ueberschritten ? QStringLiteral(
                                    "ACHTUNG: Die Einnahmen des wirtschaftlichen "
                                    "Geschaeftsbetriebs %1 (einschliesslich Umsatzsteuer) "
                                    "betragen %2 EUR und uebersteigen die Besteuerungsgrenze "
                                    "nach § 64 Abs. 3 AO von %3 EUR - Koerperschaft- und "
                                    "Gewerbesteuer koennen anfallen. Bitte steuerliche Beratung "
                                    "einholen.")
                                    .arg(e.jahr)
                                    .arg(eur(f.einnahmen_cent), eur(f.grenze_cent))
                              : QStringLiteral(
                                    "Einnahmen des wirtschaftlichen Geschaeftsbetriebs %1 "
                                    "(einschliesslich Umsatzsteuer): %2 EUR - %3 EUR unter der "
                                    "Besteuerungsgrenze nach § 64 Abs. 3 AO (%4 EUR).")
                                    .arg(e.jahr)
                                    .arg(eur(f.einnahmen_cent),
                                         eur(f.grenze_cent - f.einnahmen_cent), eur(f.grenze_cent));
    return f;
}

}  // namespace

// An unknown key comes back unchanged, so the caller still has something to show.
QString sphaere_name(const QString& schluessel) {
    if (schluessel == QLatin1String("ideell")) return QStringLiteral("Ideeller Bereich");
    if (schluessel == QLatin1String("vermoegensverwaltung"))
        return QStringLiteral("Vermoegensverwaltung");
    if (schluessel == QLatin1String("zweckbetrieb")) return QStringLiteral("Zweckbetrieb");
    if (schluessel == QLatin1String("wirtschaftlich"))
        return QStringLiteral("Wirtschaftlicher Geschaeftsbetrieb");
    return schluessel;
}

// The last matching entry wins, so FREIGRENZEN must stay sorted by year. 2023 passes 2007 and 2020
// and gets 4'500'000 cents; 2006 matches nothing and stays empty.
std::optional<Cent> freigrenze_cent(int jahr) {
    std::optional<Cent> grenze;
    for (const auto& [ab, cent] : FREIGRENZEN)
        if (jahr >= ab) grenze = cent;
    return grenze;
}

// Returns the stored text unchecked; callers that need a known sphere compare it with
// SPHAEREN_REIHENFOLGE themselves.
QString standard_sphaere(Verbindung& conn) {
    return wert_lesen(conn, QStringLiteral("euer_standard_sphaere"), QStringLiteral("ideell"));
}

std::vector<std::pair<QString, QString>> sphaeren_zuordnung(Verbindung& conn) {
    QString standard = standard_sphaere(conn);
    // The list stays usable with an unknown default sphere, where euer_erstellen would throw.
    if (!SPHAEREN_REIHENFOLGE.contains(standard)) standard = SPHAEREN_REIHENFOLGE.front();
    std::vector<std::pair<QString, QString>> liste;
    // Opening-balance categories are left out because the evaluation does not count them either.
    conn.fuer_jede(QStringLiteral("SELECT name, sphaere FROM kassen_kategorien WHERE bestand = 0 "
                                  "ORDER BY name"),
                   {}, [&](const Zeilenleser& z) {
                       liste.emplace_back(z.text(0), z.ist_null(1) ? standard : z.text(1));
                   });
    return liste;
}

// Both checks run before the transaction starts, so an unknown sphere or category changes nothing
// and leaves no audit entry.
void kategorie_sphaere_setzen(Verbindung& conn, const QString& kategorie, const QString& sphaere) {
    if (!SPHAEREN_REIHENFOLGE.contains(sphaere))
        throw EuerFehler(QStringLiteral("Unbekannte Sphaere '%1' - erlaubt: ideell, "
                                        "vermoegensverwaltung, zweckbetrieb, wirtschaftlich")
                             .arg(sphaere));
    const auto k = conn.eine(
        QStringLiteral("SELECT id, sphaere FROM kassen_kategorien WHERE name = ?"), {kategorie});
    if (!k) throw EuerFehler(QStringLiteral("Unbekannte Kassen-Kategorie: '%1'").arg(kategorie));
    const std::int64_t id = k->zahl(QStringLiteral("id"));
    // The audit entry records the sphere that was in effect: for a category without its own, that
    // is the default at this moment.
    const QString vorher = k->ist_null(QStringLiteral("sphaere"))
                               ? standard_sphaere(conn)
                               : k->text(QStringLiteral("sphaere"));
    // The change and its audit entry share one commit, so neither is stored without the other.
    Transaktion t(conn);
    conn.ausfuehren(QStringLiteral("UPDATE kassen_kategorien SET sphaere = ? WHERE id = ?"),
                    {sphaere, id});
    audit(conn, QStringLiteral("euer_kategorie_sphaere"),
          {.tabelle = QStringLiteral("kassen_kategorien"),
           .datensatz_id = id,
           .details = audit_details({{"kategorie", json_text(kategorie)},
                                     {"von", json_text(vorher)},
                                     {"nach", json_text(sphaere)}})});
    t.commit();
}

QString gegenstueck(const Duplikat& d) {
    return QStringLiteral("%1 Nr. %2").arg(d.art).arg(d.id);
}

Euer euer_erstellen(Verbindung& conn, int jahr, const std::optional<QString>& standard) {
    Euer e;
    e.jahr = jahr;
    // Throws before the pairing and the audit entry, so a rejected call leaves no trace of an
    // evaluation.
    e.standard_sphaere = eingaben_pruefen(conn, jahr, standard);
    const auto stamm = stammdaten_lesen(conn);
    e.vereinsname = stamm ? stamm->text(QStringLiteral("name")) : QString();
    if (e.vereinsname.isEmpty()) e.vereinsname = QStringLiteral("Verein");
    e.erstellt_am = de_datum(heute_iso());
    e.hinweis = RECHTSHINWEIS;

    // The same pairing goes to both booking steps. One skips the paired receipts, the other counts
    // their partners; with different pairings money would be counted twice or lost.
    const Paarung paarung = paaren(conn, jahr);
    Posten posten;
    kassenbuch_buchen(conn, jahr, e.standard_sphaere, paarung, posten);
    ohne_kassenbuch_buchen(conn, jahr, paarung, posten, e);
    sphaeren_bilden(posten, e);
    e.duplikate = paarung.duplikate;
    if (!e.duplikate.empty()) e.hinweise << duplikat_hinweis(e.duplikate);
    e.freigrenze = freigrenze_bewerten(e);

    // The entry is written once all figures are complete, since it records the totals; an
    // evaluation that throws earlier is not logged.
    Transaktion t(conn);
    audit(conn, QStringLiteral("euer_erstellt"),
          {.details = audit_details({{"jahr", jahr},
                                     {"einnahmen_cent", e.einnahmen_cent},
                                     {"ausgaben_cent", e.ausgaben_cent}})});
    t.commit();
    return e;
}

}  // namespace kolmbar::euer
