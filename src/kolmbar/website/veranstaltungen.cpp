/*
 * Stores, changes, deletes and lists the events (termine) and news entries of the website. Writes
 * follow one pattern: input is checked first, then a transaction covers the row change and its
 * audit entry, and commit comes last, so an exception on the way leaves neither of them committed.
 * Reads turn table rows into structs through termin_aus and news_aus. Event dates are normalised
 * to ISO text, which lets the database sort and compare them, whereas a news date is free display
 * text.
 */
#include "kolmbar/website/veranstaltungen.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/audit_details.h"

#include <QDate>
#include <QRegularExpression>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace kolmbar::website {

namespace {

// The names a caller may change. id and geaendert_am are left out on purpose of the check: passing
// either is refused as an unknown field, and aktualisieren sets the timestamp itself.
const QStringList TERMIN_FELDER = {"datum", "uhrzeit", "titel", "ort", "hinweis"};
const QStringList NEWS_FELDER = {"datum", "kategorie", "titel", "text"};

// Turns an explicit null into empty text. For date, time and title the check that follows then
// rejects it just like an empty entry.
QString text_oder_leer(const std::optional<QString>& wert) {
    return wert.value_or(QString());
}

// Names outside `erlaubt`, by character code, as ['a', 'b'].
void unbekannte_pruefen(const Felder& felder, const QStringList& erlaubt, const QString& art) {
    // Collects all unknown names before throwing, so one message reports them together. Names are
    // case-sensitive: for an event, "Ort" and "preis" give ['Ort', 'preis'], although "ort" would
    // be accepted.
    QStringList fremd;
    for (const auto& [name, wert] : felder)
        if (!erlaubt.contains(name)) fremd << '\'' + name + '\'';
    if (fremd.isEmpty()) return;
    fremd.sort(Qt::CaseSensitive);
    throw UngueltigerWert(
        QStringLiteral("Unbekannte %1-Felder: [%2]").arg(art, fremd.join(QStringLiteral(", "))));
}

// Accepts 00:00 to 23:59 with two digits each, so "9:30" is refused and "09:30" passes. The fixed
// width matters beyond the format: termine_auflisten sorts times as text, and "9:30" would land
// after "10:00".
QString uhrzeit_pruefen(const QString& wert) {
    static const QRegularExpression muster(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    const QString t = wert.trimmed();
    if (!muster.match(t).hasMatch())
        throw UngueltigerWert(
            QStringLiteral("Uhrzeit muss im Format HH:MM angegeben werden: '%1'").arg(t));
    return t;
}

// Checks only that something other than blanks is there and returns it trimmed. The caller
// supplies the message, which is why the news date can use it too.
QString titel_pruefen(const QString& wert, const QString& meldung) {
    const QString t = wert.trimmed();
    if (t.isEmpty()) throw UngueltigerWert(meldung);
    return t;
}

// Only the note is read as optional; the other texts are taken as plain strings. A new column has
// to be added here as well as to the INSERT and the list of changeable fields.
Termin termin_aus(const Zeile& z) {
    return {.id = z.zahl("id"),
            .datum = z.text("datum"),
            .uhrzeit = z.text("uhrzeit"),
            .titel = z.text("titel"),
            .ort = z.text("ort"),
            .hinweis = z.opt_text("hinweis"),
            .geaendert_am = z.text("geaendert_am")};
}

News news_aus(const Zeile& z) {
    return {.id = z.zahl("id"),
            .datum = z.text("datum"),
            .kategorie = z.text("kategorie"),
            .titel = z.text("titel"),
            .text = z.text("text"),
            .geaendert_am = z.text("geaendert_am")};
}

// Updates the given columns plus geaendert_am; false when no row has the id. Column names come
// from the fixed lists above, never from input that was not checked against them.
bool aktualisieren(Verbindung& conn, const QString& tabelle, std::int64_t id,
                   const std::vector<std::pair<QString, Wert>>& werte) {
    // Assignments and parameters grow in step, because the question marks are bound by position.
    // Changing titel and ort gives "titel = ?, ort = ?, geaendert_am = ?", with the id as the last
    // parameter for the WHERE clause.
    QStringList zuweisungen;
    std::vector<Wert> parameter;
    for (const auto& [spalte, wert] : werte) {
        zuweisungen << spalte + QStringLiteral(" = ?");
        parameter.push_back(wert);
    }
    zuweisungen << QStringLiteral("geaendert_am = ?");
    parameter.push_back(jetzt_zeitstempel());
    parameter.push_back(qint64(id));
    conn.ausfuehren(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?")
                        .arg(tabelle, zuweisungen.join(QStringLiteral(", "))),
                    parameter);
    // Read straight after the UPDATE, before the caller writes its audit entry on the same
    // connection. Callers turn false into a "nicht gefunden" error.
    return conn.geaenderte_zeilen() > 0;
}

}  // namespace

namespace detail {
// The ordered JSON type keeps the fields in the order given, where the default nlohmann object
// would sort them by name. A name given twice keeps its first place and takes the later value.
QString details(const std::vector<std::pair<QString, QString>>& felder) {
    nlohmann::ordered_json objekt = nlohmann::ordered_json::object();
    for (const auto& [name, wert] : felder) objekt[json_text(name)] = json_text(wert);
    return audit_details(objekt);
}
}  // namespace detail

// Reads either format into the same three numbers and always writes ISO: "05.03.2025" and
// "2025-03-05" both give "2025-03-05". Days and months need two digits, so "5.3.2025" is refused.
QString datum_zu_iso(const QString& wert) {
    static const QRegularExpression deutsch(QStringLiteral("^(\\d{2})\\.(\\d{2})\\.(\\d{4})$"));
    static const QRegularExpression iso(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QString t = wert.trimmed();
    int j = 0, m = 0, tag = 0;
    if (const auto d = deutsch.match(t); d.hasMatch()) {
        tag = d.captured(1).toInt();
        m = d.captured(2).toInt();
        j = d.captured(3).toInt();
    } else if (const auto i = iso.match(t); i.hasMatch()) {
        j = i.captured(1).toInt();
        m = i.captured(2).toInt();
        tag = i.captured(3).toInt();
    } else {
        throw UngueltigerWert(
            QStringLiteral("Datum muss TT.MM.JJJJ oder JJJJ-MM-TT sein: '%1'").arg(t));
    }
    // The patterns check only the shape; "31.02.2025" gets this far and is rejected here because
    // QDate knows no such day.
    const QDate datum(j, m, tag);
    // Year 0 is no calendar year for QDate; the shape allows it, the calendar does not.
    if (!datum.isValid() || j < 1)
        throw UngueltigerWert(QStringLiteral("Ungueltiges Datum: '%1'").arg(t));
    return datum.toString(QStringLiteral("yyyy-MM-dd"));
}

QString iso_zu_deutsch(const QString& iso) {
    return de_datum(iso);
}

// All checks run before the transaction opens, so bad input never reaches the table. With several
// errors only the first is reported, in the order title, date, time.
std::int64_t termin_anlegen(Verbindung& conn, const QString& datum, const QString& uhrzeit,
                            const QString& titel, const QString& ort,
                            const std::optional<QString>& hinweis) {
    const QString t = titel_pruefen(titel, QStringLiteral("Titel ist Pflichtfeld."));
    const QString d = datum_zu_iso(datum);
    const QString u = uhrzeit_pruefen(uhrzeit);
    Transaktion tx(conn);
    conn.ausfuehren(QStringLiteral("INSERT INTO termine (datum, uhrzeit, titel, ort, hinweis, "
                                   "geaendert_am) VALUES (?, ?, ?, ?, ?, ?)"),
                    {d, u, t, ort.trimmed(), hinweis, jetzt_zeitstempel()});
    // Fetched before the audit call, which works on the same connection, so that the id is surely
    // that of the new event.
    const std::int64_t id = conn.letzte_id();
    audit(conn, QStringLiteral("termin_angelegt"),
          {.tabelle = QStringLiteral("termine"), .datensatz_id = id});
    tx.commit();
    return id;
}

// Changes only the fields present in `felder`; the others keep their values. An empty set returns
// at once and leaves neither a new timestamp nor an audit entry.
void termin_aendern(Verbindung& conn, std::int64_t termin_id, const Felder& felder) {
    if (felder.empty()) return;
    unbekannte_pruefen(felder, TERMIN_FELDER, QStringLiteral("Termin"));
    // Cannot stay empty: `felder` has at least one entry, unknown names have been refused, and
    // each permitted name has its own branch below.
    std::vector<std::pair<QString, Wert>> werte;
    // Checked in the order the messages are documented: date, time, title.
    if (auto it = felder.find("datum"); it != felder.end())
        werte.emplace_back("datum", datum_zu_iso(text_oder_leer(it->second)));
    if (auto it = felder.find("uhrzeit"); it != felder.end())
        werte.emplace_back("uhrzeit", uhrzeit_pruefen(text_oder_leer(it->second)));
    if (auto it = felder.find("titel"); it != felder.end())
        werte.emplace_back("titel", titel_pruefen(text_oder_leer(it->second),
                                                  QStringLiteral("Titel ist Pflichtfeld.")));
    // The place is never null, so that the export always has a text for it.
    if (auto it = felder.find("ort"); it != felder.end())
        werte.emplace_back("ort", text_oder_leer(it->second));
    // Unlike the place, the note is handed on as an optional, without text_oder_leer, so that
    // having no note stays distinct from an empty one.
    if (auto it = felder.find("hinweis"); it != felder.end())
        werte.emplace_back("hinweis", Wert(it->second));
    Transaktion tx(conn);
    // A missing id shows only here, from the count of changed rows. The exception skips both the
    // audit entry and the commit.
    if (!aktualisieren(conn, QStringLiteral("termine"), termin_id, werte))
        throw UngueltigerWert(QStringLiteral("Termin %1 nicht gefunden.").arg(termin_id));
    audit(conn, QStringLiteral("termin_geaendert"),
          {.tabelle = QStringLiteral("termine"), .datensatz_id = termin_id});
    tx.commit();
}

// The event is read before it is deleted because the audit entry records its title and date, which
// can't be fetched afterwards. The same read detects an unknown id.
void termin_loeschen(Verbindung& conn, std::int64_t termin_id) {
    const std::optional<Termin> t = termin_lesen(conn, termin_id);
    if (!t) throw UngueltigerWert(QStringLiteral("Termin %1 nicht gefunden.").arg(termin_id));
    Transaktion tx(conn);
    conn.ausfuehren(QStringLiteral("DELETE FROM termine WHERE id = ?"), {qint64(termin_id)});
    audit(conn, QStringLiteral("termin_geloescht"),
          {.tabelle = QStringLiteral("termine"),
           .datensatz_id = termin_id,
           .details = detail::details({{"titel", t->titel}, {"datum", t->datum}})});
    tx.commit();
}

// An unknown id is no error here but an empty result; termin_loeschen is the one that turns it
// into an exception.
std::optional<Termin> termin_lesen(Verbindung& conn, std::int64_t termin_id) {
    const auto z =
        conn.eine(QStringLiteral("SELECT * FROM termine WHERE id = ?"), {qint64(termin_id)});
    if (!z) return std::nullopt;
    return termin_aus(*z);
}

// The start day itself is included. It may be given in either date format, since datum_zu_iso
// converts it first, and an invalid one throws. The comparison is between texts, which works
// because ISO dates sort like the calendar. The id settles the order of events at the same date
// and time.
std::vector<Termin> termine_auflisten(Verbindung& conn, const std::optional<QString>& ab_datum) {
    std::vector<Zeile> zeilen;
    if (ab_datum)
        zeilen = conn.alle(QStringLiteral("SELECT * FROM termine WHERE datum >= ? "
                                          "ORDER BY datum, uhrzeit, id"),
                           {datum_zu_iso(*ab_datum)});
    else
        zeilen = conn.alle(QStringLiteral("SELECT * FROM termine ORDER BY datum, uhrzeit, id"));
    std::vector<Termin> termine;
    termine.reserve(zeilen.size());
    for (const Zeile& z : zeilen) termine.push_back(termin_aus(z));
    return termine;
}

// The date is any non-blank text for display and isn't parsed, so "Anfang Mai" is accepted. Title,
// date and category are trimmed, while the body is stored exactly as given.
std::int64_t news_anlegen(Verbindung& conn, const QString& datum, const QString& kategorie,
                          const QString& titel, const QString& text) {
    const QString d = titel_pruefen(datum, QStringLiteral("Datum (Anzeigetext) ist Pflichtfeld."));
    const QString t = titel_pruefen(titel, QStringLiteral("Titel ist Pflichtfeld."));
    Transaktion tx(conn);
    conn.ausfuehren(QStringLiteral("INSERT INTO news (datum, kategorie, titel, text, geaendert_am) "
                                   "VALUES (?, ?, ?, ?, ?)"),
                    {d, kategorie.trimmed(), t, text, jetzt_zeitstempel()});
    const std::int64_t id = conn.letzte_id();
    audit(conn, QStringLiteral("news_angelegt"),
          {.tabelle = QStringLiteral("news"), .datensatz_id = id});
    tx.commit();
    return id;
}

// Follows termin_aendern, including the early return for an empty set, but applies no calendar
// check to the date.
void news_aendern(Verbindung& conn, std::int64_t news_id, const Felder& felder) {
    if (felder.empty()) return;
    unbekannte_pruefen(felder, NEWS_FELDER, QStringLiteral("News"));
    std::vector<std::pair<QString, Wert>> werte;
    // Date and title may be changed but not emptied. The column name doubles as the start of the
    // message, so an empty title gives "titel ist Pflichtfeld."
    for (const QString& feld : {QStringLiteral("datum"), QStringLiteral("titel")})
        if (auto it = felder.find(feld); it != felder.end())
            werte.emplace_back(feld, titel_pruefen(text_oder_leer(it->second),
                                                   feld + QStringLiteral(" ist Pflichtfeld.")));
    // Never null, as on creation: the export writes them as text.
    for (const QString& feld : {QStringLiteral("kategorie"), QStringLiteral("text")})
        if (auto it = felder.find(feld); it != felder.end())
            werte.emplace_back(feld, text_oder_leer(it->second));
    Transaktion tx(conn);
    if (!aktualisieren(conn, QStringLiteral("news"), news_id, werte))
        throw UngueltigerWert(QStringLiteral("News %1 nicht gefunden.").arg(news_id));
    audit(conn, QStringLiteral("news_geaendert"),
          {.tabelle = QStringLiteral("news"), .datensatz_id = news_id});
    tx.commit();
}

// Reads the entry first so that its title can go into the audit entry once the row is gone.
void news_loeschen(Verbindung& conn, std::int64_t news_id) {
    const std::optional<News> n = news_lesen(conn, news_id);
    if (!n) throw UngueltigerWert(QStringLiteral("News %1 nicht gefunden.").arg(news_id));
    Transaktion tx(conn);
    conn.ausfuehren(QStringLiteral("DELETE FROM news WHERE id = ?"), {qint64(news_id)});
    audit(conn, QStringLiteral("news_geloescht"),
          {.tabelle = QStringLiteral("news"),
           .datensatz_id = news_id,
           .details = detail::details({{"titel", n->titel}})});
    tx.commit();
}

std::optional<News> news_lesen(Verbindung& conn, std::int64_t news_id) {
    const auto z = conn.eine(QStringLiteral("SELECT * FROM news WHERE id = ?"), {qint64(news_id)});
    if (!z) return std::nullopt;
    return news_aus(*z);
}

// Sorts by id, highest first, because the date is free text and gives no usable order.
std::vector<News> news_auflisten(Verbindung& conn) {
    std::vector<News> liste;
    for (const Zeile& z : conn.alle(QStringLiteral("SELECT * FROM news ORDER BY id DESC")))
        liste.push_back(news_aus(z));
    return liste;
}

}  // namespace kolmbar::website
