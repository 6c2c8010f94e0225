// Cash bookings, donations and receipts of the simulated club.

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/spenden/bestaetigung.h"
#include "kolmbar/spenden/spenden.h"
#include "simulation/sim_intern.h"

#include <QDate>
#include <QDir>

namespace kolmbar::simulation::detail {

namespace {

// Simulates random steps of club business against the real cash and donation modules while keeping
// a parallel model of what the database should hold. A step draws its choices from the generator
// r, calls the module through conn_, updates the model in kasse_, spenden_ or bestaetigungen_ and
// returns a line of text describing the outcome. Where the module's result or refusal disagrees
// with the model, the step throws Verletzung. The steps depend on each other through that model: a
// receipt locks its donations against correction, and cancelling the receipt opens them again.
const QStringList KATEGORIEN = {QStringLiteral("Fest/Veranstaltung"), QStringLiteral("Material"),
                                QStringLiteral("Sonstiges"), QStringLiteral("Geschaeftsbetrieb"),
                                QStringLiteral("Zuschuesse")};
// Donor names for donations that are not tied to a member.
const QStringList SPENDER = {QStringLiteral("Baeckerei Kruemel"), QStringLiteral("Autohaus Berger"),
                             QStringLiteral("Hanne Lorenz")};

}  // namespace

// Either reverses an earlier voucher or books a new one. Both paths append one entry to kasse_,
// because a reversal is a voucher of its own with the direction flipped and storno_von pointing at
// the original.
QString Simulation::kasse(const Schritt& s, std::mt19937_64& r) {
    std::vector<int> offen;
    // Reversal vouchers and vouchers already reversed are left out, so a voucher is reversed at
    // most once and a reversal is never reversed itself.
    for (std::size_t i = 0; i < kasse_.size(); ++i)
        if (!kasse_[i].storno_von && !kasse_[i].storniert) offen.push_back(int(i));
    // With no open voucher the && stops before r() is called, so this step then uses up no random
    // number here.
    if (!offen.empty() && r() % 100 < 25) {
        const int i = waehle(offen, r);
        kasse_[std::size_t(i)].storniert = true;
        // This is a copy, not a reference, because the push_back below may reallocate kasse_ and
        // alt is still read after it.
        const MKasse alt = kasse_[std::size_t(i)];
        const std::int64_t nr = kasse::stornieren(*conn_, alt.belegnr, s.datum);
        kasse_.push_back({nr, s.datum, alt.betrag, !alt.einnahme, alt.belegnr, false});
        // Voucher numbers must run from 1 without gaps, so the newest number equals the count of
        // entries. With 7 vouchers in the model, the reversal becomes the 8th entry and has to
        // carry number 8.
        if (nr != std::int64_t(kasse_.size()))
            throw Verletzung(
                QStringLiteral("kasse_belegnr"),
                QStringLiteral("Storno erhielt Beleg %1, erwartet %2").arg(nr).arg(kasse_.size()));
        return QStringLiteral("Kasse: Beleg %1 storniert mit Beleg %2").arg(alt.belegnr).arg(nr);
    }
    const bool einnahme = r() % 100 < 55;
    // Amounts are in cents: draws of 12 and 34 give 100 * 12 + 34 = 1234, which is 12.34 EUR.
    const Cent betrag = 100 * zufall(r, 5, 500) + zufall(r, 0, 99);
    const QString kategorie = KATEGORIEN[int(r() % KATEGORIEN.size())];
    const std::int64_t nr = kasse::buchen(
        *conn_, s.datum,
        einnahme ? QStringLiteral("Einnahme ") + kategorie : QStringLiteral("Ausgabe ") + kategorie,
        betrag, einnahme ? Richtung::einnahme : Richtung::ausgabe,
        {.konto = Konto::kasse, .kategorie = kategorie});
    kasse_.push_back({nr, s.datum, betrag, einnahme, std::nullopt, false});
    if (nr != std::int64_t(kasse_.size()))
        throw Verletzung(
            QStringLiteral("kasse_belegnr"),
            QStringLiteral("Buchung erhielt Beleg %1, erwartet %2").arg(nr).arg(kasse_.size()));
    // The three strings go into a single arg() call, which fills %2 to %4 in one pass, so inserted
    // text is not searched again for place markers.
    return QStringLiteral("Kasse: Beleg %1 %2 %3 EUR (%4)")
        .arg(nr)
        .arg(einnahme ? QStringLiteral("Einnahme") : QStringLiteral("Ausgabe"), cent_text(betrag),
             kategorie);
}

// Records one donation, filling the model entry m and the module's input d side by side. The id
// returned by the module becomes the key in spenden_, which the correction and receipt steps pick
// from later.
QString Simulation::spende(const Schritt&, std::mt19937_64& r) {
    MSpende m;
    // A donation cannot be dated ahead of the real date, where the club's years lie.
    m.datum = heute_iso();
    m.betrag = 100 * zufall(r, 10, 600);
    spenden::SpendeDaten d{.datum = m.datum, .betrag_cent = m.betrag};
    // A donor is either a member, given by id alone, or an outsider with name and address. Later
    // steps tell the two apart by whether mitglied_id is set.
    if (!mitglieder_.empty() && r() % 100 < 60) {
        std::vector<std::int64_t> ids;
        for (const auto& [id, mm] : mitglieder_) ids.push_back(id);
        m.mitglied_id = waehle(ids, r);
        d.mitglied_id = m.mitglied_id;
    } else {
        m.name = SPENDER[int(r() % SPENDER.size())];
        m.adresse = QStringLiteral("Marktplatz 3, 12345 Murnfeld");
        d.spender_name = m.name;
        d.spender_adresse = m.adresse;
    }
    // Draws 0 to 69 give money, 70 to 84 a waived reimbursement and 85 to 99 a donation in kind.
    // For money d keeps its defaults; the waiver is passed as a flag, and only the in-kind case
    // sets d.art and a description.
    const int art = int(r() % 100);
    if (art < 70) {
        m.art = QStringLiteral("geld");
    } else if (art < 85) {
        m.art = QStringLiteral("aufwandsverzicht");
        d.verzicht_auf_aufwendungsersatz = true;
    } else {
        m.art = QStringLiteral("sach");
        d.art = m.art;
        d.sach_beschreibung = QStringLiteral("Beamer, 3 Jahre alt, Kaufpreis 600 EUR");
    }
    m.id = spenden::spende_erfassen(*conn_, d);
    spenden_[m.id] = m;
    return QStringLiteral("Spende %1: %2 EUR %3 von %4")
        .arg(m.id)
        .arg(cent_text(m.betrag), m.art,
             m.mitglied_id ? mitglieder_.at(*m.mitglied_id).nummer : m.name);
}

// Changes or deletes a random donation and checks the module's answer in both directions: it must
// refuse when a valid receipt covers the donation and must accept otherwise.
QString Simulation::spende_korrektur(const Schritt&, std::mt19937_64& r) {
    std::vector<std::int64_t> ids;
    for (const auto& [id, s] : spenden_)
        if (!s.geloescht) ids.push_back(id);
    if (ids.empty()) return QStringLiteral("Spendenkorrektur: keine Spende");
    // A reference into spenden_, so the assignments at the end change the model itself.
    MSpende& m = spenden_.at(waehle(ids, r));
    // A cancelled receipt does not count as cover. This is read before the module call because it
    // decides which outcome is the right one.
    const bool bestaetigt = m.bestaetigung && !bestaetigungen_.at(*m.bestaetigung).storniert;
    // The new amount is always higher than the old one, so a change is visible in later sums: 5000
    // cents and a draw of 7 give 5700.
    spenden::SpendeDaten d{.datum = m.datum,
                           .betrag_cent = m.betrag + 100 * zufall(r, 1, 30),
                           .mitglied_id = m.mitglied_id,
                           .art = m.art};
    if (!m.mitglied_id) {
        d.spender_name = m.name;
        d.spender_adresse = m.adresse;
    }
    if (m.art == QLatin1String("sach"))
        d.sach_beschreibung = QStringLiteral("Beamer, 3 Jahre alt, Kaufpreis 600 EUR");
    const bool loeschen = r() % 100 < 25;
    try {
        if (loeschen)
            spenden::spende_loeschen(*conn_, m.id, QStringLiteral("doppelt erfasst"));
        else
            spenden::spende_aendern(*conn_, m.id, d);
    } catch (const SpendenFehler& f) {
        // A refusal is the expected result here and leaves the model as it was. Without a valid
        // receipt the same exception is a violation.
        if (bestaetigt)
            return QStringLiteral("Spende %1 bestaetigt, Korrektur verweigert").arg(m.id);
        throw Verletzung(QStringLiteral("spende_korrektur"),
                         QStringLiteral("Korrektur der unbestaetigten Spende %1 verweigert: %2")
                             .arg(m.id)
                             .arg(f.nachricht()));
    }
    // Reached only if the module accepted the call, which it must not do for a donation whose
    // receipt is still valid.
    if (bestaetigt)
        throw Verletzung(
            QStringLiteral("spende_doppelt_bestaetigt"),
            QStringLiteral("Spende %1 mit gueltiger Bestaetigung %2 wurde %3")
                .arg(m.id)
                .arg(*m.bestaetigung)
                .arg(loeschen ? QStringLiteral("geloescht") : QStringLiteral("geaendert")));
    if (loeschen) {
        // The entry stays in spenden_ with a mark instead of being erased; the steps that pick
        // donations skip marked ones.
        m.geloescht = true;
        return QStringLiteral("Spende %1 geloescht").arg(m.id);
    }
    m.betrag = d.betrag_cent;
    // At this point any receipt id still stored could only belong to a cancelled receipt, so it is
    // dropped.
    m.bestaetigung.reset();
    return QStringLiteral("Spende %1 korrigiert auf %2 EUR").arg(m.id).arg(cent_text(m.betrag));
}

// Issues a receipt for one donation or a collective one for a member, then compares amount and
// count with the model. The model is linked to the receipt only after these checks pass.
QString Simulation::bestaetigung(const Schritt& s, std::mt19937_64& r) {
    // The counter goes up before any early return, so file numbers may have gaps but a path is not
    // handed out twice.
    const QString pfad =
        QDir(ordner_).filePath(QStringLiteral("bestaetigung-%1.pdf").arg(++dateien_));
    const int wahl = int(r() % 100);
    if (wahl < 55) {
        // A single receipt (in-kind donations on their own form); sometimes for one that has one.
        std::vector<std::int64_t> ids;
        // Within the single-receipt range, 0 to 44 picks a donation without a valid receipt and 45
        // to 54 deliberately picks one that has one, to provoke a refusal.
        const bool schon = wahl >= 45;
        for (const auto& [id, m] : spenden_) {
            if (m.geloescht) continue;
            const bool hat = m.bestaetigung && !bestaetigungen_.at(*m.bestaetigung).storniert;
            // Keeps only donations whose state matches the drawn case, so schon alone tells below
            // whether a refusal is right.
            if (hat == schon) ids.push_back(id);
        }
        if (ids.empty()) return QStringLiteral("Einzelbestaetigung: keine passende Spende");
        MSpende& m = spenden_.at(waehle(ids, r));
        const bool sach = m.art == QLatin1String("sach");
        spenden::Bestaetigung b;
        try {
            b = sach ? spenden::sachbestaetigung_erzeugen(*conn_, m.id, pfad, s.datum)
                     : spenden::einzelbestaetigung_erzeugen(*conn_, m.id, pfad, s.datum);
        } catch (const SpendenFehler& f) {
            if (schon) return QStringLiteral("Spende %1: zweite Bestaetigung verweigert").arg(m.id);
            throw Verletzung(QStringLiteral("bestaetigung_verweigert"),
                             QStringLiteral("Bestaetigung der Spende %1 verweigert: %2")
                                 .arg(m.id)
                                 .arg(f.nachricht()));
        }
        // The module issued a second receipt while the first is still valid, so the same donation
        // would be certified twice.
        if (schon)
            throw Verletzung(QStringLiteral("spende_doppelt_bestaetigt"),
                             QStringLiteral("Spende %1 ein zweites Mal bestaetigt (%2)")
                                 .arg(m.id)
                                 .arg(b.bestaetigung_id));
        if (b.betrag_cent != m.betrag)
            throw Verletzung(QStringLiteral("bestaetigung_summe"),
                             QStringLiteral("Bestaetigung ueber %1 EUR fuer Spende von %2 EUR")
                                 .arg(cent_text(b.betrag_cent), cent_text(m.betrag)));
        m.bestaetigung = b.bestaetigung_id;
        bestaetigungen_[b.bestaetigung_id] = {
            sach ? QStringLiteral("sach") : QStringLiteral("einzel"), b.betrag_cent};
        return QStringLiteral("Bestaetigung %1 fuer Spende %2 (%3 EUR)")
            .arg(b.bestaetigung_id)
            .arg(m.id)
            .arg(cent_text(m.betrag));
    }
    // A member's collective receipt for this or the previous year.
    std::vector<std::int64_t> ids;
    for (const auto& [id, m] : mitglieder_) ids.push_back(id);
    if (ids.empty()) return QStringLiteral("Sammelbestaetigung: keine Mitglieder");
    const std::int64_t mitglied = waehle(ids, r);
    // The year comes from the real clock and not from s.datum, because spende() dates donations by
    // the real date as well.
    const int j = QDate::currentDate().year();
    Cent summe = 0;
    std::vector<std::int64_t> gedeckt;
    // Recomputes independently what the collective receipt should cover: the member's undeleted
    // donations of that year, without in-kind ones and without those already under a valid
    // receipt. Donations by outsiders have an empty mitglied_id, which never equals a member's id.
    // The year is the first four characters of the ISO date.
    for (const auto& [id, m] : spenden_)
        if (!m.geloescht && m.mitglied_id == mitglied && m.art != QLatin1String("sach") &&
            m.datum.left(4).toInt() == j &&
            !(m.bestaetigung && !bestaetigungen_.at(*m.bestaetigung).storniert)) {
            summe += m.betrag;
            gedeckt.push_back(id);
        }
    spenden::Bestaetigung b;
    try {
        b = spenden::sammelbestaetigung_erzeugen(
            *conn_, pfad, {.mitglied_id = mitglied, .jahr = j, .ausgestellt_am = s.datum});
    } catch (const SpendenFehler& f) {
        // With nothing left to certify, a refusal is correct; with at least one open donation it
        // is a violation.
        if (gedeckt.empty())
            return QStringLiteral("Sammelbestaetigung %1 %2: nichts offen")
                .arg(mitglieder_.at(mitglied).nummer)
                .arg(j);
        throw Verletzung(QStringLiteral("bestaetigung_verweigert"),
                         QStringLiteral("Sammelbestaetigung %1 %2 verweigert: %3")
                             .arg(mitglieder_.at(mitglied).nummer)
                             .arg(j)
                             .arg(f.nachricht()));
    }
    // Sum and count are both compared, since a wrong selection of donations could still add up to
    // the right amount.
    if (b.betrag_cent != summe || b.anzahl != int(gedeckt.size()))
        throw Verletzung(QStringLiteral("bestaetigung_summe"),
                         QStringLiteral("Sammelbestaetigung %1 %2: %3 Spenden / %4 EUR, "
                                        "nachgerechnet %5 / %6 EUR")
                             .arg(mitglieder_.at(mitglied).nummer)
                             .arg(j)
                             .arg(b.anzahl)
                             .arg(cent_text(b.betrag_cent))
                             .arg(gedeckt.size())
                             .arg(cent_text(summe)));
    // Each covered donation gets the same receipt id, so it is locked against correction and
    // further receipts until that receipt is cancelled.
    for (std::int64_t id : gedeckt) spenden_.at(id).bestaetigung = b.bestaetigung_id;
    bestaetigungen_[b.bestaetigung_id] = {QStringLiteral("sammel"), b.betrag_cent};
    return QStringLiteral("Sammelbestaetigung %1 fuer %2 %3: %4 Spenden, %5 EUR")
        .arg(b.bestaetigung_id)
        .arg(mitglieder_.at(mitglied).nummer)
        .arg(j)
        .arg(b.anzahl)
        .arg(cent_text(b.betrag_cent));
}

// Issues a membership fee receipt for a member who has no valid one for the chosen year, and
// checks its amount against beitraege_bleibend().
QString Simulation::beitragsbestaetigung(const Schritt& s, std::mt19937_64& r) {
    const QDate tag = QDate::fromString(s.datum, Qt::ISODate);
    // In January to March the receipt is for the previous year, unless that lies before the start
    // year. With startjahr 2024, 2025-02-10 gives 2024, 2025-04-01 gives 2025 and 2024-02-10 stays
    // at 2024.
    const int jahr = tag.month() <= 3 && tag.year() > opt_.startjahr ? tag.year() - 1 : tag.year();
    std::vector<std::int64_t> ids;
    for (const auto& [id, m] : mitglieder_) {
        bool schon = false;
        // Only a valid fee receipt for the same member and year blocks a new one; after a
        // cancellation the member can be drawn again.
        for (const auto& [bid, b] : bestaetigungen_)
            if (b.typ == QLatin1String("mitgliedsbeitrag") && !b.storniert && b.mitglied_id == id &&
                b.jahr == jahr)
                schon = true;
        if (!schon) ids.push_back(id);
    }
    if (ids.empty()) return QStringLiteral("Beitragsbestaetigung: alle bestaetigt");
    const std::int64_t mitglied = waehle(ids, r);
    const Cent erwartet = beitraege_bleibend(mitglied, jahr);
    const QString pfad = QDir(ordner_).filePath(QStringLiteral("beitrag-%1.pdf").arg(++dateien_));
    spenden::Bestaetigung b;
    try {
        b = spenden::beitragsbestaetigung_erzeugen(*conn_, mitglied, jahr, pfad, s.datum);
    } catch (const SpendenFehler& f) {
        // Refusing is right only if no fees stayed paid for that year.
        if (erwartet == 0)
            return QStringLiteral("Beitragsbestaetigung %1 %2: nichts gezahlt")
                .arg(mitglieder_.at(mitglied).nummer)
                .arg(jahr);
        throw Verletzung(QStringLiteral("beitragsbestaetigung_summe"),
                         QStringLiteral("Beitragsbestaetigung %1 %2 verweigert, gezahlt geblieben "
                                        "sind %3 EUR: %4")
                             .arg(mitglieder_.at(mitglied).nummer)
                             .arg(jahr)
                             .arg(cent_text(erwartet), f.nachricht()));
    }
    if (b.betrag_cent != erwartet)
        throw Verletzung(QStringLiteral("beitragsbestaetigung_summe"),
                         QStringLiteral("Beitragsbestaetigung %1 %2 ueber %3 EUR, gezahlt "
                                        "geblieben sind %4 EUR")
                             .arg(mitglieder_.at(mitglied).nummer)
                             .arg(jahr)
                             .arg(cent_text(b.betrag_cent), cent_text(erwartet)));
    // Member and year are stored for this kind of receipt because the duplicate check above and
    // bestaetigung_storno() look them up; the other kinds leave them at their defaults.
    bestaetigungen_[b.bestaetigung_id] = {QStringLiteral("mitgliedsbeitrag"), b.betrag_cent, false,
                                          mitglied, jahr};
    return QStringLiteral("Beitragsbestaetigung %1 fuer %2 %3: %4 EUR")
        .arg(b.bestaetigung_id)
        .arg(mitglieder_.at(mitglied).nummer)
        .arg(jahr)
        .arg(cent_text(b.betrag_cent));
}

// Cancels one valid receipt in the database and the model and releases the donations it covered.
QString Simulation::bestaetigung_storno(const Schritt&, std::mt19937_64& r) {
    std::vector<std::int64_t> gueltig;
    for (const auto& [id, b] : bestaetigungen_)
        if (!b.storniert) gueltig.push_back(id);
    if (gueltig.empty()) return QStringLiteral("Storno: keine gueltige Bestaetigung");
    // Fee receipts that state more than stayed paid first.
    std::vector<std::int64_t> ueberholt;
    for (std::int64_t id : gueltig) {
        const MBestaetigung& b = bestaetigungen_.at(id);
        if (b.typ == QLatin1String("mitgliedsbeitrag") &&
            beitraege_bleibend(b.mitglied_id, b.jahr) < b.summe)
            ueberholt.push_back(id);
    }
    // Outdated receipts are preferred in 70 of 100 draws. Otherwise the choice is among all valid
    // ones, which include the outdated.
    const std::int64_t id =
        !ueberholt.empty() && r() % 100 < 70 ? waehle(ueberholt, r) : waehle(gueltig, r);
    spenden::bestaetigung_stornieren(*conn_, id);
    bestaetigungen_.at(id).storniert = true;
    // A collective receipt may be linked from several donations, so the whole map is searched.
    // Once unlinked, they can be corrected, deleted or certified again.
    for (auto& [sid, m] : spenden_)
        if (m.bestaetigung == id) m.bestaetigung.reset();
    return QStringLiteral("Bestaetigung %1 (%2, %3 EUR) storniert")
        .arg(id)
        .arg(bestaetigungen_.at(id).typ, cent_text(bestaetigungen_.at(id).summe));
}

}  // namespace kolmbar::simulation::detail
