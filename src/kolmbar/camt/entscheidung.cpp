/*
 * Sorts one statement line into one of three outcomes: left open with a hint, booked as a payment
 * on a claim, or booked back as a returned direct debit. entscheiden runs a chain of early exits
 * from booking status down to amount, so the later steps can rely on a booked EUR line with an
 * amount of its own. Returned debits then go to ruecklastschrift, and ordinary credits to
 * Zuordnung, which tries the end-to-end id, then the mandate, then the members named in the text.
 * Stored state is asked for only through Bestand, and the outcome leaves as a plain Entscheidung.
 * The order of the checks is part of the result, because the first that applies decides.
 */
#include "kolmbar/camt/entscheidung.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/text.h"

#include <QRegularExpression>
#include <QStringList>

#include <cstdlib>

namespace kolmbar::camt::detail {

namespace {

// German banks still put the references of a direct debit into the text ("EREF+... MREF+...
// SVWZ+..."), sometimes only there.
QRegularExpression kennung_muster(const char* kennung) {
    // The keyword must stand at the start or after whitespace, and the value runs to the next
    // whitespace: "EREF+ABC-1 MREF+M7" yields "ABC-1" for EREF and "M7" for MREF.
    return QRegularExpression(
        QStringLiteral("(?:^|\\s)%1\\+\\s*(\\S+)").arg(QLatin1String(kennung)));
}

std::optional<QString> aus_text(const QString& text, const QRegularExpression& re) {
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
}

std::optional<QString> e2e_von(const Umsatz& u) {
    // Static, so the pattern is compiled once and not for each line. The structured field wins;
    // the text is searched only when that field is not set.
    static const QRegularExpression re = kennung_muster("EREF");
    if (u.end_to_end_id) return u.end_to_end_id;
    return aus_text(u.verwendungszweck, re);
}

std::optional<QString> mref_von(const Umsatz& u) {
    static const QRegularExpression re = kennung_muster("MREF");
    if (u.mandatsreferenz) return u.mandatsreferenz;
    return aus_text(u.verwendungszweck, re);
}

Entscheidung offen_lassen(const QString& hinweis) {
    Entscheidung d;
    d.hinweis = hinweis;
    return d;
}

QString schon_gebucht_hinweis(const QString& kennung) {
    return QStringLiteral(
               "Lastschrift %1 ist bereits als bezahlt verbucht (SEPA-Lauf "
               "verbucht oder frueherer Abgleich) - nicht erneut verbucht.")
        .arg(kennung);
}

// Finds the claim for one credit, from the strongest evidence to the weakest. A known debit ends
// the search even when its amount does not fit, while a mandate that leads to nothing still lets
// the text be tried.
class Zuordnung {
  public:
    Zuordnung(Cent toleranz, Bestand& bestand) : toleranz_(toleranz), b_(bestand) {}

    // Either a claim, or why a credit is known to be booked already, or neither.
    std::optional<Treffer> suchen(const Umsatz& u, std::optional<QString>& schon_bezahlt) {
        const Cent betrag = u.betrag_cent;
        const std::optional<QString> e2e = e2e_von(u);
        if (auto t = e2e ? b_.lastschrift(*e2e) : std::nullopt) {
            // Its money is booked already: by the posted run or an earlier statement, also when
            // it has been returned since.
            if (t->gutgeschrieben) {
                schon_bezahlt = schon_gebucht_hinweis(*e2e);
                return std::nullopt;
            }
            // Returned without a credit of its own: the search stops here, so the line is not
            // matched by mandate or text instead.
            if (t->status == QLatin1String("rueckgabe")) return std::nullopt;
            return lastschrift_treffer(*t, betrag, QStringLiteral("EndToEndId"));
        }

        if (const std::optional<QString> referenz = mref_von(u)) {
            // A credit naming a mandate is the money of one of its debits: the oldest whose
            // amount fits and whose credit is not booked yet. A debit is never credited before
            // its collection date, so a later run's debit is not taken for an older credit (a
            // statement read again after the next run, say).
            std::optional<Lastschrift> offen;
            // Remembers a fitting debit that is already credited. It counts only if no uncredited
            // one turns up: with two debits of 50.00, one credited, a further 50.00 goes to the
            // other.
            bool gebucht = false;
            for (const Lastschrift& t : b_.lastschriften_des_mandats(*referenz, u.datum)) {
                if (std::abs(betrag - t.betrag_cent) > toleranz_) continue;
                if (t.gutgeschrieben)
                    gebucht = true;
                else if (!offen && t.status != QLatin1String("rueckgabe"))
                    offen = t;
            }
            if (offen)
                return lastschrift_treffer(*offen, betrag,
                                           QStringLiteral("Mandatsreferenz+Betrag"));
            if (gebucht) {
                schon_bezahlt = schon_gebucht_hinweis(QStringLiteral("zu Mandat ") + *referenz);
                return std::nullopt;
            }
            // No debit of the mandate fits, so the payment is treated like a transfer from the
            // mandate's member and measured against that member's open claims.
            if (const auto mitglied = b_.mitglied_des_mandats(*referenz))
                if (auto t = staffeln(b_.des_mitglieds(*mitglied), betrag,
                                      QStringLiteral("Mandatsreferenz")))
                    return t;
        }

        const QString text = text_normalisieren(u.verwendungszweck);
        if (text.isEmpty()) return std::nullopt;
        const std::vector<std::int64_t> genannt = b_.genannte_mitglieder(text);
        if (genannt.size() == 1)
            return staffeln(b_.des_mitglieds(genannt.front()), betrag,
                            QStringLiteral("Verwendungszweck"));
        // With several members named, only an exact amount on a single claim decides, without
        // tolerance or part payment. If two of them each owe 60.00, a credit of 60.00 stays open.
        if (genannt.size() > 1) {
            std::optional<std::int64_t> einzig;
            int anzahl = 0;
            // This reference is held while des_mitglieds is called in the loop, so a Bestand must
            // keep the unterwegs table in place during those calls.
            const auto& laufend = b_.unterwegs();
            for (std::int64_t m : genannt)
                for (const OffeneForderung& p : b_.des_mitglieds(m))
                    if (p.rest_cent == betrag && !laufend.contains(p.sollstellung_id)) {
                        einzig = p.sollstellung_id;
                        ++anzahl;
                    }
            if (anzahl == 1)
                return Treffer{*einzig,
                               QStringLiteral("Verwendungszweck+Betrag"),
                               QStringLiteral("exakt"),
                               0,
                               {},
                               {}};
        }
        return std::nullopt;
    }

  private:
    // The credit of a known debit: on its claim, measured against what the claim still asks.
    std::optional<Treffer> lastschrift_treffer(const Lastschrift& t, Cent betrag,
                                               const QString& methode) {
        // Two different amounts are checked in turn: the credit against the debit here, which
        // rejects a mismatch, and below against the rest of the claim, which only sets the kind of
        // match.
        if (std::abs(betrag - t.betrag_cent) > toleranz_) return std::nullopt;
        const Cent rest = b_.rest(t.sollstellung_id);
        Treffer treffer{t.sollstellung_id, methode, QStringLiteral("exakt"), 0, t.id, {}};
        // Paid another way meanwhile, wholly or in part: the debit's money is then too much.
        const Cent differenz = betrag - rest;
        // Example with tolerance 5 and a credit of 5000 cents: a rest of 3000 gives +2000, an
        // overpayment; a rest of 5003 gives -3, within tolerance; a rest of 8000 gives -3000, a
        // part payment.
        if (differenz > toleranz_) {
            treffer.art = QStringLiteral("ueberzahlung");
        } else if (differenz != 0 && -differenz <= toleranz_) {
            treffer.methode += QStringLiteral(" (Toleranz)");
            treffer.art = QStringLiteral("toleranz");
        } else if (differenz != 0) {
            treffer.art = QStringLiteral("teilzahlung");
        }
        treffer.differenz_cent = differenz;
        return treffer;
    }

    // A transfer goes to a claim whose direct debit is not under way, else the debit would bring
    // the same money again; only when there is no other it is booked, with a hint.
    std::optional<Treffer> staffeln(const std::vector<OffeneForderung>& posten, Cent betrag,
                                    const QString& basis) {
        if (posten.empty()) return std::nullopt;
        const auto& laufend = b_.unterwegs();
        if (laufend.isEmpty()) return staffeln_ueber(posten, betrag, basis);
        std::vector<OffeneForderung> frei;
        for (const OffeneForderung& p : posten)
            if (!laufend.contains(p.sollstellung_id)) frei.push_back(p);
        if (!frei.empty()) return staffeln_ueber(frei, betrag, basis);
        // Every claim in the list has its debit under way here, so the lookup in laufend below
        // finds the run for whichever claim is chosen.
        auto t = staffeln_ueber(posten, betrag, basis);
        if (t) t->lastschrift_unterwegs = laufend.value(t->sollstellung_id);
        return t;
    }

    // Four stages, each tried over the whole list before the next: exact, within tolerance, part
    // payment, overpayment. The list must come in due order, because the first fitting claim is
    // taken and named the oldest.
    std::optional<Treffer> staffeln_ueber(const std::vector<OffeneForderung>& posten, Cent betrag,
                                          const QString& basis) const {
        std::vector<const OffeneForderung*> exakt;
        for (const OffeneForderung& p : posten)
            if (p.rest_cent == betrag) exakt.push_back(&p);
        if (!exakt.empty())
            return Treffer{
                exakt.front()->sollstellung_id,
                basis + QStringLiteral("+Betrag") +
                    (exakt.size() > 1 ? QStringLiteral(" (aeltester offener Posten)") : QString()),
                QStringLiteral("exakt"),
                0,
                {},
                {}};
        // At tolerance zero this could only repeat the exact stage. The first claim within
        // tolerance is taken, not the closest one.
        if (toleranz_ > 0)
            for (const OffeneForderung& p : posten)
                if (std::abs(p.rest_cent - betrag) <= toleranz_)
                    return Treffer{p.sollstellung_id,
                                   basis + QStringLiteral("+Betrag (Toleranz)"),
                                   QStringLiteral("toleranz"),
                                   betrag - p.rest_cent,
                                   {},
                                   {}};
        // The first claim larger than the credit takes it as a part payment: with rests of 3000
        // and 8000, a credit of 5000 goes to the second with a difference of -3000.
        for (const OffeneForderung& p : posten)
            if (p.rest_cent > betrag)
                return Treffer{p.sollstellung_id,
                               basis + QStringLiteral("+Teilzahlung"),
                               QStringLiteral("teilzahlung"),
                               betrag - p.rest_cent,
                               {},
                               {}};
        // An overpayment is assigned only when there is a single claim to choose from. A credit
        // larger than each of several claims is not split among them and stays open.
        if (posten.size() == 1 && betrag > posten.front().rest_cent)
            return Treffer{posten.front().sollstellung_id,
                           basis + QStringLiteral("+Ueberzahlung"),
                           QStringLiteral("ueberzahlung"),
                           betrag - posten.front().rest_cent,
                           {},
                           {}};
        return std::nullopt;
    }

    const Cent toleranz_;
    Bestand& b_;
};

// A return is tied to its debit by the end-to-end id alone, from the field or the text; a mandate
// reference is not enough. The caller fills in the reason.
Entscheidung ruecklastschrift(const Umsatz& u, Bestand& bestand) {
    const std::optional<QString> e2e = e2e_von(u);
    const std::optional<Lastschrift> t = e2e ? bestand.lastschrift(*e2e) : std::nullopt;
    if (!t)
        return offen_lassen(
            QStringLiteral("Ruecklastschrift ohne bekannte EndToEndId - "
                           "bitte manuell klaeren (keine Aenderung)."));
    // Keeps a return that is read a second time from being booked back twice.
    if (t->status == QLatin1String("rueckgabe"))
        return offen_lassen(
            QStringLiteral("Ruecklastschrift bereits verarbeitet - nicht "
                           "erneut zurueckgebucht."));
    Entscheidung d;
    d.art = Entscheidung::Art::zurueckbuchen;
    d.lastschrift = *t;
    d.end_to_end_id = *e2e;
    d.datum = u.datum.isEmpty() ? heute_iso() : u.datum;
    return d;
}

}  // namespace

QString zahlungszweck(const Zeile& zeile) {
    const Umsatz& u = zeile.umsatz;
    const QString inhalt =
        !u.verwendungszweck.isEmpty() ? u.verwendungszweck : u.end_to_end_id.value_or(QString());
    // This text is compared with that of earlier payments, so a change to its format stops them
    // from being recognised. The multi-argument arg replaces all markers in one pass, so a "%1"
    // inside the bank's text stays as it is.
    return kuerzen(QStringLiteral("CAMT-Abgleich %1 #Nr%2: %3")
                       .arg(zeile.datei, QString::number(zeile.nr), inhalt),
                   200);
}

std::optional<QString> mandat_beendender_grund(const QString& grund) {
    static const QStringList codes = {QStringLiteral("AC04"), QStringLiteral("AC06"),
                                      QStringLiteral("MD07"), QStringLiteral("MD01")};
    // The code must open the text and end there or before a character that is neither letter nor
    // digit: "AC04 Konto" gives "AC04", "AC041" gives nothing. The bare code is returned without
    // the rest.
    for (const QString& c : codes)
        if (grund.startsWith(c) &&
            (grund.size() == c.size() || !grund.at(c.size()).isLetterOrNumber()))
            return c;
    return std::nullopt;
}

Entscheidung entscheiden(const Zeile& zeile, Cent toleranz_cent, Bestand& bestand) {
    const Umsatz& u = zeile.umsatz;
    if (u.buchungsstatus == QLatin1String("BOOK")) {
        if (auto bekannt = bestand.bekannter_umsatz(zeile.fingerprint))
            return offen_lassen(*bekannt);
    } else if (u.buchungsstatus == QLatin1String("PDNG")) {
        return offen_lassen(
            QStringLiteral("Vormerkung (Status 'PDNG', z.B. camt.052) - "
                           "wird NICHT verbucht, nur berichtet."));
    } else {
        return offen_lassen(
            QStringLiteral("Nicht gebucht (Status '%1') - ignoriert.").arg(u.buchungsstatus));
    }
    if (u.waehrung != QLatin1String("EUR"))
        return offen_lassen(
            QStringLiteral("Fremdwaehrung %1 - nicht unterstuetzt.").arg(u.waehrung));
    // Must come before any matching, since betrag_cent holds the batch total here.
    if (u.ohne_einzelbetrag)
        return offen_lassen(
            QStringLiteral("Sammelbuchung ohne Einzelbetrag dieses Postens "
                           "- bitte manuell zuordnen."));
    // Tested before the direction, because a returned debit is itself a DBIT line and would
    // otherwise be dismissed below as an ordinary expense.
    if (u.rueckgabe) {
        if (u.richtung == QLatin1String("DBIT")) {
            Entscheidung d = ruecklastschrift(u, bestand);
            d.grund =
                u.rueckgabe_grund.value_or(QStringLiteral("Ruecklastschrift (ohne Grundangabe)"));
            return d;
        }
        return offen_lassen(
            QStringLiteral("Gutschrift mit Rueckgabe- oder "
                           "Storno-Kennzeichen - bitte manuell klaeren "
                           "(keine Aenderung)."));
    }
    if (u.richtung != QLatin1String("CRDT"))
        return offen_lassen(
            QStringLiteral("Belastung ohne Ruecklastschrift-Kennzeichen - "
                           "kein Abgleichkandidat (z.B. Vereinsausgabe)."));
    // A zero amount would otherwise pass as a part payment of the first open claim.
    if (u.betrag_cent <= 0)
        return offen_lassen(QStringLiteral("Betrag 0.00 - nichts zu verbuchen."));

    std::optional<QString> schon_bezahlt;
    const std::optional<Treffer> treffer =
        Zuordnung(toleranz_cent, bestand).suchen(u, schon_bezahlt);
    // Checked before the missing match, since suchen returns no claim in this case too and the
    // general hint would hide the precise one.
    if (schon_bezahlt) return offen_lassen(*schon_bezahlt);
    if (!treffer)
        return offen_lassen(
            QStringLiteral("Keine eindeutige offene Forderung gefunden - "
                           "bitte manuell zuordnen."));
    Entscheidung d;
    d.datum = u.datum.isEmpty() ? heute_iso() : u.datum;
    d.zweck = zahlungszweck(zeile);
    // Can only be asked after the matching, as the lookup needs the claim besides date, amount and
    // text.
    if (const auto frueher =
            bestand.fruehere_zahlung(treffer->sollstellung_id, d.datum, u.betrag_cent, d.zweck))
        return offen_lassen(QStringLiteral("Bereits verbucht (Zahlung %1, identischer frueherer "
                                           "Abgleich) - nicht erneut zugeordnet.")
                                .arg(*frueher));
    d.art = Entscheidung::Art::buchen;
    d.treffer = *treffer;
    return d;
}

}  // namespace kolmbar::camt::detail
