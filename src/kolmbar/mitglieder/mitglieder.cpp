/*
 * Keeps members, fee classes and SEPA mandates in the database. The writing functions follow one
 * pattern: check the input, open a Transaktion, write, add an audit entry and commit, so that an
 * exception on the way leaves neither the change nor its entry. Reads go through shared SELECT
 * texts whose column order the row converters rely on. Members and mandates are tied together in
 * two places: a new mandate revokes the member's active one, and deactivating a member revokes it
 * as well. Column names put into SQL text come from a fixed list, and values are bound.
 */
#include "kolmbar/mitglieder/mitglieder.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kolmbar::mitglieder {

namespace {

// Settings key of the counter from which _naechste_mitgliedsnummer starts its search.
const QString NUMMERN_SCHLUESSEL = QStringLiteral("naechste_mitgliedsnummer");

// Column order shared by every member query; _mitglied_aus_zeile reads by position.
const QString MITGLIED_SELECT = QStringLiteral(
    "SELECT m.id, m.mitgliedsnummer, m.anrede, m.vorname, m.nachname, m.geburtsdatum, m.strasse, "
    "m.plz, "
    "m.ort, m.email, m.telefon, m.eintritt, m.austritt, m.status, m.beitragsklasse_id, "
    "m.familien_id, "
    "m.abteilung, m.notizen, m.geaendert_am, k.name AS beitragsklasse_name "
    "FROM mitglieder m LEFT JOIN beitragsklassen k ON k.id = m.beitragsklasse_id");

// _mandat_aus_zeile reads these columns by position, so a change of order here needs the same
// change there.
const QString MANDAT_SELECT = QStringLiteral(
    "SELECT id, mitglied_id, mandatsreferenz, kontoinhaber, iban, bic, unterschrift_datum, "
    "sequenz, "
    "letzte_nutzung, status, geaendert_am, pruefung FROM sepa_mandate");

// Keeps NULL apart from empty text: NULL becomes absent, an empty string stays a present value.
std::optional<QString> opt_text(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toString();
}

// NULL must not become 0, which would look like the id of a class or family.
std::optional<std::int64_t> opt_zahl(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toLongLong();
}

// The indexes follow MITGLIED_SELECT, counted from 0: w[0] is m.id, w[13] m.status, w[19] the
// class name. A column inserted in the middle of the SELECT would shift the fields after it
// without any error from the compiler, so a new one is easiest added at the end.
Mitglied _mitglied_aus_zeile(const Zeile& z) {
    const auto& w = z.werte();
    Mitglied m;
    m.id = w[0].toLongLong();
    m.mitgliedsnummer = opt_text(w[1]);
    m.anrede = opt_text(w[2]);
    m.vorname = w[3].toString();
    m.nachname = w[4].toString();
    m.geburtsdatum = opt_text(w[5]);
    m.strasse = opt_text(w[6]);
    m.plz = opt_text(w[7]);
    m.ort = opt_text(w[8]);
    m.email = opt_text(w[9]);
    m.telefon = opt_text(w[10]);
    m.eintritt = w[11].toString();
    m.austritt = opt_text(w[12]);
    m.status = aus_text<MitgliedStatus>(w[13].toString());
    m.beitragsklasse_id = opt_zahl(w[14]);
    m.familien_id = opt_zahl(w[15]);
    m.abteilung = opt_text(w[16]);
    m.notizen = opt_text(w[17]);
    m.geaendert_am = opt_text(w[18]);
    // Comes from the LEFT JOIN, so it is absent for a member without a class.
    m.beitragsklasse_name = opt_text(w[19]);
    return m;
}

Mandat _mandat_aus_zeile(const Zeile& z) {
    const auto& w = z.werte();
    Mandat m;
    m.id = w[0].toLongLong();
    m.mitglied_id = w[1].toLongLong();
    m.mandatsreferenz = w[2].toString();
    m.kontoinhaber = w[3].toString();
    m.iban = w[4].toString();
    m.bic = opt_text(w[5]);
    m.unterschrift_datum = w[6].toString();
    m.sequenz = aus_text<Sequenz>(w[7].toString());
    m.letzte_nutzung = opt_text(w[8]);
    m.status = aus_text<MandatStatus>(w[9].toString());
    m.geaendert_am = opt_text(w[10]);
    m.pruefung = opt_text(w[11]);
    return m;
}

bool _ist_null(const Wert& w) {
    return w.variant().isNull();
}

// Unlike iso_datum_pruefen, blanks around the date and an empty text are refused here: the value
// is stored as given.
void _datum_pruefen(const std::optional<QString>& wert, const QString& feld,
                    bool nicht_in_zukunft = false) {
    // An absent value passes, so optional fields can be handed in without a test at the caller.
    if (!wert) return;
    // As a whole: a final line break does not pass.
    if (!iso_form(*wert))
        throw UngueltigerWert(
            QStringLiteral("%1 muss im ISO-Format JJJJ-MM-TT angegeben werden: '%2'")
                .arg(feld, *wert));
    iso_datum_pruefen(wert, feld, nicht_in_zukunft);
}

// These names are later joined into the SQL text, where they cannot be bound as values. This check
// against MITGLIED_FELDER is what keeps other text out of the statement, so it has to run before
// the statement is built.
void _feldnamen_pruefen(const MitgliedFelder& felder) {
    QStringList unbekannt;
    for (const auto& [name, wert] : felder)
        if (!MITGLIED_FELDER.contains(name) && !unbekannt.contains(name)) unbekannt << name;
    if (unbekannt.isEmpty()) return;
    // All unknown names are collected, once each and sorted, so that one message names them all
    // and does not depend on the order of the fields.
    std::sort(unbekannt.begin(), unbekannt.end());
    QStringList zitiert;
    for (const QString& n : unbekannt) zitiert << "'" + n + "'";
    throw UngueltigerWert(
        QStringLiteral("Unbekannte Mitglieder-Felder: [%1]").arg(zitiert.join(", ")));
}

// A column named twice would leave open which value counts. For ort, plz, ort the search from
// position 1 finds ort again at position 2 and throws. This is a mistake of the calling code and
// not of the data, hence UngueltigesArgument.
void _keine_doppelten(const QStringList& namen) {
    for (int i = 0; i < namen.size(); ++i)
        if (namen.indexOf(namen[i], i + 1) >= 0)
            throw UngueltigesArgument(
                QStringLiteral("Mitglieder-Feld doppelt angegeben: '%1'").arg(namen[i]));
}

// Returns the first match, or nullptr. The pointer leads into felder and holds only as long as
// that list lives unchanged.
const Wert* _feld(const MitgliedFelder& felder, const QString& name) {
    for (const auto& [n, w] : felder)
        if (n == name) return &w;
    return nullptr;
}

// A missing field and a NULL field both come back as absent, so the date checks let a NULL
// through. mitglied_aendern needs that to clear a date.
std::optional<QString> _feld_text(const MitgliedFelder& felder, const QString& name) {
    const Wert* w = _feld(felder, name);
    if (!w || _ist_null(*w)) return std::nullopt;
    return w->variant().toString();
}

// Ids arrive as text from files; text of a whole number is stored as the number, anything else
// would land in the integer column as text.
MitgliedFelder _ganzzahlen_pruefen(MitgliedFelder felder) {
    static const QRegularExpression ganzzahl(QStringLiteral("^[+-]?[0-9]+$"));
    for (auto& [name, wert] : felder) {
        // NULL stays as it is: it means no class or no family.
        if ((name != "beitragsklasse_id" && name != "familien_id") || _ist_null(wert)) continue;
        const QVariant& v = wert.variant();
        switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::Long:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
                // Goes on with the next field. The break further down only leaves the switch and
                // so ends at the throw.
                continue;
            case QMetaType::QString:
                if (ganzzahl.match(v.toString()).hasMatch()) {
                    bool ok = false;
                    qint64 zahl = v.toString().toLongLong(&ok);
                    // Digits beyond the 64-bit range match the pattern but fail here and are
                    // refused as well. "+007" is stored as 7.
                    if (ok) {
                        wert = Wert(zahl);
                        continue;
                    }
                }
                break;
            // Other types, such as a double or a bool, are refused even when their value is whole.
            default:
                break;
        }
        throw UngueltigerWert(
            QStringLiteral("%1 muss eine ganze Zahl sein: '%2'").arg(name, v.toString()));
    }
    return felder;
}

// 42 becomes "000042"; 1234567 is already longer and stays unchanged.
QString _sechsstellig(long long nummer) {
    return QString::number(nummer).rightJustified(6, QLatin1Char('0'));
}

// The stored counter is a starting point and no guarantee, since numbers can also be given by hand
// or by an import. With the counter at 7 and "000007" taken, the search moves to 8, stores 9 and
// returns "000008".
QString _naechste_mitgliedsnummer(Verbindung& conn) {
    long long nummer = wert_lesen_int(conn, NUMMERN_SCHLUESSEL, 1);
    // Numbers are six digits or more and positive; anything below 1 starts the range again.
    if (nummer < 1) nummer = 1;
    // Compares the padded text: a member with the imported number "7" does not block "000007".
    while (!conn.wert(QStringLiteral("SELECT 1 FROM mitglieder WHERE mitgliedsnummer = ?"),
                      {_sechsstellig(nummer)})
                .isNull())
        ++nummer;
    wert_setzen(conn, NUMMERN_SCHLUESSEL, QString::number(nummer + 1));
    return _sechsstellig(nummer);
}

// The database would take an empty name and a negative amount; neither makes a class.
void _klassenname_pruefen(const QString& name) {
    if (name.trimmed().isEmpty())
        throw UngueltigerWert(QStringLiteral("Bitte einen Namen fuer die Beitragsklasse angeben."));
}

// Zero is allowed, for a class that pays nothing.
void _klassenbetrag_pruefen(Cent betrag_cent) {
    if (betrag_cent < 0)
        throw UngueltigerWert(QStringLiteral("Der Betrag darf nicht negativ sein."));
}

}  // namespace

namespace detail {

// The common end of creating a class, for callers that already hold a Cent amount.
// beitragsklasse_anlegen reaches it after checking the type of its amount.
std::int64_t beitragsklasse_anlegen_cent(Verbindung& conn, const QString& name, Cent betrag_cent,
                                         const BeitragsklasseOptionen& opt) {
    _klassenname_pruefen(name);
    _klassenbetrag_pruefen(betrag_cent);
    _datum_pruefen(opt.gueltig_ab, QStringLiteral("gueltig_ab"));
    Transaktion t(conn);
    conn.ausfuehren(QStringLiteral("INSERT INTO beitragsklassen (name, betrag_cent, intervall, "
                                   "gueltig_ab) VALUES (?, ?, ?, ?)"),
                    {name, qint64(betrag_cent), als_text(opt.intervall), opt.gueltig_ab});
    auto id = conn.letzte_id();
    t.commit();
    return id;
}

}  // namespace detail

// The amount comes as a QVariant because that keeps its type. A Cent parameter would let C++
// convert a double silently and cut off the fraction before anything could object.
std::int64_t beitragsklasse_anlegen(Verbindung& conn, const QString& name,
                                    const QVariant& betrag_cent,
                                    const BeitragsklasseOptionen& opt) {
    Cent cent = ganzzahl_cent(
        betrag_cent,
        QStringLiteral("betrag_cent muss ein Integer (Cent) sein - keine floats fuer Geld!"));
    return detail::beitragsklasse_anlegen_cent(conn, name, cent, opt);
}

// Checks typed input without touching the database and returns the amount in cents. The name is
// tested first, so with both inputs wrong the message is about the name.
Cent beitragsklasse_eingabe_pruefen(const QString& name, const QString& betrag_text) {
    _klassenname_pruefen(name);
    const std::optional<Cent> cent = betrag_eingabe(betrag_text);
    // Unreadable text gets a message that quotes it, while a readable but negative amount gets the
    // one of _klassenbetrag_pruefen.
    if (!cent)
        throw UngueltigerWert(
            QStringLiteral("Ungueltiger Betrag: '%1' (z.B. 120,00).").arg(betrag_text.trimmed()));
    _klassenbetrag_pruefen(*cent);
    return *cent;
}

std::vector<Beitragsklasse> beitragsklassen_auflisten(Verbindung& conn, bool nur_aktive) {
    // The bound flag switches the filter: with true, "? = 0" fails and aktiv = 1 decides; with
    // false it holds for every row. The id in the order keeps classes of the same name in a fixed
    // sequence.
    auto zeilen =
        conn.alle(QStringLiteral("SELECT id, name, betrag_cent, intervall, gueltig_ab, aktiv "
                                 "FROM beitragsklassen WHERE aktiv = 1 OR ? = 0 ORDER BY name, id"),
                  {nur_aktive});
    std::vector<Beitragsklasse> klassen;
    klassen.reserve(zeilen.size());
    for (const Zeile& z : zeilen) {
        const auto& w = z.werte();
        klassen.push_back({.id = w[0].toLongLong(),
                           .name = w[1].toString(),
                           .betrag_cent = w[2].toLongLong(),
                           .intervall = aus_text<Intervall>(w[3].toString()),
                           .gueltig_ab = opt_text(w[4]),
                           .aktiv = w[5].toLongLong() == 1});
    }
    return klassen;
}

// Members refer to the class by id, so the member queries show the new name at their next read.
void beitragsklasse_umbenennen(Verbindung& conn, std::int64_t klasse_id,
                               const QString& neuer_name) {
    _klassenname_pruefen(neuer_name);
    Transaktion t(conn);
    conn.ausfuehren(QStringLiteral("UPDATE beitragsklassen SET name = ? WHERE id = ?"),
                    {neuer_name, qint64(klasse_id)});
    // Has to be asked directly after the UPDATE, before the audit entry adds a write of its own.
    // Throwing here leaves the transaction uncommitted.
    if (conn.geaenderte_zeilen() == 0)
        throw UngueltigerWert(QStringLiteral("Beitragsklasse %1 nicht gefunden.").arg(klasse_id));
    audit(conn, QStringLiteral("beitragsklasse_geaendert"),
          {.tabelle = QStringLiteral("beitragsklassen"),
           .datensatz_id = klasse_id,
           .details = audit_details({{"name", json_text(neuer_name)}})});
    t.commit();
}

// The row is kept and only marked: members of the class still point to it, and the joins go on
// finding its name. Such a class drops out of beitragsklassen_auflisten when nur_aktive is set.
void beitragsklasse_deaktivieren(Verbindung& conn, std::int64_t klasse_id) {
    Transaktion t(conn);
    conn.ausfuehren(QStringLiteral("UPDATE beitragsklassen SET aktiv = 0 WHERE id = ?"),
                    {qint64(klasse_id)});
    if (conn.geaenderte_zeilen() == 0)
        throw UngueltigerWert(QStringLiteral("Beitragsklasse %1 nicht gefunden.").arg(klasse_id));
    audit(conn, QStringLiteral("beitragsklasse_deaktiviert"),
          {.tabelle = QStringLiteral("beitragsklassen"),
           .datensatz_id = klasse_id,
           .details = audit_details({{"aktiv", 0}})});
    t.commit();
}

// Builds the INSERT from the three fixed columns and the given fields. The checks run first; then
// spalten and werte grow in step, since the position alone ties a value to its column. With ort
// given and no number the columns are vorname, nachname, eintritt, ort, mitgliedsnummer, with five
// placeholders.
std::int64_t mitglied_anlegen(Verbindung& conn, const QString& vorname, const QString& nachname,
                              const QString& eintritt, const MitgliedFelder& felder_ein) {
    if (vorname.isEmpty() || nachname.isEmpty())
        throw UngueltigerWert(QStringLiteral("Vorname und Nachname sind Pflichtfelder."));
    _datum_pruefen(eintritt, QStringLiteral("eintritt"));
    _datum_pruefen(_feld_text(felder_ein, QStringLiteral("geburtsdatum")),
                   QStringLiteral("geburtsdatum"));
    _datum_pruefen(_feld_text(felder_ein, QStringLiteral("austritt")), QStringLiteral("austritt"));
    _feldnamen_pruefen(felder_ein);
    MitgliedFelder felder = _ganzzahlen_pruefen(felder_ein);

    auto nummer = _feld_text(felder, QStringLiteral("mitgliedsnummer"));
    // A missing, NULL or empty number means the same: draw the next one. The loop below then has
    // to leave out the field, or the column would appear twice.
    const bool nummer_vergeben = !nummer || nummer->isEmpty();
    QStringList spalten{"vorname", "nachname", "eintritt"};
    std::vector<Wert> werte{vorname, nachname, eintritt};
    // A null field takes the column default, so a caller passing every field keeps status 'aktiv'.
    for (const auto& [name, wert] : felder) {
        if (_ist_null(wert) || (nummer_vergeben && name == "mitgliedsnummer")) continue;
        spalten << name;  // from the fixed field list checked above
        werte.push_back(wert);
    }
    // spalten already holds vorname, nachname and eintritt, so passing one of them again as a
    // field is caught too.
    _keine_doppelten(spalten);
    if (nummer_vergeben) {
        spalten << QStringLiteral("mitgliedsnummer");
        // Drawn after the checks of this method, so that refused input does not use up a number.
        werte.emplace_back(_naechste_mitgliedsnummer(conn));
    }

    QStringList platzhalter;
    for (qsizetype i = 0; i < spalten.size(); ++i) platzhalter << QStringLiteral("?");
    Transaktion t(conn);
    conn.ausfuehren(QStringLiteral("INSERT INTO mitglieder (%1) VALUES (%2)")
                        .arg(spalten.join(", "), platzhalter.join(", ")),
                    werte);
    // Read before audit, whose own insert could replace the last id.
    auto id = conn.letzte_id();
    audit(conn, QStringLiteral("mitglied_angelegt"),
          {.tabelle = QStringLiteral("mitglieder"), .datensatz_id = id});
    t.commit();
    return id;
}

// Writes the given fields and the time of change. Unlike in mitglied_anlegen, a NULL field is
// written and so clears the column. Mandates are not touched, even when the status changes;
// mitglied_deaktivieren is the function that revokes them.
void mitglied_aendern(Verbindung& conn, std::int64_t mitglied_id,
                      const MitgliedFelder& felder_ein) {
    // Nothing to change: no new timestamp, no audit entry and no test whether the member exists.
    if (felder_ein.empty()) return;
    _feldnamen_pruefen(felder_ein);
    for (const char* feld : {"eintritt", "austritt", "geburtsdatum"})
        _datum_pruefen(_feld_text(felder_ein, QLatin1String(feld)), QLatin1String(feld));
    MitgliedFelder felder = _ganzzahlen_pruefen(felder_ein);

    QStringList namen, zuweisungen;
    std::vector<Wert> werte;
    for (const auto& [name, wert] : felder) {
        namen << name;
        zuweisungen << name + " = ?";  // from the fixed field list checked above
        werte.push_back(wert);
    }
    _keine_doppelten(namen);
    // Appended in the order of the placeholders: the fields, then the timestamp, then the id for
    // the WHERE. For ort alone the text is "SET ort = ?, geaendert_am = ? WHERE id = ?".
    zuweisungen << QStringLiteral("geaendert_am = ?");
    werte.emplace_back(jetzt_zeitstempel());
    werte.emplace_back(qint64(mitglied_id));

    Transaktion t(conn);
    conn.ausfuehren(
        QStringLiteral("UPDATE mitglieder SET %1 WHERE id = ?").arg(zuweisungen.join(", ")), werte);
    if (conn.geaenderte_zeilen() == 0)
        throw UngueltigerWert(QStringLiteral("Mitglied %1 nicht gefunden.").arg(mitglied_id));
    audit(conn, QStringLiteral("mitglied_geaendert"),
          {.tabelle = QStringLiteral("mitglieder"), .datensatz_id = mitglied_id});
    t.commit();
}

std::optional<Mitglied> mitglied_lesen(Verbindung& conn, std::int64_t mitglied_id) {
    auto z = conn.eine(MITGLIED_SELECT + QStringLiteral(" WHERE m.id = ?"), {qint64(mitglied_id)});
    if (!z) return std::nullopt;
    return _mitglied_aus_zeile(*z);
}

// Reads many members with one query. Ids without a member are missing from the result, and an id
// given twice yields one entry.
std::map<std::int64_t, Mitglied> mitglieder_lesen(Verbindung& conn,
                                                  const std::vector<std::int64_t>& ids) {
    // The list goes in as one bound JSON array, so the statement text stays the same for every
    // list and any length.
    QString liste = QStringLiteral("[");
    for (std::int64_t id : ids) {
        // The length is 1 as long as only the bracket is there, so the first id gets no comma. The
        // ids 3 and 8 give "[3,8]"; an empty list gives "[]", which matches no row.
        if (liste.size() > 1) liste += QLatin1Char(',');
        liste += QString::number(id);
    }
    liste += QLatin1Char(']');
    std::map<std::int64_t, Mitglied> mitglieder;
    for (const Zeile& z : conn.alle(MITGLIED_SELECT + QStringLiteral(" WHERE m.id IN (SELECT "
                                                                     "value FROM json_each(?))"),
                                    {liste})) {
        Mitglied m = _mitglied_aus_zeile(z);
        // Copied out first, so that the key does not depend on m while m is being moved from.
        const std::int64_t id = m.id;
        mitglieder.emplace(id, std::move(m));
    }
    return mitglieder;
}

namespace {

// Filter and order shared by the full and the short list; ?1 is the status, ?2 the LIKE pattern.
const QString LISTE_FILTER = QStringLiteral(
    " WHERE (?1 IS NULL OR m.status = ?1)"
    " AND (?2 IS NULL OR m.vorname LIKE ?2 OR m.nachname LIKE ?2 OR m.mitgliedsnummer LIKE ?2)"
    " ORDER BY m.nachname, m.vorname, m.id");

// The order must be status, then pattern, to fit ?1 and ?2 in LISTE_FILTER. An absent value is
// bound as NULL and turns its condition off. The search "mei" becomes "%mei%" and so matches
// anywhere in the names or the number; an empty search counts as none.
std::vector<Wert> _liste_parameter(const AuflistenOptionen& opt) {
    std::optional<QString> status, muster;
    if (opt.status) status = als_text(*opt.status);
    if (opt.suche && !opt.suche->isEmpty()) muster = "%" + *opt.suche + "%";
    return {status, muster};
}

}  // namespace

std::vector<Mitglied> mitglieder_auflisten(Verbindung& conn, const AuflistenOptionen& opt) {
    auto zeilen = conn.alle(MITGLIED_SELECT + LISTE_FILTER, _liste_parameter(opt));
    std::vector<Mitglied> mitglieder;
    mitglieder.reserve(zeilen.size());
    for (const Zeile& z : zeilen) mitglieder.push_back(_mitglied_aus_zeile(z));
    return mitglieder;
}

// The short form for lists: it selects the shown columns only and fills the entries row by row,
// without building full Mitglied objects. The indexes in the callback follow this SELECT, not
// MITGLIED_SELECT.
std::vector<Listeneintrag> mitglieder_liste(Verbindung& conn, const AuflistenOptionen& opt) {
    std::vector<Listeneintrag> liste;
    // The inner query takes the newest active mandate, the same choice as in aktives_mandat. It
    // yields 'zu pruefen' when pruefung holds a reason, 'aktiv' when it does not, and NULL without
    // an active mandate, which the callback turns into "fehlt".
    conn.fuer_jede(
        QStringLiteral("SELECT m.id, m.mitgliedsnummer, m.nachname, m.vorname, m.status, "
                       "k.name, m.eintritt, m.email, (SELECT CASE WHEN x.pruefung IS NULL THEN "
                       "'aktiv' ELSE 'zu pruefen' END FROM sepa_mandate x WHERE x.mitglied_id = "
                       "m.id AND x.status = 'aktiv' ORDER BY x.id DESC LIMIT 1) FROM mitglieder m "
                       "LEFT JOIN beitragsklassen k ON k.id = m.beitragsklasse_id") +
            LISTE_FILTER,
        _liste_parameter(opt), [&liste](const Zeilenleser& z) {
            liste.push_back({.id = z.zahl(0),
                             .mitgliedsnummer = z.opt_text(1),
                             .nachname = z.text(2),
                             .vorname = z.text(3),
                             .status = aus_text<MitgliedStatus>(z.text(4)),
                             .beitragsklasse_name = z.opt_text(5),
                             .eintritt = z.text(6),
                             .email = z.opt_text(7),
                             .mandat = z.ist_null(8) ? QStringLiteral("fehlt") : z.text(8)});
        });
    return liste;
}

// Marks the member as left and revokes the active mandate in one transaction, so that no member
// who has left keeps a mandate ready for collection if a step fails. Both changes carry the same
// timestamp.
void mitglied_deaktivieren(Verbindung& conn, std::int64_t mitglied_id, const QString& austritt) {
    _datum_pruefen(austritt, QStringLiteral("austritt"));
    const QString jetzt = jetzt_zeitstempel();
    Transaktion t(conn);
    conn.ausfuehren(QStringLiteral("UPDATE mitglieder SET status = 'ausgetreten', austritt = ?, "
                                   "geaendert_am = ? WHERE id = ?"),
                    {austritt, jetzt, qint64(mitglied_id)});
    if (conn.geaenderte_zeilen() == 0)
        throw UngueltigerWert(QStringLiteral("Mitglied %1 nicht gefunden.").arg(mitglied_id));
    // Limited to active mandates, so those revoked earlier keep their time of change. Finding none
    // is no error, hence no row count is asked here.
    conn.ausfuehren(
        QStringLiteral("UPDATE sepa_mandate SET status = 'widerrufen', geaendert_am = ? "
                       "WHERE mitglied_id = ? AND status = 'aktiv'"),
        {jetzt, qint64(mitglied_id)});
    audit(conn, QStringLiteral("mitglied_deaktiviert"),
          {.tabelle = QStringLiteral("mitglieder"),
           .datensatz_id = mitglied_id,
           .details = audit_details({{"austritt", json_text(austritt)}})});
    t.commit();
}

namespace {

// Any mandate counts, revoked ones too: their references stay in old collection runs.
bool referenz_vergeben(Verbindung& conn, const QString& referenz) {
    return conn
        .eine(QStringLiteral("SELECT 1 FROM sepa_mandate WHERE mandatsreferenz = ?"), {referenz})
        .has_value();
}

}  // namespace

// Checks the input, settles the reference and then replaces the member's active mandate. The older
// mandate is kept as revoked and not overwritten, because its reference remains in use in past
// runs.
std::int64_t mandat_anlegen(Verbindung& conn, std::int64_t mitglied_id, const QString& kontoinhaber,
                            const QString& iban, const QString& unterschrift_datum,
                            const MandatOptionen& opt) {
    // The last argument refuses a signature date in the future.
    _datum_pruefen(unterschrift_datum, QStringLiteral("unterschrift_datum"), true);
    const QString iban_norm = iban_pruefen(iban);
    // Without a name the debtor of a collection file would be empty.
    if (kontoinhaber.trimmed().isEmpty())
        throw UngueltigerWert(QStringLiteral("Kontoinhaber ist ein Pflichtfeld."));
    auto mitglied = conn.eine(QStringLiteral("SELECT mitgliedsnummer FROM mitglieder WHERE id = ?"),
                              {qint64(mitglied_id)});
    if (!mitglied)
        throw UngueltigerWert(QStringLiteral("Mitglied %1 nicht gefunden.").arg(mitglied_id));

    QString referenz;
    if (opt.mandatsreferenz) {
        referenz = *opt.mandatsreferenz;
    } else {
        const QString nummer = (*mitglied)[0].toString();
        // "M--01" would be the same for every member without number: refuse instead of sharing it.
        if (nummer.isEmpty())
            throw UngueltigerWert(
                QStringLiteral("Mitglied %1 hat keine Mitgliedsnummer - bitte eine "
                               "Mandatsreferenz angeben.")
                    .arg(mitglied_id));
        // Starts after the number of the member's mandates, revoked ones included. Member 000042
        // with one mandate gets "M-000042-02"; if that reference is taken, the loop goes on to
        // "M-000042-03".
        auto n =
            conn.wert(QStringLiteral("SELECT count(*) FROM sepa_mandate WHERE mitglied_id = ?"),
                      {qint64(mitglied_id)})
                .toLongLong() +
            1;
        // An imported or hand-given reference may already hold this running number.
        for (;; ++n) {
            referenz =
                QStringLiteral("M-%1-%2").arg(nummer, QString::number(n).rightJustified(2, '0'));
            if (!referenz_vergeben(conn, referenz)) break;
        }
    }
    // Anchored, so the whole reference must consist of 1 to 35 of these characters. Built
    // references are tested as well, since a member number from an import may hold other
    // characters or be too long.
    static const QRegularExpression erlaubt(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9 +?/\\-:().,']{1,35}")));
    if (!erlaubt.match(referenz).hasMatch())
        throw UngueltigerWert(
            QStringLiteral("Mandatsreferenz enthaelt unerlaubte Zeichen: '%1'").arg(referenz));
    // A reversed collection run resets mandates by reference, so a shared one would reach
    // another member's mandate.
    if (opt.mandatsreferenz && referenz_vergeben(conn, referenz))
        throw UngueltigerWert(
            QStringLiteral("Mandatsreferenz '%1' ist bereits vergeben.").arg(referenz));

    const QString jetzt = jetzt_zeitstempel();
    Transaktion t(conn);
    // Must come before the INSERT: the condition matches any active mandate of the member and
    // would otherwise revoke the new one too.
    conn.ausfuehren(
        QStringLiteral("UPDATE sepa_mandate SET status = 'widerrufen', geaendert_am = ? "
                       "WHERE mitglied_id = ? AND status = 'aktiv'"),
        {jetzt, qint64(mitglied_id)});
    conn.ausfuehren(
        QStringLiteral(
            "INSERT INTO sepa_mandate (mitglied_id, mandatsreferenz, kontoinhaber, iban, "
            "bic, unterschrift_datum, sequenz, letzte_nutzung, status) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'aktiv')"),
        {qint64(mitglied_id), referenz, kontoinhaber, iban_norm, opt.bic, unterschrift_datum,
         als_text(opt.sequenz), opt.letzte_nutzung});
    auto id = conn.letzte_id();
    audit(conn, QStringLiteral("mandat_angelegt"),
          {.tabelle = QStringLiteral("sepa_mandate"), .datensatz_id = id});
    t.commit();
    return id;
}

// Does not look at pruefung, so a mandate still waiting for confirmation is returned as well; the
// field in the result tells the two apart.
std::optional<Mandat> aktives_mandat(Verbindung& conn, std::int64_t mitglied_id) {
    auto z = conn.eine(MANDAT_SELECT + QStringLiteral(" WHERE mitglied_id = ? AND status = 'aktiv' "
                                                      "ORDER BY id DESC LIMIT 1"),
                       {qint64(mitglied_id)});
    if (!z) return std::nullopt;
    return _mandat_aus_zeile(*z);
}

// Goes by the id alone, whatever the status. The member is left unchanged, and no older mandate
// takes the place of this one.
void mandat_widerrufen(Verbindung& conn, std::int64_t mandat_id) {
    Transaktion t(conn);
    conn.ausfuehren(
        QStringLiteral(
            "UPDATE sepa_mandate SET status = 'widerrufen', geaendert_am = ? WHERE id = ?"),
        {jetzt_zeitstempel(), qint64(mandat_id)});
    if (conn.geaenderte_zeilen() == 0)
        throw UngueltigerWert(QStringLiteral("Mandat %1 nicht gefunden.").arg(mandat_id));
    audit(conn, QStringLiteral("mandat_widerrufen"),
          {.tabelle = QStringLiteral("sepa_mandate"), .datensatz_id = mandat_id});
    t.commit();
}

// Clears the reason why a mandate was to be checked, after which mitglieder_liste shows it as
// 'aktiv' again, provided it is the newest active one.
void mandat_bestaetigen(Verbindung& conn, std::int64_t mandat_id) {
    Transaktion t(conn);
    // Read before the UPDATE sets it to NULL: the audit entry is where the reason is kept from
    // then on. The same query shows whether the mandate exists, so no row count is needed.
    const auto grund = conn.eine(QStringLiteral("SELECT pruefung FROM sepa_mandate WHERE id = ?"),
                                 {qint64(mandat_id)});
    if (!grund) throw UngueltigerWert(QStringLiteral("Mandat %1 nicht gefunden.").arg(mandat_id));
    conn.ausfuehren(
        QStringLiteral("UPDATE sepa_mandate SET pruefung = NULL, geaendert_am = ? WHERE id = ?"),
        {jetzt_zeitstempel(), qint64(mandat_id)});
    audit(conn, QStringLiteral("mandat_bestaetigt"),
          {.tabelle = QStringLiteral("sepa_mandate"),
           .datensatz_id = mandat_id,
           .details = QString::fromStdString(
               nlohmann::json{{"pruefung", grund->text(QStringLiteral("pruefung")).toStdString()}}
                   .dump())});
    t.commit();
}

bool mitglieder_vorhanden(Verbindung& conn) {
    // EXISTS gives 1 or 0 and can stop at the first row, where a count would go through the table.
    // Members who have left count too.
    return conn.wert(QStringLiteral("SELECT EXISTS (SELECT 1 FROM mitglieder)")).toLongLong() != 0;
}

}  // namespace kolmbar::mitglieder
