#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/speicher/db.h"
#include "simulation/verein_sim.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

// The simulation's own account of the club: what the bank moved and what the program was told,
// kept apart from the program's tables so that the checks recount instead of reading back.
namespace kolmbar::simulation::detail {

// An invariant that does not hold; ends the run.
struct Verletzung : std::runtime_error {
    Verletzung(const QString& invariante, const QString& text)
        : std::runtime_error(text.toStdString()), invariante(invariante), text(text) {}
    QString invariante;
    QString text;
};

struct MMitglied {
    std::int64_t id = 0;
    QString nummer, vorname, nachname, iban;
    std::int64_t klasse_id = 0;
    std::optional<QString> mandat;  // reference of the active mandate
    std::int64_t mandat_id = 0;
    bool aktiv = true;
    int mandate = 0;
    QString name() const { return vorname + QLatin1Char(' ') + nachname; }
};

struct MSoll {
    std::int64_t mitglied_id = 0;
    Cent betrag = 0;
};

// One debit of a generated run, as the bank received it in the pain.008 file.
struct MDebit {
    std::int64_t tx_id = 0;
    QString e2e, mref;
    Cent betrag = 0;
    std::int64_t soll = 0;
    std::int64_t mitglied_id = 0;
    int lauf = -1;
    // Settled in the program: its credit booked, or its run posted.
    enum class Stand { offen, gutschrift, verbucht } stand = Stand::offen;
    bool zurueck = false;  // its return booked
    // The credit was booked on another claim (found by mandate reference): which debit the
    // program marks is not decidable from outside.
    bool mehrdeutig = false;
};

struct MLauf {
    std::int64_t id = 0;
    QString datum;  // the run's collection date from the file
    std::vector<int> debits;
    bool verbucht = false, storniert = false;
    bool eingezogen = false;  // the bank collected it
};

// A bank line the simulation wrote into a statement.
struct MZeile {
    enum class Art { lastschrift, lastschrift_mandat, ueberweisung, rueckgabe } art;
    QString datum;
    Cent betrag = 0;  // as the bank moved it (a return with its fee)
    Cent gebuehr = 0;
    bool gebuehr_als_chrgs = false;
    int debit = -1;
    std::int64_t mitglied_id = 0;
    std::optional<QString> e2e, mref;
    bool eref_im_text = false;
    // A transfer for a claim with a pending debit (its own step kind).
    bool waehrend_einzug = false;
    QString zweck, name, iban, grund;
    // The ledger entry that books it, -1 when none.
    int buchung = -1;
    // The last report left it over without a claim in sight: a candidate for manual work.
    bool kein_treffer = false;
    std::optional<camt::Eintrag> eintrag;
    int auszug = -1;
};

struct MAuszug {
    QString datei, pfad, version;
    std::vector<int> zeilen;
    bool sammel = false;
};

// One payment as the simulation expects it in the program.
struct MBuchung {
    std::int64_t soll = 0;
    QString datum;
    Cent betrag = 0;
    int debit = -1;
    int zeile = -1;
    int bezug = -1;  // a refund: the booking it takes back
    std::optional<std::int64_t> zahlung_id;
    enum class Quelle { abgleich, manuell, lauf, rueckgabe } quelle = Quelle::abgleich;
    bool aktiv = true;
};

struct MSpende {
    std::int64_t id = 0;
    QString datum;
    Cent betrag = 0;
    QString art;
    std::optional<std::int64_t> mitglied_id;
    QString name, adresse;
    std::optional<std::int64_t> bestaetigung;
    bool geloescht = false;
};

struct MBestaetigung {
    QString typ;
    Cent summe = 0;
    bool storniert = false;
    std::int64_t mitglied_id = 0;  // fee receipts
    int jahr = 0;
};

struct MKasse {
    std::int64_t belegnr = 0;
    QString datum;
    Cent betrag = 0;
    bool einnahme = true;
    std::optional<std::int64_t> storno_von;  // receipt number reversed
    bool storniert = false;
};

template <typename T>
const T& waehle(const std::vector<T>& v, std::mt19937_64& r) {
    return v[r() % v.size()];
}

inline int zufall(std::mt19937_64& r, int von, int bis) {
    return von + int(r() % std::uint64_t(bis - von + 1));
}

class Simulation {
  public:
    Simulation(const Optionen& opt, const QString& ordner);
    ~Simulation();

    void einrichten();
    // Runs one step; returns what it did. Throws Verletzung.
    QString ausfuehren(const Schritt& s);
    // Every invariant that holds after any step.
    void pruefen();
    // The EUeR of every simulated year against the recount.
    void euer_pruefen(int jahr);
    void geaendert() { seit_auszug_geaendert_ = true; }
    int startjahr() const { return opt_.startjahr; }
    int endjahr() const { return opt_.startjahr + opt_.jahre - 1; }

  private:
    bool an(Art a) const { return !opt_.aus.contains(a); }

    // Steps.
    QString beitritt(const Schritt& s, std::mt19937_64& r);
    QString austritt(const Schritt& s, std::mt19937_64& r);
    QString klassenwechsel(const Schritt& s, std::mt19937_64& r);
    QString beitragslauf(const Schritt& s, std::mt19937_64& r);
    QString vorab(const Schritt& s, std::mt19937_64& r);
    QString pain008(const Schritt& s, std::mt19937_64& r);
    QString ueberweisung(const Schritt& s, std::mt19937_64& r, bool waehrend_einzug);
    QString kontoauszug(const Schritt& s, std::mt19937_64& r);
    QString verbuchen(const Schritt& s, std::mt19937_64& r);
    QString stornieren(const Schritt& s, std::mt19937_64& r);
    QString manuell(const Schritt& s, std::mt19937_64& r);
    QString loesen(const Schritt& s, std::mt19937_64& r, Art art);
    QString kasse(const Schritt& s, std::mt19937_64& r);
    QString spende(const Schritt& s, std::mt19937_64& r);
    QString spende_korrektur(const Schritt& s, std::mt19937_64& r);
    QString bestaetigung(const Schritt& s, std::mt19937_64& r);
    QString beitragsbestaetigung(const Schritt& s, std::mt19937_64& r);
    QString bestaetigung_storno(const Schritt& s, std::mt19937_64& r);

    // The bank: statement lines written as camt, and the runs it collects.
    QString auszug_schreiben(MAuszug& a, const QString& version, const QString& tag);
    camt::Bericht auszug_lesen(int auszug);
    // Takes the report into the account; returns whether anything new was booked.
    bool bericht_verarbeiten(const camt::Bericht& b, int auszug);
    void pain_lesen(const QString& pfad, MLauf& lauf);

    // Recounts.
    Cent gebucht(std::int64_t soll) const;  // sum of the active expected payments
    Cent rest(std::int64_t soll) const;
    Cent debit_gebucht(int debit) const;
    // The same for every claim at once; the claims with an open debit in a run that is not
    // reversed (the bank may still credit it).
    std::map<std::int64_t, Cent> rest_alle() const;
    std::set<std::int64_t> gesperrte() const;
    Cent beitraege_bleibend(std::int64_t mitglied_id, int jahr) const;
    int buchung_neu(const MBuchung& b);
    void claims_laden();

    // A dump of every table but the audit log, by content.
    QStringList abbild();
    void abbild_vergleichen(const QStringList& vorher, const QString& invariante,
                            const QString& was);

    Optionen opt_;
    QString ordner_;
    std::unique_ptr<Verbindung> conn_;
    std::vector<std::int64_t> klassen_;
    std::map<std::int64_t, Cent> klassenbetrag_;
    std::map<std::int64_t, int> klassenintervall_;
    std::map<std::int64_t, MMitglied> mitglieder_;
    std::map<std::int64_t, MSoll> soll_;
    std::int64_t letzte_soll_ = 0;
    std::vector<MDebit> debits_;
    QHash<QString, int> debit_nach_e2e_;
    std::vector<MLauf> laeufe_;
    std::vector<MZeile> zeilen_;
    std::vector<MAuszug> auszuege_;
    std::vector<int> ausstehend_;  // lines for the next statement
    // Returns the bank will send later: (date, line).
    std::vector<std::pair<QString, int>> spaeter_;
    std::vector<MBuchung> buchungen_;
    std::map<std::int64_t, MSpende> spenden_;
    std::map<std::int64_t, MBestaetigung> bestaetigungen_;
    std::vector<MKasse> kasse_;
    // Lines the last report booked (credits and returns).
    std::vector<int> neu_gebucht_;
    // Whether anything but reading statements happened since the last statement.
    bool seit_auszug_geaendert_ = true;
    int naechste_nummer_ = 1;
    int dateien_ = 0;
};

// Independent writers and readers of the bank's files.
struct CamtZeile {
    const MZeile* zeile;
    bool rueckgabe;
};
QByteArray camt_dokument(const QString& version, const QString& konto, const QString& id,
                         const QString& tag, const std::vector<const MZeile*>& zeilen, bool sammel);

struct PainTransaktion {
    QString e2e, mref, sequenz;
    Cent betrag = 0;
};
struct PainDatei {
    std::vector<PainTransaktion> transaktionen;
    QMap<QString, QString> termine;  // sequence type -> collection date
    Cent kontrollsumme = 0;
};
PainDatei pain_lesen(const QString& pfad);

QString einzugstag(const QString& tag);

// A German IBAN with valid check digits.
QString iban_bilden(std::uint64_t konto);

QString cent_text(Cent c);

}  // namespace kolmbar::simulation::detail
