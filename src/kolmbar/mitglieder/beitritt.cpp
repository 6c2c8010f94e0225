/*
 * Imports membership applications from a JSON, CSV or XLSX file and creates members, SEPA mandates
 * and photo consents from them. beitritt_importieren picks a reader by file extension; each reader
 * turns its format into the same list of Antrag records, or notes an error in the report and
 * returns an empty list. The applications then run one by one through antrag_importieren inside
 * one transaction, sharing the fee classes and known e-mail addresses held in Kontext. A Fehler
 * thrown for one application becomes a line in the report and the run goes on, while a cancelled
 * run is never committed.
 */
#include "kolmbar/mitglieder/beitritt.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/xlsx.h"
#include "kolmbar/mitglieder/importer.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kolmbar::beitritt {

namespace {

using json = nlohmann::ordered_json;

// One application in the form shared by the three readers. A field the file did not have is simply
// absent from the hash and reads as empty text later.
struct Antrag {
    // The number shown in messages: the position from 1 in JSON, the record number with the header
    // as 1 in CSV, the sheet's own row number in XLSX.
    int nummer = 0;
    QHash<QString, QString> felder;  // field name -> trimmed text
    QString lesefehler;              // the file gave a value no field can hold
};

struct Gelesen {
    std::vector<Antrag> antraege;
};

// Used twice: against the header of CSV and XLSX files, and against the values of each
// application. JSON has no header, so there only the second check applies.
const QStringList PFLICHTFELDER = {"vorname", "nachname", "email"};

// Deeper nesting than any form produces only serves to exhaust the stack of later code.
constexpr int MAX_JSON_TIEFE = 64;

// Adds a single error that names all missing columns at once. The comparison is exact, so callers
// pass the header names in lower case; they stop reading once the report holds an error.
void pflichtspalten_pruefen(const QString& form, const QStringList& kopf,
                            BeitrittBericht& bericht) {
    QStringList fehlend;
    for (const QString& p : PFLICHTFELDER)
        if (!kopf.contains(p)) fehlend << p;
    if (fehlend.isEmpty()) return;
    bericht.fehler << QStringLiteral(
                          "%1-Kopfzeile unvollstaendig - fehlende Pflichtspalten: %2. "
                          "Erwartete Felder laut Datenvertrag: %3")
                          .arg(form, importer::liste_zitieren(fehlend),
                               FELDER.join(QStringLiteral(", ")));
}

// The column of each form field in a header, the right-most where a name repeats; other columns
// are not read. A header of thousands of columns must not cost every row that many entries.
std::vector<std::pair<qsizetype, QString>> feldspalten(
    const std::vector<std::pair<qsizetype, QString>>& kopf) {
    std::vector<std::pair<qsizetype, QString>> spalten;
    for (const QString& feld : FELDER) {
        // Searching from the back finds the right-most column: with "email" in columns 2 and 7,
        // the pair for column 7 is taken.
        auto it = std::find_if(kopf.rbegin(), kopf.rend(),
                               [&](const auto& spalte) { return spalte.second == feld; });
        if (it != kopf.rend()) spalten.push_back(*it);
    }
    return spalten;
}

// ---- JSON

struct ZuTief {};

QString json_fehlerort(const std::string& text, std::size_t byte) {
    int zeile = 1, spalte = 0;
    for (std::size_t i = 0; i < text.size() && i < byte; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++zeile;
            spalte = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++spalte;  // count characters, not UTF-8 continuation bytes
        }
    }
    // Directly after a line break the column is still 0; it is shown as 1.
    return QStringLiteral("Syntaxfehler in Zeile %1, Spalte %2")
        .arg(zeile)
        .arg(std::max(spalte, 1));
}

// Brings a JSON value to the plain text the other formats deliver: null becomes empty, the number
// 12345 becomes "12345", and true becomes "true", which ist_ja accepts. Arrays and objects have no
// such text and throw.
QString json_text(const json& w, const std::string& feld) {
    switch (w.type()) {
        case json::value_t::null:
            return {};
        case json::value_t::string:
            return QString::fromStdString(w.get<std::string>()).trimmed();
        case json::value_t::boolean:
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return QString::fromStdString(w.dump());
        default:
            throw UngueltigerWert(
                QStringLiteral("Feld '%1' muss Text, Zahl, Wahrheitswert oder null sein.")
                    .arg(QString::fromStdString(feld)));
    }
}

// An element that is no object is reported at once and dropped. An object with an unusable value
// is kept, so that its error comes up when its turn in the import arrives.
std::optional<Antrag> json_antrag(const json& objekt, int nummer, BeitrittBericht& bericht) {
    const QString kontext = QStringLiteral("Antrag %1").arg(nummer);
    if (!objekt.is_object()) {
        bericht.fehler << kontext + QStringLiteral(": kein JSON-Objekt.");
        return std::nullopt;
    }
    Antrag a{nummer, {}, {}};
    try {
        // Keys must match the field names exactly, including case; other keys are ignored. The
        // first unusable value ends the loop, and the remaining fields are not read.
        for (const QString& f : FELDER) {
            const std::string schluessel = f.toStdString();
            if (auto it = objekt.find(schluessel); it != objekt.end())
                a.felder.insert(f, json_text(*it, schluessel));
        }
    } catch (const UngueltigerWert& e) {
        a.lesefehler = e.nachricht();
    }
    return a;
}

// Accepts three shapes: an object with a list under "antraege", a bare list, or a single object
// that is itself the application.
Gelesen json_lesen(const QString& pfad, const QString& kodierung, BeitrittBericht& bericht) {
    Gelesen g;
    const std::string text = importer::importtext_lesen(pfad, kodierung).text.toStdString();
    json wurzel;
    try {
        // The callback sees the depth while the parser is still working, so an overly nested file
        // is given up before its whole tree is built. ZuTief is no parser exception and passes
        // through to its own handler below. Returning true keeps the parsed value.
        wurzel = json::parse(text, [](int tiefe, json::parse_event_t, json&) {
            if (tiefe > MAX_JSON_TIEFE) throw ZuTief{};
            return true;
        });
    } catch (const json::parse_error& e) {
        bericht.fehler
            << QStringLiteral("JSON-Datei nicht lesbar: %1").arg(json_fehlerort(text, e.byte));
        return g;
    } catch (const json::out_of_range&) {
        // The parser's only error that is not a parse_error: a number beyond double (1e999).
        bericht.fehler << QStringLiteral(
            "JSON-Datei nicht lesbar: Zahl ausserhalb des darstellbaren Bereichs");
        return g;
    } catch (const ZuTief&) {
        bericht.fehler << QStringLiteral(
                              "JSON-Datei nicht lesbar: zu tief verschachtelt (mehr als %1 Ebenen)")
                              .arg(MAX_JSON_TIEFE);
        return g;
    }

    // Points either into wurzel or at einzeln. Both must live until the loop at the end is done,
    // and wurzel must not be changed before then.
    const json* liste = nullptr;
    json einzeln = json::array();
    if (wurzel.is_object()) {
        if (auto f = wurzel.find("formular"); f != wurzel.end()) {
            QString kennung = f->is_string() ? QString::fromStdString(f->get<std::string>())
                                             : QString::fromStdString(f->dump());
            // A foreign identifier only earns a warning, and a missing one not even that; the
            // structure decides whether the import goes ahead.
            if (kennung != FORMULAR_KENNUNG)
                bericht.warnungen
                    << QStringLiteral(
                           "Unerwartete Formular-Kennung '%1' (erwartet '%2') - Import wird "
                           "versucht.")
                           .arg(kennung, FORMULAR_KENNUNG);
        }
        // Without "antraege", or with null there, the root object counts as the only application.
        // If the key holds something other than a list, liste stays null and the structure error
        // below applies.
        auto a = wurzel.find("antraege");
        if (a == wurzel.end() || a->is_null()) {
            einzeln.push_back(wurzel);
            liste = &einzeln;
        } else if (a->is_array()) {
            liste = &*a;
        }
    } else if (wurzel.is_array()) {
        liste = &wurzel;
    }
    if (!liste) {
        bericht.fehler << QStringLiteral(
            "JSON-Struktur unbekannt (Objekt mit 'antraege' erwartet).");
        return g;
    }
    int nummer = 0;
    // The number goes up for rejected elements too: in a list whose second element is the number
    // 5, the third is still reported as "Antrag 3".
    for (const json& element : *liste)
        if (auto a = json_antrag(element, ++nummer, bericht)) g.antraege.push_back(std::move(*a));
    return g;
}

// ---- CSV

Gelesen csv_lesen(const QString& pfad, const QString& kodierung, BeitrittBericht& bericht) {
    Gelesen g;
    const QString text = importer::importtext_lesen(pfad, kodierung).text;
    const QString erste = importer::erste_zeile(text);
    if (erste.trimmed().isEmpty()) {
        bericht.fehler << QStringLiteral("CSV-Datei ist leer.");
        return g;
    }
    // The more frequent character in the first line wins, and a tie goes to the semicolon:
    // "vorname;nachname;email" has two semicolons and no comma.
    const QChar trenner = erste.count(u';') >= erste.count(u',') ? u';' : u',';
    std::vector<QStringList> saetze;
    try {
        saetze = importer::importsaetze_parsen(text, trenner);
    } catch (const UngueltigerWert& e) {
        bericht.fehler << e.nachricht();
        return g;
    }
    QStringList kopf;
    std::vector<std::pair<qsizetype, QString>> nummeriert;
    // Names are trimmed and lowered because feldspalten and the check for required columns compare
    // exactly. The index kept beside each name is its position in every later record.
    for (const QString& k : saetze.front()) {
        kopf << k.trimmed().toLower();
        nummeriert.emplace_back(kopf.size() - 1, kopf.back());
    }
    pflichtspalten_pruefen(QStringLiteral("CSV"), kopf, bericht);
    if (!bericht.fehler.isEmpty()) return g;

    const auto spalten = feldspalten(nummeriert);
    for (std::size_t n = 1; n < saetze.size(); ++n) {
        // Index 0 is the header, so the first data record, n = 1, is called "Antrag 2".
        Antrag a{int(n) + 1, {}, {}};
        // value() returns empty text for a position past the end, so a record shorter than the
        // header is allowed.
        for (const auto& [i, name] : spalten) a.felder.insert(name, saetze[n].value(i).trimmed());
        g.antraege.push_back(std::move(a));
    }
    return g;
}

// ---- XLSX

QString zelle_als_text(const xlsx::Zelle* z) {
    if (!z) return {};
    switch (z->art) {
        case xlsx::Art::leer:
            return {};
        case xlsx::Art::datum:
        case xlsx::Art::datum_zeit:
            return z->datum.toString(Qt::ISODate);
        case xlsx::Art::wahrheitswert:
            // Written as words that ist_ja understands, so a ticked cell counts as consent.
            return z->wahr ? QStringLiteral("ja") : QStringLiteral("nein");
        case xlsx::Art::zahl:
            // A postcode typed into a number cell comes back as 12345.0; the form means 12345.
            if (std::trunc(z->zahl) == z->zahl) return QString::number(z->zahl, 'f', 0);
            return QString::number(z->zahl, 'g', QLocale::FloatingPointShortest);
        case xlsx::Art::text:
            break;
    }
    return z->text.trimmed();
}

Gelesen xlsx_lesen(const QString& pfad, BeitrittBericht& bericht) {
    Gelesen g;
    xlsx::Blatt blatt;
    try {
        blatt = xlsx::aktives_blatt_lesen(pfad);
    } catch (const DateiFehler& e) {
        bericht.fehler << QStringLiteral("XLSX-Datei nicht lesbar: %1").arg(e.nachricht());
        return g;
    }

    std::vector<std::pair<qsizetype, QString>> kopfzellen;  // column -> header text
    // Only row 1 of the sheet counts as the header. If the first row delivered has another number,
    // the file is treated as having none.
    if (!blatt.zeilen.empty() && blatt.zeilen.front().nummer == 1) {
        for (const xlsx::Zelle& z : blatt.zeilen.front().zellen)
            if (QString name = zelle_als_text(&z).toLower(); !name.isEmpty())
                kopfzellen.emplace_back(z.spalte, name);
    }
    if (kopfzellen.empty()) {
        bericht.fehler << QStringLiteral("XLSX-Datei ist leer (keine Kopfzeile).");
        return g;
    }
    QStringList kopf;
    for (const auto& s : kopfzellen) kopf << s.second;
    pflichtspalten_pruefen(QStringLiteral("XLSX"), kopf, bericht);
    if (!bericht.fehler.isEmpty()) return g;

    const auto spalten = feldspalten(kopfzellen);

    for (std::size_t r = 1; r < blatt.zeilen.size(); ++r) {
        const xlsx::Reihe& reihe = blatt.zeilen[r];
        bool leer = true;
        // A row is skipped only when all its cells are blank, including those in columns that
        // belong to no form field.
        for (const xlsx::Zelle& z : reihe.zellen) leer = leer && zelle_als_text(&z).isEmpty();
        if (leer) continue;
        // The sheet's number is used instead of the loop index, so messages still point to the
        // right row after skipped ones: data in rows 2 and 4 gives "Antrag 2" and "Antrag 4".
        Antrag a{reihe.nummer, {}, {}};
        for (const auto& [spalte, name] : spalten)
            a.felder.insert(name, zelle_als_text(reihe.zelle(int(spalte))));
        g.antraege.push_back(std::move(a));
    }
    return g;
}

// ---- Import

struct Klasse {
    std::int64_t id;
    QString name;
};

// What the applications of one run share. It holds references to the connection and the report, so
// it must not outlive beitritt_importieren.
struct Kontext {
    Verbindung& conn;
    std::vector<Klasse> klassen;
    QSet<QString> bekannte_emails;  // lower case: existing members and this file's applications
    BeitrittBericht& bericht;
};

// The database's NOCASE rule: only A-Z fold.
QString ascii_klein(const QString& s) {
    QString k = s;
    // In Unicode the capitals A to Z lie 32 below their small letters: "A" is 65 and "a" is 97.
    // "Ä" is left alone, so "JÄHRLICH" does not match "jährlich".
    for (QChar& c : k)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return k;
}

// Empty text means no date and is no error. ISO form is returned as it stands, a form such as
// "3.4.1990" goes through the importer's conversion, and anything else throws, which rejects the
// application.
std::optional<QString> datum_lesen(const QString& wert) {
    static const QRegularExpression deutsch(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$"));
    const QString s = wert.trimmed();
    if (s.isEmpty()) return std::nullopt;
    if (iso_form(s)) return s;
    if (deutsch.match(s).hasMatch()) return importer::datum_normalisieren(s);
    throw UngueltigerWert(
        QStringLiteral("Unbekanntes Datumsformat: '%1' (erwartet JJJJ-MM-TT)").arg(s));
}

std::optional<std::int64_t> klasse_finden(Kontext& k, const QString& label_roh,
                                          const QString& kontext) {
    const QString label = label_roh.trimmed();
    if (label.isEmpty()) return std::nullopt;
    // Returns the first match; as the classes were loaded in order of id, the lowest id wins where
    // names differ only in case.
    auto suchen = [&](const QString& name) -> std::optional<std::int64_t> {
        const QString n = ascii_klein(name);
        for (const Klasse& kl : k.klassen)
            if (ascii_klein(kl.name) == n) return kl.id;
        return std::nullopt;
    };
    // The full label is tried first, so a class whose own name contains parentheses is still
    // found. Only then is the text before the first "(" tried, which turns the label in the
    // example below into "Erwachsene".
    if (auto id = suchen(label)) return id;
    // Website labels carry a price hint: "Erwachsene (Beispiel: 60 EUR/Jahr)".
    if (qsizetype klammer = label.indexOf(u'('); klammer >= 0)
        if (auto id = suchen(label.left(klammer).trimmed())) return id;
    k.bericht.warnungen
        << QStringLiteral(
               "%1: Beitragsklasse '%2' nicht gefunden - Mitglied ohne Beitragsklasse "
               "angelegt (Label in Notizen vermerkt).")
               .arg(kontext, label);
    return std::nullopt;
}

// Handles one application: first required fields, e-mail, duplicates, dates and bank data, then
// the member, and last the mandate, consent and audit entry, which need the member's id. An
// invalid application leaves by exception, a duplicate by a plain return.
void antrag_importieren(Kontext& k, const Antrag& a, const QString& kontext) {
    auto feld = [&](const char* name) {
        return a.felder.value(QString::fromLatin1(name)).trimmed();
    };
    BeitrittBericht& bericht = k.bericht;
    if (!a.lesefehler.isEmpty()) throw UngueltigerWert(a.lesefehler);

    // Collects all empty required fields before throwing, so that one message names them together.
    QStringList leer;
    for (const QString& p : PFLICHTFELDER)
        if (a.felder.value(p).trimmed().isEmpty()) leer << p;
    if (!leer.isEmpty())
        throw UngueltigerWert(
            QStringLiteral("Pflichtfelder fehlen: %1").arg(leer.join(QStringLiteral(", "))));

    const QString email = feld("email");
    static const QRegularExpression email_muster(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    if (!email_muster.match(email).hasMatch())
        throw UngueltigerWert(QStringLiteral("E-Mail-Adresse ungueltig: '%1'").arg(email));

    // Must be formed as beitritt_importieren forms the addresses of existing members, trimmed and
    // in lower case, or duplicates would slip through.
    const QString schluessel = email.toLower();
    if (k.bekannte_emails.contains(schluessel)) {
        ++bericht.uebersprungen;
        bericht.warnungen
            << QStringLiteral(
                   "%1: Duplikat - Mitglied mit E-Mail %2 existiert bereits (uebersprungen).")
                   .arg(kontext, email);
        return;
    }
    // Remembering the address here also makes a second application with it in the same file a
    // duplicate.
    k.bekannte_emails.insert(schluessel);

    const std::optional<QString> geburtsdatum = datum_lesen(feld("geburtsdatum"));
    std::optional<QString> sepa_datum = datum_lesen(feld("sepa_datum"));
    // datum_lesen has settled the form of the dates; this check follows for both before the member
    // is created.
    iso_datum_pruefen(geburtsdatum, QStringLiteral("geburtsdatum"), true);
    iso_datum_pruefen(sepa_datum, QStringLiteral("sepa_datum"), true);

    QString plz = feld("plz"), ort = feld("ort");
    static const QRegularExpression plz_ort(QStringLiteral("^([0-9]{4,5})\\s+(.+)$"));
    // Splits a postcode field that also holds the town: "12345 Musterstadt" becomes "12345" and
    // "Musterstadt". This happens only while the town is empty, so a town given separately is
    // never overwritten.
    if (!plz.isEmpty() && ort.isEmpty()) {
        if (auto m = plz_ort.match(plz); m.hasMatch()) {
            plz = m.captured(1);
            ort = m.captured(2).trimmed();
        }
    }

    QString iban = feld("iban").remove(u' ').toUpper();
    // A mandate needs both an IBAN and a clear yes. With only one of them the member is created
    // without a mandate; the IBAN then goes through no check and is not stored.
    const bool mandat_gewuenscht = !iban.isEmpty() && ist_ja(feld("sepa_mandat"));
    if (mandat_gewuenscht) {
        iban = iban_pruefen(iban);
        if (!sepa_datum) {
            sepa_datum = heute_iso();
            bericht.warnungen << kontext + QStringLiteral(
                                               ": sepa_datum fehlt - heutiges Datum als "
                                               "Mandats-Zustimmungsdatum gesetzt.");
        }
    } else if (!iban.isEmpty()) {
        bericht.warnungen << kontext +
                                 QStringLiteral(
                                     ": IBAN angegeben, aber sepa_mandat != 'ja' - Mitglied OHNE "
                                     "Mandat angelegt (Mandat bei Vorliegen der Zustimmung manuell "
                                     "erfassen).");
    } else {
        bericht.warnungen << kontext +
                                 QStringLiteral(
                                     ": keine IBAN angegeben - Mitglied ohne SEPA-Mandat angelegt "
                                     "(Einzug nicht moeglich).");
    }

    const QString label = feld("beitragsklasse");
    const std::optional<std::int64_t> klasse = klasse_finden(k, label, kontext);
    QString notizen = QStringLiteral("Online-Beitritt (Datei-Import)");
    // Keeps the wanted class in the notes when no class matched, so the wish can still be assigned
    // by hand.
    if (!label.isEmpty() && !klasse)
        notizen += QStringLiteral("; gewuenschte Beitragsklasse: ") + label;

    mitglieder::MitgliedFelder felder;
    if (geburtsdatum) felder.emplace_back(QStringLiteral("geburtsdatum"), *geburtsdatum);
    // Empty values are left out of the list rather than passed on as empty text.
    auto text_feld = [&](const QString& name, const QString& wert) {
        if (!wert.isEmpty()) felder.emplace_back(name, wert);
    };
    text_feld(QStringLiteral("strasse"), feld("strasse"));
    text_feld(QStringLiteral("plz"), plz);
    text_feld(QStringLiteral("ort"), ort);
    text_feld(QStringLiteral("email"), email);
    text_feld(QStringLiteral("telefon"), feld("telefon"));
    text_feld(QStringLiteral("abteilung"), feld("abteilung"));
    if (klasse) felder.emplace_back(QStringLiteral("beitragsklasse_id"), qint64(*klasse));
    felder.emplace_back(QStringLiteral("notizen"), notizen);

    const QString vorname = feld("vorname"), nachname = feld("nachname");
    // The member comes first because mandate, consent and audit entry refer to its id. Today's
    // date is passed along with the name, as the application has no field read for it here.
    const std::int64_t id =
        mitglieder::mitglied_anlegen(k.conn, vorname, nachname, heute_iso(), felder);
    ++bericht.angelegt;
    bericht.mitglied_ids.push_back(id);

    if (mandat_gewuenscht) {
        QString inhaber = feld("kontoinhaber");
        // Without a separate account holder, the member is taken as the holder.
        if (inhaber.isEmpty()) inhaber = vorname + u' ' + nachname;
        mitglieder::MandatOptionen mopt;
        if (QString bic = feld("bic").remove(u' ').toUpper(); !bic.isEmpty()) mopt.bic = bic;
        bericht.mandat_ids.push_back(
            mitglieder::mandat_anlegen(k.conn, id, inhaber, iban, *sepa_datum, mopt));
    }

    // Binds the consent and the audit entry together: both are written or neither. It lies inside
    // the transaction of the whole run, whose commit is still needed for anything to last.
    Transaktion t(k.conn);
    if (ist_ja(feld("fotos_einwilligung"))) {
        k.conn.ausfuehren(
            QStringLiteral(
                "INSERT INTO dsgvo_einwilligungen (mitglied_id, art, erteilt_am, nachweis) "
                "VALUES (?, 'fotos', ?, ?)"),
            {qint64(id), sepa_datum.value_or(heute_iso()),
             QStringLiteral("Online-Beitrittsformular (Datei-Import)")});
    }
    audit(
        k.conn, QStringLiteral("beitritt_import"),
        {.tabelle = QStringLiteral("mitglieder"),
         .datensatz_id = id,
         .details = audit_details({{"quelle", "beitritt-datei"}, {"mandat", mandat_gewuenscht}})});
    t.commit();
}

}  // namespace

// Ignores case and surrounding spaces, so " JA " counts as yes. Whatever is not listed, empty text
// included, counts as no.
bool ist_ja(const QString& wert) {
    static const QStringList ja = {"1", "x", "ja", "yes", "true", "wahr"};
    return ja.contains(wert.trimmed().toLower());
}

BeitrittBericht beitritt_importieren(Verbindung& conn, const QString& pfad,
                                     const BeitrittOptionen& opt) {
    const QString& kodierung = opt.kodierung;
    BeitrittBericht bericht;
    // Only "json" and "xlsx" have their own branch; any other extension, or none, is read as CSV.
    const QString endung = QFileInfo(pfad).suffix().toLower();
    Gelesen g;
    try {
        if (endung == u"json")
            g = json_lesen(pfad, kodierung, bericht);
        else if (endung == u"xlsx")
            g = xlsx_lesen(pfad, bericht);
        else
            g = csv_lesen(pfad, kodierung, bericht);
    } catch (const DateiFehler& e) {
        // Same exception type with a uniform opening. The XLSX reader turns its own DateiFehler
        // into a report entry, so that one does not arrive here.
        throw DateiFehler(QStringLiteral("Datei nicht lesbar: %1").arg(e.nachricht()));
    }

    Kontext k{conn, {}, {}, bericht};
    for (const Zeile& z :
         conn.alle(QStringLiteral("SELECT id, name FROM beitragsklassen ORDER BY id")))
        k.klassen.push_back({z.zahl("id"), z.text("name")});
    // Addresses are normalised just as antrag_importieren does for its lookup. Members without an
    // address are left out, as they cannot be duplicates by e-mail.
    for (const Zeile& z :
         conn.alle(QStringLiteral("SELECT email FROM mitglieder WHERE email IS NOT NULL")))
        k.bekannte_emails.insert(z.text("email").trimmed().toLower());

    // One commit for the run; each creation's own guard keeps a failing application to itself.
    Transaktion t(conn);
    const long long gesamt = static_cast<long long>(g.antraege.size());
    long long erledigt = 0;
    for (const Antrag& a : g.antraege) {
        const QString kontext = QStringLiteral("Antrag %1").arg(a.nummer);
        try {
            antrag_importieren(k, a, kontext);
        } catch (const Fehler& e) {
            // Only this application ends here; the loop goes on with the next one.
            bericht.fehler << kontext + QStringLiteral(": ") + e.nachricht();
        }
        // Called after each application, whether it was created, skipped or rejected. When the
        // callback returns false, the report gathered so far is dropped for an empty one, as its
        // ids would name members that the missing commit undoes.
        if (opt.fortschritt && !opt.fortschritt(++erledigt, gesamt)) {
            BeitrittBericht leer;
            leer.abgebrochen = true;
            return leer;  // the guard takes the run back
        }
    }
    // After a file-level error the list is empty, so nothing was written and the report carries
    // just that error.
    t.commit();
    return bericht;
}

}  // namespace kolmbar::beitritt
