/*
 * Reconciles the transactions of one bank statement with the club's claims and books the outcome.
 * Each transaction gets a fingerprint, detail::entscheiden decides about it by asking back through
 * the Bestand interface, and Lauf::anwenden carries the decision out, so later records of the
 * statement meet the effect of earlier ones. The whole run sits in one Transaktion; a preview does
 * the same work and then leaves it uncommitted. Payments, fingerprint records and audit rows are
 * buffered, so whatever reads payments or claim states from the database has to flush the payments
 * first.
 */
#include "kolmbar/camt/abgleich.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/camt/entscheidung.h"
#include "kolmbar/camt/intern.h"
#include "kolmbar/camt/posten_suche.h"
#include "kolmbar/camt/report.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/speicher/mehrzeilig.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include <nlohmann/json.hpp>

namespace kolmbar::camt {

namespace {

using detail::DetailText;
using detail::OffeneForderung;
using detail::PostenSuche;

using detail::details;
using detail::iban_form;
using detail::j;
using detail::kuerzen;

// An explicit option wins over the stored setting, and with neither the tolerance is 0. A setting
// that cannot be read as a whole number also counts as 0 instead of failing, whereas a value below
// 0 or above TOLERANZ_HOECHSTENS_CENT throws whichever source it came from.
Cent toleranz_bestimmen(Verbindung& conn, const AbgleichOptionen& opt) {
    long long t = 0;
    if (opt.toleranz_cent) {
        t = *opt.toleranz_cent;
    } else if (auto text = wert_lesen(conn, QStringLiteral("camt_toleranz_cent"))) {
        t = ganzzahl_lesen(*text).value_or(0);
    }
    if (t < 0) throw CamtFehler(QStringLiteral("toleranz_cent muss ein Integer >= 0 sein (Cent)."));
    if (t > TOLERANZ_HOECHSTENS_CENT)
        throw CamtFehler(QStringLiteral("toleranz_cent darf hoechstens %1 Cent betragen.")
                             .arg(TOLERANZ_HOECHSTENS_CENT));
    return t;
}

// The parts that identify one bank transaction, without the count of its occurrences.
QString fingerprint_text(const Umsatz& u, const std::optional<QString>& konto_iban) {
    QString text;
    text.reserve(160 + u.verwendungszweck.size());
    // The choice, order and normalisation of the parts belong to the stored key: camt_umsaetze
    // keeps the hash, so any change here makes transactions already booked look new. The purpose
    // is lowercased and its runs of whitespace collapsed, so a second export that differs only in
    // these still matches.
    for (const QString& teil :
         {iban_form(konto_iban), u.datum, u.richtung, QString::number(u.betrag_cent),
          u.end_to_end_id.value_or(QString()), u.mandatsreferenz.value_or(QString()),
          iban_form(u.gegenpartei_iban), u.verwendungszweck.toLower().simplified()}) {
        text += teil;
        // The separator follows empty parts too, which keeps every part at its place: an
        // end-to-end id "x" without a mandate reference gives "x||", the reverse gives "|x|".
        text += QLatin1Char('|');
    }
    // A return and an ordinary booking that agree in all other parts still get different
    // fingerprints.
    if (u.rueckgabe) text += QLatin1Char('R');
    return text;
}

// Hashing the count along tells equal transactions of one statement apart: two transfers of the
// same amount, day, payer and purpose get the counts 1 and 2 and so two fingerprints. Reading the
// same statement again yields the same counts and therefore the same two hashes.
QString fingerprint_aus(const QString& text, int vorkommen) {
    QByteArray daten = text.toUtf8();
    daten += '|';
    daten += QByteArray::number(vorkommen);
    return QString::fromLatin1(QCryptographicHash::hash(daten, QCryptographicHash::Sha256).toHex());
}

// A debit with what the reconciliation decides by; %1 the condition and order.
const QString TRANSAKTION_SQL =
    QStringLiteral("SELECT t.id, t.sollstellung_id, t.betrag_cent, t.status, ") +
    detail::GUTGESCHRIEBEN_SQL +
    QStringLiteral(
        " FROM sepa_transaktionen t JOIN sepa_laeufe l ON l.id = t.sepa_lauf_id "
        "WHERE %1");

// Decides every line of a statement and applies the decision to the books. The decisions read
// the books through the Bestand it offers: the index of open claims, the debits, and what this
// run booked but has not written yet.
class Lauf : private detail::Bestand {
  public:
    // Inside the run's Transaktion: the bookings set no savepoint of their own.
    Lauf(Verbindung& conn, const Auszug& a, const AbgleichOptionen& opt, Cent toleranz)
        : conn_(conn),
          a_(a),
          opt_(opt),
          toleranz_(toleranz),
          zahlungen_(conn),
          bekannt_(conn.leseanweisung(detail::BEKANNTER_UMSATZ_SQL)),
          transaktion_(conn.leseanweisung(
              TRANSAKTION_SQL.arg(QStringLiteral("t.end_to_end_id = ? ORDER BY t.id LIMIT 1")))),
          mandat_transaktionen_(conn.leseanweisung(TRANSAKTION_SQL.arg(
              QStringLiteral("t.mandatsreferenz = ?1 AND l.status <> 'storniert' AND (?2 = '' OR "
                             "l.ausfuehrung_am <= ?2) ORDER BY t.id")))),
          mandat_(conn.leseanweisung(
              QStringLiteral("SELECT mitglied_id FROM sepa_mandate WHERE mandatsreferenz = ? "
                             "ORDER BY id LIMIT 1"))),
          frueher_(conn.leseanweisung(
              QStringLiteral("SELECT id FROM zahlungen WHERE sollstellung_id = ? AND datum = ? "
                             "AND betrag_cent = ? AND verwendungszweck = ? ORDER BY id "
                             "LIMIT 1"))) {}

    // Works strictly in statement order, because a payment booked for one record changes what the
    // next one finds open. It never commits; abgleich_mit decides that from the options and the
    // cancel flag.
    Bericht ausfuehren() {
        Bericht b;
        b.datei = a_.datei;
        b.version = a_.version;
        b.iban = a_.iban;
        b.vorschau = opt_.nur_vorschau;
        b.toleranz_cent = toleranz_;
        konten_pruefen(b);

        // Keyed by the text before hashing, so the n-th equal transaction of the statement gets
        // the count n.
        QHash<QString, int> vorkommen;
        vorkommen.reserve(qsizetype(a_.umsaetze.size()));
        const long long gesamt = static_cast<long long>(a_.umsaetze.size());
        int nr = 0;
        for (const Umsatz& u : a_.umsaetze) {
            ++nr;
            Eintrag e;
            e.nr = nr;
            e.umsatz = u;
            const QString kennung = fingerprint_text(u, u.konto_iban);
            // A key not seen before starts at 0, so the increment before use makes its first
            // occurrence 1.
            e.fingerprint = fingerprint_aus(kennung, ++vorkommen[kennung]);
            const detail::Entscheidung d =
                detail::entscheiden({u, e.fingerprint, a_.datei, nr}, toleranz_, *this);
            einsortieren(b, anwenden(std::move(e), d));
            // The callback comes after the record has been applied. On false the report gathered
            // so far is dropped and an empty one carries only the cancel flag, which makes
            // abgleich_mit skip both the commit and the report files.
            if (opt_.fortschritt && !opt_.fortschritt(nr, gesamt)) {
                Bericht leer;
                leer.abgebrochen = true;
                return leer;
            }
        }
        // Has to come before the closing audit entry, so that the audit rows of the single records
        // precede the one that sums up the run.
        nachtragen();
        audit(conn_, QStringLiteral("camt_abgleich"),
              {.tabelle = QStringLiteral("sollstellungen"),
               .details = details(
                   nlohmann::ordered_json{{"datei", j(a_.datei)},
                                          {"version", j(a_.version)},
                                          {"vorschau", opt_.nur_vorschau},
                                          {"zugeordnet", b.zugeordnet.size()},
                                          {"ruecklaeufer", b.ruecklaeufer.size()},
                                          {"nicht_zugeordnet", b.nicht_zugeordnet.size()}})});
        // The sums take the amounts of the statement, not what was booked: a return of 5300 cent
        // for a debit of 5000 adds 5300, although 300 of it also appear as the fee of that entry.
        for (const auto& e : b.zugeordnet) b.summen.zugeordnet_cent += e.umsatz.betrag_cent;
        for (const auto& e : b.ruecklaeufer) b.summen.ruecklaeufer_cent += e.umsatz.betrag_cent;
        for (const auto& e : b.nicht_zugeordnet)
            b.summen.nicht_zugeordnet_cent += e.umsatz.betrag_cent;
        return b;
    }

  private:
    // The list of the report in which a record ends. Each record goes into exactly one, so in a
    // finished run the three counts add up to the number of transactions.
    enum class Ziel { zugeordnet, ruecklaeufer, nicht_zugeordnet };
    struct Ergebnis {
        Ziel ziel;
        Eintrag eintrag;
    };
    using Entscheidung = detail::Entscheidung;

    static void einsortieren(Bericht& b, Ergebnis&& r) {
        switch (r.ziel) {
            case Ziel::zugeordnet:
                b.zugeordnet.push_back(std::move(r.eintrag));
                break;
            case Ziel::ruecklaeufer:
                b.ruecklaeufer.push_back(std::move(r.eintrag));
                break;
            case Ziel::nicht_zugeordnet:
                b.nicht_zugeordnet.push_back(std::move(r.eintrag));
                break;
        }
    }

    // A foreign account only leads to a warning, one for each differing account, and the run goes
    // on. Without master data or without an IBAN in it there is nothing to compare with, and no
    // warning appears.
    void konten_pruefen(Bericht& b) {
        const auto stamm = stammdaten_lesen(conn_);
        const QString verein =
            stamm ? iban_form(stamm->opt_text(QStringLiteral("iban"))) : QString();
        if (verein.isEmpty()) return;
        for (const QString& konto : a_.konten)
            if (iban_form(konto) != verein)
                b.warnungen << QStringLiteral(
                                   "Der Auszug gehoert zum Konto %1, nicht zum Vereinskonto %2 "
                                   "aus den Stammdaten - bitte pruefen, ob die richtige Datei "
                                   "gewaehlt ist.")
                                   .arg(konto, verein);
    }

    // The one place where a decision changes the books.
    Ergebnis anwenden(Eintrag e, const Entscheidung& d) {
        // Set ahead of the branches, so booked, returned and open records alike carry the reason;
        // an empty one leaves the entry as it was.
        if (!d.grund.isEmpty()) e.grund = d.grund;
        switch (d.art) {
            case Entscheidung::Art::buchen:
                return buchen(std::move(e), d);
            case Entscheidung::Art::zurueckbuchen:
                return ruecklastschrift(std::move(e), d);
            case Entscheidung::Art::offen_lassen:
                break;
        }
        // A record left open reaches neither merken nor the books. Its fingerprint is therefore
        // not stored, and the same transaction is decided afresh when the statement is read again,
        // for example after the missing claim has been entered.
        e.hinweis = d.hinweis;
        return {Ziel::nicht_zugeordnet, std::move(e)};
    }

    // --- What the decisions read.

    std::optional<QString> bekannter_umsatz(const QString& fingerprint) override {
        // Finds only what is already stored; the rows of the present run still wait in
        // merkzeilen_.
        std::optional<QString> bekannt;
        bekannt_.binden(1, fingerprint).fuer_jede([&](const Zeilenleser& z) {
            bekannt = QStringLiteral(
                          "Bereits verbucht (derselbe Umsatz wurde am %1 aus "
                          "'%2' verarbeitet: %3) - nicht erneut verbucht "
                          "(Duplikat-Erkennung per Umsatz-Fingerprint).")
                          .arg(z.text(0), z.text(1), z.text(2));
        });
        return bekannt;
    }

    // Relies on the column order of TRANSAKTION_SQL: id, claim, amount, status, credited flag. A
    // change to that select list has to be repeated here.
    detail::Lastschrift lastschrift_aus(const Zeilenleser& z) const {
        detail::Lastschrift t{z.zahl(0), z.zahl(1), z.zahl(2), z.text(3), z.zahl(4) != 0};
        // Credited by this run, not yet written.
        if (gutgeschrieben_.contains(t.id)) t.gutgeschrieben = true;
        return t;
    }

    // If several debits share the end-to-end id, the one with the lowest id is taken. Unlike the
    // search by mandate, this one does not look at the status of the collection run.
    std::optional<detail::Lastschrift> lastschrift(const QString& e2e) override {
        std::optional<detail::Lastschrift> t;
        transaktion_.binden(1, e2e).fuer_jede(
            [&](const Zeilenleser& z) { t = lastschrift_aus(z); });
        return t;
    }

    // An empty `bis` lifts the date limit; otherwise only debits whose run was due on or before
    // that day are returned, so a later collection is not offered. Dates are compared as text,
    // which needs the year-month-day form on both sides. Debits of cancelled runs are left out,
    // and the rest come in the order of their ids.
    std::vector<detail::Lastschrift> lastschriften_des_mandats(const QString& referenz,
                                                               const QString& bis) override {
        std::vector<detail::Lastschrift> alle;
        mandat_transaktionen_.binden(1, referenz)
            .binden(2, bis)
            .fuer_jede([&](const Zeilenleser& z) { alle.push_back(lastschrift_aus(z)); });
        return alle;
    }

    // The mandate with the lowest id decides, whatever its status. A mandate without a member
    // gives the same empty result as an unknown reference.
    std::optional<std::int64_t> mitglied_des_mandats(const QString& referenz) override {
        std::optional<std::int64_t> mitglied;
        mandat_.binden(1, referenz).fuer_jede([&](const Zeilenleser& z) {
            if (!z.ist_null(0)) mitglied = z.zahl(0);
        });
        return mitglied;
    }

    const std::vector<OffeneForderung>& des_mitglieds(std::int64_t mitglied_id) override {
        return suche().des_mitglieds(mitglied_id);
    }

    std::vector<std::int64_t> genannte_mitglieder(const QString& text) override {
        return suche().genannte_mitglieder(text);
    }

    // The index already counts payments of this run that are still buffered, because buchen
    // reports each one to it. A claim it does not hold is read from the database, after a flush.
    Cent rest(std::int64_t sollstellung_id) override {
        if (const OffeneForderung* p = suche().posten(sollstellung_id)) return p->rest_cent;
        return rest_und_status_lesen(sollstellung_id).rest_cent;
    }

    // Read when first needed; a debit this run credits leaves it.
    const QHash<std::int64_t, std::int64_t>& unterwegs() override {
        // Maps a claim to the collection run that is fetching it. When a claim has several open
        // debits, insert replaces the earlier entry, so the run read last is the one named in the
        // report.
        if (!unterwegs_) {
            unterwegs_.emplace();
            conn_.fuer_jede(
                QStringLiteral("SELECT t.sollstellung_id, t.sepa_lauf_id FROM "
                               "sepa_transaktionen t JOIN sepa_laeufe l ON l.id = "
                               "t.sepa_lauf_id WHERE t.status = 'offen' AND l.status "
                               "IN ('erzeugt', 'eingereicht')"),
                {}, [&](const Zeilenleser& z) { unterwegs_->insert(z.zahl(0), z.zahl(1)); });
        }
        return *unterwegs_;
    }

    // Looks for a payment on the claim with the same date, amount and purpose and gives the
    // oldest. A claim the index does not hold is looked up in the database, since nothing is known
    // here about its payments.
    std::optional<std::int64_t> fruehere_zahlung(std::int64_t sollstellung_id, const QString& datum,
                                                 Cent betrag, const QString& zweck) override {
        // An open claim is known to the index with its payments so far: without any, no earlier
        // payment is looked for.
        const OffeneForderung* vorher = suche().posten(sollstellung_id);
        if (vorher && !vorher->mit_zahlungen) return std::nullopt;
        // The query reads zahlungen, so an equal payment from earlier in this statement would be
        // missed if it were still buffered.
        zahlungen_schreiben();
        std::optional<std::int64_t> frueher;
        frueher_.binden(1, sollstellung_id)
            .binden(2, datum)
            .binden(3, betrag)
            .binden(4, zweck)
            .fuer_jede([&](const Zeilenleser& z) { frueher = z.zahl(0); });
        return frueher;
    }

    // Built at the first record that needs it: a file of duplicates and returns needs none.
    PostenSuche& suche() {
        // Nothing has to be flushed before the index is built: payments are held back only in
        // buchen, and only after it has asked this index for the claim. The choice made here holds
        // for the whole run.
        if (!suche_)
            suche_ = opt_.ohne_index ? detail::ohne_index(conn_) : detail::index_laden(conn_);
        return *suche_;
    }
    // A claim changed outside the index; one not loaded yet reads the database when it is.
    void geaendert(std::int64_t sollstellung_id) {
        // The flush comes first, so that the refreshed claim also counts the payments still held
        // back.
        zahlungen_schreiben();
        if (suche_) suche_->aktualisieren(sollstellung_id);
    }
    // Writes the payments alone; the rows in merkzeilen_ and protokollzeilen_ go on waiting for
    // the end of the run.
    void zahlungen_schreiben() { zahlungen_.nachtragen(); }
    RestUndStatus rest_und_status_lesen(std::int64_t sollstellung_id) {
        zahlungen_schreiben();
        return rest_und_status(conn_, sollstellung_id);
    }

    // --- What the decisions write.
    // The records of the run and their audit rows are written at its end, many rows per
    // statement: nothing in the run reads them (a record's fingerprint is unique within its run),
    // and the order, hence every id, stays that of the records.
    struct Merkzeile {
        // A row of camt_umsaetze without the file name, which is the same for the whole run and
        // bound only once. zahlung_id stays empty for returned debits.
        QString fingerprint, datum, richtung, ergebnis;
        Cent betrag_cent = 0;
        std::optional<std::int64_t> zahlung_id;
    };
    struct Protokollzeile {
        QString aktion;
        std::int64_t sollstellung_id = 0;
        QString details;
    };

    void merken(const Eintrag& e, const QString& ergebnis, std::optional<std::int64_t> zahlung) {
        merkzeilen_.push_back({e.fingerprint, e.umsatz.datum, e.umsatz.richtung, ergebnis,
                               e.umsatz.betrag_cent, zahlung});
    }

    void protokollieren(const QString& aktion, std::int64_t sollstellung_id,
                        const QString& details) {
        protokollzeilen_.push_back({aktion, sollstellung_id, details});
    }

    // Payments go first, because the rows of camt_umsaetze name them by an id that was given out
    // while the payment itself was still buffered.
    void nachtragen() {
        zahlungen_.nachtragen();
        // The file name is parameter 1 and shared by all rows of a statement, so the row values
        // are numbered from 2. The audit rows below share nothing and start at 1.
        mehrzeilig::schreiben(
            conn_, merkzeilen_,
            QStringLiteral("INSERT INTO camt_umsaetze (fingerprint, datei, datum, betrag_cent, "
                           "richtung, ergebnis, zahlung_id)"),
            {"?", "?1", "?", "?", "?", "?", "?"}, 2,
            [&](Schreibanweisung& a) { a.binden(1, a_.datei); },
            [](Schreibanweisung& a, int v, const Merkzeile& z) {
                // The order has to follow the "?" entries of the row pattern, not the column list
                // alone: the second column is the file name and gets no value here.
                a.binden(v + 1, z.fingerprint)
                    .binden(v + 2, z.datum)
                    .binden(v + 3, z.betrag_cent)
                    .binden(v + 4, z.richtung)
                    .binden(v + 5, z.ergebnis)
                    .binden(v + 6, Wert(z.zahlung_id));
            });
        mehrzeilig::schreiben(
            conn_, protokollzeilen_,
            QStringLiteral(
                "INSERT INTO audit_log (benutzer_id, aktion, tabelle, datensatz_id, details)"),
            {"NULL", "?", "'sollstellungen'", "?", "?"}, 1, [](Schreibanweisung&) {},
            [](Schreibanweisung& a, int v, const Protokollzeile& z) {
                a.binden(v + 1, z.aktion).binden(v + 2, z.sollstellung_id).binden(v + 3, z.details);
            });
        // Emptied so that a further call cannot write the same rows twice.
        merkzeilen_.clear();
        protokollzeilen_.clear();
    }

    struct MitgliedZuSoll {
        QString vorname, nachname, nummer;
        std::int64_t mitglied_id = 0;
    };
    // Throws instead of returning blanks, which ends the run before its commit. Because of the
    // join, a claim whose member row is missing counts as not found as well.
    MitgliedZuSoll mitglied_der(std::int64_t sollstellung_id) {
        auto z = conn_.eine(QStringLiteral("SELECT m.vorname, m.nachname, "
                                           "COALESCE(m.mitgliedsnummer, ''), m.id FROM "
                                           "sollstellungen s JOIN mitglieder m ON m.id = "
                                           "s.mitglied_id WHERE s.id = ?"),
                            {sollstellung_id});
        if (!z)
            throw CamtFehler(
                QStringLiteral("Sollstellung %1 nicht gefunden.").arg(sollstellung_id));
        return {(*z)[0].toString(), (*z)[1].toString(), (*z)[2].toString(), (*z)[3].toLongLong()};
    }

    // Books a credit on the claim the decision chose. The order matters: first the payment, then
    // the settlement of a small remainder, then the index, and last the texts, which quote the
    // final remainder and status.
    Ergebnis buchen(Eintrag e, const Entscheidung& d) {
        const Umsatz& u = e.umsatz;
        const detail::Treffer& t = d.treffer;
        const QString& datum = d.datum;
        const QString& zweck = d.zweck;
        // An open claim is known to the index with its payments so far; the member and the
        // status are then not read again.
        const OffeneForderung* vorher = suche().posten(t.sollstellung_id);

        // How the claim was found decides the payment channel, and it is recognised by how the
        // method text begins. Rewording these texts in the decisions would make collected debits
        // count as transfers here.
        const bool lastschrift = t.methode.startsWith(QLatin1String("EndToEndId")) ||
                                 t.methode.startsWith(QLatin1String("Mandatsreferenz"));
        // The third value is what has been paid so far, the amount less the remainder: a claim of
        // 6000 cent with 2500 open has 3500 paid. For a claim outside the index this stays empty,
        // and the member is read from the database instead.
        std::optional<beitraege::Zahlungsbuchung::Stand> stand;
        if (vorher)
            stand = {vorher->mitglied_id, vorher->betrag_cent,
                     vorher->betrag_cent - vorher->rest_cent};
        MitgliedZuSoll m;
        if (stand) {
            detail::MitgliedName name = suche().name(stand->mitglied_id);
            m = {std::move(name.vorname), std::move(name.nachname), std::move(name.nummer),
                 stand->mitglied_id};
        } else {
            m = mitglied_der(t.sollstellung_id);
        }
        const beitraege::ZahlungOptionen zahlungsart{
            .weg = lastschrift ? Zahlungsweg::lastschrift : Zahlungsweg::ueberweisung,
            .verwendungszweck = zweck,
            .sepa_transaktion_id = t.transaktion_id};
        // The reference search reads the database for every credit: nothing is kept back there.
        const auto zahlung =
            stand && !opt_.ohne_index
                ? zahlungen_.vormerken(t.sollstellung_id, u.betrag_cent, datum, zahlungsart, *stand)
                : zahlungen_.erfassen(t.sollstellung_id, u.betrag_cent, datum, zahlungsart, stand);
        merken(e, QStringLiteral("zugeordnet"), zahlung.zahlung_id);
        // The payment names its debit, which is paid by that; until the payment is written,
        // this run knows it here.
        if (t.transaktion_id) {
            gutgeschrieben_.insert(*t.transaktion_id);
            if (unterwegs_) unterwegs_->remove(t.sollstellung_id);
        }
        RestUndStatus rs{zahlung.rest_cent, als_text(zahlung.status)};
        // Only an underpayment needs this step: 5998 cent on a claim of 6000 leave 2, and with a
        // tolerance of 5 the claim is set to paid although the 2 cent remain in the figures. After
        // an overpayment the remainder is negative and the condition does not hold.
        if (t.art == QLatin1String("toleranz") && rs.rest_cent > 0 && rs.rest_cent <= toleranz_) {
            zahlungen_schreiben();  // its status first, then this one
            conn_.ausfuehren(
                QStringLiteral("UPDATE sollstellungen SET status = 'bezahlt' WHERE id = ?"),
                {t.sollstellung_id});
            rs.status = QStringLiteral("bezahlt");
            protokollieren(QStringLiteral("camt_toleranz_ausgleich"), t.sollstellung_id,
                           DetailText()
                               .zahl(QLatin1String("rest_cent"), rs.rest_cent)
                               .zahl(QLatin1String("toleranz_cent"), toleranz_)
                               .fertig());
        }
        // The last argument says whether the claim is still open. It follows the status and not
        // the remainder, so a claim settled by tolerance leaves the open ones even with a few cent
        // unpaid.
        suche().nach_zahlung(t.sollstellung_id, rs.rest_cent,
                             rs.status != QLatin1String("bezahlt"));

        QString zuordnung = QStringLiteral("Sollstellung %1 - %2 %3 (%4), jetzt '%5'")
                                .arg(QString::number(t.sollstellung_id), m.vorname, m.nachname,
                                     m.nummer, rs.status);
        // An overpayment leaves a negative remainder, so its sign is turned for the text: -250 is
        // reported as 250 cent too much. A negative difference brings its own minus sign, which is
        // why only the others get a plus.
        if (t.art == QLatin1String("teilzahlung"))
            zuordnung +=
                QStringLiteral("; TEILZAHLUNG - Rest %1 EUR offen").arg(betrag_str(rs.rest_cent));
        else if (t.art == QLatin1String("ueberzahlung"))
            zuordnung += QStringLiteral(
                             "; UEBERZAHLUNG %1 EUR (zu viel erhalten - bitte "
                             "klaeren/erstatten)")
                             .arg(betrag_str(-rs.rest_cent));
        else if (t.art == QLatin1String("toleranz"))
            zuordnung += QStringLiteral("; Toleranzausgleich %1%2 Cent (Toleranz %3 Cent)")
                             .arg(t.differenz_cent < 0 ? QString() : QStringLiteral("+"))
                             .arg(t.differenz_cent)
                             .arg(toleranz_);
        // The credit has been booked by now in any case; the text merely asks a person to check
        // whether the member is paying twice.
        if (t.lastschrift_unterwegs)
            zuordnung += QStringLiteral(
                             "; LASTSCHRIFT UNTERWEGS: diese Forderung wird bereits per "
                             "Lastschrift eingezogen (SEPA-Lauf %1) - bitte pruefen, ob doppelt "
                             "gezahlt wird")
                             .arg(*t.lastschrift_unterwegs);
        e.zuordnung = zuordnung;
        e.sollstellung_id = t.sollstellung_id;
        e.zahlung_id = zahlung.zahlung_id;
        e.methode = t.methode;
        e.art = t.art;
        e.differenz_cent = t.differenz_cent;
        e.rest_cent = rs.rest_cent;
        protokollieren(QStringLiteral("camt_zuordnung"), t.sollstellung_id,
                       DetailText()
                           .zahl(QLatin1String("betrag_cent"), u.betrag_cent)
                           .text(QLatin1String("methode"), t.methode)
                           .text(QLatin1String("art"), t.art)
                           .zahl(QLatin1String("rest_cent"), rs.rest_cent)
                           .text(QLatin1String("e2e"), u.end_to_end_id.value_or(QString()))
                           .fertig());
        return {Ziel::zugeordnet, std::move(e)};
    }

    // Undoes the credit of a debit the bank returned, marks the debit, flags the mandate when the
    // reason rules out further collections, and can raise a claim for the fee. The amount taken
    // back comes from the bookings of the debit, not from the statement.
    Ergebnis ruecklastschrift(Eintrag e, const Entscheidung& d) {
        const Umsatz& u = e.umsatz;
        const QString& grund = d.grund;
        const detail::Lastschrift& t = d.lastschrift;
        const QString& e2e = d.end_to_end_id;
        Cent gebuehr = u.gebuehr_cent;
        // Without a stated fee, the surplus over the debit is taken as one: 5300 cent returned for
        // a debit of 5000 give 300. An equal or smaller amount leaves the fee at 0.
        if (gebuehr == 0 && u.betrag_cent > t.betrag_cent) gebuehr = u.betrag_cent - t.betrag_cent;
        const QString& datum = d.datum;

        // Exactly what was booked for this debit is taken back; when its credit was never booked
        // nothing is (a negative payment would make the member owe the claim twice), and money
        // that reached the claim another way stays.
        zahlungen_schreiben();
        // Works on the stored payments of the debit, hence the flush just before: its credit may
        // come from an earlier record of this same statement.
        const beitraege::Rueckbuchung zurueck = beitraege::lastschrift_zurueckbuchen(
            conn_, t.id, datum,
            kuerzen(QStringLiteral("RUECKLASTSCHRIFT %1: %2").arg(e2e, grund), 200));
        // Zero means that no credit had been booked for the debit. It is marked as returned all
        // the same, and only the wording of the report differs.
        const bool gutschrift_verbucht = zurueck.betrag_cent > 0;
        const Cent erstattung = zurueck.betrag_cent;
        const std::optional<std::int64_t> zahlung = zurueck.zahlung_id;
        conn_.ausfuehren(
            QStringLiteral("UPDATE sepa_transaktionen SET status = 'rueckgabe' WHERE id = ?"),
            {t.id});
        // The claim was changed past the index; without this refresh a later credit in the
        // statement would be matched against the old remainder.
        geaendert(t.sollstellung_id);
        // The account is gone or the mandate void: the next collection would come back too.
        const std::optional<QString> mandat_ende = detail::mandat_beendender_grund(grund);
        // The mandate is found through the stored debit and not through the reference in the
        // statement. Its status stays 'aktiv'; only the note in pruefung is set, and mandates in
        // another status are left alone.
        if (mandat_ende)
            conn_.ausfuehren(
                QStringLiteral("UPDATE sepa_mandate SET pruefung = ?, geaendert_am = ? WHERE "
                               "mandatsreferenz = (SELECT mandatsreferenz FROM sepa_transaktionen "
                               "WHERE id = ?) AND status = 'aktiv'"),
                {kuerzen(QStringLiteral("Ruecklastschrift %1 (%2)").arg(*mandat_ende, datum), 200),
                 jetzt_zeitstempel(), t.id});

        const MitgliedZuSoll m = mitglied_der(t.sollstellung_id);
        // Read after the money has been taken back, so the text names the status that results from
        // the return.
        const RestUndStatus rs = rest_und_status_lesen(t.sollstellung_id);
        // The names are filled in by one arg call with several strings, which replaces all their
        // places at once; a percent sign with a digit inside a name is thus not taken for a
        // placeholder. The number needs a call of its own, since that form takes strings only.
        QString zuordnung =
            gutschrift_verbucht
                ? QStringLiteral("Sollstellung %1 - %2 %3 (%4), wieder '%5' (ruecklaeufig)")
                      .arg(t.sollstellung_id)
                      .arg(m.vorname, m.nachname, m.nummer, rs.status)
                : QStringLiteral(
                      "Sollstellung %1 - %2 %3 (%4), bleibt '%5' (ruecklaeufig; die "
                      "Gutschrift war nicht verbucht, keine Rueckbuchung)")
                      .arg(t.sollstellung_id)
                      .arg(m.vorname, m.nachname, m.nummer, rs.status);
        if (mandat_ende)
            zuordnung += QStringLiteral(
                             "; MANDAT PRUEFEN: Rueckgabegrund %1 - das Mandat wird bei "
                             "Einzuegen ausgelassen, bis es bestaetigt oder neu erfasst ist")
                             .arg(*mandat_ende);
        // The fee appears in the report even when no claim is raised for it.
        e.gebuehr_cent = gebuehr;
        if (opt_.gebuehr_als_forderung && gebuehr > 0) {
            try {
                // The inner Transaktion confines a failure to this insert: if the claim already
                // exists, the insert alone is taken back and the return booked above stands.
                Transaktion sp(conn_);
                conn_.ausfuehren(QStringLiteral("INSERT INTO sollstellungen (mitglied_id, "
                                                "beitragsklasse_id, zeitraum_von, zeitraum_bis, "
                                                "betrag_cent, faellig_am) "
                                                "VALUES (?, NULL, ?, ?, ?, ?)"),
                                 {m.mitglied_id, datum, datum, gebuehr, datum});
                // Has to be read straight after the insert, before another insert replaces the
                // value.
                const std::int64_t neu = conn_.letzte_id();
                sp.commit();
                // Makes the new claim known to an index already loaded, so a later credit in this
                // statement can be matched to it.
                geaendert(neu);
                zuordnung += QStringLiteral("; Gebuehr %1 EUR als neue Forderung vermerkt")
                                 .arg(betrag_str(gebuehr));
            } catch (const IntegritaetsFehler&) {
                zuordnung += QStringLiteral(
                    "; Gebuehr-Forderung existiert bereits (nicht doppelt "
                    "angelegt)");
            }
        }
        e.zuordnung = zuordnung;
        e.sollstellung_id = t.sollstellung_id;
        e.zahlung_id = zahlung;
        protokollieren(
            QStringLiteral("camt_ruecklastschrift"), t.sollstellung_id,
            DetailText()
                .zahl(QLatin1String("erstattet_cent"), gutschrift_verbucht ? erstattung : 0)
                .zahl(QLatin1String("gebuehr_cent"), gebuehr)
                .text(QLatin1String("grund"), kuerzen(grund, 80))
                .fertig());
        // The stored row names no payment, although the report entry carries the id of the
        // counter-booking if there is one.
        merken(e, QStringLiteral("ruecklastschrift"), std::nullopt);
        return {Ziel::ruecklaeufer, std::move(e)};
    }

    Verbindung& conn_;
    // Held by reference, like the connection and the options, so all three have to outlive the
    // run; in abgleich_mit they do.
    const Auszug& a_;
    const AbgleichOptionen& opt_;
    const Cent toleranz_;
    // Payments are kept back while the index knows their claims; they are written before
    // anything reads payments or claim states (zahlungen_schreiben).
    beitraege::Zahlungsbuchung zahlungen_;
    std::vector<Merkzeile> merkzeilen_;
    // Debits this run booked a credit for.
    QSet<std::int64_t> gutgeschrieben_;
    // Empty means not read yet, which differs from read and found without entries.
    std::optional<QHash<std::int64_t, std::int64_t>> unterwegs_;
    std::vector<Protokollzeile> protokollzeilen_;
    // These statements are prepared once with the run and bound anew for each question, which
    // spares parsing the SQL for every record.
    Leseanweisung bekannt_;
    Leseanweisung transaktion_;
    Leseanweisung mandat_transaktionen_;
    Leseanweisung mandat_;
    Leseanweisung frueher_;
    // Null until suche() is first called; geaendert tests for that and then has nothing to
    // refresh.
    std::unique_ptr<PostenSuche> suche_;
};

Bericht abgleich_mit(Verbindung& conn, const Auszug& a, const AbgleichOptionen& opt,
                     Cent toleranz) {
    // Sample files are known by the prefix of their message id. They pass as a preview or with
    // beispieldatei_buchen; otherwise they are refused here, before the transaction opens, so
    // there is nothing to take back.
    if (!opt.nur_vorschau && !opt.beispieldatei_buchen && a.msg_id &&
        a.msg_id->startsWith(BEISPIEL_MSGID_PRAEFIX))
        throw CamtFehler(QStringLiteral("'%1' ist eine Beispieldatei des Programms "
                                        "(Nachrichten-ID %2) - sie kann nur als Vorschau "
                                        "abgeglichen, nicht in die Buecher verbucht werden.")
                             .arg(a.datei, *a.msg_id));
    // A preview ends without a commit, so changes the caller still has pending are committed
    // beforehand and are not lost with it. Inside a guard that is already open, the commit is left
    // to its owner.
    if (opt.nur_vorschau && conn.guard_tiefe() == 0) conn.commit();
    Transaktion t(conn);
    Bericht b = Lauf(conn, a, opt, toleranz).ausfuehren();
    // A preview leaves the guard without commit: everything of the run is taken back.
    if (!opt.nur_vorschau && !b.abgebrochen) t.commit();
    // In a preview the Transaktion is still open at this point, since it ends only with the
    // function; reports that read through conn therefore see the bookings of the run.
    if (opt.report_basis && !b.abgebrochen) {
        // The bookings stand whatever happens to the files; the caller says so.
        const QString basis = report_basis_ohne_endung(*opt.report_basis);
        try {
            b.report_csv = report_csv(conn, b, basis + QStringLiteral(".csv"));
            b.report_pdf = report_pdf(conn, b, basis + QStringLiteral(".pdf"));
        } catch (const Fehler& e) {
            // Both paths are cleared even if the CSV was written before the PDF failed, so the
            // result names either both files or none together with the error text.
            b.report_csv.reset();
            b.report_pdf.reset();
            b.report_fehler = e.nachricht();
        }
    }
    return b;
}

}  // namespace

// The remainder is the amount less all payments, and money taken back counts as a negative
// payment: 5000 paid and 5000 returned leave 5000 open. COALESCE gives a claim without payments
// its full amount instead of null. The status is the stored one, so after a tolerance settlement
// it can be 'bezahlt' with a remainder above 0. Buffered payments are not seen here; inside Lauf,
// go through rest_und_status_lesen.
RestUndStatus rest_und_status(Verbindung& conn, std::int64_t sollstellung_id) {
    auto z = conn.eine(QStringLiteral("SELECT s.betrag_cent - COALESCE((SELECT SUM(z.betrag_cent) "
                                      "FROM zahlungen z WHERE z.sollstellung_id = s.id), 0), "
                                      "s.status FROM sollstellungen s WHERE s.id = ?"),
                       {sollstellung_id});
    if (!z)
        throw CamtFehler(QStringLiteral("Sollstellung %1 nicht gefunden.").arg(sollstellung_id));
    return {(*z)[0].toLongLong(), (*z)[1].toString()};
}

// Gives the hash a run stores only if the account is the one of the transaction and `vorkommen`
// counts equal transactions from 1, as ausfuehren does.
QString umsatz_fingerprint(const Umsatz& u, const std::optional<QString>& konto_iban,
                           int vorkommen) {
    return fingerprint_aus(fingerprint_text(u, konto_iban), vorkommen);
}

Bericht abgleich_auszug(Verbindung& conn, const Auszug& auszug, const AbgleichOptionen& opt) {
    const Cent toleranz = toleranz_bestimmen(conn, opt);
    return abgleich_mit(conn, auszug, opt, toleranz);
}

Bericht abgleich(Verbindung& conn, const QString& camt_pfad, const AbgleichOptionen& opt) {
    // Settled before the file is read, so an invalid tolerance is refused without parsing the
    // statement.
    const Cent toleranz = toleranz_bestimmen(conn, opt);
    const Auszug a = camt_lesen(camt_pfad, opt.validieren);
    return abgleich_mit(conn, a, opt, toleranz);
}

}  // namespace kolmbar::camt
