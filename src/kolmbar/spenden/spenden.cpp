/*
 * Checks, stores, corrects, deletes and lists donations, and builds the German texts that receipts
 * need. Recording and correcting share one path: pruefen completes and checks the input, werte
 * puts it in column order, and the SQL statement and its audit entry are committed together.
 * Correcting and deleting first ask nicht_bestaetigt, which refuses while an uncancelled receipt
 * is linked. Both listings share one filter and sort order. The text helpers at the end turn
 * amounts into words and dates into German form; they do not touch the database, except for the
 * member lookup that also fills in a missing donor name or address.
 */
#include "kolmbar/spenden/spenden.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QRegularExpression>

#include <utility>

namespace kolmbar::spenden {

namespace {

// Indexed by the number itself, 0 to 19. Entry 1 is "ein" and not "eins", because it is always
// followed by something: "einhundert", "einundzwanzig", "ein Euro".
const char* const EINER[] = {"",         "ein",      "zwei",     "drei",     "vier",
                             "fünf",     "sechs",    "sieben",   "acht",     "neun",
                             "zehn",     "elf",      "zwölf",    "dreizehn", "vierzehn",
                             "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"};
// Indexed by the tens digit. Entries 0 and 1 are empty because bis_999 takes numbers below 20 from
// EINER.
const char* const ZEHNER[] = {"",        "",        "zwanzig", "dreißig", "vierzig",
                              "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};

QString w(const char* text) {
    return QString::fromUtf8(text);
}

// Unset, empty and only blanks all count as missing.
bool leer(const std::optional<QString>& s) {
    return !s || s->trimmed().isEmpty();
}

// For error messages: the permitted values as ('geld', 'sach', 'aufwandsverzicht').
QString liste(const QStringList& werte) {
    QStringList q;
    for (const QString& v : werte) q << QStringLiteral("'%1'").arg(v);
    return QStringLiteral("(") + q.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// The checked, completed values of a donation, ready to be stored.
struct Geprueft {
    SpendeDaten d;
    // The donor as it will be stored, trimmed and filled in from the member where needed. The
    // spender_name and spender_adresse inside d can still be unset, so werte reads these two
    // instead.
    QString name, adresse;
};

// Takes d by value because it also completes it: art and sach_herkunft may change on the copy. It
// writes nothing and throws at the first broken rule, so callers run it before they open their
// transaction.
Geprueft pruefen(Verbindung& conn, SpendeDaten d) {
    if (d.betrag_cent <= 0)
        throw UngueltigerWert(QStringLiteral("betrag_cent muss groesser 0 sein."));
    // Keeps every stored amount within reach of zahl_in_worten: 99,999,999,999 cents are
    // 999,999,999 euros, the last number it accepts.
    if (d.betrag_cent > HOECHSTBETRAG_CENT)
        throw UngueltigerWert(
            QStringLiteral("betrag_cent ist zu gross: hoechstens 999.999.999,99 "
                           "EUR (der groesste Betrag, den eine "
                           "Zuwendungsbestaetigung in Worten schreiben kann)."));
    // Has to come before the test for the future, which compares text. "2024-09-30" sorts before
    // "2024-10-01" only because year, month and day have fixed widths.
    if (!iso_form(d.datum))
        throw UngueltigerWert(
            QStringLiteral("datum muss im ISO-Format JJJJ-MM-TT vorliegen: '%1'").arg(d.datum));
    iso_datum_pruefen(d.datum, QStringLiteral("Datum der Zuwendung"));
    // A receipt confirms money or goods received; a donation announced for later is none yet.
    if (d.datum > heute_iso())
        throw UngueltigerWert(QStringLiteral("Datum der Zuwendung liegt in der Zukunft ('%1') - "
                                             "erfasst werden nur Zuwendungen, die bereits "
                                             "eingegangen sind.")
                                  .arg(d.datum));
    if (!SPENDEN_ARTEN.contains(d.art))
        throw UngueltigerWert(QStringLiteral("art muss eine/r von %1 sein, nicht '%2'")
                                  .arg(liste(SPENDEN_ARTEN), d.art));
    // The flag itself is not stored; art carries it from here on. "geld" with the flag becomes
    // "aufwandsverzicht", and a caller may also pass that art directly without the flag.
    if (d.verzicht_auf_aufwendungsersatz) {
        if (d.art == QLatin1String("sach"))
            throw UngueltigerWert(QStringLiteral(
                "Aufwandsverzicht ist eine Geldzuwendung - nicht mit 'sach' kombinierbar."));
        d.art = QStringLiteral("aufwandsverzicht");
    }
    if (d.art == QLatin1String("sach")) {
        if (leer(d.sach_beschreibung))
            throw UngueltigerWert(
                QStringLiteral("Sachspenden brauchen eine sach_beschreibung "
                               "(genaue Bezeichnung mit Alter, Zustand, "
                               "Kaufpreis usw.)."));
        // An origin left open counts as "keine_angabe", which has its own text on the receipt.
        // Only unset and empty are replaced; a string of blanks fails the test that follows.
        if (!d.sach_herkunft || d.sach_herkunft->isEmpty())
            d.sach_herkunft = QStringLiteral("keine_angabe");
        if (!SACH_HERKUNFT.contains(*d.sach_herkunft))
            throw UngueltigerWert(QStringLiteral("sach_herkunft muss eine/r von %1 sein, nicht "
                                                 "'%2'")
                                      .arg(liste(SACH_HERKUNFT), *d.sach_herkunft));
    } else if (d.sach_herkunft || d.sach_wertermittlung) {
        // Being set is enough to be refused, even with an empty string, so a form must leave both
        // fields unset for money donations.
        throw UngueltigerWert(
            QStringLiteral("sach_herkunft/sach_wertermittlung sind nur bei art='sach' zulaessig."));
    }

    // Copies d, so every adjustment to art and sach_herkunft has to happen above this line. A
    // later change to d would not reach the result.
    Geprueft g{d, d.spender_name.value_or(QString()).trimmed(),
               d.spender_adresse.value_or(QString()).trimmed()};
    // The member fills only what the input left blank; a typed name or address wins. An unknown
    // member is refused even when both are typed.
    if (d.mitglied_id) {
        const auto m = mitglied_anschrift(conn, *d.mitglied_id);
        if (!m)
            throw UngueltigerWert(
                QStringLiteral("Mitglied %1 nicht gefunden.").arg(*d.mitglied_id));
        if (g.name.isEmpty()) g.name = m->name;
        if (g.adresse.isEmpty()) g.adresse = m->adresse;
    }
    // Tested after the member lookup, so a member with no address on record is refused here unless
    // one was typed in.
    if (g.name.isEmpty())
        throw UngueltigerWert(
            QStringLiteral("spender_name ist Pflicht (bei externen Spendern angeben)."));
    if (g.adresse.isEmpty())
        throw UngueltigerWert(
            QStringLiteral("spender_adresse ist Pflicht - ohne Anschrift ist "
                           "keine Zuwendungsbestaetigung nach amtlichem Muster "
                           "moeglich."));
    return g;
}

// The order is a contract with the INSERT and the UPDATE, which both name these 11 columns in the
// same sequence. A new column goes into the same place in all three.
std::vector<Wert> werte(const Geprueft& g) {
    const SpendeDaten& d = g.d;
    return {d.mitglied_id,
            g.name,
            g.adresse,
            d.datum,
            d.betrag_cent,
            d.art,
            d.sach_beschreibung,
            d.sach_herkunft,
            d.sach_wertermittlung,
            d.sach_unterlagen ? 1 : 0,
            d.kassenbuch_id};
}

// A donation that a valid receipt covers must stay as the receipt states it.
void nicht_bestaetigt(Verbindung& conn, std::int64_t id) {
    // The LEFT JOIN keeps donations without a receipt in the result, so no row at all means that
    // the donation does not exist. A link to a cancelled receipt does not block.
    auto z = conn.eine(QStringLiteral("SELECT s.bestaetigung_id, b.storniert FROM spenden s "
                                      "LEFT JOIN zuwendungsbestaetigungen b ON b.id = "
                                      "s.bestaetigung_id WHERE s.id = ?"),
                       {id});
    if (!z) throw UngueltigerWert(QStringLiteral("Spende %1 nicht gefunden.").arg(id));
    if (!(*z)[0].isNull() && (*z)[1].toInt() == 0)
        throw SpendenFehler(QStringLiteral("Spende %1 ist durch die Zuwendungsbestaetigung %2 "
                                           "bestaetigt - erst die Bestaetigung stornieren, dann "
                                           "die Spende korrigieren.")
                                .arg(id)
                                .arg((*z)[0].toLongLong()));
}

// Reads the row as it is now, for the audit log. The result is used without a test, so the id must
// exist; both callers run nicht_bestaetigt first, which refuses an unknown one.
nlohmann::ordered_json gespeicherte_werte(Verbindung& conn, std::int64_t id) {
    auto z = conn.eine(QStringLiteral("SELECT datum, betrag_cent, art, spender_name FROM spenden "
                                      "WHERE id = ?"),
                       {id});
    return {{"datum", json_text(z->text(QStringLiteral("datum")))},
            {"betrag_cent", z->zahl(QStringLiteral("betrag_cent"))},
            {"art", json_text(z->text(QStringLiteral("art")))},
            {"spender_name", json_text(z->text(QStringLiteral("spender_name")))}};
}

}  // namespace

QString sach_herkunft_text(const QString& herkunft) {
    if (herkunft == QLatin1String("betriebsvermoegen"))
        return w(
            "Die Sachzuwendung stammt nach den Angaben des Zuwendenden aus dem "
            "Betriebsvermögen. Die Zuwendung wurde nach dem Wert der Entnahme (ggf. mit dem "
            "niedrigeren gemeinen Wert) und nach der Umsatzsteuer, die auf die Entnahme "
            "entfällt, bewertet.");
    if (herkunft == QLatin1String("privatvermoegen"))
        return w(
            "Die Sachzuwendung stammt nach den Angaben des Zuwendenden aus dem "
            "Privatvermögen.");
    // Reached by "keine_angabe" and by any value not named above, so a new origin needs its own
    // branch or it prints this sentence.
    return w(
        "Der Zuwendende hat trotz Aufforderung keine Angaben zur Herkunft der Sachzuwendung "
        "gemacht.");
}

std::int64_t spende_erfassen(Verbindung& conn, const SpendeDaten& daten) {
    const Geprueft g = pruefen(conn, daten);
    // The donation and its audit entry share this transaction, and commit comes only after both.
    // The checks are already done, so a refused donation never gets this far.
    Transaktion t(conn);
    conn.ausfuehren(QStringLiteral("INSERT INTO spenden (mitglied_id, spender_name, "
                                   "spender_adresse, datum, betrag_cent, art, sach_beschreibung, "
                                   "sach_herkunft, sach_wertermittlung, sach_unterlagen, "
                                   "kassenbuch_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    werte(g));
    // Taken straight after the INSERT, before audit() is called, so that it is the id of the
    // donation.
    const std::int64_t id = conn.letzte_id();
    // Logs the checked art, so a waiver appears as "aufwandsverzicht" even when the caller passed
    // "geld" with the flag.
    audit(conn, QStringLiteral("spende_erfasst"),
          {.tabelle = QStringLiteral("spenden"),
           .datensatz_id = id,
           .details =
               audit_details({{"betrag_cent", g.d.betrag_cent}, {"art", json_text(g.d.art)}})});
    t.commit();
    return id;
}

namespace {

// A correction form shows the stored donor. When the correction names another member, that donor
// is the old one: a name or address left as it was stored is the new member's, so that no receipt
// goes to the person the donation was first booked for.
SpendeDaten spender_nachziehen(Verbindung& conn, std::int64_t id, SpendeDaten d) {
    // Without a member in the correction there is nobody to take a name or address from, so the
    // typed donor stands.
    if (!d.mitglied_id) return d;
    const auto alt = conn.eine(QStringLiteral("SELECT mitglied_id, spender_name, spender_adresse "
                                              "FROM spenden WHERE id = ?"),
                               {id});
    // Nothing to do for the same member. A donation stored without a member counts as a change of
    // donor once the correction names one.
    if (!alt || (!(*alt)[0].isNull() && (*alt)[0].toLongLong() == *d.mitglied_id)) return d;
    // Compares trimmed, so blanks added at the ends do not pass for a new entry. A field that is
    // not set needs no reset and gives false.
    auto wie_gespeichert = [](const std::optional<QString>& neu, const QString& gespeichert) {
        return neu && neu->trimmed() == gespeichert.trimmed();
    };
    // Clearing the field makes pruefen fill it from the new member. Moving a donation from member
    // 3 to member 7 with the name untouched stores the name of member 7, while a name typed over
    // the old one is kept. Name and address are decided separately.
    if (wie_gespeichert(d.spender_name, alt->text(QStringLiteral("spender_name"))))
        d.spender_name.reset();
    if (wie_gespeichert(d.spender_adresse, alt->text(QStringLiteral("spender_adresse"))))
        d.spender_adresse.reset();
    return d;
}

}  // namespace

// The order matters: the receipt check comes first and also catches an unknown id, and
// spender_nachziehen must run before pruefen, which fills in the fields it clears.
void spende_aendern(Verbindung& conn, std::int64_t id, const SpendeDaten& daten) {
    nicht_bestaetigt(conn, id);
    const Geprueft g = pruefen(conn, spender_nachziehen(conn, id, daten));
    // Must be read before the UPDATE; afterwards the old values are gone and the audit entry would
    // show the new ones twice.
    const nlohmann::ordered_json vorher = gespeicherte_werte(conn, id);
    Transaktion t(conn);
    std::vector<Wert> w = werte(g);
    // The id belongs last, for the placeholder in the WHERE clause after the 11 column values.
    w.push_back(id);
    // Also cuts the link to a receipt that has been cancelled, so the corrected donation counts as
    // unconfirmed again for nur_unbestaetigte.
    conn.ausfuehren(QStringLiteral("UPDATE spenden SET mitglied_id = ?, spender_name = ?, "
                                   "spender_adresse = ?, datum = ?, betrag_cent = ?, art = ?, "
                                   "sach_beschreibung = ?, sach_herkunft = ?, "
                                   "sach_wertermittlung = ?, sach_unterlagen = ?, "
                                   "kassenbuch_id = ?, bestaetigung_id = NULL WHERE id = ?"),
                    w);
    audit(conn, QStringLiteral("spende_geaendert"),
          {.tabelle = QStringLiteral("spenden"),
           .datensatz_id = id,
           .details =
               audit_details({{"vorher", vorher}, {"nachher", gespeicherte_werte(conn, id)}})});
    t.commit();
}

void spende_loeschen(Verbindung& conn, std::int64_t id, const QString& grund) {
    nicht_bestaetigt(conn, id);
    // Read before the DELETE, since the audit entry is then where the date, amount, kind and donor
    // of the removed row remain.
    nlohmann::ordered_json details = gespeicherte_werte(conn, id);
    details["grund"] = json_text(grund);
    Transaktion t(conn);
    conn.ausfuehren(QStringLiteral("DELETE FROM spenden WHERE id = ?"), {id});
    audit(conn, QStringLiteral("spende_geloescht"),
          {.tabelle = QStringLiteral("spenden"),
           .datensatz_id = id,
           .details = audit_details(details)});
    t.commit();
}

namespace {

// The WHERE clause and its parameters for a filter, after "WHERE 1 = 1".
std::pair<QString, std::vector<Wert>> filter_sql(const SpendenFilter& f) {
    // Each condition appends its parameters in the same step, which keeps them in the order of the
    // placeholders. The text ends with ORDER BY, so callers cannot add conditions after it, and
    // their query must name the donations table s.
    QString sql;
    std::vector<Wert> p;
    if (f.jahr) {
        sql += QStringLiteral(" AND s.datum BETWEEN ? AND ?");
        // Pads the year to four digits because the dates are compared as text: year 824 gives
        // "0824-01-01". BETWEEN includes both ends, so 1 January and 31 December belong to the
        // year.
        p.push_back(QStringLiteral("%1-01-01").arg(*f.jahr, 4, 10, QLatin1Char('0')));
        p.push_back(QStringLiteral("%1-12-31").arg(*f.jahr, 4, 10, QLatin1Char('0')));
    }
    if (f.mitglied_id) {
        sql += QStringLiteral(" AND s.mitglied_id = ?");
        p.push_back(*f.mitglied_id);
    }
    // Looks only at the link, not at storniert: a donation still linked to a cancelled receipt is
    // left out.
    if (f.nur_unbestaetigte) sql += QStringLiteral(" AND s.bestaetigung_id IS NULL");
    return {sql + QStringLiteral(" ORDER BY s.datum, s.id"), p};
}

}  // namespace

std::vector<Zeile> spenden_auflisten(Verbindung& conn, const SpendenFilter& f) {
    const auto [filter, p] = filter_sql(f);
    // The LEFT JOINs keep donations from outside donors and those without a receipt; their joined
    // columns are then NULL.
    return conn.alle(
        QStringLiteral(
            "SELECT s.*, m.mitgliedsnummer, b.typ AS bestaetigung_typ, b.storniert AS "
            "bestaetigung_storniert FROM spenden s LEFT JOIN mitglieder m ON m.id = s.mitglied_id "
            "LEFT JOIN zuwendungsbestaetigungen b ON b.id = s.bestaetigung_id WHERE 1 = 1") +
            filter,
        p);
}

std::vector<SpendenEintrag> spenden_liste(Verbindung& conn, const SpendenFilter& f) {
    const auto [filter, p] = filter_sql(f);
    std::vector<SpendenEintrag> liste;
    // Columns are read by position below, 0 for s.id to 14 for b.storniert. Inserting one in the
    // middle shifts all the later indexes.
    conn.fuer_jede(
        QStringLiteral("SELECT s.id, s.datum, s.betrag_cent, s.mitglied_id, s.spender_name, "
                       "s.spender_adresse, s.art, s.sach_beschreibung, s.sach_herkunft, "
                       "s.sach_wertermittlung, s.sach_unterlagen, s.kassenbuch_id, "
                       "s.bestaetigung_id, b.typ, b.storniert FROM spenden s "
                       "LEFT JOIN zuwendungsbestaetigungen b ON b.id = s.bestaetigung_id "
                       "WHERE 1 = 1") +
            filter,
        p, [&liste](const Zeilenleser& z) {
            // Keeps NULL apart from 0, so a donation without a member does not appear to belong to
            // member 0.
            auto zahl = [&z](int i) {
                return z.ist_null(i) ? std::nullopt : std::optional<std::int64_t>(z.zahl(i));
            };
            // Filled in place: a list of 100,000 rows is not copied field by field.
            SpendenEintrag& e = liste.emplace_back();
            // verzicht_auf_aufwendungsersatz is not set for loaded rows; a waiver is recognised by
            // its art, which pruefen accepts without the flag when the record is sent back as a
            // correction.
            SpendeDaten& d = e.daten;
            e.id = z.zahl(0);
            d.datum = z.text(1);
            d.betrag_cent = z.zahl(2);
            d.mitglied_id = zahl(3);
            d.spender_name = z.text(4);
            d.spender_adresse = z.text(5);
            d.art = z.text(6);
            d.sach_beschreibung = z.opt_text(7);
            d.sach_herkunft = z.opt_text(8);
            d.sach_wertermittlung = z.opt_text(9);
            d.sach_unterlagen = z.zahl(10) != 0;
            d.kassenbuch_id = zahl(11);
            e.bestaetigung_id = zahl(12);
            e.bestaetigung_typ = z.opt_text(13);
            e.bestaetigung_storniert = z.zahl(14) != 0;
        });
    return liste;
}

void aenderbar_pruefen(Verbindung& conn, std::int64_t id) {
    // An early answer for the screens, not a reservation: spende_aendern and spende_loeschen
    // repeat the check, since a receipt may be issued in between.
    nicht_bestaetigt(conn, id);
}

// Expects 0 to 999, as the digits index the word tables directly. 321 gives h = 3 and r = 21, so
// "dreihundert" + "einund" + "zwanzig". 0 gives an empty text, which is why zahl_in_worten handles
// zero itself.
QString bis_999(int n) {
    QString t;
    const int h = n / 100, r = n % 100;
    if (h) t += w(EINER[h]) + QStringLiteral("hundert");
    if (r >= 20) {
        if (r % 10) t += w(EINER[r % 10]) + QStringLiteral("und");
        t += w(ZEHNER[r / 10]);
    } else if (r > 0) {
        t += w(EINER[r]);
    }
    return t;
}

QString zahl_in_worten(long long n) {
    // The upper limit keeps the millions group at 999 or less, the most that bis_999 can take.
    if (n < 0 || n > 999'999'999)
        throw UngueltigerWert(
            QStringLiteral("zahl_in_worten unterstuetzt 0..999999999, nicht %1").arg(n));
    if (n == 0) return QStringLiteral("null");
    // Splits into groups of three digits: 1,200,000 gives m = 1, t = 200, e = 0 and so "eine
    // Million zweihunderttausend".
    const int m = int(n / 1'000'000), t = int(n / 1000 % 1000), e = int(n % 1000);
    QString text;
    // One million needs its own case, because bis_999(1) gives "ein" and the noun is singular
    // here.
    if (m == 1)
        text += QStringLiteral("eine Million ");
    else if (m > 1)
        text += bis_999(m) + QStringLiteral(" Millionen ");
    if (t > 0) text += bis_999(t) + QStringLiteral("tausend");
    if (e > 0) text += bis_999(e);
    // Removes the space after "Million" or "Millionen" when nothing follows, as with 5,000,000.
    return text.trimmed();
}

QString betrag_in_worten_cent(long long cent) {
    // Tested here so that the message speaks of the amount; otherwise -50 would pass the euro part
    // as 0 and fail only at the cents.
    if (cent < 0)
        throw UngueltigerWert(QStringLiteral("Zuwendungsbetraege koennen nicht negativ sein."));
    // 12050 gives 120 euros and 50 cents, "einhundertzwanzig Euro und fünfzig Cent". Whole euros
    // leave the cents out, and 50 gives "null Euro und fünfzig Cent". Amounts from 100,000,000,000
    // cents are refused by zahl_in_worten.
    QString text = zahl_in_worten(cent / 100) + QStringLiteral(" Euro");
    if (cent % 100)
        text += QStringLiteral(" und ") + zahl_in_worten(cent % 100) + QStringLiteral(" Cent");
    return text;
}

bool vereinfachter_nachweis_moeglich(Cent betrag_cent) {
    // The limit itself still qualifies: 30000 cents do, 30001 do not.
    return betrag_cent <= VEREINFACHTER_NACHWEIS_GRENZE_CENT;
}

std::optional<QString> hinweis_vereinfachter_nachweis(Cent betrag_cent) {
    if (!vereinfachter_nachweis_moeglich(betrag_cent)) return std::nullopt;
    // The 300 EUR in this text is written out, not taken from VEREINFACHTER_NACHWEIS_GRENZE_CENT,
    // so both must change together.
    return QStringLiteral(
        "Hinweis: Bei Zuwendungen bis 300 EUR genuegt als Nachweis der vereinfachte "
        "Zuwendungsnachweis (Bareinzahlungsbeleg oder Buchungsbestaetigung des Kreditinstituts, "
        "z.B. Kontoauszug) nach Paragraf 50 Abs. 4 Satz 1 Nr. 2 EStDV - eine foermliche "
        "Zuwendungsbestaetigung ist dann nicht erforderlich, kann aber trotzdem ausgestellt "
        "werden. (Allgemeine Information, keine Steuerberatung.)");
}

QString zweck_normalisieren(const std::optional<QString>& zweck) {
    const QString text = zweck.value_or(QString());
    // Matches only at the start and needs white space after the word, so a purpose beginning with
    // "Förderungswürdige" stays whole. The article is optional, and the spellings with "oe" and
    // plain "o" count too. Being static, the pattern is built once.
    static const QRegularExpression praefix(
        QString::fromUtf8("^\\s*(?:(?:der|die|zur)\\s+)?(?:förderung|foerderung|forderung)\\s+"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QString rest = text;
    rest.remove(praefix);
    rest = rest.trimmed();
    // When nothing is left after the prefix, as with "Förderung " and a trailing blank, the
    // trimmed input is returned, so a purpose that was given never turns into an empty one.
    return rest.isEmpty() ? text.trimmed() : rest;
}

QString datum_deutsch(const std::optional<QString>& iso) {
    if (!iso) return {};
    // Tests the shape, not the calendar: "2024-03-05" becomes "05.03.2024", and "2024-13-40" would
    // be turned round as well. The pattern must cover the whole text, so a date followed by a time
    // passes through unchanged.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{4})-([0-9]{2})-([0-9]{2})")));
    const auto m = form.match(*iso);
    if (!m.hasMatch()) return *iso;
    return m.captured(3) + QLatin1Char('.') + m.captured(2) + QLatin1Char('.') + m.captured(1);
}

QDate jahre_spaeter(const QDate& tag, int jahre) {
    const int jahr = tag.year() + jahre;
    // QDate(2034, 2, 29) would be an invalid date, so 29 February 2024 plus 10 years gives 28
    // February 2034. Plus 4 years it stays the 29th, as 2028 is a leap year.
    if (tag.month() == 2 && tag.day() == 29 && !QDate::isLeapYear(jahr)) return QDate(jahr, 2, 28);
    return QDate(jahr, tag.month(), tag.day());
}

std::optional<Anschrift> mitglied_anschrift(Verbindung& conn, std::int64_t mitglied_id) {
    const auto m = conn.eine(
        QStringLiteral("SELECT vorname, nachname, strasse, plz, ort FROM mitglieder WHERE id = ?"),
        {mitglied_id});
    if (!m) return std::nullopt;
    const auto feld = [&](const char* name) { return m->text(QLatin1String(name)).trimmed(); };
    QStringList teile;
    // Empty parts are left out before joining, so no stray comma appears: without a street the
    // address is just "postcode town". The trim does the same for the blank when postcode or town
    // is missing. With all three empty the address is empty, and pruefen then asks for one.
    if (!feld("strasse").isEmpty()) teile << feld("strasse");
    const QString plz_ort = QString(feld("plz") + QLatin1Char(' ') + feld("ort")).trimmed();
    if (!plz_ort.isEmpty()) teile << plz_ort;
    return Anschrift{QString(feld("vorname") + QLatin1Char(' ') + feld("nachname")).trimmed(),
                     teile.join(QStringLiteral(", "))};
}

}  // namespace kolmbar::spenden
