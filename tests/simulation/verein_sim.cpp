/*
 * Turns a seed into a dated list of steps, plays such a list against a database in its own folder,
 * and shortens a failing list by replaying parts of it. The random numbers are drawn while the
 * list is built and stored in the steps, so a replay of a part gives each remaining step the same
 * number as before. A replay ends at the first violated invariant or program error and hands it
 * back as a value; the shortening compares only the invariant's name.
 */
#include "simulation/verein_sim.h"

#include "kolmbar/basis/fehler.h"
#include "simulation/sim_intern.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <utility>

namespace kolmbar::simulation {

namespace {

// Read in both directions, by art_name and art_aus_name, and the source of alle_arten. A kind
// missing here would print as "?" and could not be chosen by name. The array size has to grow with
// the enum: entries short of it would be filled with null names.
constexpr std::array<std::pair<Art, const char*>, 26> NAMEN{{
    {Art::beitritt, "beitritt"},
    {Art::austritt, "austritt"},
    {Art::klassenwechsel, "klassenwechsel"},
    {Art::beitragslauf, "beitragslauf"},
    {Art::vorabankuendigung, "vorabankuendigung"},
    {Art::pain008, "pain008"},
    {Art::ueberweisung, "ueberweisung"},
    {Art::ueberweisung_waehrend_einzug, "ueberweisung_waehrend_einzug"},
    {Art::kontoauszug, "kontoauszug"},
    {Art::gutschrift_mandatsreferenz, "gutschrift_mandatsreferenz"},
    {Art::ruecklastschrift, "ruecklastschrift"},
    {Art::spaete_rueckgabe, "spaete_rueckgabe"},
    {Art::doppelt_lesen, "doppelt_lesen"},
    {Art::lauf_verbuchen, "lauf_verbuchen"},
    {Art::lauf_stornieren, "lauf_stornieren"},
    {Art::manuell, "manuell"},
    {Art::loesen, "loesen"},
    {Art::loesen_nach_rueckgabe, "loesen_nach_rueckgabe"},
    {Art::loesen_neben_lastschrift, "loesen_neben_lastschrift"},
    {Art::kasse, "kasse"},
    {Art::spende, "spende"},
    {Art::spende_korrektur, "spende_korrektur"},
    {Art::bestaetigung, "bestaetigung"},
    {Art::beitragsbestaetigung, "beitragsbestaetigung"},
    {Art::bestaetigung_storno, "bestaetigung_storno"},
    {Art::euer, "euer"},
}};

// How often a step kind happens per month (in tenths), on which days.
struct Haeufigkeit {
    Art art;
    // The tens are certain, the rest is a chance: 12 gives one step and in two of ten draws a
    // second, 60 gives exactly six, 3 gives one step in three of ten draws.
    int zehntel;
    int tag_von, tag_bis;
};
// The day ranges put a month's collection in order: notice on days 1 to 2, file on 3 to 4, a
// possible cancellation on 5, transfers during the collection on 5 to 9, and the first statement
// on day 10.
constexpr Haeufigkeit MONAT[] = {
    {Art::beitritt, 8, 1, 28},
    {Art::austritt, 3, 1, 28},
    {Art::klassenwechsel, 2, 1, 28},
    {Art::vorabankuendigung, 8, 1, 2},
    {Art::pain008, 9, 3, 4},
    {Art::lauf_stornieren, 1, 5, 5},
    {Art::ueberweisung_waehrend_einzug, 10, 5, 9},
    {Art::ueberweisung, 60, 1, 28},
    {Art::lauf_verbuchen, 4, 6, 27},
    {Art::manuell, 12, 1, 28},
    {Art::loesen, 8, 1, 28},
    {Art::loesen_nach_rueckgabe, 8, 1, 28},
    {Art::loesen_neben_lastschrift, 8, 1, 28},
    {Art::kasse, 12, 1, 28},
    {Art::spende, 10, 1, 28},
    {Art::spende_korrektur, 4, 1, 28},
    {Art::bestaetigung, 5, 1, 28},
    {Art::bestaetigung_storno, 4, 1, 28},
};

int zufall_tag(std::mt19937_64& r, int von, int bis) {
    return detail::zufall(r, von, bis);
}

// Days past the end of the month fall on its last day, so 31 gives 30 in April and 28 or 29 in
// February. In ISO form, comparing the texts compares the dates.
QString tag_text(int jahr, int monat, int tag) {
    return QDate(jahr, monat, std::min(tag, QDate(jahr, monat, 1).daysInMonth()))
        .toString(Qt::ISODate);
}

}  // namespace

QString art_name(Art art) {
    for (const auto& [a, name] : NAMEN)
        if (a == art) return QString::fromLatin1(name);
    return QStringLiteral("?");
}

std::optional<Art> art_aus_name(const QString& name) {
    for (const auto& [a, n] : NAMEN)
        if (name == QLatin1String(n)) return a;
    return std::nullopt;
}

std::vector<Art> alle_arten() {
    std::vector<Art> arten;
    for (const auto& [a, n] : NAMEN) arten.push_back(a);
    return arten;
}

int startjahr(const Optionen& opt) {
    if (opt.startjahr != 0) return opt.startjahr;
    // In 2026 this gives 2031, in 2030 it gives 2032.
    return std::max(2031, QDate::currentDate().year() + 2);
}

std::vector<Schritt> schritte_erzeugen(std::uint64_t seed, const Optionen& optionen) {
    Optionen opt = optionen;
    opt.startjahr = startjahr(optionen);
    // Unsigned arithmetic wraps around, so large seeds are fine too.
    std::mt19937_64 r(seed * 0x9E3779B97F4A7C15ULL + 17);
    std::vector<Schritt> schritte;
    auto neu = [&](Art art, const QString& datum) {
        if (!opt.aus.contains(art)) schritte.push_back({art, datum, r()});
    };
    const QString erster = tag_text(opt.startjahr, 1, 1);
    for (int i = 0; i < opt.mitglieder; ++i) neu(Art::beitritt, erster);
    for (int jahr = opt.startjahr; jahr < opt.startjahr + opt.jahre; ++jahr) {
        for (int monat = 1; monat <= 12; ++monat) {
            std::vector<Schritt> monatlich;
            // Months 1, 4, 7 and 10.
            if (monat == 1 || monat % 3 == 1)
                monatlich.push_back({Art::beitragslauf, tag_text(jahr, monat, 1), r()});
            for (const Haeufigkeit& h : MONAT) {
                int anzahl = h.zehntel / 10;
                // Draws even when the remainder is zero, so each table row uses one draw here.
                if (int(r() % 10) < h.zehntel % 10) ++anzahl;
                for (int i = 0; i < anzahl; ++i)
                    monatlich.push_back(
                        {h.art, tag_text(jahr, monat, zufall_tag(r, h.tag_von, h.tag_bis)), r()});
            }
            for (int tag : {10, 20, 31})
                monatlich.push_back({Art::kontoauszug, tag_text(jahr, monat, tag), r()});
            // Fee receipts for the past year in its first quarter, and some for the running one
            // in December (returns may still follow).
            if ((monat <= 3 && jahr > opt.startjahr) || monat == 12)
                for (int i = 0; i < 2; ++i)
                    monatlich.push_back({Art::beitragsbestaetigung,
                                         tag_text(jahr, monat, zufall_tag(r, 1, 28)), r()});
            if (monat == 6 || monat == 12)
                monatlich.push_back({Art::euer, tag_text(jahr, monat, 31), r()});
            // Stable, so steps of one day keep the order in which they were added: the fee run
            // comes before other steps of the first, and the annual statement after the bank
            // statement of the last day.
            std::stable_sort(monatlich.begin(), monatlich.end(),
                             [](const Schritt& a, const Schritt& b) { return a.datum < b.datum; });
            // Filtered only after the draws, so leaving out pain008, for example, does not change
            // the days and random numbers of the other steps.
            for (const Schritt& s : monatlich)
                if (!opt.aus.contains(s.art)) schritte.push_back(s);
        }
    }
    return schritte;
}

Ergebnis abspielen(const std::vector<Schritt>& schritte, const Optionen& opt) {
    Ergebnis e;
    // Declared before sim and therefore destroyed after it: the folder outlives the simulation
    // that works in it.
    std::optional<QTemporaryDir> temp;
    QString ordner = opt.ordner;
    if (ordner.isEmpty()) {
        // Shared memory where the system has it: the same file, WAL and locks as on a disk,
        // without waiting for the disk on every commit.
        temp.emplace((QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                          ? QStringLiteral("/dev/shm")
                          : QDir::tempPath()) +
                     QStringLiteral("/kolmbar-sim-XXXXXX"));
        ordner = temp->path();
    } else {
        // A folder named by the caller is deleted with all its contents first, so that no earlier
        // run shows through.
        QDir(ordner).removeRecursively();
        QDir().mkpath(ordner);
    }
    Optionen o = opt;
    o.startjahr = startjahr(opt);
    detail::Simulation sim(o, ordner);
    // Stays -1 during the set-up, which marks a finding that belongs to no step.
    int nr = -1;
    try {
        sim.einrichten();
        sim.pruefen();
        for (nr = 0; nr < int(schritte.size()); ++nr) {
            const Schritt& s = schritte[std::size_t(nr)];
            QString text;
            try {
                text = sim.ausfuehren(s);
            } catch (const detail::Verletzung&) {
                // The regular line is written only after a step has succeeded; without this one
                // the failing step would be missing from the log.
                e.protokoll << QStringLiteral("%1 %2 %3: (Befund im Schritt)")
                                   .arg(nr + 1, 3)
                                   .arg(s.datum, art_name(s.art));
                throw;
            }
            e.protokoll << QStringLiteral("%1 %2 %3: %4")
                               .arg(nr + 1, 3)
                               .arg(s.datum, art_name(s.art), text);
            if (s.art != Art::kontoauszug && s.art != Art::euer) sim.geaendert();
            sim.pruefen();
            ++e.ausgefuehrt;
        }
        // The loop leaves nr one past the end. Findings of the closing checks are booked on the
        // last step, or on -1 for an empty list.
        nr = int(schritte.size()) - 1;
        for (int jahr = sim.startjahr(); jahr <= sim.endjahr(); ++jahr) sim.euer_pruefen(jahr);
        // Donations are dated today (a donation cannot lie ahead).
        sim.euer_pruefen(QDate::currentDate().year());
    } catch (const detail::Verletzung& v) {
        e.befund = Befund{v.invariante, v.text, nr};
    } catch (const Fehler& f) {
        // The program refused something the simulation expects to work.
        e.befund = Befund{QStringLiteral("fehler"), f.nachricht(), nr};
    }
    return e;
}

std::vector<Schritt> verkleinern(const std::vector<Schritt>& schritte, const Optionen& opt,
                                 const Befund& befund, int versuche) {
    // Uses up one replay per call. Once the budget is spent it answers false, so no cut is
    // accepted without having been replayed. A different invariant counts as not failing, which
    // keeps the search on the original finding.
    auto scheitert = [&](const std::vector<Schritt>& liste) {
        if (versuche-- <= 0) return false;
        const Ergebnis e = abspielen(liste, opt);
        return e.befund && e.befund->invariante == befund.invariante;
    };
    // Keeps the steps up to and including the failing one: index 4 leaves five steps, -1 leaves
    // none.
    std::vector<Schritt> jetzt(
        schritte.begin(),
        schritte.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(schritte.size()),
                                                    std::max(0, befund.schritt + 1)));
    std::size_t stueck = std::max<std::size_t>(1, jetzt.size() / 2);
    while (versuche > 0) {
        bool kleiner = false;
        for (std::size_t start = 0; start < jetzt.size() && versuche > 0;) {
            std::vector<Schritt> probe;
            probe.reserve(jetzt.size());
            for (std::size_t i = 0; i < jetzt.size(); ++i)
                if (i < start || i >= start + stueck) probe.push_back(jetzt[i]);
            if (probe.size() < jetzt.size() && scheitert(probe)) {
                // start stays where it is, because the steps behind the removed chunk have moved
                // up to it. With chunks of 2 in a b c d, removing a b leaves c d to be tried at
                // start 0.
                jetzt = std::move(probe);
                kleiner = true;
            } else {
                start += stueck;
            }
        }
        // A pass that removed something is repeated with the same chunk size, since a cut can make
        // others possible. The search ends when a pass over single steps, or over an emptied list,
        // removes nothing.
        if (stueck == 1 && !kleiner) break;
        if (!kleiner) stueck = std::max<std::size_t>(1, stueck / 2);
    }
    return jetzt;
}

QString befund_text(std::uint64_t seed, const std::vector<Schritt>& schritte, const Ergebnis& e) {
    QString text = QStringLiteral("Seed %1: Invariante '%2' verletzt nach %3 Schritten:\n  %4\n")
                       .arg(seed)
                       .arg(e.befund ? e.befund->invariante : QString())
                       .arg(schritte.size())
                       .arg(e.befund ? e.befund->text : QString());
    text += QStringLiteral("Schritte:\n");
    for (const QString& zeile : e.protokoll)
        text += QStringLiteral("  ") + zeile + QLatin1Char('\n');
    return text;
}

}  // namespace kolmbar::simulation
