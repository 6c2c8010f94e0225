// The bank statements of the simulated bank, their reconciliation, manual assignments and undos,
// each report taken into the simulation's account line by line.

#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/abgleich.h"
#include "kolmbar/camt/manuell.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "simulation/sim_intern.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace kolmbar::simulation::detail {

namespace {

// The first four characters are the return code, which kontoauszug cuts off with left(4). The
// order matters as well: GRUENDE[3], the MD01 entry, is picked by its index for late returns. The
// last entry has a code and no text.
const QStringList GRUENDE = {QStringLiteral("AC04 - Konto erloschen"),
                             QStringLiteral("AC06 - Konto gesperrt"),
                             QStringLiteral("MD07 - Zahlungspflichtiger verstorben"),
                             QStringLiteral("MD01 - Kein gueltiges Mandat"),
                             QStringLiteral("MS03 - Grund nicht angegeben"),
                             QStringLiteral("AM04 - Deckung unzureichend"),
                             QStringLiteral("MS02")};

const QString KONTO = QStringLiteral("DE02120300000000202051");

// Dates travel as ISO text, which sorts in calendar order. That is why the code below can compare
// them with < and > as strings.
QString tage_spaeter(const QString& tag, int tage) {
    return QDate::fromString(tag, Qt::ISODate).addDays(tage).toString(Qt::ISODate);
}

// Describes a bank line for the step log and for the text of a Verletzung. It reads what the bank
// put on the line, not how the line was booked, so it can be called before and after the
// reconciliation.
QString zeile_kurz(const MZeile& z) {
    switch (z.art) {
        case MZeile::Art::lastschrift:
            // The id is read without a check, so a line of this kind must have one. kontoauszug
            // switches a credit without an id to lastschrift_mandat for this reason.
            return QStringLiteral("Gutschrift %1 %2 EUR%3")
                .arg(*z.e2e, cent_text(z.betrag),
                     z.eref_im_text ? QStringLiteral(" (EREF im Text)") : QString());
        case MZeile::Art::lastschrift_mandat:
            return QStringLiteral("Gutschrift ohne EndToEndId, Mandat %1, %2 EUR")
                .arg(z.mref.value_or(QString()), cent_text(z.betrag));
        case MZeile::Art::ueberweisung:
            return QStringLiteral("Ueberweisung %1 EUR von %2 '%3'")
                .arg(cent_text(z.betrag), z.name, z.zweck);
        case MZeile::Art::rueckgabe:
            // "im Betrag" marks a fee that is contained in the amount without being shown as a
            // separate charge.
            return QStringLiteral("Rueckgabe %1 %2 EUR (Gebuehr %3%4) %5")
                .arg(z.e2e.value_or(QString()), cent_text(z.betrag), cent_text(z.gebuehr),
                     z.gebuehr > 0 && !z.gebuehr_als_chrgs ? QStringLiteral(" im Betrag")
                                                           : QString(),
                     z.grund);
    }
    return {};
}

}  // namespace

// Writes one statement file and fills in version and path of the given MAuszug, which auszug_lesen
// needs later. Callers must therefore store their copy in auszuege_ after this call, not before.
QString Simulation::auszug_schreiben(MAuszug& a, const QString& version, const QString& tag) {
    // These pointers lead into zeilen_ and hold as long as no line is added there, which is the
    // case until the document is built.
    std::vector<const MZeile*> zeilen;
    for (int i : a.zeilen) zeilen.push_back(&zeilen_[std::size_t(i)]);
    // The part of the file name before the first dot is handed over as well: "auszug-3.xml" gives
    // "auszug-3", and its copy "auszug-3-kopie".
    const QByteArray xml = camt_dokument(version, KONTO, a.datei.section(QLatin1Char('.'), 0, 0),
                                         tag, zeilen, a.sammel);
    a.version = version;
    a.pfad = QDir(ordner_).filePath(a.datei);
    QFile f(a.pfad);
    // A short write counts as a failure too. The file is closed when f goes out of scope, so its
    // content is complete for a reader once the method has returned.
    if (!f.open(QIODevice::WriteOnly) || f.write(xml) != xml.size())
        throw std::runtime_error("Kontoauszug nicht schreibbar");
    return a.pfad;
}

// Reads a stored statement by its index, with validation switched on. The simulated bank writes
// files that have to be accepted, so a Fehler here is a broken rule and is turned into a
// Verletzung that names the file.
camt::Bericht Simulation::auszug_lesen(int auszug) {
    try {
        return camt::abgleich(*conn_, auszuege_[std::size_t(auszug)].pfad, {.validieren = true});
    } catch (const Fehler& f) {
        throw Verletzung(QStringLiteral("kontoauszug_lesen"),
                         QStringLiteral("%1 nicht abgeglichen: %2")
                             .arg(auszuege_[std::size_t(auszug)].datei, f.nachricht()));
    }
}

// One statement step. It gathers lines from four sources (new collections, waiting transfers,
// returns that have come due, returns of the same day), writes them to a file, has it reconciled
// and checks the report against the model. Afterwards it acts on the return codes and may read the
// same lines a second time. Random draws happen in a fixed order, so adding or moving one changes
// what a given seed produces.
QString Simulation::kontoauszug(const Schritt& s, std::mt19937_64& r) {
    const QString tag = s.datum;
    MAuszug a;
    // Returns for the same statement are held back here and appended at the end, so that they come
    // after their credits.
    std::vector<int> rueck_jetzt;
    QStringList verfallen;
    // Hands out the index and not a reference, because a later push_back may move the elements of
    // zeilen_.
    auto neue_zeile = [&](const MZeile& z) {
        zeilen_.push_back(z);
        return int(zeilen_.size()) - 1;
    };
    // The bank collects every run handed to it that was not reversed.
    for (MLauf& l : laeufe_) {
        // Skips runs that were reversed, were collected before or lie in the future. Setting
        // eingezogen right after it keeps a run from being collected again by a later statement.
        if (l.storniert || l.eingezogen || l.datum > tag) continue;
        l.eingezogen = true;
        for (int di : l.debits) {
            const MDebit& d = debits_[std::size_t(di)];
            const MMitglied& m = mitglieder_.at(d.mitglied_id);
            MZeile z;
            z.art = MZeile::Art::lastschrift;
            z.betrag = d.betrag;
            z.debit = di;
            z.mitglied_id = m.id;
            z.mref = d.mref;
            z.name = m.name();
            z.iban = m.iban;
            z.zweck = QStringLiteral("Mitgliedsbeitrag ") + m.name();
            // Splits the credits by percentage. With an(Art::gutschrift_mandatsreferenz) true, a
            // 10 gives a credit with the mandate reference alone, a 50 an ordinary one and a 95
            // one whose id stands in the text. If it is false, the values below 15 become ordinary
            // credits.
            const int v = int(r() % 100);
            if (an(Art::gutschrift_mandatsreferenz) && v < 15) {
                z.art = MZeile::Art::lastschrift_mandat;
            } else {
                z.e2e = d.e2e;
                z.eref_im_text = v >= 90;
            }
            a.zeilen.push_back(neue_zeile(z));

            // The lower 12 values make an ordinary return and the upper 5 a late one. The ranges
            // do not overlap, so a debit gets one return at most.
            const int rr = int(r() % 100);
            const bool spaet = an(Art::spaete_rueckgabe) && rr >= 95;
            if ((an(Art::ruecklastschrift) && rr < 12) || spaet) {
                MZeile rz;
                rz.art = MZeile::Art::rueckgabe;
                rz.debit = di;
                rz.mitglied_id = m.id;
                // The return names the EndToEndId even when the credit came without it, so it can
                // still be traced to its debit.
                rz.e2e = d.e2e;
                rz.mref = d.mref;
                rz.name = m.name();
                rz.iban = m.iban;
                rz.grund = spaet ? GRUENDE[3] : GRUENDE[int(r() % GRUENDE.size())];
                rz.zweck = QStringLiteral("RUECKLASTSCHRIFT ") + rz.grund.left(4);
                const int gebuehr = int(r() % 3);
                rz.gebuehr = gebuehr == 0 ? 0 : gebuehr == 1 ? 300 : 450;
                rz.gebuehr_als_chrgs = r() % 2 == 0;
                // The bank takes back the debit plus its fee, whichever way the fee is reported:
                // 6000 with a fee of 300 gives 6300. The reconciliation has to separate the two
                // again, which bericht_verarbeiten checks.
                rz.betrag = d.betrag + rz.gebuehr;
                const int ri = neue_zeile(rz);
                // A late return waits 60 to 400 days. Half of the others go into this statement
                // and the rest follow after 3 to 25 days, in whichever statement is the first on
                // or after that date.
                if (spaet)
                    spaeter_.push_back({tage_spaeter(tag, zufall(r, 60, 400)), ri});
                else if (r() % 2 == 0)
                    rueck_jetzt.push_back(ri);
                else
                    spaeter_.push_back({tage_spaeter(tag, zufall(r, 3, 25)), ri});
            }
        }
    }
    // Members with a claim that gesperrte() reports. The test below goes by member and not by
    // claim, since a transfer is not tied to one claim beforehand.
    std::set<std::int64_t> wartend;
    for (std::int64_t id : gesperrte()) wartend.insert(soll_.at(id).mitglied_id);
    for (int zi : ausstehend_) {
        const MZeile& z = zeilen_[std::size_t(zi)];
        const bool wartet = wartend.contains(z.mitglied_id);
        // Without its own step kind, no transfer meets a debit the bank is collecting.
        if (wartet && !z.waehrend_einzug) {
            // Such a transfer is dropped, not postponed: the list is cleared below, and the line
            // reaches no statement. The step text mentions it so that the log explains the gap.
            verfallen << QStringLiteral("%1 EUR von %2").arg(cent_text(z.betrag), z.name);
            continue;
        }
        a.zeilen.push_back(zi);
    }
    ausstehend_.clear();
    for (auto it = spaeter_.begin(); it != spaeter_.end();) {
        // The ISO dates compare correctly as text. erase returns the next element, so the iterator
        // may advance only in the other branch.
        if (it->first <= tag) {
            a.zeilen.push_back(it->second);
            it = spaeter_.erase(it);
        } else {
            ++it;
        }
    }
    // Added last, because bericht_verarbeiten goes through the lines in statement order and
    // expects the credit to be booked before its return.
    for (int ri : rueck_jetzt) a.zeilen.push_back(ri);
    // Leaves before a number is taken or a file written, so statement numbers stay without gaps.
    if (a.zeilen.empty()) return QStringLiteral("Kontoauszug %1: keine Umsaetze").arg(tag);

    const int nr = int(auszuege_.size());
    // The date is compared with the booked payments later, and the statement index tells loesen
    // from where to read again.
    for (int zi : a.zeilen) {
        zeilen_[std::size_t(zi)].datum = tag;
        zeilen_[std::size_t(zi)].auszug = nr;
    }
    // Half of the statements use the first version, three in ten the second and two in ten the
    // camt.052 form.
    const int v = int(r() % 10);
    const QString version = v < 5   ? QStringLiteral("camt.053.001.02")
                            : v < 8 ? QStringLiteral("camt.053.001.08")
                                    : QStringLiteral("camt.052.001.02");
    // With a batch booking the debit credits move to the front as one block. The partition is
    // stable, so the order within both groups remains and returns still follow their credits. It
    // has to happen before the file is written, because report entries refer to lines by position.
    a.sammel = r() % 100 < 40;
    if (a.sammel)
        std::stable_partition(a.zeilen.begin(), a.zeilen.end(), [&](int zi) {
            const auto art = zeilen_[std::size_t(zi)].art;
            return art == MZeile::Art::lastschrift || art == MZeile::Art::lastschrift_mandat;
        });
    a.datei = QStringLiteral("auszug-%1.xml").arg(nr + 1);
    auszug_schreiben(a, version, tag);
    auszuege_.push_back(a);
    QStringList text;
    for (int zi : a.zeilen) text << zeile_kurz(zeilen_[std::size_t(zi)]);
    const camt::Bericht b = auszug_lesen(nr);
    bericht_verarbeiten(b, nr);
    // The joined line texts are filled in last. They contain free text, and a percent sign with a
    // digit in them would otherwise be taken for a placeholder by a later arg call.
    QString ergebnis =
        QStringLiteral("Kontoauszug %1 %2 %3%4: %5 gebucht, %6 Ruecklaeufer, %7 offen [%8]")
            .arg(a.datei, version, tag, a.sammel ? QStringLiteral(" (Sammelbuchung)") : QString())
            .arg(b.zugeordnet.size())
            .arg(b.ruecklaeufer.size())
            .arg(b.nicht_zugeordnet.size())
            .arg(text.join(QStringLiteral("; ")));
    if (!verfallen.isEmpty())
        ergebnis +=
            QStringLiteral(" (zurueckgehalten: %1)").arg(verfallen.join(QStringLiteral(", ")));

    // What a treasurer does after such returns: the mandate is dead, a deceased member leaves.
    for (int zi : a.zeilen) {
        const MZeile& z = zeilen_[std::size_t(zi)];
        if (z.art != MZeile::Art::rueckgabe) continue;
        MMitglied& m = mitglieder_.at(z.mitglied_id);
        const QString code = z.grund.left(4);
        // AC04, MD07 and MD01 end the mandate, the other codes leave it alone. The reference is
        // compared too, since a late return may concern an older mandate than the member's present
        // one, which must then stay in force.
        if ((code == QLatin1String("AC04") || code == QLatin1String("MD07") ||
             code == QLatin1String("MD01")) &&
            m.mandat && *m.mandat == z.mref.value_or(QString())) {
            mitglieder::mandat_widerrufen(*conn_, m.mandat_id);
            m.mandat.reset();
            ergebnis += QStringLiteral(" Mandat %1 widerrufen.").arg(z.mref.value_or(QString()));
        }
        // Tests the member on its own, apart from the mandate: the departure also counts when the
        // return named another mandate, and the model then drops whatever mandate is left.
        if (code == QLatin1String("MD07") && m.aktiv) {
            mitglieder::mitglied_deaktivieren(*conn_, m.id, tag);
            m.aktiv = false;
            m.mandat.reset();
            ergebnis += QStringLiteral(" %1 ausgetreten.").arg(m.nummer);
        }
    }

    if (an(Art::doppelt_lesen) && r() % 100 < 20) {
        // Checks the state before taking the picture, so that an earlier error is not blamed on
        // the second reading.
        pruefen();
        const QStringList vorher = abbild();
        MAuszug kopie = a;
        // Half of the repeats read the same file again. The others put the same lines into a new
        // file in another version: camt.053.001.08 becomes camt.052.001.02, and the remaining two
        // become camt.053.001.08.
        const bool andere_form = r() % 2 == 0;
        if (andere_form) {
            kopie.datei = QStringLiteral("auszug-%1-kopie.xml").arg(nr + 1);
            auszug_schreiben(kopie,
                             version == QLatin1String("camt.053.001.08")
                                 ? QStringLiteral("camt.052.001.02")
                                 : QStringLiteral("camt.053.001.08"),
                             tag);
        }
        // The repeat gets its own place in auszuege_ even if the file is the same, while its lines
        // keep the index of the first statement. loesen will therefore read both again.
        auszuege_.push_back(kopie);
        const camt::Bericht b2 = auszug_lesen(int(auszuege_.size()) - 1);
        const bool neu = bericht_verarbeiten(b2, int(auszuege_.size()) - 1);
        ergebnis += QStringLiteral(" Zweites Lesen%1: %2 gebucht, %3 Ruecklaeufer.")
                        .arg(andere_form ? QStringLiteral(" (") + kopie.version + QLatin1Char(')')
                                         : QString())
                        .arg(b2.zugeordnet.size())
                        .arg(b2.ruecklaeufer.size());
        // The pictures have to match only if nothing was booked. A line left open by the first
        // reading may find its claim now, and then a difference is legitimate.
        if (!neu)
            abbild_vergleichen(vorher, QStringLiteral("doppelt_gelesen"),
                               QStringLiteral("Zweites Lesen von %1").arg(a.datei));
    }
    // Tells loesen that nothing but this statement has happened since, which permits its strict
    // comparison.
    seit_auszug_geaendert_ = false;
    return ergebnis;
}

// Carries a report into the model and throws a Verletzung where the two disagree. Lines booked by
// this reading are collected in neu_gebucht_, which is emptied first, so a caller that wants them
// must fetch them before the next report. Returns whether there were any.
bool Simulation::bericht_verarbeiten(const camt::Bericht& b, int auszug) {
    const MAuszug& a = auszuege_[std::size_t(auszug)];
    neu_gebucht_.clear();
    const std::size_t gesamt =
        b.zugeordnet.size() + b.ruecklaeufer.size() + b.nicht_zugeordnet.size();
    // No bank line may vanish or be reported twice: the three lists together must be as long as
    // the statement.
    if (gesamt != a.zeilen.size())
        throw Verletzung(QStringLiteral("bericht"),
                         QStringLiteral("%1: Bericht hat %2 Zeilen, der Auszug %3")
                             .arg(a.datei)
                             .arg(gesamt)
                             .arg(a.zeilen.size()));
    // Entry numbers start at 1, so entry 1 is a.zeilen[0]. The range is checked here before
    // indexing; zeilen_index has no check of its own and must be called after this one for the
    // same entry.
    auto zeile_zu = [&](const camt::Eintrag& e) -> MZeile& {
        if (e.nr < 1 || e.nr > int(a.zeilen.size()))
            throw Verletzung(QStringLiteral("bericht"),
                             QStringLiteral("Zeilennummer %1").arg(e.nr));
        return zeilen_[std::size_t(a.zeilen[std::size_t(e.nr - 1)])];
    };
    auto zeilen_index = [&](const camt::Eintrag& e) { return a.zeilen[std::size_t(e.nr - 1)]; };
    Cent summe = 0;
    for (const auto& e : b.zugeordnet) summe += e.umsatz.betrag_cent;
    if (summe != b.summen.zugeordnet_cent)
        throw Verletzung(QStringLiteral("bericht"),
                         QStringLiteral("Summe zugeordnet stimmt nicht"));

    // Lines in statement order, so that each debit's credit comes before its return.
    std::vector<std::pair<int, const camt::Eintrag*>> alle;
    // The number remembers the list an entry came from: 0 booked, 1 returned, 2 not assigned. The
    // pointers stay valid because b outlives the loop.
    for (const auto& e : b.zugeordnet) alle.push_back({0, &e});
    for (const auto& e : b.ruecklaeufer) alle.push_back({1, &e});
    for (const auto& e : b.nicht_zugeordnet) alle.push_back({2, &e});
    std::sort(alle.begin(), alle.end(),
              [](const auto& x, const auto& y) { return x.second->nr < y.second->nr; });

    for (const auto& [liste, ep] : alle) {
        const camt::Eintrag& e = *ep;
        MZeile& z = zeile_zu(e);
        const int zi = zeilen_index(e);
        const QString wo =
            QStringLiteral("%1 Zeile %2 (%3)").arg(a.datei).arg(e.nr).arg(zeile_kurz(z));
        if (liste == 0) {
            if (!e.zahlung_id || !e.sollstellung_id)
                throw Verletzung(QStringLiteral("bericht"), wo + QStringLiteral(": ohne Zahlung"));
            // Reads the payment back from the database, so a report that announces a booking which
            // was not stored, or was stored differently, is noticed.
            const auto zahlung = conn_->eine(
                QStringLiteral(
                    "SELECT sollstellung_id, betrag_cent, datum FROM zahlungen WHERE id = ?"),
                {*e.zahlung_id});
            if (!zahlung ||
                zahlung->zahl(QStringLiteral("sollstellung_id")) != *e.sollstellung_id ||
                zahlung->zahl(QStringLiteral("betrag_cent")) != z.betrag ||
                zahlung->text(QStringLiteral("datum")) != z.datum)
                throw Verletzung(QStringLiteral("bericht"),
                                 wo + QStringLiteral(": gemeldete Zahlung %1 fehlt oder weicht ab")
                                          .arg(*e.zahlung_id));
            // The rest as it stood right after this payment: payments with a higher id are left
            // out, because the same report may hold more for this claim. With a claim of 6000 and
            // payments of 4000 and 3000, the first leaves 2000 ("teilzahlung") and the second
            // -1000 ("ueberzahlung").
            const Cent rest_danach =
                conn_
                    ->wert(
                        QStringLiteral("SELECT s.betrag_cent - COALESCE((SELECT SUM(z.betrag_cent) "
                                       "FROM zahlungen z WHERE z.sollstellung_id = s.id AND z.id "
                                       "<= ?), 0) FROM sollstellungen s WHERE s.id = ?"),
                        {*e.zahlung_id, *e.sollstellung_id})
                    .toLongLong();
            const QString art_erwartet = rest_danach < 0    ? QStringLiteral("ueberzahlung")
                                         : rest_danach == 0 ? QStringLiteral("exakt")
                                                            : QStringLiteral("teilzahlung");
            if (e.rest_cent != rest_danach || e.art != art_erwartet)
                throw Verletzung(
                    QStringLiteral("ueberzahlung_gemeldet"),
                    wo + QStringLiteral(": gebucht auf Sollstellung %1 als '%2' mit Rest %3 EUR, "
                                        "nachgerechnet Rest %4 EUR ('%5'); Text: %6")
                             .arg(*e.sollstellung_id)
                             .arg(e.art, cent_text(e.rest_cent), cent_text(rest_danach),
                                  art_erwartet, e.zuordnung));
            // A line linked to a booking has had its money counted. On a repeated reading it must
            // come back as not assigned.
            if (z.buchung >= 0)
                throw Verletzung(QStringLiteral("bankzeile_doppelt"),
                                 wo + QStringLiteral(": schon gebucht, erneut als Zahlung %1")
                                          .arg(*e.zahlung_id));
            MBuchung neu;
            neu.soll = *e.sollstellung_id;
            neu.datum = z.datum;
            neu.betrag = z.betrag;
            neu.zeile = zi;
            neu.zahlung_id = e.zahlung_id;
            if (z.art == MZeile::Art::rueckgabe)
                throw Verletzung(QStringLiteral("bericht"),
                                 wo + QStringLiteral(": Rueckgabe als Gutschrift gebucht"));
            if (z.art != MZeile::Art::ueberweisung) {
                MDebit& d = debits_[std::size_t(z.debit)];
                // The money of a debit may be booked once, either through its run or through a
                // credit. A debit that is settled or returned must not take another credit; the
                // message says which of these came first.
                if (d.stand != MDebit::Stand::offen || d.zurueck)
                    throw Verletzung(
                        QStringLiteral("lastschrift_doppelt"),
                        wo + QStringLiteral(": das Geld der Lastschrift %1 (Sollstellung %2) ist "
                                            "schon %3 gebucht und wird erneut gebucht (%4)")
                                 .arg(d.e2e)
                                 .arg(d.soll)
                                 .arg(d.zurueck ? QStringLiteral("zurueck-")
                                      : d.stand == MDebit::Stand::verbucht
                                          ? QStringLiteral("per Laufverbuchung")
                                          : QStringLiteral("per Gutschrift"),
                                      e.methode));
                neu.debit = z.debit;
                d.stand = MDebit::Stand::gutschrift;
                // With the mandate reference alone, the credit may land on another claim of the
                // same mandate than the one collected. The model accepts this and marks the debit.
                d.mehrdeutig = z.art == MZeile::Art::lastschrift_mandat && d.soll != neu.soll;
            }
            // The index of the booking links the line to it. A negative value means unbooked, here
            // and in manuell and loesen.
            z.buchung = buchung_neu(neu);
            z.kein_treffer = false;
            neu_gebucht_.push_back(zi);
        } else if (liste == 1) {
            if (z.art != MZeile::Art::rueckgabe)
                throw Verletzung(QStringLiteral("bericht"),
                                 wo + QStringLiteral(": als Ruecklaeufer verarbeitet"));
            MDebit& d = debits_[std::size_t(z.debit)];
            if (d.zurueck)
                throw Verletzung(QStringLiteral("rueckgabe_doppelt"),
                                 wo + QStringLiteral(": Rueckgabe ein zweites Mal verarbeitet"));
            // Must be taken before the debit is marked as returned further down. It is the amount
            // booked for this debit, without the bank's fee.
            const Cent erwartet = debit_gebucht(z.debit);
            const auto zahlung =
                e.zahlung_id
                    ? conn_->eine(QStringLiteral("SELECT sollstellung_id, betrag_cent, datum FROM "
                                                 "zahlungen WHERE id = ?"),
                                  {*e.zahlung_id})
                    : std::nullopt;
            // A return is stored as a negative payment, so the sign is turned for the comparison.
            // No payment counts as 0, which is right when the debit had not been booked before.
            const Cent gebucht = zahlung ? -zahlung->zahl(QStringLiteral("betrag_cent")) : 0;
            if (gebucht != erwartet ||
                (zahlung && (zahlung->zahl(QStringLiteral("sollstellung_id")) != d.soll ||
                             zahlung->text(QStringLiteral("datum")) != z.datum)))
                throw Verletzung(
                    QStringLiteral("rueckgabe_betrag"),
                    wo + QStringLiteral(": die Rueckgabe nimmt %1 EUR zurueck, gebucht waren fuer "
                                        "diese Lastschrift %2 EUR (Sollstellung %3; %4)")
                             .arg(cent_text(gebucht), cent_text(erwartet))
                             .arg(d.soll)
                             .arg(e.zuordnung));
            // The fee is checked apart from the claim: of 6300 taken by the bank, 6000 go back to
            // the claim and 300 have to be reported as the fee.
            if (e.gebuehr_cent != z.gebuehr)
                throw Verletzung(QStringLiteral("rueckgabe_gebuehr"),
                                 wo + QStringLiteral(": Gebuehr %1 EUR gemeldet, die Bank nahm %2")
                                          .arg(cent_text(e.gebuehr_cent), cent_text(z.gebuehr)));
            // Without an earlier booking there is nothing to take back, so no counter-booking is
            // made. The debit still counts as returned, and a later credit for it would be an
            // error.
            if (erwartet > 0) {
                MBuchung neu;
                neu.soll = d.soll;
                neu.datum = z.datum;
                neu.betrag = -erwartet;
                neu.debit = z.debit;
                neu.zeile = zi;
                neu.zahlung_id = e.zahlung_id;
                neu.quelle = MBuchung::Quelle::rueckgabe;
                // Links the return to the credit it cancels. Undone bookings are skipped, and if
                // several fit, the last one is kept.
                for (std::size_t i = 0; i < buchungen_.size(); ++i)
                    if (buchungen_[i].aktiv && buchungen_[i].debit == z.debit &&
                        buchungen_[i].betrag > 0)
                        neu.bezug = int(i);
                z.buchung = buchung_neu(neu);
            }
            d.zurueck = true;
            neu_gebucht_.push_back(zi);
        } else {
            if (z.art == MZeile::Art::lastschrift) {
                const MDebit& d = debits_[std::size_t(z.debit)];
                // Lines read a second time end up in this list properly, since they are booked. It
                // is an error only when the debit is open and this line has no booking yet.
                if (d.stand == MDebit::Stand::offen && !d.zurueck && z.buchung < 0)
                    throw Verletzung(QStringLiteral("lastschrift_nicht_gebucht"),
                                     wo +
                                         QStringLiteral(": Gutschrift der offenen Lastschrift "
                                                        "nicht gebucht: ") +
                                         e.hinweis);
            } else if (z.art == MZeile::Art::rueckgabe) {
                if (!debits_[std::size_t(z.debit)].zurueck)
                    throw Verletzung(
                        QStringLiteral("rueckgabe_nicht_gebucht"),
                        wo + QStringLiteral(": Rueckgabe nicht verarbeitet: ") + e.hinweis);
            } else if (z.buchung < 0) {
                // Transfers and credits with a mandate reference alone may stay open. The
                // beginning of the hint decides whether the line is offered for manual assignment,
                // so a new wording there would quietly leave manuell without candidates. The entry
                // is kept because manuell builds its request from it.
                z.kein_treffer = e.hinweis.startsWith(QLatin1String("Keine eindeutige"));
                z.eintrag = e;
            }
        }
    }
    return !neu_gebucht_.empty();
}

// Assigns a transfer that found no match to an open claim of the same member, as a person would,
// and in 30 of 100 cases undoes it at once.
QString Simulation::manuell(const Schritt&, std::mt19937_64& r) {
    std::vector<std::pair<int, std::int64_t>> kandidaten;
    // Both are fetched once for the whole search, as nothing is booked while candidates are
    // collected.
    const std::map<std::int64_t, Cent> offen_alle = rest_alle();
    const std::set<std::int64_t> gesperrt_alle = gesperrte();
    for (std::size_t zi = 0; zi < zeilen_.size(); ++zi) {
        const MZeile& z = zeilen_[zi];
        if (!z.kein_treffer || z.buchung >= 0 || !z.eintrag || z.art != MZeile::Art::ueberweisung)
            continue;
        // One entry for each pair of line and claim, so a line that fits three claims is three
        // times as likely to be chosen as one that fits a single claim.
        for (const auto& [id, so] : soll_)
            if (so.mitglied_id == z.mitglied_id && offen_alle.at(id) > 0 &&
                (!gesperrt_alle.contains(id) || an(Art::ueberweisung_waehrend_einzug)))
                kandidaten.push_back({int(zi), id});
    }
    if (kandidaten.empty()) return QStringLiteral("Manuelle Zuordnung: nichts offen");
    const auto [zi, soll] = waehle(kandidaten, r);
    MZeile& z = zeilen_[std::size_t(zi)];
    const bool zuruecknehmen = r() % 100 < 30;
    QStringList vorher;
    // Has to be taken before the assignment, because the undo must lead back to exactly this
    // state.
    if (zuruecknehmen) vorher = abbild();
    camt::ManuelleZuordnung ergebnis;
    // The candidates were chosen so that the assignment is allowed; a refusal is therefore
    // reported as a broken rule.
    try {
        ergebnis = camt::manuell_zuordnen(*conn_, camt::ManuellerUmsatz::aus(*z.eintrag), soll,
                                          QStringLiteral("Simulation"));
    } catch (const Fehler& f) {
        throw Verletzung(QStringLiteral("manuell_verweigert"),
                         QStringLiteral("%1 auf Sollstellung %2 verweigert: %3")
                             .arg(zeile_kurz(z))
                             .arg(soll)
                             .arg(f.nachricht()));
    }
    MBuchung neu;
    neu.soll = soll;
    neu.datum = z.datum;
    neu.betrag = z.betrag;
    neu.zeile = zi;
    neu.zahlung_id = ergebnis.zahlung_id;
    neu.quelle = MBuchung::Quelle::manuell;
    const int bi = buchung_neu(neu);
    z.buchung = bi;
    z.kein_treffer = false;
    // Compared after the booking has entered the model, as the reported rest is the one after the
    // payment.
    if (ergebnis.rest_cent != rest(soll))
        throw Verletzung(QStringLiteral("manuell_rest"),
                         QStringLiteral("Manuelle Zuordnung meldet Rest %1 EUR, nachgerechnet %2")
                             .arg(cent_text(ergebnis.rest_cent), cent_text(rest(soll))));
    QString text = QStringLiteral("Manuelle Zuordnung: %1 auf Sollstellung %2, jetzt '%3' Rest %4")
                       .arg(zeile_kurz(z))
                       .arg(soll)
                       .arg(ergebnis.status, cent_text(ergebnis.rest_cent));
    if (zuruecknehmen) {
        // Checks the assigned state now, because the undo right after it would hide an error in
        // it.
        pruefen();
        camt::zuordnung_loesen(*conn_, ergebnis.zahlung_id, QStringLiteral("Simulation"));
        // The booking is switched off and not removed, since lines and other bookings refer to
        // bookings by index.
        buchungen_[std::size_t(bi)].aktiv = false;
        z.buchung = -1;
        // Puts the line back among the candidates, so a later manual step can assign it again.
        z.kein_treffer = true;
        abbild_vergleichen(vorher, QStringLiteral("loesen_abbild"),
                           QStringLiteral("Manuelle Zuordnung und sofortiges Loesen"));
        text += QStringLiteral(", sofort wieder geloest");
    }
    return text;
}

// Undoes one booked credit and reads the statements again, which should book it once more. The art
// argument chooses among three situations: a debit credit whose return stands, a payment next to a
// settled debit on the same claim, and the plain case.
QString Simulation::loesen(const Schritt&, std::mt19937_64& r, Art art) {
    std::vector<int> kandidaten;
    for (std::size_t i = 0; i < buchungen_.size(); ++i) {
        const MBuchung& b = buchungen_[i];
        // Counter-bookings with a negative amount and bookings from other sources are left out, as
        // are those without a payment id.
        if (!b.aktiv || b.betrag <= 0 || !b.zahlung_id ||
            (b.quelle != MBuchung::Quelle::abgleich && b.quelle != MBuchung::Quelle::manuell))
            continue;
        const bool nach_rueckgabe = b.debit >= 0 && debits_[std::size_t(b.debit)].zurueck;
        bool nach_verbuchung = false;
        // Concerns payments that do not belong to a debit, such as transfers. They fall into this
        // class when the same claim also has a debit that was booked and not returned.
        if (b.debit < 0)
            for (const MDebit& d : debits_)
                if (d.soll == b.soll && d.stand != MDebit::Stand::offen && !d.zurueck)
                    nach_verbuchung = true;
        // The first match counts, so a booking belongs to exactly one class and the three steps do
        // not compete for it.
        const Art klasse = nach_rueckgabe    ? Art::loesen_nach_rueckgabe
                           : nach_verbuchung ? Art::loesen_neben_lastschrift
                                             : Art::loesen;
        if (klasse == art) kandidaten.push_back(int(i));
    }
    if (kandidaten.empty()) return QStringLiteral("%1: nichts zu loesen").arg(art_name(art));
    const int bi = waehle(kandidaten, r);
    MBuchung& b = buchungen_[std::size_t(bi)];
    // The statement in which the line first appeared. After a double reading the last index
    // belongs to the repeat, so the strict comparison below does not apply then.
    const int auszug = zeilen_[std::size_t(b.zeile)].auszug;
    // Compared whole only when nothing happened since that statement but reading it.
    const bool strikt = !seit_auszug_geaendert_ && auszug == int(auszuege_.size()) - 1 &&
                        b.quelle == MBuchung::Quelle::abgleich;
    // While the return of its debit stands, the credit is not undone alone; nothing changes.
    if (art == Art::loesen_nach_rueckgabe) {
        // The refusal must leave the database as it was, so the picture is taken before the
        // attempt. Here CamtFehler is the expected outcome, and getting past the call is the
        // error.
        const QStringList alles = abbild();
        try {
            camt::zuordnung_loesen(*conn_, *b.zahlung_id, QStringLiteral("Simulation"));
        } catch (const CamtFehler&) {
            abbild_vergleichen(alles, QStringLiteral("loesen_abgelehnt"),
                               QStringLiteral("Loesen einer zurueckgegebenen Gutschrift"));
            return QStringLiteral("%1: Zahlung %2 nicht geloest, die Rueckgabe steht")
                .arg(art_name(art))
                .arg(*b.zahlung_id);
        }
        throw Verletzung(
            QStringLiteral("loesen_nach_rueckgabe"),
            QStringLiteral("Zahlung %1 geloest, obwohl ihre Rueckgabe steht").arg(*b.zahlung_id));
    }
    QStringList vorher;
    if (strikt) vorher = abbild();
    const camt::GeloesteZuordnung g =
        camt::zuordnung_loesen(*conn_, *b.zahlung_id, QStringLiteral("Simulation"));
    b.aktiv = false;
    std::vector<int> erwartet_neu{b.zeile};
    // Clears the link as well as the booking; otherwise the renewed booking would be reported as
    // bankzeile_doppelt.
    zeilen_[std::size_t(b.zeile)].buchung = -1;
    if (b.debit >= 0) {
        MDebit& d = debits_[std::size_t(b.debit)];
        // The debit has to be open again, or reading its credit once more would count as booking
        // it twice.
        d.stand = MDebit::Stand::offen;
        d.mehrdeutig = false;
        // The refund of a debit whose credit is undone goes with it: else the member would owe
        // the claim twice.
        if (d.zurueck) {
            for (MBuchung& andere : buchungen_)
                if (andere.aktiv && andere.debit == b.debit && andere.betrag < 0) {
                    andere.aktiv = false;
                    zeilen_[std::size_t(andere.zeile)].buchung = -1;
                    erwartet_neu.push_back(andere.zeile);
                }
            d.zurueck = false;
        }
    }
    const MZeile& z = zeilen_[std::size_t(b.zeile)];
    // Put together before the statements are read again. That adds bookings, and the reference b
    // may not survive it.
    QString text = QStringLiteral("%1: Zahlung %2 (%3 auf Sollstellung %4) geloest")
                       .arg(art_name(art))
                       .arg(*b.zahlung_id)
                       .arg(zeile_kurz(z))
                       .arg(b.soll);
    if (g.betrag_cent != b.betrag || g.rest_cent != rest(b.soll))
        throw Verletzung(QStringLiteral("loesen_rest"),
                         text + QStringLiteral(": meldet %1 EUR geloest, Rest %2; nachgerechnet "
                                               "Rest %3")
                                    .arg(cent_text(g.betrag_cent), cent_text(g.rest_cent),
                                         cent_text(rest(b.soll))));
    // Looks at the state in between, with the payment undone and not yet booked again.
    pruefen();
    // The statements from that one on are read again: the same bank lines book again.
    int gebucht = 0;
    std::vector<int> neu_alle;
    // Goes on to the newest statement, repeats included, because a line left open there may match
    // now that the claim is open again. Lines still booked must come back as not assigned.
    for (int k = auszug; k < int(auszuege_.size()); ++k) {
        const camt::Bericht bericht = auszug_lesen(k);
        bericht_verarbeiten(bericht, k);
        gebucht += int(bericht.zugeordnet.size() + bericht.ruecklaeufer.size());
        // Has to be copied in each round, since the next report empties neu_gebucht_.
        neu_alle.insert(neu_alle.end(), neu_gebucht_.begin(), neu_gebucht_.end());
    }
    text += QStringLiteral(", Auszuege ab %1 neu gelesen: %2 Zeilen neu gebucht")
                .arg(auszuege_[std::size_t(auszug)].datei)
                .arg(gebucht);
    // The order of booking does not matter for the comparison, so both lists are sorted.
    std::sort(neu_alle.begin(), neu_alle.end());
    std::sort(erwartet_neu.begin(), erwartet_neu.end());
    // The pictures can match only if exactly the undone line was booked again. If the money went
    // to another line or none, the difference is no error.
    if (strikt && neu_alle == erwartet_neu)
        abbild_vergleichen(vorher, QStringLiteral("loesen_neu_lesen"),
                           QStringLiteral("Loesen und erneutes Lesen von %1")
                               .arg(auszuege_[std::size_t(auszug)].datei));
    return text;
}

}  // namespace kolmbar::simulation::detail
