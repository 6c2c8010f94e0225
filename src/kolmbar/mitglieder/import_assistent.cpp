/*
 * Turns a member list from another program into the records of the importer. A file is read into a
 * Tabelle of plain text, a Zuordnung gives each column a target by its position, and zeilen_bilden
 * converts each row that holds a value. Preview and import both go through zeilen_bilden, so they
 * see the same converted values; only the importer call after it differs. Header names are matched
 * through one normalised spelling, which the word lists for months, salutations and sequences
 * share. A mapping that was used is stored under a hash of its header and checked again before it
 * is offered.
 */
#include "kolmbar/mitglieder/import_assistent.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/formate/csv.h"
#include "kolmbar/formate/xlsx.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace kolmbar::import_assistent {

namespace {

// Targets whose text goes through datum_umwandeln in zeile_umwandeln. A date target missing here
// would be passed on exactly as the other program wrote it.
const QStringList DATUMSFELDER = {"geburtsdatum", "eintritt", "austritt", "mandatsdatum",
                                  "letzte_nutzung"};

// Lower case, umlauts spelled out, only letters and digits: "Geb.-Datum" and "geb datum" meet.
QString schluessel(const QString& text) {
    // Lower-casing comes first, so the four comparisons also cover capital umlauts. "Straße / Nr."
    // becomes "strassenr" and "E-Mail" becomes "email". Text without a letter or digit gives an
    // empty key, which matches no entry of the word lists. Changing this spelling means checking
    // the keys of monate, anrede_umwandeln and sequenz_umwandeln, which are written out in it by
    // hand.
    QString s;
    for (QChar c : text.toLower()) {
        if (c == u'ä')
            s += QStringLiteral("ae");
        else if (c == u'ö')
            s += QStringLiteral("oe");
        else if (c == u'ü')
            s += QStringLiteral("ue");
        else if (c == u'ß')
            s += QStringLiteral("ss");
        else if (c.isLetterOrNumber())
            s += c;
    }
    return s;
}

// Maps a normalised header name to its target, built once on the first call. The bare word "name"
// is left out on purpose of this table: its meaning depends on the other columns, so
// zuordnung_raten decides it.
const QHash<QString, QString>& ratetabelle() {
    static const QHash<QString, QString> tabelle = [] {
        const std::vector<std::pair<const char*, QStringList>> gruppen = {
            {"mitgliedsnummer",
             {"mitgliedsnummer", "mitgliedsnr", "mitglnr", "mitgliedernummer", "mitgliednr", "nr",
              "nummer", "membernumber", "memberno", "memberid", "membershipnumber"}},
            {"anrede", {"anrede", "salutation", "geschlecht", "gender"}},
            {"vorname", {"vorname", "vornamen", "rufname", "firstname", "givenname", "forename"}},
            {"nachname",
             {"nachname", "familienname", "zuname", "lastname", "surname", "familyname"}},
            {"name_ganz",
             {"vollername", "vorundnachname", "nameundvorname", "fullname", "mitglied",
              "mitgliedsname"}},
            {"geburtsdatum",
             {"geburtsdatum", "gebdatum", "geboren", "geb", "geburtstag", "gebam", "dateofbirth",
              "birthdate", "birthday", "dob"}},
            {"strasse",
             {"strasse", "str", "anschrift", "adresse", "strassenr", "strassehausnr",
              "strassehausnummer", "strasseundhausnummer", "street", "address", "addressline1"}},
            {"hausnummer", {"hausnummer", "hausnr", "housenumber", "houseno"}},
            {"plz", {"plz", "postleitzahl", "zip", "zipcode", "postalcode", "postcode"}},
            {"ort", {"ort", "wohnort", "stadt", "city", "town"}},
            {"plz_ort", {"plzort", "postleitzahlort", "plzwohnort", "zipcity"}},
            {"email", {"email", "mail", "emailadresse", "mailadresse", "emailaddress", "eMail"}},
            {"telefon",
             {"telefon", "tel", "telefonnummer", "telnr", "handy", "mobil", "mobilnummer", "phone",
              "mobile", "telephone"}},
            {"eintritt",
             {"eintritt", "eintrittsdatum", "beitritt", "beitrittsdatum", "mitgliedseit",
              "eintrittam", "joined", "joindate", "memberssince", "membersince", "entrydate"}},
            {"austritt",
             {"austritt", "austrittsdatum", "austrittam", "ausgetreten", "leftdate", "exitdate",
              "leavingdate"}},
            {"abteilung", {"abteilung", "sparte", "abteilungen", "department", "division"}},
            {"beitragsklasse",
             {"beitragsklasse", "beitragsart", "beitragsgruppe", "tarif", "membershiptype",
              "feeclass", "feetype"}},
            {"beitrag",
             {"beitrag", "jahresbeitrag", "beitragsbetrag", "betrag", "beitragineur", "fee",
              "amount", "annualfee"}},
            {"iban", {"iban", "ibannummer", "kontoiban"}},
            {"bic", {"bic", "swift", "bicswift", "swiftbic", "bankcode"}},
            {"kontoinhaber",
             {"kontoinhaber", "kontoinhaberin", "inhaber", "accountholder", "accountowner",
              "kontoinhabername", "zahler"}},
            {"mandatsreferenz",
             {"mandatsreferenz", "mandatsref", "mandatref", "mandatereference", "mandateid",
              "mandatsid", "mandatsnummer", "referenz"}},
            {"mandatsdatum",
             {"mandatsdatum", "unterschriftsdatum", "unterschriftdatum", "unterschrift",
              "mandatvom", "mandatsdatumunterschrift", "datumderunterschrift", "signaturedate",
              "mandatedate", "dateofsignature"}},
            {"sequenz",
             {"sequenz", "sequenztyp", "lastschriftart", "lastschrifttyp", "sequencetype", "seqtp",
              "sequence"}},
            {"letzte_nutzung",
             {"letztenutzung", "letztereinzug", "letzterlastschrifteinzug", "zuletztgenutzt",
              "zuletzteingezogen", "lastused", "lastcollection", "lastdebit"}},
        };
        // The aliases run through schluessel as well, so an entry with capitals such as "eMail" is
        // still found. An alias listed under two targets would silently go to the later group,
        // because insert replaces the earlier value.
        QHash<QString, QString> t;
        for (const auto& [ziel, namen] : gruppen)
            for (const QString& n : namen) t.insert(schluessel(n), QString::fromLatin1(ziel));
        return t;
    }();
    return tabelle;
}

// Brings a typed cell to the text a CSV file could have held, so the conversions after it need to
// know only strings. Dates come out in ISO form, which is the first pattern datum_umwandeln tries.
QString zelle_als_text(const xlsx::Zelle& z) {
    switch (z.art) {
        case xlsx::Art::leer:
            return {};
        case xlsx::Art::datum:
        case xlsx::Art::datum_zeit:
            return z.datum.toString(Qt::ISODate);
        case xlsx::Art::wahrheitswert:
            return z.wahr ? QStringLiteral("ja") : QStringLiteral("nein");
        case xlsx::Art::zahl:
            // A postcode or member number in a number cell comes back as 12345.0.
            if (std::trunc(z.zahl) == z.zahl && std::fabs(z.zahl) < 1e15)
                return QString::number(z.zahl, 'f', 0);
            // German decimal comma: "12.5" would read as twelve thousand five hundred elsewhere.
            return QString::number(z.zahl, 'g', QLocale::FloatingPointShortest).replace(u'.', u',');
        case xlsx::Art::text:
            break;
    }
    return z.text.trimmed();
}

// The first row is the header and fixes the width of the table: cells to the right of its last
// column are not read. Without any row the header stays empty, which tabelle_lesen turns into its
// error.
Tabelle xlsx_lesen(const QString& pfad) {
    const xlsx::Blatt blatt = xlsx::aktives_blatt_lesen(pfad);
    Tabelle t;
    t.format = QStringLiteral("XLSX");
    if (blatt.zeilen.empty()) return t;
    const xlsx::Reihe& kopf = blatt.zeilen.front();
    int spalten = 0;
    for (const xlsx::Zelle& z : kopf.zellen) spalten = std::max(spalten, z.spalte);
    // Cell columns count from 1, list positions from 0, so column s ends up at index s - 1.
    // Walking through all column numbers instead of the cells present keeps gaps in place;
    // otherwise a missing cell would shift the values after it under the wrong header.
    for (int s = 1; s <= spalten; ++s) {
        const xlsx::Zelle* z = kopf.zelle(s);
        QString name = z ? zelle_als_text(*z) : QString();
        // A column without a heading gets a made-up name such as "Spalte 3", so the user can still
        // map it. The name is also part of the header that zuordnungsschluessel hashes.
        t.kopf << (name.isEmpty() ? QStringLiteral("Spalte %1").arg(s) : name);
    }
    for (std::size_t r = 1; r < blatt.zeilen.size(); ++r) {
        const xlsx::Reihe& reihe = blatt.zeilen[r];
        Quellzeile q{reihe.nummer, {}};
        for (int s = 1; s <= spalten; ++s) {
            const xlsx::Zelle* z = reihe.zelle(s);
            q.werte << (z ? zelle_als_text(*z) : QString());
        }
        t.zeilen.push_back(std::move(q));
    }
    return t;
}

// The separator is judged from the header line alone and then used for the whole text. A blank
// first line returns an empty header, before anything is parsed, so front() below is reached only
// with a heading present.
Tabelle csv_lesen(const QString& pfad) {
    const csv::DekodierterText d = importer::importtext_lesen(pfad);
    Tabelle t;
    t.format = QStringLiteral("CSV");
    t.kodierung = d.kodierung;
    const QString kopfzeile = importer::erste_zeile(d.text);
    if (kopfzeile.trimmed().isEmpty()) return t;
    t.trenner = trenner_erkennen(kopfzeile);
    auto saetze = importer::importsaetze_parsen(d.text, t.trenner);
    for (const QString& k : saetze.front()) t.kopf << k.trimmed();
    // Record 0 is the header, which the user counts as 1; the first data record, n = 1, therefore
    // gets number 2. Records are not padded here, so one may hold fewer values than the header.
    for (std::size_t n = 1; n < saetze.size(); ++n)
        t.zeilen.push_back({static_cast<long long>(n) + 1, std::move(saetze[n])});
    return t;
}

// Month names in the spelling of schluessel, full and cut to three letters. The cut of "maerz" is
// "mae", while "Mär" normalises to "maer" and "Mrz" to "mrz", so these two need entries of their
// own, as does the four-letter "sept".
const QHash<QString, int>& monate() {
    static const QHash<QString, int> tabelle = [] {
        QHash<QString, int> t;
        const char* namen[] = {"januar", "februar", "maerz",     "april",   "mai",      "juni",
                               "juli",   "august",  "september", "oktober", "november", "dezember"};
        for (int i = 0; i < 12; ++i) {
            const QString n = QString::fromLatin1(namen[i]);
            t.insert(n, i + 1);
            t.insert(n.left(3), i + 1);
        }
        t.insert(QStringLiteral("jaenner"), 1);
        t.insert(QStringLiteral("mrz"), 3);
        t.insert(QStringLiteral("maer"), 3);
        t.insert(QStringLiteral("sept"), 9);
        return t;
    }();
    return tabelle;
}

struct Klassen {
    QSet<QString> namen;
    QHash<Cent, QStringList> nach_betrag;  // active classes only
};

// Reads the classes once for a whole batch of rows. Several active classes may share an amount,
// hence a list per amount; the order by id keeps the names in the error message in a stable order.
Klassen klassen_lesen(Verbindung& conn) {
    Klassen k;
    for (const Zeile& z : conn.alle(
             QStringLiteral("SELECT name, betrag_cent, aktiv FROM beitragsklassen ORDER BY id"))) {
        k.namen.insert(z.text("name"));
        if (z.zahl("aktiv") != 0) k.nach_betrag[z.zahl("betrag_cent")] << z.text("name");
    }
    return k;
}

// The class an amount stands for: the one active class with exactly that amount.
QString klasse_zum_betrag(const Klassen& k, const QString& text) {
    // Both currency marks may stand before or after the number, and taking them out can leave a
    // blank, so the trim follows the removal: "60,00 EUR" reaches betrag_eingabe as "60,00". The
    // error message quotes the untouched text, as the user finds it in the file.
    QString t = text;
    t.remove(QStringLiteral("EUR"), Qt::CaseInsensitive).remove(QChar(0x20AC));
    const std::optional<Cent> cent = betrag_eingabe(t.trimmed());
    if (!cent) throw UngueltigerWert(QStringLiteral("Beitrag '%1' ist kein Betrag.").arg(text));
    const QStringList namen = k.nach_betrag.value(*cent);
    if (namen.isEmpty())
        throw UngueltigerWert(
            QStringLiteral("Keine aktive Beitragsklasse mit dem Betrag %1 EUR.").arg(eur(*cent)));
    // Guessing between classes of equal amount could put a member in the wrong one, so the row is
    // refused and the message names the candidates.
    if (namen.size() > 1)
        throw UngueltigerWert(
            QStringLiteral("Mehrere Beitragsklassen mit dem Betrag %1 EUR (%2) - bitte die "
                           "Spalte der Beitragsklasse zuordnen.")
                .arg(eur(*cent), namen.join(QStringLiteral(", "))));
    return namen.front();
}

// Works in two steps: the loop stores direct fields and only remembers the four targets that are
// split, joined or looked up. These are resolved after the loop, because the columns they depend
// on may stand further right. Expects a mapping that zuordnung_pruefen has accepted.
importer::NummerierteZeile zeile_umwandeln(const Klassen& klassen, const Quellzeile& q,
                                           const Zuordnung& zuordnung) {
    importer::NummerierteZeile z{q.nummer, {}, std::nullopt, {}};
    importer::Importzeile& d = z.daten;
    QString name_ganz, plz_ort, hausnummer, beitrag;
    for (qsizetype i = 0; i < zuordnung.size(); ++i) {
        const QString& ziel = zuordnung[i];
        // value(i) gives an empty string past the end, so a short CSV record reads like one with
        // empty cells. Values beyond the mapping are not looked at.
        const QString wert = q.werte.value(i).trimmed();
        // The right-most filled column wins; an empty one does not wipe out a value.
        if (ziel.isEmpty() || wert.isEmpty()) continue;
        if (ziel == NAME_GANZ)
            name_ganz = wert;
        else if (ziel == PLZ_ORT)
            plz_ort = wert;
        else if (ziel == HAUSNUMMER)
            hausnummer = wert;
        else if (ziel == BEITRAG)
            beitrag = wert;
        else if (DATUMSFELDER.contains(ziel))
            d.insert(ziel, datum_umwandeln(wert));
        else if (ziel == u"anrede")
            d.insert(ziel, anrede_umwandeln(wert));
        else if (ziel == u"sequenz")
            d.insert(ziel, sequenz_umwandeln(wert));
        else
            d.insert(ziel, wert);
    }
    // Own columns for a part beat the part split off a joined column.
    if (!name_ganz.isEmpty()) {
        // Each half is filled separately. With "Anna Schmidt" in the joined column and "Anne" in a
        // first-name column, the record keeps "Anne" and takes only "Schmidt" from the split.
        const auto [vorname, nachname] = name_teilen(name_ganz);
        if (d.value(QStringLiteral("vorname")).isEmpty())
            d.insert(QStringLiteral("vorname"), vorname);
        if (d.value(QStringLiteral("nachname")).isEmpty())
            d.insert(QStringLiteral("nachname"), nachname);
    }
    if (!plz_ort.isEmpty()) {
        const auto [plz, ort] = plz_ort_teilen(plz_ort);
        // The split may find no postcode; then none is entered and the whole text serves as the
        // place.
        if (d.value(QStringLiteral("plz")).isEmpty() && !plz.isEmpty())
            d.insert(QStringLiteral("plz"), plz);
        if (d.value(QStringLiteral("ort")).isEmpty()) d.insert(QStringLiteral("ort"), ort);
    }
    // The street is complete by now, whichever side the number column stood on: "Hauptstr." and
    // "5" give "Hauptstr. 5". Without a street the number alone becomes the street value.
    if (!hausnummer.isEmpty()) {
        const QString strasse = d.value(QStringLiteral("strasse"));
        d.insert(QStringLiteral("strasse"),
                 strasse.isEmpty() ? hausnummer : strasse + u' ' + hausnummer);
    }
    // A class given by name wins, and the amount is then not even parsed, so an unreadable amount
    // beside a class name causes no error.
    if (!beitrag.isEmpty() && d.value(QStringLiteral("beitragsklasse")).isEmpty()) {
        try {
            d.insert(QStringLiteral("beitragsklasse"), klasse_zum_betrag(klassen, beitrag));
        } catch (const Fehler& e) {
            // The error is kept with this row instead of leaving the function, so one bad amount
            // does not stop the conversion of the remaining rows.
            z.fehler = e.nachricht();
        }
    }
    // A spreadsheet drops the leading zero of a postcode it took for a number.
    if (const QString plz = d.value(QStringLiteral("plz"));
        plz.size() == 4 && std::all_of(plz.begin(), plz.end(), [](QChar c) { return c.isDigit(); }))
        z.hinweise
            << QStringLiteral("PLZ '%1' hat nur vier Ziffern - fehlt eine fuehrende 0?").arg(plz);
    return z;
}

// The key depends on the exact names and their order, so the same columns in another order count
// as a different header. Only 32 hex digits, half of the hash, are used, and joining with line
// breaks can make two headers look alike; gespeicherte_zuordnung therefore compares the stored
// header too.
QString zuordnungsschluessel(const QStringList& kopf) {
    const QByteArray hash =
        QCryptographicHash::hash(kopf.join(u'\n').toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("import_zuordnung_") + QString::fromLatin1(hash.toHex().left(32));
}

// The header is stored beside the targets so that the reader can confirm the entry belongs to it.
// Empty targets are stored as well, since the position in the list ties a target to its column.
// Does not commit; importieren calls it inside its transaction.
void zuordnung_speichern(Verbindung& conn, const QStringList& kopf, const Zuordnung& zuordnung) {
    QJsonObject o;
    o.insert(QStringLiteral("kopf"), QJsonArray::fromStringList(kopf));
    o.insert(QStringLiteral("ziele"), QJsonArray::fromStringList(zuordnung));
    wert_setzen(conn, zuordnungsschluessel(kopf),
                QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

}  // namespace

// The empty name in the first entry is the choice to leave a column out. Every other name must be
// one that zuordnung_pruefen accepts, either from importer::ZIELFELDER or one of the four extra
// targets, or choosing it would end in an error.
const std::vector<Zielfeld>& zielfelder() {
    static const std::vector<Zielfeld> felder = {
        {"", "(nicht uebernehmen)"},
        {"mitgliedsnummer", "Mitgliedsnummer"},
        {"anrede", "Anrede"},
        {"vorname", "Vorname"},
        {"nachname", "Nachname"},
        {NAME_GANZ, "Name (Vor- und Nachname, wird geteilt)"},
        {"geburtsdatum", "Geburtsdatum"},
        {"strasse", "Strasse (mit Hausnummer)"},
        {HAUSNUMMER, "Hausnummer (an die Strasse angehaengt)"},
        {"plz", "PLZ"},
        {"ort", "Ort"},
        {PLZ_ORT, "PLZ und Ort (wird geteilt)"},
        {"email", "E-Mail"},
        {"telefon", "Telefon"},
        {"eintritt", "Eintritt"},
        {"austritt", "Austritt"},
        {"abteilung", "Abteilung"},
        {"beitragsklasse", "Beitragsklasse (Name)"},
        {BEITRAG, "Beitrag (Betrag der Beitragsklasse)"},
        {"iban", "IBAN"},
        {"bic", "BIC"},
        {"kontoinhaber", "Kontoinhaber"},
        {"mandatsreferenz", "Mandatsreferenz"},
        {"mandatsdatum", "Mandat unterschrieben am"},
        {"sequenz", "Sequenz (FRST/RCUR)"},
        {"letzte_nutzung", "Mandat zuletzt genutzt am"},
    };
    return felder;
}

QString bezeichnung(const QString& ziel) {
    for (const Zielfeld& f : zielfelder())
        if (f.name == ziel) return f.bezeichnung;
    return ziel;
}

// Quotes switch counting off and on, so a separator inside a heading does not count: "Name,
// Vorname";Ort;PLZ has two semicolons and no comma. A doubled quote switches twice and changes
// nothing.
QChar trenner_erkennen(const QString& kopfzeile) {
    int semikolon = 0, komma = 0, tab = 0;
    bool in_anfuehrung = false;
    for (QChar c : kopfzeile) {
        if (c == u'"') in_anfuehrung = !in_anfuehrung;
        if (in_anfuehrung) continue;
        semikolon += c == u';';
        komma += c == u',';
        tab += c == u'\t';
    }
    if (semikolon == 0 && komma == 0 && tab == 0) return u';';
    // The order of the tests settles ties. One semicolon, two tabs and two commas fail this test
    // and then give the tab, because tab is compared with >= against comma.
    if (semikolon >= tab && semikolon >= komma) return u';';
    return tab >= komma ? QChar(u'\t') : QChar(u',');
}

// Only the last extension counts, in any case, so "Liste.XLSX" is read as a workbook and every
// other name as CSV. Both readers report a missing header as an empty list, which becomes one
// common error here. Callers can rely on at least one column.
Tabelle tabelle_lesen(const QString& pfad) {
    const bool ist_xlsx = QFileInfo(pfad).suffix().compare(u"xlsx", Qt::CaseInsensitive) == 0;
    Tabelle t = ist_xlsx ? xlsx_lesen(pfad) : csv_lesen(pfad);
    if (t.kopf.isEmpty())
        throw UngueltigerWert(QStringLiteral("Die Datei ist leer - keine Kopfzeile gefunden."));
    return t;
}

std::optional<QString> ziel_raten(const QString& kopfname) {
    auto it = ratetabelle().constFind(schluessel(kopfname));
    if (it == ratetabelle().constEnd()) return std::nullopt;
    return *it;
}

// Needs two passes: whether "Name" means the last name depends on a first-name column that may
// stand to its right. "Name", "Vorname" gives nachname and vorname, while "Name", "Ort" gives
// name_ganz and ort.
Zuordnung zuordnung_raten(const QStringList& kopf) {
    Zuordnung z;
    QSet<QString> vergeben;
    bool hat_vorname = false;
    for (const QString& k : kopf) hat_vorname |= ziel_raten(k) == QStringLiteral("vorname");
    for (const QString& k : kopf) {
        std::optional<QString> ziel = ziel_raten(k);
        if (!ziel && schluessel(k) == u"name")
            ziel = hat_vorname ? QStringLiteral("nachname") : NAME_GANZ;
        // A column without a guess still gets an empty entry, so the result stays as long as the
        // header. With "Telefon" and "Mobil" the first takes telefon and the second is left open
        // for the user.
        if (!ziel || vergeben.contains(*ziel)) {
            z << QString();
            continue;
        }
        vergeben.insert(*ziel);
        z << *ziel;
    }
    return z;
}

QString datum_umwandeln(const QString& text) {
    QString s = text.trimmed();
    // Takes year-first dates with or without a time and pads month and day: "1980-2-1 00:00"
    // becomes "1980-02-01". Only the shape is checked here, not whether such a day exists.
    static const QRegularExpression iso(
        QStringLiteral("^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[T ]\\d{1,2}:\\d{2}(?::\\d{2})?.*)?$"));
    if (auto m = iso.match(s); m.hasMatch())
        return m.captured(1) + u'-' + m.captured(2).rightJustified(2, u'0') + u'-' +
               m.captured(3).rightJustified(2, u'0');
    // "01.02.1980 00:00" from a program that writes date and time
    static const QRegularExpression zeit(QStringLiteral("^(\\S+)\\s+\\d{1,2}:\\d{2}(?::\\d{2})?$"));
    if (auto m = zeit.match(s); m.hasMatch()) s = m.captured(1);
    static const QRegularExpression monatsname(
        QStringLiteral("^(\\d{1,2})\\.?\\s*([^\\d\\s.]+)\\.?\\s*(\\d{2}|\\d{4})$"));
    // Rewrites a month name as a number, so that only numeric dates go on: "1. Feb. 1980" becomes
    // "1.2.1980". A word that is not in monate leaves the text as it was.
    if (auto m = monatsname.match(s); m.hasMatch()) {
        if (auto it = monate().constFind(schluessel(m.captured(2))); it != monate().constEnd())
            s = m.captured(1) + u'.' + QString::number(*it) + u'.' + m.captured(3);
    }
    return importer::datum_normalisieren(s).value_or(QString());
}

// Gender columns are guessed as anrede too, which is why single letters such as "m", "w" and "d"
// are listed. Keys are in the spelling of schluessel, so "Hr." is found as "hr" and "männlich" as
// "maennlich". Unknown text comes back trimmed but otherwise as written.
QString anrede_umwandeln(const QString& text) {
    const QString k = schluessel(text);
    static const QHash<QString, QString> woerter = {
        {"herr", "Herr"},      {"herrn", "Herr"}, {"hr", "Herr"},        {"m", "Herr"},
        {"maennlich", "Herr"}, {"mr", "Herr"},    {"male", "Herr"},      {"frau", "Frau"},
        {"fr", "Frau"},        {"w", "Frau"},     {"weiblich", "Frau"},  {"f", "Frau"},
        {"mrs", "Frau"},       {"ms", "Frau"},    {"female", "Frau"},    {"divers", "Divers"},
        {"d", "Divers"},       {"x", "Divers"},   {"diverse", "Divers"},
    };
    return woerter.value(k, text.trimmed());
}

// Looks up the normalised word, so "Erst-Lastschrift" and "erstlastschrift" both give "FRST". Text
// outside the list is handed on trimmed, with its own spelling.
QString sequenz_umwandeln(const QString& text) {
    const QString k = schluessel(text);
    static const QHash<QString, QString> woerter = {
        {"frst", "FRST"},
        {"first", "FRST"},
        {"erst", "FRST"},
        {"erste", "FRST"},
        {"erstmalig", "FRST"},
        {"erstlastschrift", "FRST"},
        {"erstgebrauch", "FRST"},
        {"rcur", "RCUR"},
        {"recurring", "RCUR"},
        {"folge", "RCUR"},
        {"folgelastschrift", "RCUR"},
        {"wiederkehrend", "RCUR"},
        {"wiederholt", "RCUR"},
        {"fortlaufend", "RCUR"},
    };
    return woerter.value(k, text.trimmed());
}

// Returns first name, then last name. A comma decides at once: "Schmidt, Anna" gives "Anna" and
// "Schmidt". A single word is taken as a last name with an empty first name.
std::pair<QString, QString> name_teilen(const QString& name) {
    const QString s = name.simplified();
    if (const qsizetype komma = s.indexOf(u','); komma >= 0)
        return {s.mid(komma + 1).trimmed(), s.left(komma).trimmed()};
    const QStringList woerter = s.split(u' ', Qt::SkipEmptyParts);
    if (woerter.size() < 2) return {QString(), s};
    static const QSet<QString> partikel = {"von", "van", "vom", "zu",  "zum", "zur", "de",
                                           "del", "der", "den", "da",  "di",  "du",  "la",
                                           "le",  "ten", "ter", "dos", "das", "y"};
    // Without a particle only the last word is the last name: "Anna Maria Schmidt" splits before
    // "Schmidt". The first particle moves the split forward, so "Maria de la Cruz" gives "Maria"
    // and "de la Cruz". The search skips the first word, which keeps the first name from being
    // empty, and the last word, where the split stands already. Particles match in lower case
    // only.
    qsizetype ab = woerter.size() - 1;
    for (qsizetype i = 1; i < woerter.size() - 1; ++i)
        if (partikel.contains(woerter[i])) {
            ab = i;
            break;
        }
    return {woerter.mid(0, ab).join(u' '), woerter.mid(ab).join(u' ')};
}

// Four digits are accepted as well as five, which covers a postcode that lost its leading zero:
// "1067 Dresden" gives "1067" and "Dresden", and zeile_umwandeln then adds its hint. The blank
// between code and place is required.
std::pair<QString, QString> plz_ort_teilen(const QString& text) {
    static const QRegularExpression muster(QStringLiteral("^(?:[A-Z]{1,2}-)?(\\d{4,5})\\s+(.+)$"));
    const QString s = text.simplified();
    if (auto m = muster.match(s); m.hasMatch()) return {m.captured(1), m.captured(2)};
    return {QString(), s};
}

// The two exception types separate a mapping that is malformed from one the user can repair by
// assigning more columns. A joined name column satisfies both name requirements. The same target
// on several columns is allowed; zeile_umwandeln settles which value stays.
void zuordnung_pruefen(const QStringList& kopf, const Zuordnung& zuordnung) {
    if (zuordnung.size() != kopf.size())
        throw UngueltigesArgument(QStringLiteral("Zuordnung hat %1 Spalten, die Datei %2.")
                                      .arg(zuordnung.size())
                                      .arg(kopf.size()));
    bool vorname = false, nachname = false;
    for (const QString& ziel : zuordnung) {
        if (!ziel.isEmpty() && !importer::ZIELFELDER.contains(ziel) && ziel != NAME_GANZ &&
            ziel != PLZ_ORT && ziel != HAUSNUMMER && ziel != BEITRAG)
            throw UngueltigesArgument(
                QStringLiteral("Unbekanntes Zielfeld im Mapping: '%1'").arg(ziel));
        vorname |= ziel == u"vorname" || ziel == NAME_GANZ;
        nachname |= ziel == u"nachname" || ziel == NAME_GANZ;
    }
    if (!vorname || !nachname)
        throw UngueltigerWert(
            QStringLiteral("Spalten fuer Vorname/Nachname nicht gefunden - bitte Mapping angeben. "
                           "Gefundene Spalten: %1")
                .arg(importer::liste_zitieren(kopf)));
}

// The mapping is checked before any row is touched, since zeile_umwandeln relies on it. The limit
// counts the rows kept, not those read: with anzahl 20 and three blank rows near the top, 23
// source rows are used. Each record keeps its source number, so skipped rows do not shift the
// numbers in messages.
std::vector<importer::NummerierteZeile> zeilen_bilden(Verbindung& conn, const Tabelle& tabelle,
                                                      const Zuordnung& zuordnung,
                                                      std::size_t anzahl) {
    zuordnung_pruefen(tabelle.kopf, zuordnung);
    const Klassen klassen = klassen_lesen(conn);
    std::vector<importer::NummerierteZeile> zeilen;
    for (const Quellzeile& q : tabelle.zeilen) {
        if (zeilen.size() >= anzahl) break;
        bool leer = true;
        for (const QString& w : q.werte) leer = leer && w.trimmed().isEmpty();
        if (leer) continue;  // a row of separators only, as spreadsheets write them
        zeilen.push_back(zeile_umwandeln(klassen, q, zuordnung));
    }
    return zeilen;
}

// Results are matched to rows by index, so zeilen_pruefen has to report in the order it was given;
// the loop stops at the shorter of the two lists. An error outranks a member already on file, and
// that outranks mere hints, so each row shows one colour.
std::vector<Vorschauzeile> vorschau(Verbindung& conn, const Tabelle& tabelle,
                                    const Zuordnung& zuordnung, std::size_t anzahl) {
    const auto zeilen = zeilen_bilden(conn, tabelle, zuordnung, anzahl);
    const importer::ImportBericht b = importer::zeilen_pruefen(conn, zeilen);
    std::vector<Vorschauzeile> v;
    v.reserve(zeilen.size());
    for (std::size_t i = 0; i < zeilen.size() && i < b.zeilen.size(); ++i) {
        const importer::Zeilenergebnis& e = b.zeilen[i];
        Vorschauzeile z{zeilen[i].nummer, zeilen[i].daten, Ampel::ok, {}};
        if (e.urteil == importer::Urteil::fehler) {
            z.ampel = Ampel::fehler;
            z.meldung = e.meldung;
        } else if (e.urteil == importer::Urteil::uebersprungen) {
            z.ampel = Ampel::warnung;
            z.meldung = QStringLiteral("Mitglied ist schon erfasst - wird uebersprungen.");
        } else if (!e.hinweise.isEmpty()) {
            z.ampel = Ampel::warnung;
            z.meldung = e.hinweise.join(QStringLiteral(" "));
        }
        v.push_back(std::move(z));
    }
    return v;
}

// Absent means the caller has to guess afresh. Text that is not valid JSON yields an empty object
// and so two empty lists, which fail the comparison with any real header. The final check catches
// targets that are no longer known.
std::optional<Zuordnung> gespeicherte_zuordnung(Verbindung& conn, const QStringList& kopf) {
    const auto text = wert_lesen(conn, zuordnungsschluessel(kopf));
    if (!text) return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(text->toUtf8()).object();
    QStringList gespeicherter_kopf, ziele;
    for (const auto& w : o.value(QStringLiteral("kopf")).toArray())
        gespeicherter_kopf << w.toString();
    for (const auto& w : o.value(QStringLiteral("ziele")).toArray()) ziele << w.toString();
    if (gespeicherter_kopf != kopf || ziele.size() != kopf.size()) return std::nullopt;
    try {
        zuordnung_pruefen(kopf, ziele);
    } catch (const Fehler&) {
        return std::nullopt;  // written by another version, or by hand: guess afresh
    }
    return ziele;
}

importer::ImportBericht importieren(Verbindung& conn, const Tabelle& tabelle,
                                    const Zuordnung& zuordnung, const Fortschritt& fortschritt) {
    // Conversion runs before the transaction opens, so a mapping that is refused throws while
    // nothing has been written yet.
    const auto zeilen = zeilen_bilden(conn, tabelle, zuordnung);
    Transaktion t(conn);
    // Written under the same transaction as the members, so both are kept or dropped together.
    // Rows with errors do not hold back the commit; only a cancelled run or an exception skips it.
    zuordnung_speichern(conn, tabelle.kopf, zuordnung);
    importer::ImportBericht b = importer::zeilen_importieren(conn, zeilen, fortschritt);
    if (b.abgebrochen) return b;  // the guard takes back the members and the mapping
    t.commit();
    return b;
}

}  // namespace kolmbar::import_assistent
