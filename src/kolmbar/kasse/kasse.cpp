/*
 * Keeps a cash book as a hash chain: a new booking takes the next receipt number and stores the
 * hash of the booking before it, so a later change to an earlier row shows as a mismatch in its
 * successor. Ordinary bookings, reversals and opening balances share one path: pruefen checks and
 * normalises the input without writing, then einfuegen writes the row and its audit entry inside a
 * transaction that the caller opens and commits. Rows are added and not altered here; a correction
 * is a second, opposite booking. Balances, journal and opening balances are computed from the
 * table on each call, and kette_pruefen walks the chain from its start value, also for a backup
 * before it is handed back.
 */
#include "kolmbar/kasse/kasse.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/speicher/sicherung.h"

#include <QCryptographicHash>
#include <QDate>
#include <QLocale>

#include <array>
#include <charconv>
#include <cmath>

namespace kolmbar::kasse {

namespace {

// The hashed columns in chain order; queries that feed `felder_hash` by position select them so.
const QString HASH_SPALTEN = QStringLiteral(
    "belegnr, datum, buchungstext, betrag_cent, richtung, konto, kategorie_id, ust_satz_prozent, "
    "storno_von_id, hash_vorgaenger");
// The same columns in the same order as HASH_SPALTEN, for access by name. The two must change
// together: otherwise zeilen_hash and hash_nach_position would give different hashes for one row.
// Any change of order alters the row hashes and breaks the chains of existing books.
const QStringList HASH_SPALTEN_NAMEN = {
    "belegnr", "datum",        "buchungstext",     "betrag_cent",   "richtung",
    "konto",   "kategorie_id", "ust_satz_prozent", "storno_von_id", "hash_vorgaenger"};

// eintrag_aus reads these columns by position, so a new column belongs at the end or the indexes
// there must move too. The LEFT JOIN keeps bookings without a category. The trailing blank lets
// callers append WHERE or ORDER BY directly.
const QString JOURNAL_SQL = QStringLiteral(
    "SELECT k.id, k.belegnr, k.datum, k.buchungstext, k.betrag_cent, k.richtung, k.konto, "
    "k.kategorie_id, k.ust_satz_prozent, k.beleg_pfad, k.storno_von_id, k.erstellt_von, "
    "k.hash_vorgaenger, c.name AS kategorie_name "
    "FROM kassenbuch k LEFT JOIN kassen_kategorien c ON c.id = k.kategorie_id ");

QString sha256_hex(const QByteArray& daten) {
    return QString::fromLatin1(QCryptographicHash::hash(daten, QCryptographicHash::Sha256).toHex());
}

// Shortest decimal that reads back to the same double, always with a fractional digit (19.0, 5.5).
QString kommazahl_text(double wert) {
    // Fixed notation of a double can need more than 300 characters, 1e308 alone has 309 digits.
    // to_chars writes no terminating zero, so the length comes from the end pointer.
    std::array<char, 400> puffer{};
    auto [ende, fehler] =
        std::to_chars(puffer.data(), puffer.data() + puffer.size(), wert, std::chars_format::fixed);
    if (fehler != std::errc()) return QString::number(wert, 'g', 17);
    QString text = QString::fromLatin1(puffer.data(), int(ende - puffer.data()));
    // to_chars writes 19.0 as "19", which becomes "19.0" here; 5.5 already has its point and
    // stays.
    if (!text.contains('.')) text += QStringLiteral(".0");
    return text;
}

// Text form of one stored value, whatever type it has in the file: a tampered row may hold a
// text where an integer belongs, and it must still hash (and so fail) instead of throwing.
QString feld_text(const QVariant& wert) {
    // Tested before the type: a null value would otherwise reach the default branch and hash as an
    // empty text, and chains holding bookings without category or reversal reference would no
    // longer match.
    if (wert.isNull()) return QStringLiteral("None");
    switch (wert.typeId()) {
        case QMetaType::LongLong:
            return QString::number(wert.toLongLong());
        // The stored type matters to the hash: a rate of 19 read as a real gives "19.0", read as
        // an integer "19".
        case QMetaType::Double:
            return kommazahl_text(wert.toDouble());
        case QMetaType::QByteArray:
            return QString::fromUtf8(wert.toByteArray());
        default:
            return wert.toString();
    }
}

// Joins the ten field texts with '|' between them, none after the last, and hashes the UTF-8
// bytes. A booking without category, at 19 percent and not a reversal, has "None|19.0|None" before
// its last field. That last field is the predecessor hash, which ties each row hash to the row
// before it. The pointers must stay valid for the call.
QString felder_hash(const std::array<const QVariant*, 10>& felder) {
    QByteArray text;
    for (size_t i = 0; i < felder.size(); ++i) {
        if (i > 0) text += '|';
        text += feld_text(*felder[i]).toUtf8();
    }
    return sha256_hex(text);
}

// Expects a row selected with HASH_SPALTEN; a JOURNAL_SQL row starts with the id and would give a
// different hash.
QString hash_nach_position(const Zeile& z) {
    return felder_hash({&z[0], &z[1], &z[2], &z[3], &z[4], &z[5], &z[6], &z[7], &z[8], &z[9]});
}

// What pruefen hands to einfuegen: the date in its checked form, which is stored in place of the
// caller's text, and the category name resolved to its id, absent when none was given.
struct Geprueft {
    QString datum;
    std::optional<std::int64_t> kategorie_id;
};

// How a booking relates to the opening balances.
enum class Art { gewoehnlich, anfangsbestand, storno_anfangsbestand };

// Finds an opening balance that still counts, with its sign restored from the direction. A
// reversal is skipped because it has storno_von_id set, the reversed original because a row refers
// to it. After a reversal neither matches, so a new opening balance can be booked.
const QString LEBENDER_ANFANGSBESTAND_SQL = QStringLiteral(
    "SELECT k.belegnr, k.datum, CASE WHEN k.richtung = 'einnahme' THEN k.betrag_cent ELSE "
    "-k.betrag_cent END FROM kassenbuch k JOIN kassen_kategorien c ON c.id = k.kategorie_id "
    "WHERE c.bestand = 1 AND k.konto = ? AND k.storno_von_id IS NULL AND NOT EXISTS (SELECT 1 "
    "FROM kassenbuch r WHERE r.storno_von_id = k.id) ORDER BY k.belegnr LIMIT 1");

QString konto_name(Konto konto) {
    return konto == Konto::bank ? QStringLiteral("Bank") : QStringLiteral("Kasse");
}

// Turns 2026-01-05 into 05.01.2026; a text that is no ISO date is shown unchanged, so a message
// can still name it.
QString datum_text(const QString& iso) {
    const QDate tag = QDate::fromString(iso, Qt::ISODate);
    return tag.isValid() ? tag.toString(QStringLiteral("dd.MM.yyyy")) : iso;
}

// Reads but never writes, and runs before the caller opens its transaction, so a refusal leaves
// the book untouched. The art decides two rules: an ordinary booking may not use a reserved
// category nor be dated before the account's opening balance, while an opening balance and its
// reversal are exempt from both. Dates are compared as text, which for ISO dates is their order in
// time: with an opening balance on 2026-01-01, 2025-12-31 is refused and 2026-01-01 itself
// accepted.
Geprueft pruefen(Verbindung& conn, const QString& datum, const QString& buchungstext,
                 Cent betrag_cent, const BuchungsOptionen& opt, Art art = Art::gewoehnlich) {
    if (betrag_cent <= 0)
        throw UngueltigerWert(
            QStringLiteral("betrag_cent muss positiv sein; Richtung ueber 'richtung' angeben."));
    // A date the year comparison of the annual accounts cannot read would drop the booking from
    // every year, and a booking cannot be corrected later.
    std::optional<QString> iso = iso_datum_pruefen(datum);
    if (!iso) throw UngueltigerWert(QStringLiteral("Datum darf nicht leer sein."));
    if (buchungstext.trimmed().isEmpty())
        throw UngueltigerWert(QStringLiteral("Buchungstext darf nicht leer sein."));
    // The finite test is needed for NaN, which compares false with both bounds and would otherwise
    // pass.
    if (!std::isfinite(opt.ust_satz_prozent) || opt.ust_satz_prozent < 0 ||
        opt.ust_satz_prozent > 100)
        throw UngueltigerWert(QStringLiteral("ust_satz_prozent muss zwischen 0 und 100 liegen."));

    Geprueft g{*iso, std::nullopt};
    if (opt.kategorie) {
        auto k =
            conn.eine(QStringLiteral("SELECT id, bestand FROM kassen_kategorien WHERE name = ?"),
                      {*opt.kategorie});
        if (!k)
            throw UngueltigerWert(
                QStringLiteral("Unbekannte Kassen-Kategorie: '%1'").arg(*opt.kategorie));
        g.kategorie_id = (*k)[0].toLongLong();
        // Otherwise an opening balance could be booked past its rules, and counted as income.
        if ((*k)[1].toLongLong() != 0 && art == Art::gewoehnlich)
            throw UngueltigerWert(
                QStringLiteral("Die Kategorie '%1' ist dem Anfangsbestand vorbehalten - bitte "
                               "ueber 'Anfangsbestand...' buchen.")
                    .arg(*opt.kategorie));
    }
    // The opening balance states what the account held before it; a booking before it would
    // be counted twice.
    if (art == Art::gewoehnlich)
        if (auto anfang = anfangsbestand(conn, opt.konto); anfang && g.datum < anfang->datum)
            throw UngueltigerWert(
                QStringLiteral("Das Konto %1 hat einen Anfangsbestand am %2 (Beleg %3) - "
                               "Buchungen vor diesem Tag sind nicht moeglich.")
                    .arg(konto_name(opt.konto), datum_text(anfang->datum))
                    .arg(anfang->belegnr));
    return g;
}

// Writes the booking and its audit entry inside the caller's savepoint.
std::int64_t einfuegen(Verbindung& conn, const Geprueft& g, const QString& buchungstext,
                       Cent betrag_cent, Richtung richtung, const BuchungsOptionen& opt) {
    // Highest number plus one: 42 after 41, and 1 in an empty book. It is read inside the caller's
    // transaction, together with the insert that uses it.
    std::int64_t belegnr =
        conn.wert(QStringLiteral("SELECT COALESCE(MAX(belegnr), 0) + 1 FROM kassenbuch"))
            .toLongLong();
    // Must be read before the insert; afterwards the new row would be the newest and would be
    // linked to itself.
    QString vorgaenger = letzter_hash(conn);
    conn.ausfuehren(
        QStringLiteral(
            "INSERT INTO kassenbuch (belegnr, datum, buchungstext, betrag_cent, richtung, "
            "konto, kategorie_id, ust_satz_prozent, beleg_pfad, storno_von_id, "
            "erstellt_von, hash_vorgaenger) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {belegnr, g.datum, buchungstext, betrag_cent, als_text(richtung), als_text(opt.konto),
         g.kategorie_id, opt.ust_satz_prozent, opt.beleg_pfad, opt.storno_von_id, opt.erstellt_von,
         vorgaenger});
    audit(conn, QStringLiteral("kassenbuch_buchung"),
          {.tabelle = QStringLiteral("kassenbuch"), .datensatz_id = belegnr});
    return belegnr;
}

// Fills an entry from a JOURNAL_SQL row by position. The running balance is not part of the row
// and stays 0 until journal sets it.
JournalEintrag eintrag_aus(const Zeile& z) {
    JournalEintrag e;
    e.id = z[0].toLongLong();
    e.belegnr = z[1].toLongLong();
    e.datum = z[2].toString();
    e.buchungstext = z[3].toString();
    e.betrag_cent = z[4].toLongLong();
    e.richtung = aus_text<Richtung>(z[5].toString());
    e.konto = aus_text<Konto>(z[6].toString());
    // NULL columns stay absent instead of turning into 0. For storno_von_id this decides
    // behaviour: stornieren takes any value present, even 0, as the mark of a reversal.
    if (!z[7].isNull()) e.kategorie_id = z[7].toLongLong();
    e.ust_satz_prozent = z[8].toDouble();
    if (!z[9].isNull()) e.beleg_pfad = z[9].toString();
    if (!z[10].isNull()) e.storno_von_id = z[10].toLongLong();
    if (!z[11].isNull()) e.erstellt_von = z[11].toLongLong();
    e.hash_vorgaenger = z[12].toString();
    if (!z[13].isNull()) e.kategorie_name = z[13].toString();
    return e;
}

}  // namespace

QStringList kategorien(Verbindung& conn) {
    QStringList namen;
    for (const Zeile& z : conn.alle(
             QStringLiteral("SELECT name FROM kassen_kategorien WHERE bestand = 0 ORDER BY name")))
        namen << z[0].toString();
    return namen;
}

// For display; the hash uses kommazahl_text, which writes 19.0 and not 19.
QString ust_satz_text(double prozent) {
    return QString::number(prozent, 'g', QLocale::FloatingPointShortest);
}

QString ketten_startwert() {
    return sha256_hex(KETTEN_START_MARKE.toUtf8());
}

const QStringList& hash_spalten() {
    return HASH_SPALTEN_NAMEN;
}

// Uses the same feld_text as felder_hash, so these texts joined with '|' are exactly what
// zeilen_hash hashes.
QStringList detail::hash_texte(const Zeile& z) {
    QStringList texte;
    for (const QString& spalte : HASH_SPALTEN_NAMEN) texte << feld_text(z[spalte]);
    return texte;
}

// Looks the columns up by name, so the row may hold further columns or another order, unlike
// hash_nach_position. The pointers refer into z, which outlives the call to felder_hash.
QString detail::zeilen_hash(const Zeile& z) {
    std::array<const QVariant*, 10> felder{};
    for (size_t i = 0; i < felder.size(); ++i) felder[i] = &z[HASH_SPALTEN_NAMEN[qsizetype(i)]];
    return felder_hash(felder);
}

// The row's own hash is not stored, it is recomputed from the fields as they stand in the table.
// Newest means the highest receipt number, not the latest date.
QString letzter_hash(Verbindung& conn) {
    auto letzte =
        conn.eine("SELECT " + HASH_SPALTEN + " FROM kassenbuch ORDER BY belegnr DESC LIMIT 1");
    return letzte ? hash_nach_position(*letzte) : ketten_startwert();
}

std::int64_t buchen(Verbindung& conn, const QString& datum, const QString& buchungstext,
                    Cent betrag_cent, Richtung richtung, const BuchungsOptionen& opt) {
    // Without an art this is checked as an ordinary booking, so the reserved category is refused
    // here.
    Geprueft g = pruefen(conn, datum, buchungstext, betrag_cent, opt);
    // The hash joins the fields with '|' unescaped: a bar in the text could be moved into the
    // neighbouring field without changing the hash. Old books keep their texts, so the hash text
    // stays as it is and only new texts are refused.
    if (buchungstext.contains(QLatin1Char('|')))
        throw UngueltigerWert(QStringLiteral("Der Buchungstext darf kein '|' enthalten."));
    Transaktion t(conn);
    std::int64_t belegnr = einfuegen(conn, g, buchungstext, betrag_cent, richtung, opt);
    t.commit();
    return belegnr;
}

// Leaves the original row as it is, since a change to it would break the chain, and appends a
// booking with the same amount, account, category and rate in the opposite direction. Both then
// cancel out in every balance.
std::int64_t stornieren(Verbindung& conn, std::int64_t belegnr, const QString& datum,
                        std::optional<std::int64_t> erstellt_von) {
    auto original = conn.eine(JOURNAL_SQL + "WHERE k.belegnr = ?", {belegnr});
    if (!original)
        throw UngueltigerWert(
            QStringLiteral("Buchung mit Belegnummer %1 nicht gefunden.").arg(belegnr));
    JournalEintrag b = eintrag_aus(*original);
    if (b.storno_von_id)
        throw UngueltigerWert(
            QStringLiteral("Eine Stornobuchung kann nicht erneut storniert werden."));
    // storno_von_id holds the row id of the original, not its receipt number, hence b.id; the
    // message then names the receipt number of the earlier reversal.
    QVariant vorhanden = conn.wert(
        QStringLiteral(
            "SELECT belegnr FROM kassenbuch WHERE storno_von_id = ? ORDER BY belegnr LIMIT 1"),
        {b.id});
    if (!vorhanden.isNull())
        throw UngueltigerWert(QStringLiteral("Buchung %1 wurde bereits mit Beleg %2 storniert.")
                                  .arg(belegnr)
                                  .arg(vorhanden.toLongLong()));

    // The original text is taken over even if it holds a '|', because that test sits in buchen and
    // not in pruefen; older bookings with such a text can still be reversed.
    const QString text = QStringLiteral("STORNO zu Beleg %1: ").arg(belegnr) + b.buchungstext;
    const Richtung richtung =
        b.richtung == Richtung::einnahme ? Richtung::ausgabe : Richtung::einnahme;
    // The category goes in by name and pruefen resolves it to its id again. The original's
    // beleg_pfad is not taken over.
    BuchungsOptionen opt{.konto = b.konto,
                         .kategorie = b.kategorie_name,
                         .ust_satz_prozent = b.ust_satz_prozent,
                         .storno_von_id = b.id,
                         .erstellt_von = erstellt_von};
    // Without this distinction pruefen would refuse the reserved category, and an opening balance
    // could never be reversed. The first operand guards the dereference for bookings without
    // category.
    const bool anfang =
        b.kategorie_id &&
        conn.wert(QStringLiteral("SELECT bestand FROM kassen_kategorien WHERE id = ?"),
                  {*b.kategorie_id})
                .toLongLong() != 0;
    Geprueft g = pruefen(conn, datum, text, b.betrag_cent, opt,
                         anfang ? Art::storno_anfangsbestand : Art::gewoehnlich);

    // Reversal and its audit entries land together or not at all.
    Transaktion t(conn);
    // einfuegen already writes the general booking entry to the audit; the second entry below adds
    // which receipt was reversed.
    std::int64_t storno_nr = einfuegen(conn, g, text, b.betrag_cent, richtung, opt);
    audit(conn, QStringLiteral("kassenbuch_storno"),
          {.tabelle = QStringLiteral("kassenbuch"),
           .datensatz_id = storno_nr,
           .details = audit_details({{"original_belegnr", belegnr}})});
    t.commit();
    return storno_nr;
}

std::vector<JournalEintrag> journal(Verbindung& conn, std::optional<Konto> konto) {
    std::vector<Zeile> zeilen =
        konto ? conn.alle(JOURNAL_SQL + "WHERE k.konto = ? ORDER BY k.belegnr", {als_text(*konto)})
              : conn.alle(JOURNAL_SQL + "ORDER BY k.belegnr");
    std::vector<JournalEintrag> eintraege;
    eintraege.reserve(zeilen.size());
    // Adds up in receipt order, which need not be date order: an income of 50000 followed by an
    // expense of 1250 gives 50000, then 48750. Without a konto the sum runs across all accounts.
    Cent laufend = 0;
    for (const Zeile& z : zeilen) {
        JournalEintrag e = eintrag_aus(z);
        laufend += e.richtung == Richtung::einnahme ? e.betrag_cent : -e.betrag_cent;
        e.saldo_cent = laufend;
        eintraege.push_back(std::move(e));
    }
    return eintraege;
}

Cent saldo(Verbindung& conn, std::optional<Konto> konto) {
    // Uses the same sign rule as journal, so the result equals the last running balance for the
    // same selection. SUM over no rows is NULL, which COALESCE turns into 0.
    static const QString sql = QStringLiteral(
        "SELECT COALESCE(SUM(CASE WHEN richtung = 'einnahme' THEN betrag_cent ELSE -betrag_cent "
        "END), 0) "
        "FROM kassenbuch");
    return konto ? conn.wert(sql + " WHERE konto = ?", {als_text(*konto)}).toLongLong()
                 : conn.wert(sql).toLongLong();
}

std::vector<std::int64_t> kette_pruefen(Verbindung& conn) {
    std::vector<std::int64_t> brueche;
    QString erwartet = ketten_startwert();
    for (const Zeile& z :
         conn.alle("SELECT " + HASH_SPALTEN + " FROM kassenbuch ORDER BY belegnr")) {
        // Compared through feld_text, so a NULL or a value of another type counts as a break
        // instead of needing special treatment.
        if (feld_text(z[9]) != erwartet) brueche.push_back(z[0].toLongLong());
        // Continues from the row as it stands, even after a break, so one change does not mark the
        // whole rest of the book. If the amount of booking 3 was altered, 4 is reported because it
        // stores the old hash, while 5 still matches the unchanged row 4.
        erwartet = hash_nach_position(z);
    }
    return brueche;
}

// The amount is already signed by the query: an overdrawn account booked as an expense of 12500
// comes back as -12500.
std::optional<Anfangsbestand> anfangsbestand(Verbindung& conn, Konto konto) {
    auto z = conn.eine(LEBENDER_ANFANGSBESTAND_SQL, {als_text(konto)});
    if (!z) return std::nullopt;
    return Anfangsbestand{(*z)[0].toLongLong(), (*z)[1].toString(), (*z)[2].toLongLong()};
}

std::int64_t anfangsbestand_buchen(Verbindung& conn, Konto konto, const QString& datum,
                                   Cent betrag_cent, std::optional<std::int64_t> erstellt_von) {
    if (betrag_cent == 0)
        throw UngueltigerWert(
            QStringLiteral("Ein Anfangsbestand von 0,00 EUR wird nicht gebucht - ohne "
                           "Anfangsbestand beginnt das Konto ohnehin bei 0,00 EUR."));
    const BuchungsOptionen opt{
        .konto = konto, .kategorie = ANFANGSBESTAND, .erstellt_von = erstellt_von};
    const QString text = QStringLiteral("Anfangsbestand ") + konto_name(konto);
    // Stored amounts are positive, so the sign moves into the direction: -12500 is booked as 12500
    // with Richtung::ausgabe.
    const Cent betrag = betrag_cent < 0 ? -betrag_cent : betrag_cent;
    // The art admits the reserved category and skips the comparison with an existing opening
    // balance, which the next step handles with its own message.
    Geprueft g = pruefen(conn, datum, text, betrag, opt, Art::anfangsbestand);
    if (auto da = anfangsbestand(conn, konto))
        throw UngueltigerWert(
            QStringLiteral("Das Konto %1 hat bereits einen Anfangsbestand (Beleg %2 am %3, %4) - "
                           "fuer einen anderen zuerst diesen stornieren.")
                .arg(konto_name(konto))
                .arg(da->belegnr)
                .arg(datum_text(da->datum), tab_eur(da->betrag_cent)));
    // Looks for the earliest ordinary booking before the chosen day; a booking on the same day is
    // allowed. COALESCE makes bookings without category count as ordinary. Reversed opening
    // balances and their reversals do not count, so a replacement may be dated later than the one
    // it replaces. MIN gives NULL when nothing is found.
    const QVariant frueher = conn.wert(
        QStringLiteral("SELECT MIN(k.datum) FROM kassenbuch k LEFT JOIN kassen_kategorien c ON "
                       "c.id = k.kategorie_id WHERE k.konto = ? AND COALESCE(c.bestand, 0) = 0 "
                       "AND k.datum < ?"),
        {als_text(konto), g.datum});
    if (!frueher.isNull())
        throw UngueltigerWert(
            QStringLiteral("Das Konto %1 hat schon Buchungen vor dem %2 (die erste am %3) - der "
                           "Anfangsbestand muss am Tag der ersten Buchung oder davor liegen.")
                .arg(konto_name(konto), datum_text(g.datum), datum_text(frueher.toString())));
    Transaktion t(conn);
    const std::int64_t belegnr = einfuegen(
        conn, g, text, betrag, betrag_cent < 0 ? Richtung::ausgabe : Richtung::einnahme, opt);
    t.commit();
    return belegnr;
}

// The balance covers all rows of the account, while the count and the two dates leave out opening
// balances and their reversals. A reversal of an ordinary booking counts as a booking of its own.
Kontostand kontostand(Verbindung& conn, Konto konto) {
    Kontostand s;
    s.konto = konto;
    s.saldo_cent = saldo(conn, konto);
    s.anfang = anfangsbestand(conn, konto);
    auto z = conn.eine(
        QStringLiteral("SELECT COUNT(*), MIN(k.datum), MAX(k.datum) FROM kassenbuch k LEFT JOIN "
                       "kassen_kategorien c ON c.id = k.kategorie_id WHERE k.konto = ? AND "
                       "COALESCE(c.bestand, 0) = 0"),
        {als_text(konto)});
    // An aggregate without GROUP BY returns one row even for an empty account, so the row can be
    // read directly. The dates are then empty, and kontostand_text does not use them when the
    // count is 0.
    s.buchungen = (*z)[0].toInt();
    s.erste = (*z)[1].toString();
    s.letzte = (*z)[2].toString();
    return s;
}

QString kontostand_text(const Kontostand& s) {
    const QString kopf = konto_name(s.konto) + QStringLiteral(": ") + tab_eur(s.saldo_cent);
    const QString anzahl = s.buchungen == 1 ? QStringLiteral("1 Buchung")
                                            : QStringLiteral("%1 Buchungen").arg(s.buchungen);
    // With an opening balance the starting point is known, so the text names the last day covered;
    // without one it names the first day, as anything held before that is not in the balance.
    if (s.anfang) {
        const QString anfang =
            QStringLiteral("Anfangsbestand %1 am %2")
                .arg(tab_eur(s.anfang->betrag_cent), datum_text(s.anfang->datum));
        if (s.buchungen == 0)
            return kopf + QStringLiteral(" (") + anfang +
                   QStringLiteral(", noch keine weiteren Buchungen)");
        return kopf +
               QStringLiteral(" (%1 und %2 bis %3)").arg(anfang, anzahl, datum_text(s.letzte));
    }
    if (s.buchungen == 0)
        return kopf + QStringLiteral(" - ohne Anfangsbestand, noch keine Buchungen");
    return kopf + QStringLiteral(" - ohne Anfangsbestand, nur die Buchungen ab %1")
                      .arg(datum_text(s.erste));
}

// Hands the opened backup to the caller only if its chain has no break; otherwise the exception
// releases the connection.
std::unique_ptr<Verbindung> sicherung_pruefen(const Verbindung& aktuell, const QString& pfad,
                                              const QString& name) {
    auto sicherung = sicherung_oeffnen(aktuell, pfad, name);
    const std::vector<std::int64_t> brueche = kette_pruefen(*sicherung);
    if (!brueche.empty()) {
        QStringList belege;
        // These are the bookings whose stored predecessor hash does not match, so the altered row
        // may be the one before a listed receipt.
        for (std::int64_t b : brueche) belege << QString::number(b);
        throw DatenbankFehler(
            QStringLiteral("Die Datei '%1' kann nicht eingespielt werden: Die Hash-Kette ihres "
                           "Kassenbuchs ist gebrochen bei Beleg(en) %2.")
                .arg(name.isEmpty() ? pfad : name, belege.join(QStringLiteral(", "))));
    }
    return sicherung;
}

}  // namespace kolmbar::kasse
