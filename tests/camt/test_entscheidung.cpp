/*
 * Runs entscheiden() through a table of bank lines and checks for each whether it is booked on a
 * claim, reverses a debit or is left open with a hint. Buecher stands in for the database: it
 * answers the questions of the Bestand interface from small containers in memory. A row of type
 * Fall holds the bank line, the tolerance, an optional change to the books and the expected
 * outcome. For each row the test creates new books, applies that change, asks for the decision
 * once and compares the fields that belong to the expected outcome.
 */
#include "kolmbar/camt/entscheidung.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>

using namespace kolmbar;
using namespace kolmbar::camt;
using namespace kolmbar::camt::detail;

namespace {

// The books of a small club as the decision sees them: member 1 (Anna Alt) with claims 11 (60.00,
// its debit 101 credited by the posted run of January) and 12 (60.00, debit 102 of February under
// way in run 7), member 2 (Bernd Berg) with claim 21 (30.00 left of 60.00, debit 201 open) and
// member 3 (Carla Christ) with claim 31 (25.00, no debit).
struct Buecher : Bestand {
    // Pairs the record handed to the decision with the keys it is searched by: the end-to-end id,
    // the mandate reference and the collection date.
    struct Debit {
        Lastschrift l;
        QString e2e, mref, ausfuehrung;
    };
    // Searches return debits in this order, and the two of M-ALT stand oldest first. The states
    // differ on purpose: 101 is already credited, 102 and 201 are open, and 202 has been returned.
    std::vector<Debit> debits{
        {{101, 11, 6000, QStringLiteral("bezahlt"), true},
         QStringLiteral("E-101"),
         QStringLiteral("M-ALT"),
         QStringLiteral("2026-01-15")},
        {{102, 12, 6000, QStringLiteral("offen"), false},
         QStringLiteral("E-102"),
         QStringLiteral("M-ALT"),
         QStringLiteral("2026-02-15")},
        {{201, 21, 6000, QStringLiteral("offen"), false},
         QStringLiteral("E-201"),
         QStringLiteral("M-BERG"),
         QStringLiteral("2026-02-15")},
        {{202, 21, 6000, QStringLiteral("rueckgabe"), false},
         QStringLiteral("E-202"),
         QStringLiteral("M-BERG"),
         QStringLiteral("2026-01-15")},
    };
    // Open claims by member: claim, member, amount, rest and due date. Claim 11 is missing because
    // it is settled, and claim 21 has 3000 of its 6000 cent left.
    std::map<std::int64_t, std::vector<OffeneForderung>> offen{
        {1, {{12, 1, 6000, 6000, "2026-02-15", false}}},
        {2, {{21, 2, 6000, 3000, "2026-02-15", true}}},
        {3, {{31, 3, 2500, 2500, "2026-03-01", false}}},
    };
    // The names are in lower case while the bank lines write "Anna Alt", so the comparison has to
    // ignore case.
    std::map<QString, std::int64_t> namen{{QStringLiteral("anna alt"), 1},
                                          {QStringLiteral("bernd berg"), 2},
                                          {QStringLiteral("carla christ"), 3}};
    // Maps a claim to the run that is collecting it at the moment. Claim 31 has no entry, so a
    // transfer can be booked on it without a clash with a debit.
    QHash<std::int64_t, std::int64_t> laufend{{12, 7}, {21, 7}};
    // Both this and frueher start empty, meaning that nothing was booked before; single rows fill
    // them through vorher.
    QHash<QString, QString> bekannt;
    std::optional<std::int64_t> frueher;

    // The stored text is the finished hint, which the decision passes on to the user.
    std::optional<QString> bekannter_umsatz(const QString& fp) override {
        if (bekannt.contains(fp)) return bekannt.value(fp);
        return std::nullopt;
    }
    std::optional<Lastschrift> lastschrift(const QString& e2e) override {
        for (const Debit& d : debits)
            if (d.e2e == e2e) return d.l;
        return std::nullopt;
    }
    std::vector<Lastschrift> lastschriften_des_mandats(const QString& mref,
                                                       const QString& bis) override {
        std::vector<Lastschrift> r;
        // An empty bis means no limit. ISO dates sort correctly as text: for M-ALT, 2026-01-20
        // finds only debit 101, while 2026-02-20 finds 101 and 102.
        for (const Debit& d : debits)
            if (d.mref == mref && (bis.isEmpty() || d.ausfuehrung <= bis)) r.push_back(d.l);
        return r;
    }
    std::optional<std::int64_t> mitglied_des_mandats(const QString& mref) override {
        if (mref == QLatin1String("M-ALT")) return 1;
        if (mref == QLatin1String("M-BERG")) return 2;
        return std::nullopt;
    }
    // operator[] creates an empty list for an unknown member, so there is something to refer to,
    // and references into a std::map stay valid when more members are added.
    const std::vector<OffeneForderung>& des_mitglieds(std::int64_t m) override { return offen[m]; }
    // Can return several members for one text, in the order of their names. The decision then has
    // to tell their claims apart by amount.
    std::vector<std::int64_t> genannte_mitglieder(const QString& text) override {
        std::vector<std::int64_t> r;
        for (const auto& [name, m] : namen)
            if (wort_enthalten(text, name)) r.push_back(m);
        return r;
    }
    Cent rest(std::int64_t id) override {
        for (const auto& [m, posten] : offen)
            for (const OffeneForderung& p : posten)
                if (p.sollstellung_id == id) return p.rest_cent;
        // An id that is not among the open claims counts as paid in full, which is what makes
        // claim 11 settled.
        return 0;  // settled
    }
    const QHash<std::int64_t, std::int64_t>& unterwegs() override { return laufend; }
    // Ignores its arguments and returns what the row has set, so a row tests the reaction to an
    // earlier payment, not the search for one.
    std::optional<std::int64_t> fruehere_zahlung(std::int64_t, const QString&, Cent,
                                                 const QString&) override {
        return frueher;
    }
};

// A booked credit, with the currency left at the type's default. Its date, 2026-02-20, lies after
// both collection dates, so all debits of a mandate come into question unless a row changes it.
Umsatz gutschrift(Cent betrag, const QString& zweck, std::optional<QString> e2e = std::nullopt,
                  std::optional<QString> mref = std::nullopt) {
    Umsatz u;
    u.betrag_cent = betrag;
    u.richtung = QStringLiteral("CRDT");
    u.buchungsstatus = QStringLiteral("BOOK");
    u.datum = QStringLiteral("2026-02-20");
    u.verwendungszweck = zweck;
    u.end_to_end_id = std::move(e2e);
    u.mandatsreferenz = std::move(mref);
    return u;
}

// The amount is 63.00 although the debits are 60.00 each: a return is recognised by its end-to-end
// id and does not have to match the debit's amount.
Umsatz rueckgabe(const QString& e2e) {
    Umsatz u = gutschrift(6300, QString(), e2e);
    u.richtung = QStringLiteral("DBIT");
    u.rueckgabe = true;
    u.rueckgabe_grund = QStringLiteral("AC04 Konto aufgeloest");
    return u;
}

// One row of the table. Designated initialisers must follow the order of the members here, and
// whatever a row leaves out takes its default and is still checked for its outcome.
struct Fall {
    const char* name;
    Umsatz umsatz;
    Cent toleranz = 0;
    Entscheidung::Art art;
    // buchen: the claim, the kind, the debit, the run whose debit is under way
    std::int64_t sollstellung = 0;
    const char* treffer_art = "";
    // Serves two outcomes: the matched debit for buchen and the debit to reverse for
    // zurueckbuchen. Left empty on a buchen row, it demands that the claim was found without a
    // debit.
    std::optional<std::int64_t> transaktion;
    std::optional<std::int64_t> unterwegs;
    // offen_lassen: a part of the hint
    const char* hinweis = "";
    // Changes the books before the decision is made; rows without it use them as they stand.
    std::function<void(Buecher&)> vorher = {};
};

// GoogleTest finds this overload by argument lookup, so it must stay in the namespace of Fall. It
// prints the row's name in place of the raw bytes of the struct.
void PrintTo(const Fall& f, std::ostream* os) {
    *os << f.name;
}

class Entscheiden : public ::testing::TestWithParam<Fall> {};

TEST_P(Entscheiden, Zeile) {
    const Fall& f = GetParam();
    // New books for every row, so a claim or fingerprint added by vorher cannot affect the next
    // one.
    Buecher b;
    if (f.vorher) f.vorher(b);
    // The fingerprint "fp" is what the row with the known line stores beforehand. File name and
    // number 3 come back in the booking text as "a.xml #Nr3".
    const Entscheidung d =
        entscheiden({f.umsatz, QStringLiteral("fp"), QStringLiteral("a.xml"), 3}, f.toleranz, b);
    // Stops the row when the outcome differs, because the fields compared below have a meaning
    // only for the expected one.
    ASSERT_EQ(d.art, f.art) << d.hinweis.toStdString();
    switch (f.art) {
        case Entscheidung::Art::buchen:
            EXPECT_EQ(d.treffer.sollstellung_id, f.sollstellung);
            EXPECT_EQ(d.treffer.art, QLatin1String(f.treffer_art));
            EXPECT_EQ(d.treffer.transaktion_id, f.transaktion);
            EXPECT_EQ(d.treffer.lastschrift_unterwegs, f.unterwegs);
            EXPECT_TRUE(d.zweck.startsWith(QLatin1String("CAMT-Abgleich a.xml #Nr3: ")));
            break;
        case Entscheidung::Art::zurueckbuchen:
            // Compares a plain id with an optional, so a row that forgets its transaktion fails
            // here and does not pass by accident.
            EXPECT_EQ(d.lastschrift.id, f.transaktion);
            EXPECT_EQ(d.grund, QLatin1String("AC04 Konto aufgeloest"));
            break;
        case Entscheidung::Art::offen_lassen:
            // Any text contains the empty string, so a row of this kind has to name a part of the
            // hint or it checks nothing but the outcome.
            EXPECT_TRUE(d.hinweis.contains(QLatin1String(f.hinweis))) << d.hinweis.toStdString();
            break;
    }
}

using A = Entscheidung::Art;

// The rest of the claim decides the kind of match. Debit 201 brings 6000 for a rest of 3000, an
// overpayment; 2498 against 2500 differs by 2 and fits a tolerance of 5; 1000 against 2500 is a
// part payment. When Anna and Carla are both named, 2500 fits only claim 31, since Anna's claim 12
// has a rest of 6000.
INSTANTIATE_TEST_SUITE_P(
    Tabelle, Entscheiden,
    ::testing::Values(
        Fall{.name = "debit credit by EndToEndId pays its claim",
             .umsatz = gutschrift(6000, {}, QStringLiteral("E-102")),
             .art = A::buchen,
             .sollstellung = 12,
             .treffer_art = "exakt",
             .transaktion = 102},
        Fall{.name = "debit credit on a claim part paid meanwhile is an overpayment",
             .umsatz = gutschrift(6000, {}, QStringLiteral("E-201")),
             .art = A::buchen,
             .sollstellung = 21,
             .treffer_art = "ueberzahlung",
             .transaktion = 201},
        Fall{.name = "credit of a debit the posted run booked is not booked again",
             .umsatz = gutschrift(6000, {}, QStringLiteral("E-101")),
             .art = A::offen_lassen,
             .hinweis = "Lastschrift E-101 ist bereits als bezahlt verbucht"},
        Fall{.name = "EndToEndId only in the text (EREF+)",
             .umsatz = gutschrift(6000, QStringLiteral("EREF+E-102 SVWZ+Beitrag")),
             .art = A::buchen,
             .sollstellung = 12,
             .treffer_art = "exakt",
             .transaktion = 102},
        Fall{.name = "mandate reference: the oldest debit whose credit is not booked",
             .umsatz = gutschrift(6000, {}, std::nullopt, QStringLiteral("M-ALT")),
             .art = A::buchen,
             .sollstellung = 12,
             .treffer_art = "exakt",
             .transaktion = 102},
        Fall{.name = "mandate reference before the later debit's collection: already booked",
             .umsatz =
                 [] {
                     Umsatz u = gutschrift(6000, {}, std::nullopt, QStringLiteral("M-ALT"));
                     // By this date only debit 101 had been collected, and its credit is booked
                     // already. With the default date the same line pays claim 12 through debit
                     // 102, as in the row before.
                     u.datum = QStringLiteral("2026-01-20");
                     return u;
                 }(),
             .art = A::offen_lassen,
             .hinweis = "zu Mandat M-ALT ist bereits als bezahlt verbucht"},
        Fall{.name = "transfer by name goes to a claim whose debit is not under way",
             .umsatz = gutschrift(6000, QStringLiteral("Beitrag Anna Alt")),
             .art = A::buchen,
             .sollstellung = 13,
             .treffer_art = "exakt",
             .vorher =
                 [](Buecher& b) {
                     // Claims 12 and 13 have the same rest, but 12 is being collected by run 7, so
                     // the transfer goes to 13. Without this extra claim the next row books 12 and
                     // reports the run.
                     b.offen[1].push_back({13, 1, 6000, 6000, "2026-04-15", false});
                 }},
        Fall{.name = "transfer on the only claim, its debit under way: booked with the run",
             .umsatz = gutschrift(6000, QStringLiteral("Beitrag Anna Alt")),
             .art = A::buchen,
             .sollstellung = 12,
             .treffer_art = "exakt",
             .unterwegs = 7},
        Fall{.name = "two members named: the one claim with that rest and no debit under way",
             .umsatz = gutschrift(2500, QStringLiteral("Anna Alt fuer Carla Christ")),
             .art = A::buchen,
             .sollstellung = 31,
             .treffer_art = "exakt"},
        Fall{.name = "within the tolerance",
             .umsatz = gutschrift(2498, QStringLiteral("Carla Christ")),
             .toleranz = 5,
             .art = A::buchen,
             .sollstellung = 31,
             .treffer_art = "toleranz"},
        Fall{.name = "part payment",
             .umsatz = gutschrift(1000, QStringLiteral("Carla Christ")),
             .art = A::buchen,
             .sollstellung = 31,
             .treffer_art = "teilzahlung"},
        Fall{.name = "the same line booked by an identical earlier run",
             .umsatz = gutschrift(2500, QStringLiteral("Carla Christ")),
             .art = A::offen_lassen,
             .hinweis = "Bereits verbucht (Zahlung 77,",
             .vorher = [](Buecher& b) { b.frueher = 77; }},
        Fall{.name = "nobody named",
             .umsatz = gutschrift(2500, QStringLiteral("Spende Sommerfest")),
             .art = A::offen_lassen,
             .hinweis = "Keine eindeutige offene Forderung gefunden"},
        Fall{.name = "known fingerprint",
             .umsatz = gutschrift(6000, {}, QStringLiteral("E-102")),
             .art = A::offen_lassen,
             .hinweis = "Bereits verbucht (derselbe Umsatz",
             .vorher =
                 [](Buecher& b) {
                     // The line itself would pay claim 12 by its end-to-end id, as the first row
                     // shows, so a known fingerprint has to take precedence over a good match.
                     b.bekannt.insert(QStringLiteral("fp"),
                                      QStringLiteral("Bereits verbucht (derselbe Umsatz ...)"));
                 }},
        Fall{.name = "pending line",
             .umsatz =
                 [] {
                     Umsatz u = gutschrift(6000, {}, QStringLiteral("E-102"));
                     // Again a line that would match debit 102 if it were booked; a pending one
                     // may still change or vanish, so it is only reported.
                     u.buchungsstatus = QStringLiteral("PDNG");
                     return u;
                 }(),
             .art = A::offen_lassen,
             .hinweis = "Vormerkung"},
        Fall{.name = "foreign currency",
             .umsatz =
                 [] {
                     Umsatz u = gutschrift(6000, {}, QStringLiteral("E-102"));
                     // Amount and id fit debit 102, but 6000 in another currency is not 60.00 EUR,
                     // so the currency has to stop the match.
                     u.waehrung = QStringLiteral("CHF");
                     return u;
                 }(),
             .art = A::offen_lassen,
             .hinweis = "Fremdwaehrung CHF"},
        Fall{.name = "a debit of the club's own",
             .umsatz =
                 [] {
                     Umsatz u = gutschrift(1250, QStringLiteral("Kontofuehrung"));
                     // A debit without the return flag is money the club paid out, here an account
                     // fee, and must not be taken for a returned collection.
                     u.richtung = QStringLiteral("DBIT");
                     return u;
                 }(),
             .art = A::offen_lassen,
             .hinweis = "Belastung ohne Ruecklastschrift-Kennzeichen"},
        Fall{.name = "return of a known debit",
             .umsatz = rueckgabe(QStringLiteral("E-201")),
             .art = A::zurueckbuchen,
             .transaktion = 201},
        Fall{.name = "return already processed",
             .umsatz = rueckgabe(QStringLiteral("E-202")),
             .art = A::offen_lassen,
             .hinweis = "Ruecklastschrift bereits verarbeitet"},
        Fall{.name = "return of an unknown debit",
             .umsatz = rueckgabe(QStringLiteral("E-999")),
             .art = A::offen_lassen,
             .hinweis = "Ruecklastschrift ohne bekannte EndToEndId"}));

}  // namespace
