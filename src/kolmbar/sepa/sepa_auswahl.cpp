/*
 * Selects the claims a SEPA direct debit can collect, keeps the record of the last
 * pre-notification and derives from both the dates a dialog proposes. einzugsposten_ermitteln is
 * the one query for collectible items; the proposals, the check for unannounced items and the
 * message for an empty selection build on its result. The pre-notification lives in two settings,
 * a date and a JSON object of claim ids and amounts, which ankuendigung_merken writes together and
 * which are read back separately. Dates are handled as ISO texts, so comparing the texts compares
 * the days.
 */
#include "kolmbar/sepa/sepa_auswahl.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/sepa/sepa_regeln.h"
#include "kolmbar/speicher/einstellungen.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kolmbar::sepa {

namespace {

// The query tests its date limits with "IS NULL OR", so an absent and an empty text must both
// arrive as NULL to switch a limit off. An empty text bound as it is would compare as smaller than
// every date and filter out the dated rows.
Wert leer_als_null(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return Wert();
    return *text;
}

// The order of SQLite's BINARY collation, which compares UTF-8 bytes and so code points. UTF-16
// units compare the same way except for characters above U+FFFF, whose surrogates lie below
// U+E000..U+FFFF; they are moved above them.
int codepunkt_vergleich(const QString& a, const QString& b) {
    // Maps a UTF-16 unit to its rank in code point order. U+E000..U+FFFF move down to
    // 0xD800..0xF7FF and surrogates move up to 0xF800..0xFFFF. The surrogate 0xD83D, for example,
    // becomes 0xF83D and so sorts after U+FFFD, which becomes 0xF7FD.
    auto rang = [](char16_t c) {
        return c < 0xD800 ? int(c) : c < 0xE000 ? int(c) + 0x2000 : int(c) - 0x800;
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x != y) return rang(x) < rang(y) ? -1 : 1;
    }
    // Without a differing unit the shorter text is a prefix of the longer one and comes first, as
    // in a byte comparison.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Reads an announced amount leniently: true counts as 1, and numbers and numeric texts are
// accepted. Null, arrays and objects give no value, which makes angekuendigte_posten reject the
// whole record.
std::optional<std::int64_t> ganzzahl_aus_json(const nlohmann::json& wert) {
    if (wert.is_boolean()) return wert.get<bool>() ? 1 : 0;
    if (wert.is_number_integer()) return wert.get<std::int64_t>();
    if (wert.is_number_unsigned()) {
        auto u = wert.get<std::uint64_t>();
        if (u > std::uint64_t(INT64_MAX)) return std::nullopt;
        return std::int64_t(u);
    }
    // Fractions are cut toward zero, so 12.9 becomes 12. The bound lies just below the largest
    // 64-bit integer, because converting a double outside the integer's range is undefined
    // behaviour.
    if (wert.is_number_float()) {
        double d = std::trunc(wert.get<double>());
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return std::nullopt;
        return std::int64_t(d);
    }
    if (wert.is_string()) {
        auto zahl = ganzzahl_lesen(QString::fromStdString(wert.get<std::string>()));
        if (zahl) return std::int64_t(*zahl);
    }
    return std::nullopt;
}

}  // namespace

// The joins drop claims of members without an active mandate. The remaining amount is computed
// from the payments on each call, so a payment recorded in between changes the next result.
std::vector<Einzugsposten> einzugsposten_ermitteln(Verbindung& conn, const AuswahlOptionen& opt) {
    // Only the member's newest active mandate counts, so a claim can never be debited twice in one
    // file even if an older mandate was left active by an import. The claims locked by open runs
    // are gathered once from those runs, not looked up in the whole history for every claim.
    static const QString sql = QStringLiteral(
        "SELECT s.id, s.betrag_cent, s.faellig_am, s.zeitraum_von, s.zeitraum_bis, "
        "s.betrag_cent - COALESCE((SELECT SUM(z.betrag_cent) FROM zahlungen z "
        "WHERE z.sollstellung_id = s.id), 0) AS rest_cent, "
        "m.id, m.vorname, m.nachname, m.eintritt, "
        "md.id, md.mandatsreferenz, md.kontoinhaber, md.iban, md.bic, md.unterschrift_datum, "
        "md.sequenz, "
        "md.letzte_nutzung, md.pruefung "
        "FROM sollstellungen s "
        "JOIN mitglieder m ON m.id = s.mitglied_id "
        "JOIN sepa_mandate md ON md.id = (SELECT MAX(x.id) FROM sepa_mandate x "
        "WHERE x.mitglied_id = m.id AND x.status = 'aktiv') "
        "WHERE s.status IN ('offen', 'teilbezahlt') "
        "AND s.id NOT IN (SELECT t.sollstellung_id FROM sepa_transaktionen t JOIN sepa_laeufe l "
        "ON l.id = t.sepa_lauf_id "
        "WHERE t.status = 'offen' AND l.status IN ('erzeugt', 'eingereicht')) "
        "AND (?1 IS NULL OR s.faellig_am <= ?1) "
        "AND (?2 IS NULL OR (md.unterschrift_datum <= ?2 AND m.eintritt <= ?2)) "
        "AND (?3 = 1 OR md.pruefung IS NULL)");
    // Streamed: a collection of a whole club has tens of thousands of rows.
    std::vector<Einzugsposten> posten;
    conn.fuer_jede(
        sql, {leer_als_null(opt.stichtag), leer_als_null(opt.einzug_am), opt.zu_pruefende ? 1 : 0},
        [&posten](const Zeilenleser& z) {
            const Cent rest = z.zahl(5);
            // A claim of 5000 with payments of 5000 or more has nothing left to collect, even if
            // its status still says open.
            if (rest <= 0) return;
            // The column numbers follow the order of the SELECT list; a column inserted there
            // shifts every index after it.
            posten.push_back({.sollstellung_id = z.zahl(0),
                              .betrag_cent = z.zahl(1),
                              .faellig_am = z.text(2),
                              .zeitraum_von = z.text(3),
                              .zeitraum_bis = z.text(4),
                              .rest_cent = rest,
                              .mitglied_id = z.zahl(6),
                              .vorname = z.text(7),
                              .nachname = z.text(8),
                              .eintritt = z.text(9),
                              .mandat_id = z.zahl(10),
                              .mandatsreferenz = z.text(11),
                              .kontoinhaber = z.text(12),
                              .iban = z.text(13),
                              .bic = z.opt_text(14),
                              .unterschrift_datum = z.text(15),
                              .sequenz = aus_text<Sequenz>(z.text(16)),
                              .letzte_nutzung = z.opt_text(17),
                              .pruefung = z.opt_text(18)});
        });
    // Sorted here rather than by SQLite, whose sorter would copy every whole row once more.
    std::vector<std::size_t> folge(posten.size());
    std::iota(folge.begin(), folge.end(), std::size_t(0));
    // Sorts positions instead of the large items. std::sort is not stable, so the claim id as last
    // criterion fixes the order of items equal in sequence, names and due date.
    std::sort(folge.begin(), folge.end(), [&posten](std::size_t i, std::size_t j) {
        const Einzugsposten& a = posten[i];
        const Einzugsposten& b = posten[j];
        if (a.sequenz != b.sequenz) return a.sequenz < b.sequenz;
        for (const auto feld :
             {&Einzugsposten::nachname, &Einzugsposten::vorname, &Einzugsposten::faellig_am})
            if (const int v = codepunkt_vergleich(a.*feld, b.*feld); v != 0) return v < 0;
        return a.sollstellung_id < b.sollstellung_id;
    });
    std::vector<Einzugsposten> sortiert;
    sortiert.reserve(posten.size());
    // folge holds each position exactly once, so no item is moved from twice. posten must not be
    // read after this loop.
    for (std::size_t i : folge) sortiert.push_back(std::move(posten[i]));
    return sortiert;
}

// Uses the same status conditions as the exclusion in einzugsposten_ermitteln. Both must change
// together, or a claim could be missing from the selection without being counted as locked. The
// amount is that of the transaction, not the claim's current remainder.
std::vector<GesperrterPosten> gesperrte_posten(Verbindung& conn) {
    std::vector<GesperrterPosten> posten;
    for (const Zeile& z : conn.alle(QStringLiteral(
             "SELECT t.sollstellung_id, t.betrag_cent, l.id, l.msg_id, l.ausfuehrung_am "
             "FROM sepa_transaktionen t JOIN sepa_laeufe l ON l.id = t.sepa_lauf_id "
             "WHERE t.status = 'offen' AND l.status IN ('erzeugt', 'eingereicht') ORDER BY l.id, "
             "t.id")))
        posten.push_back({z[0].toLongLong(), z[1].toLongLong(), z[2].toLongLong(), z[3].toString(),
                          z[4].toString()});
    return posten;
}

std::optional<QString> angekuendigter_termin(Verbindung& conn) {
    QString text = wert_lesen(conn, ANGEKUENDIGT_SCHLUESSEL).value_or(QString());
    if (!iso_datum(text)) return std::nullopt;
    // A date equal to today still counts as announced; it lapses the day after.
    if (text < heute_iso()) return std::nullopt;
    return text;
}

std::optional<AngekuendigtePosten> angekuendigte_posten(Verbindung& conn) {
    QString text = wert_lesen(conn, ANGEKUENDIGTE_POSTEN_SCHLUESSEL).value_or(QString());
    if (text.trimmed().isEmpty()) return std::nullopt;
    // With exceptions turned off, malformed text yields a discarded value, which the next line
    // treats like a missing record.
    nlohmann::json json = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    AngekuendigtePosten posten;
    for (const auto& [schluessel, wert] : json.items()) {
        auto id = ganzzahl_lesen(QString::fromStdString(schluessel));
        auto cent = ganzzahl_aus_json(wert);
        // One unreadable entry voids the whole record, since a partial one would make announced
        // claims look unannounced. An empty object, by contrast, is a valid record that covers no
        // claim.
        if (!id || !cent) return std::nullopt;
        posten[*id] = *cent;
    }
    return posten;
}

void angekuendigte_posten_merken(Verbindung& conn, const std::vector<Einzugsposten>& posten) {
    // Keys sorted as texts ("10" before "9"), the way the record has always been written.
    std::map<QString, Cent> nach_text;
    // The remaining amount is stored, not the full claim amount, because ist_angekuendigt compares
    // remainders. An empty list is written as "{}" and replaces the earlier record.
    for (const auto& p : posten) nach_text[QString::number(p.sollstellung_id)] = p.rest_cent;
    QStringList teile;
    for (const auto& [id, cent] : nach_text) teile << "\"" + id + "\": " + QString::number(cent);
    wert_setzen(conn, ANGEKUENDIGTE_POSTEN_SCHLUESSEL,
                "{" + teile.join(QStringLiteral(", ")) + "}");
}

void ankuendigung_merken(Verbindung& conn, const QString& termin_iso,
                         const std::vector<Einzugsposten>& posten) {
    // A date without its items (or the other way round) would bind the next export to the wrong
    // claims.
    Transaktion t(conn);
    wert_setzen(conn, ANGEKUENDIGT_SCHLUESSEL, termin_iso);
    angekuendigte_posten_merken(conn, posten);
    t.commit();
}

bool ist_angekuendigt(const Einzugsposten& posten, const AngekuendigtePosten& angekuendigt) {
    auto it = angekuendigt.find(posten.sollstellung_id);
    // A claim announced with 5000 stays covered when a part payment lowers its remainder to 3000,
    // but not when the remainder rises to 5500.
    return it != angekuendigt.end() && posten.rest_cent <= it->second;
}

std::vector<Einzugsposten> nicht_angekuendigte_posten(Verbindung& conn,
                                                      const std::optional<QString>& stichtag) {
    // An empty result here means that no pre-notification binds the collection, not that every
    // claim was announced.
    if (!angekuendigter_termin(conn)) return {};
    auto angekuendigt = angekuendigte_posten(conn);
    if (!angekuendigt) return {};
    std::vector<Einzugsposten> nicht;
    for (auto& p : einzugsposten_ermitteln(conn, {.stichtag = stichtag}))
        if (!ist_angekuendigt(p, *angekuendigt)) nicht.push_back(std::move(p));
    return nicht;
}

QDate monate_zurueck(const QDate& datum, int monate) {
    // Counts months from year 0 with January as 0. Year 2024, month 1, one month back gives 24288
    // - 1 = 24287, hence year 2023 and month 12.
    int zaehler = datum.year() * 12 + (datum.month() - 1) - monate;
    // Integer division cuts toward zero, so negative counts are rounded down by hand to keep the
    // month within 1 to 12: -1 gives year -1 and month 12.
    int jahr = zaehler >= 0 ? zaehler / 12 : -((-zaehler + 11) / 12);
    int monat = zaehler - jahr * 12 + 1;
    // Day 28 exists in every month, so the result needs no check of the month's length. Day 30
    // becomes 28 even where the target month has a 30th.
    return QDate(jahr, monat, std::min(datum.day(), 28));
}

QDate einzugstermin_vorschlag(Verbindung& conn) {
    if (const auto termin = angekuendigter_termin(conn))
        return QDate::fromString(*termin, Qt::ISODate);
    return naechster_einzugstermin(Sequenz::FRST, {.vorlauf_frst = vorlaeufe_lesen(conn).frst});
}

EinzugVorschlag einzug_vorschlagen(Verbindung& conn, Einzugsschritt schritt) {
    EinzugVorschlag v{.termin = einzugstermin_vorschlag(conn).toString(Qt::ISODate),
                      .stichtag = heute_iso()};
    // Selected without a due-date limit, since the limit is what is being sought.
    const auto posten = einzugsposten_ermitteln(conn);
    const auto angekuendigt_am = angekuendigter_termin(conn);

    if (schritt == Einzugsschritt::lastschrift && angekuendigt_am)
        if (const auto angekuendigt = angekuendigte_posten(conn)) {
            // Claims count by id alone, whatever their amount, and those meanwhile paid or locked
            // are no longer in posten. The latest due date may lie after the collection date. If
            // no announced claim is left, the general rule below applies.
            std::optional<QString> spaeteste;
            for (const auto& p : posten)
                if (angekuendigt->contains(p.sollstellung_id) &&
                    (!spaeteste || p.faellig_am > *spaeteste))
                    spaeteste = p.faellig_am;
            if (spaeteste) {
                v.stichtag = *spaeteste;
                return v;
            }
        }

    // With a collection date on the 10th and claims due on the 1st, 5th and 20th, the limit
    // becomes the 5th. With claims due only on the 20th and 25th, date and limit both move to the
    // 20th and verschoben_von keeps the 10th.
    std::optional<QString> bis_termin, danach;
    for (const auto& p : posten) {
        if (p.faellig_am <= v.termin) {
            if (!bis_termin || p.faellig_am > *bis_termin) bis_termin = p.faellig_am;
        } else if (!danach || p.faellig_am < *danach) {
            danach = p.faellig_am;
        }
    }
    if (bis_termin) {
        v.stichtag = *bis_termin;
    } else if (danach && !angekuendigt_am) {
        v.verschoben_von = v.termin;
        v.termin = v.stichtag = *danach;
    }
    return v;
}

std::optional<QString> nichts_faellig(Verbindung& conn, const AuswahlOptionen& opt) {
    AuswahlOptionen ohne_grenze = opt;
    // Repeats the selection with the other options unchanged but no limit, so that claims due
    // later become visible.
    ohne_grenze.stichtag.reset();
    const QString grenze = opt.stichtag.value_or(QString());
    std::optional<QString> naechste;
    int anzahl = 0;
    for (const auto& p : einzugsposten_ermitteln(conn, ohne_grenze)) {
        if (grenze.isEmpty() || p.faellig_am <= grenze) return std::nullopt;
        // The items come sorted by sequence and name, not by due date, so an earlier date can turn
        // up late and restarts the count. Due days 20, 20, 5 count 1, 2 and then 1 for the 5th.
        if (!naechste || p.faellig_am < *naechste) {
            naechste = p.faellig_am;
            anzahl = 0;
        }
        if (p.faellig_am == *naechste) ++anzahl;
    }
    if (naechste)
        return QStringLiteral(
                   "Bis zum Stichtag %1 ist keine offene Sollstellung mit aktivem Mandat "
                   "faellig. Naechste Faelligkeit: %2 (%3 Posten) - bitte den Stichtag anpassen.")
            .arg(de_datum(grenze), de_datum(*naechste))
            .arg(anzahl);
    return keine_posten_meldung(conn);
}

QString keine_posten_meldung(Verbindung& conn) {
    QString meldung = QStringLiteral("Keine offenen Sollstellungen mit aktivem Mandat gefunden.");
    // Counts the locked claims of all open runs, independent of the options of the selection that
    // came back empty.
    if (const auto gesperrt = gesperrte_posten(conn); !gesperrt.empty())
        meldung += QStringLiteral(
                       " (%1 Posten stehen bereits in einem erzeugten, noch nicht verbuchten "
                       "SEPA-Lauf - erst verbuchen oder den Lauf stornieren, falls die Datei NICHT "
                       "eingereicht wurde.)")
                       .arg(gesperrt.size());
    return meldung;
}

}  // namespace kolmbar::sepa
