// The steps of the club's members, claims and collections, and the simulation's own account of
// them.

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/sepa/pain008.h"
#include "kolmbar/sepa/sepa_laeufe.h"
#include "kolmbar/sepa/vorabankuendigung.h"
#include "kolmbar/speicher/einstellungen.h"
#include "simulation/sim_intern.h"

#include <QDate>
#include <QDir>

namespace kolmbar::simulation::detail {

namespace {

// Twenty first names and twenty-four surnames give 480 full names. beitritt draws by position, so
// adding, removing or reordering entries changes which members a given seed produces.
const QStringList VORNAMEN = {"Anna",  "Bernd", "Carla",  "Dieter", "Elif",  "Frieda", "Goran",
                              "Hilde", "Ivo",   "Jana",   "Kurt",   "Lotte", "Mehmet", "Nora",
                              "Otto",  "Petra", "Quirin", "Rosa",   "Sven",  "Tamara"};
const QStringList NACHNAMEN = {"Albrecht",  "Brandl", "Czerny",    "Dvorak",  "Eberle",   "Fuchs",
                               "Gruber",    "Haider", "Iversen",   "Jaeger",  "Kowalski", "Lindner",
                               "Moser",     "Nowak",  "Obermaier", "Pichler", "Reiter",   "Steiner",
                               "Trautmann", "Unger",  "Vogt",      "Wimmer",  "Yilmaz",   "Zeller"};

}  // namespace

// Only opens the database in the given folder. einrichten has to run before the first step,
// because beitritt draws from klassen_ and waehle divides by the size of the list.
Simulation::Simulation(const Optionen& opt, const QString& ordner) : opt_(opt), ordner_(ordner) {
    conn_ = verbinden(QDir(ordner_).filePath(QStringLiteral("verein.db")));
}

Simulation::~Simulation() = default;

void Simulation::einrichten() {
    // The row has the fixed id 1 and is replaced if it is already there. The date passed in lies
    // before the first simulated year: a start in 2024 gives 2023-06-30.
    conn_->ausfuehren(
        QStringLiteral("INSERT OR REPLACE INTO verein_stammdaten (id, name, glaeubiger_id, iban, "
                       "bic, strasse, plz, ort, finanzamt, steuernummer, steuerzweck, "
                       "freistellung_datum) VALUES (1, 'Jugendhilfe Murnfeld e.V.', "
                       "'DE98ZZZ09999999999', 'DE02120300000000202051', 'BYLADEM1001', "
                       "'Vereinsweg 1', '12345', 'Murnfeld', 'Murnfeld-Land', '12/345/67890', "
                       "'der Jugendhilfe', ?)"),
        {QStringLiteral("%1-06-30").arg(opt_.startjahr - 1)});
    conn_->commit();
    wert_setzen(*conn_, QStringLiteral("freistellung_veranlagungszeitraum"),
                QString::number(opt_.startjahr - 2));
    wert_setzen(*conn_, QStringLiteral("mitgliedsbeitraege_abziehbar"), QStringLiteral("1"));
    // Amounts are in cents per interval, so 1000 stands for 10.00 EUR a month. The yearly and the
    // monthly interval have two classes each, the other two just one, which limits what
    // klassenwechsel can do.
    const struct {
        const char* name;
        Cent betrag;
        Intervall intervall;
    } klassen[] = {{"Vollzahler", 12000, Intervall::jaehrlich},
                   {"Ermaessigt", 6000, Intervall::jaehrlich},
                   {"Monatlich", 1000, Intervall::monatlich},
                   {"Monatlich ermaessigt", 500, Intervall::monatlich},
                   {"Quartal", 3000, Intervall::vierteljaehrlich},
                   {"Halbjahr", 5000, Intervall::halbjaehrlich}};
    for (const auto& k : klassen) {
        const std::int64_t id = mitglieder::beitragsklasse_anlegen(
            *conn_, QString::fromLatin1(k.name), k.betrag, {.intervall = k.intervall});
        // The list serves the random choice, the two maps the lookup by id. All three are filled
        // together here, so a class in the list has its amount and interval.
        klassen_.push_back(id);
        klassenbetrag_[id] = k.betrag;
        klassenintervall_[id] = int(k.intervall);
    }
}

QString Simulation::ausfuehren(const Schritt& s) {
    // Each step gets a generator of its own, seeded from the step. Its draws do not depend on how
    // many numbers other steps used, though the outcome still depends on the state those steps
    // left behind.
    std::mt19937_64 r(s.zufall);
    switch (s.art) {
        case Art::beitritt:
            return beitritt(s, r);
        case Art::austritt:
            return austritt(s, r);
        case Art::klassenwechsel:
            return klassenwechsel(s, r);
        case Art::beitragslauf:
            return beitragslauf(s, r);
        case Art::vorabankuendigung:
            return vorab(s, r);
        case Art::pain008:
            return pain008(s, r);
        case Art::ueberweisung:
            return ueberweisung(s, r, false);
        case Art::ueberweisung_waehrend_einzug:
            return ueberweisung(s, r, true);
        case Art::kontoauszug:
            return kontoauszug(s, r);
        case Art::lauf_verbuchen:
            return verbuchen(s, r);
        case Art::lauf_stornieren:
            return stornieren(s, r);
        case Art::manuell:
            return manuell(s, r);
        case Art::loesen:
        case Art::loesen_nach_rueckgabe:
        case Art::loesen_neben_lastschrift:
            return loesen(s, r, s.art);
        case Art::kasse:
            return kasse(s, r);
        case Art::spende:
            return spende(s, r);
        case Art::spende_korrektur:
            return spende_korrektur(s, r);
        case Art::bestaetigung:
            return bestaetigung(s, r);
        case Art::beitragsbestaetigung:
            return beitragsbestaetigung(s, r);
        case Art::bestaetigung_storno:
            return bestaetigung_storno(s, r);
        // Checks the year of the step, the one before it if that was simulated too, and the real
        // calendar year, which may lie outside the simulated ones. If the years coincide, the same
        // check simply runs twice.
        case Art::euer: {
            const int jahr = s.datum.left(4).toInt();
            euer_pruefen(jahr);
            if (jahr > opt_.startjahr) euer_pruefen(jahr - 1);
            euer_pruefen(QDate::currentDate().year());
            return QStringLiteral("EUeR %1 nachgerechnet").arg(jahr);
        }
        // These kinds do nothing when run as a step and end in the text below. They are listed so
        // that the switch names them explicitly.
        case Art::gutschrift_mandatsreferenz:
        case Art::ruecklastschrift:
        case Art::spaete_rueckgabe:
        case Art::doppelt_lesen:
            break;
    }
    return QStringLiteral("(Variante, kein eigener Schritt)");
}

// ---- members ---------------------------------------------------------------------------------

QString Simulation::beitritt(const Schritt& s, std::mt19937_64& r) {
    QString vorname, nachname;
    // Draws at most 60 times and stops at the first free name. Members who left stay in
    // mitglieder_ and keep their names taken, so in a long run the draws can all fail; the step
    // then ends without a new member.
    for (int versuch = 0; versuch < 60 && vorname.isEmpty(); ++versuch) {
        const QString v = VORNAMEN[int(r() % VORNAMEN.size())];
        const QString n = NACHNAMEN[int(r() % NACHNAMEN.size())];
        const QString voll = (v + QLatin1Char(' ') + n).toLower();
        bool frei = true;
        // A remittance text names a member by substring: no name may lie inside another.
        for (const auto& [id, m] : mitglieder_) {
            const QString anderer = m.name().toLower();
            // Tested both ways round and in lower case, which also covers two equal names.
            if (anderer.contains(voll) || voll.contains(anderer)) frei = false;
        }
        if (frei) {
            vorname = v;
            nachname = n;
        }
    }
    if (vorname.isEmpty()) return QStringLiteral("Beitritt: kein freier Name");
    MMitglied m;
    // The number is drawn after a name was found, so a failed attempt uses none up. It is padded
    // to four digits: S-0001, S-0002.
    m.nummer = QStringLiteral("S-%1").arg(naechste_nummer_++, 4, 10, QLatin1Char('0'));
    m.vorname = vorname;
    m.nachname = nachname;
    m.klasse_id = waehle(klassen_, r);
    m.iban = iban_bilden(r());
    m.id = mitglieder::mitglied_anlegen(
        *conn_, vorname, nachname, s.datum,
        {{QStringLiteral("mitgliedsnummer"), m.nummer},
         {QStringLiteral("strasse"), QStringLiteral("Lindenweg %1").arg(zufall(r, 1, 99))},
         {QStringLiteral("plz"), QStringLiteral("12345")},
         {QStringLiteral("ort"), QStringLiteral("Murnfeld")},
         {QStringLiteral("beitragsklasse_id"), m.klasse_id}});
    QString text = QStringLiteral("Beitritt %1 %2 (Klasse %3 = %4 EUR)")
                       .arg(m.nummer, m.name())
                       .arg(m.klasse_id)
                       .arg(cent_text(klassenbetrag_[m.klasse_id]));
    // About 85 of 100 members get a mandate and can be collected from. The others keep m.mandat
    // empty, and pain008 reports a violation if a debit for one of them turns up.
    if (r() % 100 < 85) {
        m.mandate = 1;
        const QString ref = QStringLiteral("SIM-%1-01").arg(m.nummer);
        // Signed with the application: a mandate cannot be signed ahead of the real date.
        m.mandat_id = mitglieder::mandat_anlegen(*conn_, m.id, m.name(), m.iban, heute_iso(),
                                                 {.mandatsreferenz = ref});
        m.mandat = ref;
        text += QStringLiteral(", Mandat ") + ref;
    } else {
        text += QStringLiteral(", zahlt per Ueberweisung");
    }
    // The map takes a copy, so this has to come after the mandate fields are set.
    mitglieder_[m.id] = m;
    return text;
}

QString Simulation::austritt(const Schritt& s, std::mt19937_64& r) {
    std::vector<std::int64_t> aktive;
    for (const auto& [id, m] : mitglieder_)
        if (m.aktiv) aktive.push_back(id);
    // waehle takes the remainder by the size of the list, so an empty list has to be turned away
    // before the draw. The other steps follow the same pattern.
    if (aktive.empty()) return QStringLiteral("Austritt: niemand aktiv");
    MMitglied& m = mitglieder_[waehle(aktive, r)];
    mitglieder::mitglied_deaktivieren(*conn_, m.id, s.datum);
    m.aktiv = false;
    // From here on a debit for this member counts as a violation in pain008. The member itself
    // stays in the map, because claims and payments still refer to it.
    m.mandat.reset();
    return QStringLiteral("Austritt %1 %2").arg(m.nummer, m.name());
}

QString Simulation::klassenwechsel(const Schritt&, std::mt19937_64& r) {
    std::vector<std::int64_t> aktive;
    for (const auto& [id, m] : mitglieder_)
        if (m.aktiv) aktive.push_back(id);
    if (aktive.empty()) return QStringLiteral("Klassenwechsel: niemand aktiv");
    MMitglied& m = mitglieder_[waehle(aktive, r)];
    // Within the interval, so the next run raises no period twice.
    std::vector<std::int64_t> andere;
    // Vollzahler and Ermaessigt can be exchanged, for example, but Quartal has no partner with the
    // same interval, and the step then ends without a change.
    for (std::int64_t k : klassen_)
        if (k != m.klasse_id && klassenintervall_[k] == klassenintervall_[m.klasse_id])
            andere.push_back(k);
    if (andere.empty())
        return QStringLiteral("Klassenwechsel %1: keine andere Klasse").arg(m.nummer);
    const std::int64_t neu = waehle(andere, r);
    mitglieder::mitglied_aendern(*conn_, m.id, {{QStringLiteral("beitragsklasse_id"), neu}});
    // Claims already taken into soll_ keep their amount; the new class is only noted on the
    // member.
    m.klasse_id = neu;
    return QStringLiteral("Klassenwechsel %1 auf Klasse %2 (%3 EUR)")
        .arg(m.nummer)
        .arg(neu)
        .arg(cent_text(klassenbetrag_[neu]));
}

QString Simulation::beitragslauf(const Schritt& s, std::mt19937_64&) {
    const QDate d = QDate::fromString(s.datum, Qt::ISODate);
    beitraege::BeitragslaufOptionen o{.jahr = d.year()};
    // January runs for the whole year, without a quarter. Later months name their quarter: April
    // gives (4 - 1) / 3 + 1 = 2, December 4.
    if (d.month() > 1) o.quartal = (d.month() - 1) / 3 + 1;
    const int neu = beitraege::beitragslauf(*conn_, o);
    // Taken in at once, so that the following steps already find the new claims in soll_, for
    // instance when a transfer looks for something to pay.
    claims_laden();
    return o.quartal
               ? QStringLiteral("Beitragslauf %1 Q%2: %3 neue Sollstellungen")
                     .arg(o.jahr)
                     .arg(*o.quartal)
                     .arg(neu)
               : QStringLiteral("Beitragslauf %1: %2 neue Sollstellungen").arg(o.jahr).arg(neu);
}

// Reads on from the highest id seen so far, which makes repeated calls cheap and harmless. It
// relies on new claims getting higher ids; a claim once taken in is not read again, so its amount
// in the account stays as first seen.
void Simulation::claims_laden() {
    for (const Zeile& z : conn_->alle(
             QStringLiteral("SELECT id, mitglied_id, betrag_cent FROM sollstellungen WHERE id > ? "
                            "ORDER BY id"),
             {letzte_soll_})) {
        soll_[z.zahl(QStringLiteral("id"))] = {z.zahl(QStringLiteral("mitglied_id")),
                                               z.zahl(QStringLiteral("betrag_cent"))};
        letzte_soll_ = z.zahl(QStringLiteral("id"));
    }
}

// ---- collections -----------------------------------------------------------------------------

// The collection day of a month: the 9th (the program moves it to a TARGET day).
QString einzugstag(const QString& tag) {
    // The first eight characters are the year and month with their hyphens, so 2024-03-17 becomes
    // 2024-03-09. The result can lie before the given day.
    return tag.left(8) + QStringLiteral("09");
}

QString Simulation::vorab(const Schritt& s, std::mt19937_64&) {
    // The counter is shared with pain008, so every call gets a folder or file name that was not
    // used before in this run.
    const QString ordner = QDir(ordner_).filePath(QStringLiteral("vorab-%1").arg(++dateien_));
    try {
        const auto briefe =
            vorabankuendigung::vorabankuendigungen_erzeugen(*conn_, ordner,
                                                            {.ausfuehrung_am = einzugstag(s.datum),
                                                             .stichtag = s.datum,
                                                             .formate = {QStringLiteral("txt")}});
        Cent summe = 0;
        for (const auto& b : briefe) summe += b.betrag_cent;
        return QStringLiteral("Vorabankuendigung: %1 Briefe, %2 EUR zum %3")
            .arg(briefe.size())
            .arg(cent_text(summe), briefe.empty() ? QString() : briefe.front().faellig_am);
    } catch (const VorabankuendigungFehler& f) {
        // A refusal by the program is a possible result of the step and goes into its text. Other
        // exceptions pass through to the caller.
        return QStringLiteral("Vorabankuendigung: ") + f.nachricht();
    }
}

QString Simulation::pain008(const Schritt& s, std::mt19937_64& r) {
    const QString pfad = QDir(ordner_).filePath(QStringLiteral("pain-%1.xml").arg(++dateien_));
    // The month's collection day, or the announced one when that is later.
    QString wunsch = einzugstag(s.datum);
    // ISO dates sort as text in calendar order, so std::max picks the later day without parsing:
    // 2024-03-12 wins over 2024-03-09.
    if (const auto termin = sepa::angekuendigter_termin(*conn_)) wunsch = std::max(wunsch, *termin);
    sepa::Pain008Optionen o{.ausfuehrung_am = wunsch, .stichtag = s.datum};
    // In about 30 of 100 runs debits that were not announced are included as well; otherwise the
    // default of the options applies.
    if (r() % 100 < 30) o.nicht_angekuendigte = sepa::NichtAngekuendigt::einschliessen;
    // What the model expects each claim's debit to be, before the run exists.
    std::map<std::int64_t, Cent> rest_vorher = rest_alle();
    // Has to be read before this run's debits enter debits_, or each of them would look as if it
    // were already pending in an earlier run.
    const std::set<std::int64_t> gesperrt_vorher = gesperrte();
    sepa::Pain008Ergebnis e;
    try {
        e = sepa::pain008_erzeugen(*conn_, pfad, o);
    } catch (const SepaFehler& f) {
        // Nothing was recorded up to here, so a refused run leaves the account as it was.
        return QStringLiteral("pain.008: ") + f.nachricht().left(120);
    }
    // The qualification is needed: inside the class, the member function of the same name with two
    // parameters hides the free function.
    const PainDatei p = detail::pain_lesen(e.datei);
    MLauf lauf;
    lauf.id = e.lauf_id;
    // Takes the date of the recurring debits, and that of the first debits when the file has no
    // recurring ones. verbuchen later books with this date.
    lauf.datum = p.termine.value(QStringLiteral("RCUR"), p.termine.value(QStringLiteral("FRST")));
    Cent summe = 0;
    for (const PainTransaktion& t : p.transaktionen) summe += t.betrag;
    // Three sources have to agree: the entries added up from the file, the control sum the file
    // states, and the number and sum the program returned.
    if (int(p.transaktionen.size()) != e.anzahl || summe != e.summe_cent ||
        summe != p.kontrollsumme)
        throw Verletzung(QStringLiteral("pain008"),
                         QStringLiteral("pain.008-Datei und Ergebnis passen nicht: Datei %1 "
                                        "Posten / %2 EUR (CtrlSum %3), Ergebnis %4 / %5 EUR")
                             .arg(p.transaktionen.size())
                             .arg(cent_text(summe), cent_text(p.kontrollsumme))
                             .arg(e.anzahl)
                             .arg(cent_text(e.summe_cent)));
    // The position the run will have once it is appended after the loop. The debits note it now,
    // so nothing else may be added to laeufe_ in between.
    const int lauf_index = int(laeufe_.size());
    for (const PainTransaktion& t : p.transaktionen) {
        const auto z =
            conn_->eine(QStringLiteral("SELECT id, sollstellung_id, betrag_cent, status FROM "
                                       "sepa_transaktionen WHERE end_to_end_id = ?"),
                        {t.e2e});
        if (!z || z->zahl(QStringLiteral("betrag_cent")) != t.betrag ||
            z->text(QStringLiteral("status")) != QLatin1String("offen"))
            throw Verletzung(QStringLiteral("pain008"),
                             QStringLiteral("Lastschrift %1 der Datei fehlt in den "
                                            "SEPA-Transaktionen oder hat einen anderen Betrag")
                                 .arg(t.e2e));
        MDebit d;
        d.tx_id = z->zahl(QStringLiteral("id"));
        d.e2e = t.e2e;
        d.mref = t.mref;
        d.betrag = t.betrag;
        d.soll = z->zahl(QStringLiteral("sollstellung_id"));
        d.mitglied_id = soll_.at(d.soll).mitglied_id;
        d.lauf = lauf_index;
        if (gesperrt_vorher.contains(d.soll))
            throw Verletzung(
                QStringLiteral("pain008_doppelt"),
                QStringLiteral("Sollstellung %1 steht schon mit offener Lastschrift in "
                               "einem Lauf und wird erneut eingezogen (%2)")
                    .arg(d.soll)
                    .arg(t.e2e));
        // The debit has to be exactly what was open before the run. For a claim of 12000 with 5000
        // already paid that is 7000, neither the full amount nor a part of the rest.
        if (t.betrag != rest_vorher[d.soll] || t.betrag <= 0)
            throw Verletzung(QStringLiteral("pain008_betrag"),
                             QStringLiteral("Lastschrift %1 fuer Sollstellung %2 ueber %3 EUR, "
                                            "offen sind nachgerechnet %4 EUR")
                                 .arg(t.e2e)
                                 .arg(d.soll)
                                 .arg(cent_text(t.betrag), cent_text(rest_vorher[d.soll])));
        const MMitglied& m = mitglieder_.at(d.mitglied_id);
        if (!m.mandat || *m.mandat != t.mref)
            throw Verletzung(QStringLiteral("pain008_mandat"),
                             QStringLiteral("Lastschrift %1 mit Mandat %2, aktiv ist %3")
                                 .arg(t.e2e, t.mref, m.mandat.value_or(QStringLiteral("keines"))));
        // The index is read from the size before the debit is appended, so the insertion into the
        // map and into the run's list has to precede push_back.
        debit_nach_e2e_.insert(d.e2e, int(debits_.size()));
        lauf.debits.push_back(int(debits_.size()));
        debits_.push_back(d);
    }
    laeufe_.push_back(lauf);
    return QStringLiteral("pain.008 Lauf %1: %2 Lastschriften, %3 EUR, Einzug %4")
        .arg(e.lauf_id)
        .arg(e.anzahl)
        .arg(cent_text(e.summe_cent), lauf.datum);
}

QString Simulation::verbuchen(const Schritt&, std::mt19937_64& r) {
    std::vector<int> offen;
    for (std::size_t i = 0; i < laeufe_.size(); ++i)
        if (!laeufe_[i].verbucht && !laeufe_[i].storniert) offen.push_back(int(i));
    if (offen.empty()) return QStringLiteral("Lauf verbuchen: kein offener Lauf");
    MLauf& lauf = laeufe_[std::size_t(waehle(offen, r))];
    // The program posts the run first. The loop below then repeats the posting in the account, and
    // the numbers of both are compared at the end.
    const sepa::LaufVerbuchung v = sepa::lauf_verbuchen(*conn_, lauf.id);
    const int n = v.zahlungen;
    int erwartet = 0;
    Cent summe = 0, zu_viel_erwartet = 0;
    for (int i : lauf.debits) {
        MDebit& d = debits_[std::size_t(i)];
        // Debits already settled by a credit or taken back by a return are not booked a second
        // time, so a run can yield fewer payments than it has debits.
        if (d.stand != MDebit::Stand::offen || d.zurueck) continue;
        // The bank collected the whole debit: it is booked whole, and what a claim paid
        // meanwhile gets beyond its amount is to be refunded.
        const Cent vorher = rest(d.soll);
        const Cent betrag = d.betrag;
        if (betrag > 0) {
            MBuchung b;
            b.soll = d.soll;
            b.datum = lauf.datum;
            b.betrag = betrag;
            b.debit = i;
            b.quelle = MBuchung::Quelle::lauf;
            buchung_neu(b);
            ++erwartet;
            summe += betrag;
            // The excess of this debit, at most the debit itself. With 4000 open and a debit of
            // 12000 it is 8000. If the claim was already overpaid by 2000, the formula gives 14000
            // and is capped at 12000, as the earlier excess does not come from this debit.
            if (vorher - betrag < 0) zu_viel_erwartet += std::min(betrag, betrag - vorher);
        }
        // Takes the claim out of gesperrte, and pruefen expects 'bezahlt' for the debit from now
        // on.
        d.stand = MDebit::Stand::verbucht;
    }
    Cent zu_viel = 0;
    for (const sepa::Ueberzahlung& u : v.ueberzahlungen) zu_viel += u.betrag_cent;
    if (zu_viel != zu_viel_erwartet)
        throw Verletzung(QStringLiteral("lauf_ueberzahlung"),
                         QStringLiteral("Lauf %1 meldet %2 EUR zu erstatten, nachgerechnet %3")
                             .arg(lauf.id)
                             .arg(cent_text(zu_viel), cent_text(zu_viel_erwartet)));
    lauf.verbucht = true;
    if (n != erwartet)
        throw Verletzung(QStringLiteral("lauf_verbuchen"),
                         QStringLiteral("Lauf %1 verbucht %2 Zahlungen, nachgerechnet %3")
                             .arg(lauf.id)
                             .arg(n)
                             .arg(erwartet));
    return QStringLiteral("Lauf %1 verbucht: %2 Zahlungen, %3 EUR (Datum %4)")
        .arg(lauf.id)
        .arg(n)
        .arg(cent_text(summe), lauf.datum);
}

QString Simulation::stornieren(const Schritt&, std::mt19937_64& r) {
    std::vector<int> frei;
    for (std::size_t i = 0; i < laeufe_.size(); ++i) {
        const MLauf& l = laeufe_[i];
        // A run the bank has collected can no longer be withdrawn, even if none of its credits is
        // booked yet.
        if (l.verbucht || l.storniert || l.eingezogen) continue;
        bool alle_offen = true;
        // One settled debit is enough to rule out the whole run, since a reversal covers all of
        // its debits.
        for (int d : l.debits)
            if (debits_[std::size_t(d)].stand != MDebit::Stand::offen) alle_offen = false;
        if (alle_offen) frei.push_back(int(i));
    }
    if (frei.empty()) return QStringLiteral("Lauf stornieren: kein Lauf vor dem Einzug");
    MLauf& lauf = laeufe_[std::size_t(waehle(frei, r))];
    const int n = sepa::lauf_stornieren(*conn_, lauf.id, QStringLiteral("Datei nicht eingereicht"));
    // Frees the claims in gesperrte, so a later run may collect them again. The debits themselves
    // keep Stand::offen, and pruefen goes on expecting 'offen' for them.
    lauf.storniert = true;
    if (n != int(lauf.debits.size()))
        throw Verletzung(QStringLiteral("lauf_stornieren"),
                         QStringLiteral("Lauf %1 storniert %2 Transaktionen, er hat %3")
                             .arg(lauf.id)
                             .arg(n)
                             .arg(lauf.debits.size()));
    return QStringLiteral("Lauf %1 storniert (%2 Lastschriften, Bank zieht nicht ein)")
        .arg(lauf.id)
        .arg(n);
}

// ---- transfers -------------------------------------------------------------------------------

QString Simulation::ueberweisung(const Schritt&, std::mt19937_64& r, bool waehrend_einzug) {
    std::int64_t soll = 0;
    const std::map<std::int64_t, Cent> offen_alle = rest_alle();
    const std::set<std::int64_t> gesperrt_alle = gesperrte();
    if (waehrend_einzug) {
        std::vector<std::int64_t> kandidaten;
        // A claim can have a pending debit and yet nothing left open, for example after a transfer
        // was booked; such claims are passed over.
        for (std::int64_t id : gesperrt_alle)
            if (offen_alle.at(id) > 0) kandidaten.push_back(id);
        if (kandidaten.empty()) return QStringLiteral("Ueberweisung waehrend Einzug: kein Lauf");
        soll = waehle(kandidaten, r);
    } else {
        std::set<std::int64_t> wartend;
        // Rules out the member with all claims, not just the claim being collected. A transfer
        // that meets a pending debit is left to the step kind made for it.
        for (std::int64_t id : gesperrt_alle) wartend.insert(soll_.at(id).mitglied_id);
        std::vector<std::int64_t> kandidaten;
        for (const auto& [id, so] : soll_)
            if (offen_alle.at(id) > 0 && !wartend.contains(so.mitglied_id))
                kandidaten.push_back(id);
        if (kandidaten.empty()) return QStringLiteral("Ueberweisung: nichts offen");
        soll = waehle(kandidaten, r);
    }
    const MMitglied& m = mitglieder_.at(soll_.at(soll).mitglied_id);
    const Cent offen = rest(soll);
    MZeile z;
    z.art = MZeile::Art::ueberweisung;
    z.mitglied_id = m.id;
    z.name = m.name();
    z.iban = m.iban;
    // Half of the transfers pay the exact amount, a quarter a part, 15 of 100 too much, and 10 of
    // 100 an amount unrelated to the claim.
    const int art = int(r() % 100);
    QString wie;
    if (art < 50) {
        z.betrag = offen;
        wie = QStringLiteral("genau");
    } else if (art < 75) {
        // Half the open amount, cut to whole euros by the integer division, but at least 1.00 EUR:
        // 6050 gives 3025 and then 3000, while 150 gives 75, then 0, and so 100.
        z.betrag = std::max<Cent>(100, offen / 2 / 100 * 100);
        wie = QStringLiteral("Teil");
    } else if (art < 90) {
        z.betrag = offen + 100 * zufall(r, 1, 25);
        wie = QStringLiteral("zu viel");
    } else {
        z.betrag = 100 * zufall(r, 5, 80);
        wie = QStringLiteral("ohne Bezug");
    }
    // Replaces the choice made above, so that during a collection there are only exact and partial
    // transfers. As wie is overwritten too, such a transfer always carries a reference to the
    // member in its text.
    if (waehrend_einzug) {
        z.betrag = art < 50 ? offen : std::max<Cent>(100, offen / 2 / 100 * 100);
        wie = art < 50 ? QStringLiteral("genau, Lastschrift laeuft")
                       : QStringLiteral("Teil, Lastschrift laeuft");
    }
    const int text = int(r() % 100);
    // The text decides what a transfer can be matched by: the name, the member number, or both
    // with the claim's number. The unrelated one gets none of them, although it still carries the
    // member's name and IBAN as sender.
    if (wie == QLatin1String("ohne Bezug"))
        z.zweck = QStringLiteral("Danke fuer alles");
    else if (text < 40)
        z.zweck = QStringLiteral("Mitgliedsbeitrag ") + m.name();
    else if (text < 70)
        z.zweck = QStringLiteral("Beitrag Mitgl.-Nr. ") + m.nummer;
    else
        z.zweck = QStringLiteral("Beitrag %1 %2 Sollstellung %3").arg(m.name(), m.nummer).arg(soll);
    // Notes the position the line is about to take and queues it for the next statement. Nothing
    // is booked yet, so rest() still shows the claim as open and a further transfer for it can be
    // drawn before then.
    ausstehend_.push_back(int(zeilen_.size()));
    z.waehrend_einzug = waehrend_einzug;
    zeilen_.push_back(z);
    return QStringLiteral("Ueberweisung %1 %2: %3 EUR (%4, offen %5 auf Sollstellung %6) '%7'")
        .arg(m.nummer, m.name(), cent_text(z.betrag), wie, cent_text(offen))
        .arg(soll)
        .arg(z.zweck);
}

}  // namespace kolmbar::simulation::detail
