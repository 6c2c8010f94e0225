#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

// A simulated club: one seed chooses a few years of members, claims, collections, bank
// statements, transfers, returns, undos, cash bookings, donations and receipts, played through the
// program's core functions on a database file in WAL mode. After every step the money is recounted
// with plain SQL against the simulation's own account of what the bank moved, independent of the
// code under test. A failing step list is shortened to the fewest steps that still fail.
namespace kolmbar::simulation {

// What a step does, and the variants of a bank statement; each can be switched off per run.
enum class Art {
    beitritt,
    austritt,
    klassenwechsel,
    beitragslauf,
    vorabankuendigung,
    pain008,
    // A transfer for a claim that has no debit in a run the bank has not settled yet.
    ueberweisung,
    // A transfer for a claim whose debit stands in a generated run: the collection follows.
    ueberweisung_waehrend_einzug,
    kontoauszug,
    // Variants of the statement: a debit's credit without EndToEndId, only with the mandate
    // reference; returned debits; returns of a debit collected months (and a year) before;
    // the same statement read a second time.
    gutschrift_mandatsreferenz,
    ruecklastschrift,
    spaete_rueckgabe,
    doppelt_lesen,
    lauf_verbuchen,
    lauf_stornieren,
    // A left-over credit assigned by hand (sometimes undone at once).
    manuell,
    // An assignment undone and the statements read again: of a plain booking, of a debit's credit
    // whose debit was returned since, of a part payment on a claim whose debit was settled (by a
    // posted run or by its own credit).
    loesen,
    loesen_nach_rueckgabe,
    loesen_neben_lastschrift,
    kasse,
    spende,
    spende_korrektur,
    bestaetigung,
    beitragsbestaetigung,
    bestaetigung_storno,
    euer,
};

QString art_name(Art art);
std::optional<Art> art_aus_name(const QString& name);
std::vector<Art> alle_arten();

struct Schritt {
    Art art = Art::beitritt;
    QString datum;
    // Chooses everything inside the step; what it refers to (a member, a run, a bank line) is
    // picked from what exists when it runs, so a step stays meaningful when others are removed.
    std::uint64_t zufall = 0;
};

struct Optionen {
    // The club's first year. Collections and pre-notifications lie ahead of the real date (the
    // program computes lead times from today), so the club lives in years to come: 0 takes 2031,
    // or the second year after the current one once that is later.
    int startjahr = 0;
    int jahre = 2;
    int mitglieder = 24;
    // Step kinds and statement variants left out of this run.
    std::set<Art> aus;
    // Folder for the database, statements, pain.008 files and receipts; a temporary one when
    // empty.
    QString ordner;
};

struct Befund {
    // Short name of the invariant that failed, e.g. "zahlungssumme".
    QString invariante;
    QString text;
    // Index of the step after which it was found (-1: during the set-up).
    int schritt = -1;
};

struct Ergebnis {
    std::optional<Befund> befund;
    // One line per step run: what it did.
    QStringList protokoll;
    int ausgefuehrt = 0;
};

// The first year the options mean.
int startjahr(const Optionen& opt);

// The steps of a club for the seed, in date order.
std::vector<Schritt> schritte_erzeugen(std::uint64_t seed, const Optionen& opt);

// Plays the steps on a fresh database and checks after every step; stops at the first finding.
Ergebnis abspielen(const std::vector<Schritt>& schritte, const Optionen& opt);

// The fewest steps found that still fail with the same invariant (steps after the failing one go
// first, then chunks and single steps). `versuche` bounds the replays.
std::vector<Schritt> verkleinern(const std::vector<Schritt>& schritte, const Optionen& opt,
                                 const Befund& befund, int versuche = 400);

// The finding of a seed with its shortened steps, as the tool and the test print it.
QString befund_text(std::uint64_t seed, const std::vector<Schritt>& schritte, const Ergebnis& e);

}  // namespace kolmbar::simulation
