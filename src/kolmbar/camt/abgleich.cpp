#include "kolmbar/camt/abgleich.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/camt/intern.h"
#include "kolmbar/camt/posten_suche.h"
#include "kolmbar/camt/report.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/speicher/mehrzeilig.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

namespace kolmbar::camt {

namespace {

using detail::DetailText;
using detail::OffeneForderung;
using detail::PostenSuche;

using detail::details;
using detail::j;
using detail::kuerzen;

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

QString iban_form(const std::optional<QString>& iban) {
    return iban ? QString(*iban).remove(QLatin1Char(' ')).toUpper() : QString();
}

// German banks still put the references of a direct debit into the text ("EREF+... MREF+...
// SVWZ+..."), sometimes only there.
QRegularExpression kennung_muster(const char* kennung) {
    return QRegularExpression(
        QStringLiteral("(?:^|\\s)%1\\+\\s*(\\S+)").arg(QLatin1String(kennung)));
}

std::optional<QString> aus_text(const QString& text, const QRegularExpression& re) {
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
}

std::optional<QString> eref(const QString& text) {
    static const QRegularExpression re = kennung_muster("EREF");
    return aus_text(text, re);
}

std::optional<QString> mref(const QString& text) {
    static const QRegularExpression re = kennung_muster("MREF");
    return aus_text(text, re);
}

// The parts that identify one bank transaction, without the count of its occurrences.
QString fingerprint_text(const Umsatz& u, const std::optional<QString>& konto_iban) {
    QString text;
    text.reserve(160 + u.verwendungszweck.size());
    for (const QString& teil :
         {iban_form(konto_iban), u.datum, u.richtung, QString::number(u.betrag_cent),
          u.end_to_end_id.value_or(QString()), u.mandatsreferenz.value_or(QString()),
          iban_form(u.gegenpartei_iban), u.verwendungszweck.toLower().simplified()}) {
        text += teil;
        text += QLatin1Char('|');
    }
    if (u.rueckgabe) text += QLatin1Char('R');
    return text;
}

QString fingerprint_aus(const QString& text, int vorkommen) {
    QByteArray daten = text.toUtf8();
    daten += '|';
    daten += QByteArray::number(vorkommen);
    return QString::fromLatin1(QCryptographicHash::hash(daten, QCryptographicHash::Sha256).toHex());
}

struct Treffer {
    std::int64_t sollstellung_id = 0;
    QString methode;
    QString art;
    Cent differenz_cent = 0;
    // The debit whose credit this is.
    std::optional<std::int64_t> transaktion_id;
    // The claim's direct debit is under way although the money came another way.
    std::optional<std::int64_t> lastschrift_unterwegs;
};

struct SepaTransaktion {
    std::int64_t id = 0;
    std::int64_t sollstellung_id = 0;
    Cent betrag_cent = 0;
    QString status;
    // A credit of its own is booked (also when it has been returned since).
    bool gutgeschrieben = false;
};

// Return reasons after which the mandate cannot be used as it stands.
std::optional<QString> mandat_beendender_grund(const QString& grund) {
    static const QStringList codes = {QStringLiteral("AC04"), QStringLiteral("AC06"),
                                      QStringLiteral("MD07"), QStringLiteral("MD01")};
    for (const QString& c : codes)
        if (grund.startsWith(c) &&
            (grund.size() == c.size() || !grund.at(c.size()).isLetterOrNumber()))
            return c;
    return std::nullopt;
}

// A debit with what the reconciliation decides by; %1 the condition and order.
const QString TRANSAKTION_SQL =
    QStringLiteral("SELECT t.id, t.sollstellung_id, t.betrag_cent, t.status, ") +
    detail::GUTGESCHRIEBEN_SQL +
    QStringLiteral(
        " FROM sepa_transaktionen t JOIN sepa_laeufe l ON l.id = t.sepa_lauf_id "
        "WHERE %1");

class Lauf {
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

    Bericht ausfuehren() {
        Bericht b;
        b.datei = a_.datei;
        b.version = a_.version;
        b.iban = a_.iban;
        b.vorschau = opt_.nur_vorschau;
        b.toleranz_cent = toleranz_;
        konten_pruefen(b);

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
            e.fingerprint = fingerprint_aus(kennung, ++vorkommen[kennung]);
            einsortieren(b, verarbeiten(std::move(e)));
            if (opt_.fortschritt && !opt_.fortschritt(nr, gesamt)) {
                Bericht leer;
                leer.abgebrochen = true;
                return leer;
            }
        }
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
        for (const auto& e : b.zugeordnet) b.summen.zugeordnet_cent += e.umsatz.betrag_cent;
        for (const auto& e : b.ruecklaeufer) b.summen.ruecklaeufer_cent += e.umsatz.betrag_cent;
        for (const auto& e : b.nicht_zugeordnet)
            b.summen.nicht_zugeordnet_cent += e.umsatz.betrag_cent;
        return b;
    }

  private:
    enum class Ziel { zugeordnet, ruecklaeufer, nicht_zugeordnet };
    struct Ergebnis {
        Ziel ziel;
        Eintrag eintrag;
    };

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

    static Ergebnis offen_lassen(Eintrag&& e, const QString& hinweis) {
        e.hinweis = hinweis;
        return {Ziel::nicht_zugeordnet, std::move(e)};
    }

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

    Ergebnis verarbeiten(Eintrag e) {
        const Umsatz& u = e.umsatz;
        if (u.buchungsstatus == QLatin1String("BOOK")) {
            std::optional<QString> bekannt;
            bekannt_.binden(1, e.fingerprint).fuer_jede([&](const Zeilenleser& z) {
                bekannt = QStringLiteral(
                              "Bereits verbucht (derselbe Umsatz wurde am %1 aus "
                              "'%2' verarbeitet: %3) - nicht erneut verbucht "
                              "(Duplikat-Erkennung per Umsatz-Fingerprint).")
                              .arg(z.text(0), z.text(1), z.text(2));
            });
            if (bekannt) return offen_lassen(std::move(e), *bekannt);
        } else if (u.buchungsstatus == QLatin1String("PDNG")) {
            return offen_lassen(std::move(e),
                                QStringLiteral("Vormerkung (Status 'PDNG', z.B. camt.052) - "
                                               "wird NICHT verbucht, nur berichtet."));
        } else {
            return offen_lassen(
                std::move(e),
                QStringLiteral("Nicht gebucht (Status '%1') - ignoriert.").arg(u.buchungsstatus));
        }
        if (u.waehrung != QLatin1String("EUR"))
            return offen_lassen(
                std::move(e),
                QStringLiteral("Fremdwaehrung %1 - nicht unterstuetzt.").arg(u.waehrung));
        if (u.ohne_einzelbetrag)
            return offen_lassen(std::move(e),
                                QStringLiteral("Sammelbuchung ohne Einzelbetrag dieses Postens "
                                               "- bitte manuell zuordnen."));
        if (u.rueckgabe) {
            if (u.richtung == QLatin1String("DBIT")) return ruecklastschrift(std::move(e));
            return offen_lassen(std::move(e),
                                QStringLiteral("Gutschrift mit Rueckgabe- oder "
                                               "Storno-Kennzeichen - bitte manuell klaeren "
                                               "(keine Aenderung)."));
        }
        if (u.richtung != QLatin1String("CRDT"))
            return offen_lassen(std::move(e),
                                QStringLiteral("Belastung ohne Ruecklastschrift-Kennzeichen - "
                                               "kein Abgleichkandidat (z.B. Vereinsausgabe)."));
        if (u.betrag_cent <= 0)
            return offen_lassen(std::move(e), QStringLiteral("Betrag 0.00 - nichts zu verbuchen."));

        const std::optional<QString> e2e = e2e_von(u);
        std::optional<QString> schon_bezahlt;
        auto treffer = zuordnen(u, e2e, schon_bezahlt);
        if (schon_bezahlt) return offen_lassen(std::move(e), *schon_bezahlt);
        if (!treffer)
            return offen_lassen(std::move(e),
                                QStringLiteral("Keine eindeutige offene Forderung gefunden - "
                                               "bitte manuell zuordnen."));
        return buchen(std::move(e), *treffer);
    }

    static std::optional<QString> e2e_von(const Umsatz& u) {
        if (u.end_to_end_id) return u.end_to_end_id;
        return eref(u.verwendungszweck);
    }

    // Built at the first record that needs it: a file of duplicates and returns needs none.
    PostenSuche& suche() {
        if (!suche_)
            suche_ = opt_.ohne_index ? detail::ohne_index(conn_) : detail::index_laden(conn_);
        return *suche_;
    }
    // A claim changed outside the index; one not loaded yet reads the database when it is.
    void geaendert(std::int64_t sollstellung_id) {
        zahlungen_schreiben();
        if (suche_) suche_->aktualisieren(sollstellung_id);
    }
    void zahlungen_schreiben() { zahlungen_.nachtragen(); }
    RestUndStatus rest_und_status_lesen(std::int64_t sollstellung_id) {
        zahlungen_schreiben();
        return rest_und_status(conn_, sollstellung_id);
    }

    SepaTransaktion transaktion_aus(const Zeilenleser& z) const {
        SepaTransaktion t{z.zahl(0), z.zahl(1), z.zahl(2), z.text(3), z.zahl(4) != 0};
        // Credited by this run, not yet written.
        if (gutgeschrieben_.contains(t.id)) t.gutgeschrieben = true;
        return t;
    }

    std::optional<SepaTransaktion> transaktion(const std::optional<QString>& e2e) {
        if (!e2e) return std::nullopt;
        std::optional<SepaTransaktion> t;
        transaktion_.binden(1, *e2e).fuer_jede(
            [&](const Zeilenleser& z) { t = transaktion_aus(z); });
        return t;
    }

    static QString schon_gebucht_hinweis(const QString& kennung) {
        return QStringLiteral(
                   "Lastschrift %1 ist bereits als bezahlt verbucht (SEPA-Lauf "
                   "verbucht oder frueherer Abgleich) - nicht erneut verbucht.")
            .arg(kennung);
    }

    // The credit of a known debit: on its claim, measured against what the claim still asks.
    std::optional<Treffer> lastschrift_treffer(const SepaTransaktion& t, Cent betrag,
                                               const QString& methode) {
        if (std::abs(betrag - t.betrag_cent) > toleranz_) return std::nullopt;
        Cent rest = 0;
        if (const OffeneForderung* p = suche().posten(t.sollstellung_id))
            rest = p->rest_cent;
        else
            rest = rest_und_status_lesen(t.sollstellung_id).rest_cent;
        Treffer treffer{t.sollstellung_id, methode, QStringLiteral("exakt"), 0, t.id, {}};
        // Paid another way meanwhile, wholly or in part: the debit's money is then too much.
        const Cent differenz = betrag - rest;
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

    std::optional<Treffer> zuordnen(const Umsatz& u, const std::optional<QString>& e2e,
                                    std::optional<QString>& schon_bezahlt) {
        const Cent betrag = u.betrag_cent;
        if (auto t = transaktion(e2e)) {
            // Its money is booked already: by the posted run or an earlier statement, also when
            // it has been returned since.
            if (t->gutgeschrieben) {
                schon_bezahlt = schon_gebucht_hinweis(*e2e);
                return std::nullopt;
            }
            if (t->status == QLatin1String("rueckgabe")) return std::nullopt;
            return lastschrift_treffer(*t, betrag, QStringLiteral("EndToEndId"));
        }

        std::optional<QString> referenz = u.mandatsreferenz;
        if (!referenz) referenz = mref(u.verwendungszweck);
        if (referenz) {
            std::optional<std::int64_t> mitglied;
            mandat_.binden(1, *referenz).fuer_jede([&](const Zeilenleser& z) {
                if (!z.ist_null(0)) mitglied = z.zahl(0);
            });
            // A credit naming a mandate is the money of one of its debits: the oldest whose
            // amount fits and whose credit is not booked yet. A debit is never credited before
            // its collection date, so a later run's debit is not taken for an older credit (a
            // statement read again after the next run, say).
            std::optional<SepaTransaktion> offen;
            bool gebucht = false;
            mandat_transaktionen_.binden(1, *referenz)
                .binden(2, u.datum)
                .fuer_jede([&](const Zeilenleser& z) {
                    const SepaTransaktion t = transaktion_aus(z);
                    if (std::abs(betrag - t.betrag_cent) > toleranz_) return;
                    if (t.gutgeschrieben)
                        gebucht = true;
                    else if (!offen && t.status != QLatin1String("rueckgabe"))
                        offen = t;
                });
            if (offen)
                return lastschrift_treffer(*offen, betrag,
                                           QStringLiteral("Mandatsreferenz+Betrag"));
            if (gebucht) {
                schon_bezahlt = schon_gebucht_hinweis(QStringLiteral("zu Mandat ") + *referenz);
                return std::nullopt;
            }
            if (mitglied)
                if (auto t = staffeln(suche().des_mitglieds(*mitglied), betrag,
                                      QStringLiteral("Mandatsreferenz")))
                    return t;
        }

        const QString text = detail::text_normalisieren(u.verwendungszweck);
        if (text.isEmpty()) return std::nullopt;
        const std::vector<std::int64_t> genannt = suche().genannte_mitglieder(text);
        if (genannt.size() == 1)
            return staffeln(suche().des_mitglieds(*genannt.begin()), betrag,
                            QStringLiteral("Verwendungszweck"));
        if (genannt.size() > 1) {
            std::optional<std::int64_t> einzig;
            int anzahl = 0;
            const auto& laufend = unterwegs();
            for (std::int64_t m : genannt)
                for (const OffeneForderung& p : suche().des_mitglieds(m))
                    if (p.rest_cent == betrag && !laufend.contains(p.sollstellung_id)) {
                        einzig = p.sollstellung_id;
                        ++anzahl;
                    }
            if (anzahl == 1)
                return Treffer{*einzig, QStringLiteral("Verwendungszweck+Betrag"),
                               QStringLiteral("exakt"), 0};
        }
        return std::nullopt;
    }

    // The claims whose direct debit is under way (in a run not posted, neither credited nor
    // returned), with their run; read when first needed.
    const QHash<std::int64_t, std::int64_t>& unterwegs() {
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

    // A transfer goes to a claim whose direct debit is not under way, else the debit would bring
    // the same money again; only when there is no other it is booked, with a hint.
    std::optional<Treffer> staffeln(const std::vector<OffeneForderung>& posten, Cent betrag,
                                    const QString& basis) {
        if (posten.empty()) return std::nullopt;
        const auto& laufend = unterwegs();
        if (laufend.isEmpty()) return staffeln_ueber(posten, betrag, basis);
        std::vector<OffeneForderung> frei;
        for (const OffeneForderung& p : posten)
            if (!laufend.contains(p.sollstellung_id)) frei.push_back(p);
        if (!frei.empty()) return staffeln_ueber(frei, betrag, basis);
        auto t = staffeln_ueber(posten, betrag, basis);
        if (t) t->lastschrift_unterwegs = laufend.value(t->sollstellung_id);
        return t;
    }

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
                QStringLiteral("exakt"), 0};
        if (toleranz_ > 0)
            for (const OffeneForderung& p : posten)
                if (std::abs(p.rest_cent - betrag) <= toleranz_)
                    return Treffer{p.sollstellung_id, basis + QStringLiteral("+Betrag (Toleranz)"),
                                   QStringLiteral("toleranz"), betrag - p.rest_cent};
        for (const OffeneForderung& p : posten)
            if (p.rest_cent > betrag)
                return Treffer{p.sollstellung_id, basis + QStringLiteral("+Teilzahlung"),
                               QStringLiteral("teilzahlung"), betrag - p.rest_cent};
        if (posten.size() == 1 && betrag > posten.front().rest_cent)
            return Treffer{posten.front().sollstellung_id, basis + QStringLiteral("+Ueberzahlung"),
                           QStringLiteral("ueberzahlung"), betrag - posten.front().rest_cent};
        return std::nullopt;
    }

    // The records of the run and their audit rows are written at its end, many rows per
    // statement: nothing in the run reads them (a record's fingerprint is unique within its run),
    // and the order, hence every id, stays that of the records.
    struct Merkzeile {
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

    void nachtragen() {
        zahlungen_.nachtragen();
        mehrzeilig::schreiben(
            conn_, merkzeilen_,
            QStringLiteral("INSERT INTO camt_umsaetze (fingerprint, datei, datum, betrag_cent, "
                           "richtung, ergebnis, zahlung_id)"),
            {"?", "?1", "?", "?", "?", "?", "?"}, 2,
            [&](Schreibanweisung& a) { a.binden(1, a_.datei); },
            [](Schreibanweisung& a, int v, const Merkzeile& z) {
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
        merkzeilen_.clear();
        protokollzeilen_.clear();
    }

    struct MitgliedZuSoll {
        QString vorname, nachname, nummer;
        std::int64_t mitglied_id = 0;
    };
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

    QString datum_oder_heute(const Umsatz& u) const {
        return u.datum.isEmpty() ? heute_iso() : u.datum;
    }

    Ergebnis buchen(Eintrag e, const Treffer& t) {
        const Umsatz& u = e.umsatz;
        const QString datum = datum_oder_heute(u);
        const QString inhalt = !u.verwendungszweck.isEmpty() ? u.verwendungszweck
                                                             : u.end_to_end_id.value_or(QString());
        const QString zweck = kuerzen(QStringLiteral("CAMT-Abgleich %1 #Nr%2: %3")
                                          .arg(a_.datei, QString::number(e.nr), inhalt),
                                      200);
        // An open claim is known to the index with its payments so far; the member and the
        // status are then not read again, nor earlier payments looked for when it has none.
        const OffeneForderung* vorher = suche().posten(t.sollstellung_id);
        std::optional<std::int64_t> frueher;
        if (!vorher || vorher->mit_zahlungen) {
            zahlungen_schreiben();
            frueher_.binden(1, t.sollstellung_id)
                .binden(2, datum)
                .binden(3, u.betrag_cent)
                .binden(4, zweck)
                .fuer_jede([&](const Zeilenleser& z) { frueher = z.zahl(0); });
        }
        if (frueher)
            return offen_lassen(std::move(e), QStringLiteral("Bereits verbucht (Zahlung %1, "
                                                             "identischer frueherer Abgleich) - "
                                                             "nicht erneut zugeordnet.")
                                                  .arg(*frueher));

        const bool lastschrift = t.methode.startsWith(QLatin1String("EndToEndId")) ||
                                 t.methode.startsWith(QLatin1String("Mandatsreferenz"));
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
        suche().nach_zahlung(t.sollstellung_id, rs.rest_cent,
                             rs.status != QLatin1String("bezahlt"));

        QString zuordnung = QStringLiteral("Sollstellung %1 - %2 %3 (%4), jetzt '%5'")
                                .arg(QString::number(t.sollstellung_id), m.vorname, m.nachname,
                                     m.nummer, rs.status);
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

    Ergebnis ruecklastschrift(Eintrag e) {
        const Umsatz& u = e.umsatz;
        const QString grund =
            u.rueckgabe_grund.value_or(QStringLiteral("Ruecklastschrift (ohne Grundangabe)"));
        e.grund = grund;
        const auto e2e = e2e_von(u);
        const auto t = transaktion(e2e);
        if (!t)
            return offen_lassen(std::move(e),
                                QStringLiteral("Ruecklastschrift ohne bekannte EndToEndId - "
                                               "bitte manuell klaeren (keine Aenderung)."));
        if (t->status == QLatin1String("rueckgabe"))
            return offen_lassen(std::move(e),
                                QStringLiteral("Ruecklastschrift bereits verarbeitet - nicht "
                                               "erneut zurueckgebucht."));
        Cent gebuehr = u.gebuehr_cent;
        if (gebuehr == 0 && u.betrag_cent > t->betrag_cent)
            gebuehr = u.betrag_cent - t->betrag_cent;
        const QString datum = datum_oder_heute(u);

        // Exactly what was booked for this debit is taken back; when its credit was never booked
        // nothing is (a negative payment would make the member owe the claim twice), and money
        // that reached the claim another way stays.
        zahlungen_schreiben();
        const beitraege::Rueckbuchung zurueck = beitraege::lastschrift_zurueckbuchen(
            conn_, t->id, datum,
            kuerzen(QStringLiteral("RUECKLASTSCHRIFT %1: %2").arg(*e2e, grund), 200));
        const bool gutschrift_verbucht = zurueck.betrag_cent > 0;
        const Cent erstattung = zurueck.betrag_cent;
        const std::optional<std::int64_t> zahlung = zurueck.zahlung_id;
        conn_.ausfuehren(
            QStringLiteral("UPDATE sepa_transaktionen SET status = 'rueckgabe' WHERE id = ?"),
            {t->id});
        geaendert(t->sollstellung_id);
        // The account is gone or the mandate void: the next collection would come back too.
        const std::optional<QString> mandat_ende = mandat_beendender_grund(grund);
        if (mandat_ende)
            conn_.ausfuehren(
                QStringLiteral("UPDATE sepa_mandate SET pruefung = ?, geaendert_am = ? WHERE "
                               "mandatsreferenz = (SELECT mandatsreferenz FROM sepa_transaktionen "
                               "WHERE id = ?) AND status = 'aktiv'"),
                {kuerzen(QStringLiteral("Ruecklastschrift %1 (%2)").arg(*mandat_ende, datum), 200),
                 jetzt_zeitstempel(), t->id});

        const MitgliedZuSoll m = mitglied_der(t->sollstellung_id);
        const RestUndStatus rs = rest_und_status_lesen(t->sollstellung_id);
        QString zuordnung =
            gutschrift_verbucht
                ? QStringLiteral("Sollstellung %1 - %2 %3 (%4), wieder '%5' (ruecklaeufig)")
                      .arg(t->sollstellung_id)
                      .arg(m.vorname, m.nachname, m.nummer, rs.status)
                : QStringLiteral(
                      "Sollstellung %1 - %2 %3 (%4), bleibt '%5' (ruecklaeufig; die "
                      "Gutschrift war nicht verbucht, keine Rueckbuchung)")
                      .arg(t->sollstellung_id)
                      .arg(m.vorname, m.nachname, m.nummer, rs.status);
        if (mandat_ende)
            zuordnung += QStringLiteral(
                             "; MANDAT PRUEFEN: Rueckgabegrund %1 - das Mandat wird bei "
                             "Einzuegen ausgelassen, bis es bestaetigt oder neu erfasst ist")
                             .arg(*mandat_ende);
        e.gebuehr_cent = gebuehr;
        if (opt_.gebuehr_als_forderung && gebuehr > 0) {
            try {
                Transaktion sp(conn_);
                conn_.ausfuehren(QStringLiteral("INSERT INTO sollstellungen (mitglied_id, "
                                                "beitragsklasse_id, zeitraum_von, zeitraum_bis, "
                                                "betrag_cent, faellig_am) "
                                                "VALUES (?, NULL, ?, ?, ?, ?)"),
                                 {m.mitglied_id, datum, datum, gebuehr, datum});
                const std::int64_t neu = conn_.letzte_id();
                sp.commit();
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
        e.sollstellung_id = t->sollstellung_id;
        e.zahlung_id = zahlung;
        protokollieren(
            QStringLiteral("camt_ruecklastschrift"), t->sollstellung_id,
            DetailText()
                .zahl(QLatin1String("erstattet_cent"), gutschrift_verbucht ? erstattung : 0)
                .zahl(QLatin1String("gebuehr_cent"), gebuehr)
                .text(QLatin1String("grund"), kuerzen(grund, 80))
                .fertig());
        merken(e, QStringLiteral("ruecklastschrift"), std::nullopt);
        return {Ziel::ruecklaeufer, std::move(e)};
    }

    Verbindung& conn_;
    const Auszug& a_;
    const AbgleichOptionen& opt_;
    const Cent toleranz_;
    // Payments are kept back while the index knows their claims; they are written before
    // anything reads payments or claim states (zahlungen_schreiben).
    beitraege::Zahlungsbuchung zahlungen_;
    std::vector<Merkzeile> merkzeilen_;
    // Debits this run booked a credit for.
    QSet<std::int64_t> gutgeschrieben_;
    std::optional<QHash<std::int64_t, std::int64_t>> unterwegs_;
    std::vector<Protokollzeile> protokollzeilen_;
    Leseanweisung bekannt_;
    Leseanweisung transaktion_;
    Leseanweisung mandat_transaktionen_;
    Leseanweisung mandat_;
    Leseanweisung frueher_;
    std::unique_ptr<PostenSuche> suche_;
};

Bericht abgleich_mit(Verbindung& conn, const Auszug& a, const AbgleichOptionen& opt,
                     Cent toleranz) {
    if (!opt.nur_vorschau && !opt.beispieldatei_buchen && a.msg_id &&
        a.msg_id->startsWith(BEISPIEL_MSGID_PRAEFIX))
        throw CamtFehler(QStringLiteral("'%1' ist eine Beispieldatei des Programms "
                                        "(Nachrichten-ID %2) - sie kann nur als Vorschau "
                                        "abgeglichen, nicht in die Buecher verbucht werden.")
                             .arg(a.datei, *a.msg_id));
    if (opt.nur_vorschau && conn.guard_tiefe() == 0) conn.commit();
    Transaktion t(conn);
    Bericht b = Lauf(conn, a, opt, toleranz).ausfuehren();
    // A preview leaves the guard without commit: everything of the run is taken back.
    if (!opt.nur_vorschau && !b.abgebrochen) t.commit();
    if (opt.report_basis && !b.abgebrochen) {
        // The bookings stand whatever happens to the files; the caller says so.
        const QString basis = report_basis_ohne_endung(*opt.report_basis);
        try {
            b.report_csv = report_csv(conn, b, basis + QStringLiteral(".csv"));
            b.report_pdf = report_pdf(conn, b, basis + QStringLiteral(".pdf"));
        } catch (const Fehler& e) {
            b.report_csv.reset();
            b.report_pdf.reset();
            b.report_fehler = e.nachricht();
        }
    }
    return b;
}

}  // namespace

RestUndStatus rest_und_status(Verbindung& conn, std::int64_t sollstellung_id) {
    auto z = conn.eine(QStringLiteral("SELECT s.betrag_cent - COALESCE((SELECT SUM(z.betrag_cent) "
                                      "FROM zahlungen z WHERE z.sollstellung_id = s.id), 0), "
                                      "s.status FROM sollstellungen s WHERE s.id = ?"),
                       {sollstellung_id});
    if (!z)
        throw CamtFehler(QStringLiteral("Sollstellung %1 nicht gefunden.").arg(sollstellung_id));
    return {(*z)[0].toLongLong(), (*z)[1].toString()};
}

QString umsatz_fingerprint(const Umsatz& u, const std::optional<QString>& konto_iban,
                           int vorkommen) {
    return fingerprint_aus(fingerprint_text(u, konto_iban), vorkommen);
}

Bericht abgleich_auszug(Verbindung& conn, const Auszug& auszug, const AbgleichOptionen& opt) {
    const Cent toleranz = toleranz_bestimmen(conn, opt);
    return abgleich_mit(conn, auszug, opt, toleranz);
}

Bericht abgleich(Verbindung& conn, const QString& camt_pfad, const AbgleichOptionen& opt) {
    const Cent toleranz = toleranz_bestimmen(conn, opt);
    const Auszug a = camt_lesen(camt_pfad, opt.validieren);
    return abgleich_mit(conn, a, opt, toleranz);
}

}  // namespace kolmbar::camt
