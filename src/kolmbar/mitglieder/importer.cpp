/*
 * Turns a CSV member list into members and SEPA mandates. mitglieder_importieren decodes the file,
 * maps header names to target fields and builds numbered records; zeilen_importieren then runs
 * them through zeile_importieren inside one transaction and collects counts, notes and errors in
 * an ImportBericht. The rows share a Kontext with the class ids, the lapse bound and the notes of
 * the current row. zeilen_pruefen takes the same path but leaves an outer transaction uncommitted.
 * Dates go through datum_normalisieren first, because the later comparisons and queries work on
 * YYYY-MM-DD text.
 */
#include "kolmbar/mitglieder/importer.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QDate>
#include <QFile>
#include <QHash>

#include <algorithm>

namespace kolmbar::importer {

namespace {

// A member list of a few thousand rows is well under a megabyte; anything near these bounds is
// not a member list, and reading it whole would only cost memory.
constexpr qint64 MAX_DATEI = 50LL * 1024 * 1024;
constexpr qsizetype MAX_FELD = 131072;

// Keys must be trimmed and lower case, because zielfeld_fuer looks up the header in that form;
// values must be names from ZIELFELDER. Several spellings may lead to one target, and
// mitglieder_importieren settles which column wins.
const QHash<QString, QString>& kopfnamen() {
    static const QHash<QString, QString> tabelle = {
        {"mitgliedsnummer", "mitgliedsnummer"},
        {"mitglnr", "mitgliedsnummer"},
        {"nr", "mitgliedsnummer"},
        {"nummer", "mitgliedsnummer"},
        {"anrede", "anrede"},
        {"vorname", "vorname"},
        {"nachname", "nachname"},
        {"name", "nachname"},
        {"familienname", "nachname"},
        {"geburtsdatum", "geburtsdatum"},
        {"geboren", "geburtsdatum"},
        {"geb", "geburtsdatum"},
        {"strasse", "strasse"},
        {QString::fromUtf8("straße"), "strasse"},
        {"anschrift", "strasse"},
        {"plz", "plz"},
        {"postleitzahl", "plz"},
        {"ort", "ort"},
        {"stadt", "ort"},
        {"wohnort", "ort"},
        {"email", "email"},
        {"e-mail", "email"},
        {"mail", "email"},
        {"telefon", "telefon"},
        {"tel", "telefon"},
        {"handy", "telefon"},
        {"eintritt", "eintritt"},
        {"eintrittsdatum", "eintritt"},
        {"beitritt", "eintritt"},
        {"austritt", "austritt"},
        {"austrittsdatum", "austritt"},
        {"abteilung", "abteilung"},
        {"sparte", "abteilung"},
        {"beitragsklasse", "beitragsklasse"},
        {"iban", "iban"},
        {"bic", "bic"},
        {"kontoinhaber", "kontoinhaber"},
        {"mandatsreferenz", "mandatsreferenz"},
        {"mandatsdatum", "mandatsdatum"},
        {"unterschriftsdatum", "mandatsdatum"},
        {"sequenz", "sequenz"},
        {"sequenztyp", "sequenz"},
        {"letzte nutzung", "letzte_nutzung"},
        {"letzte_nutzung", "letzte_nutzung"},
        {"letzter einzug", "letzte_nutzung"},
    };
    return tabelle;
}

// ASCII digits only; QChar::isDigit would also accept the digits of other scripts. Empty text is
// refused, so "1..2020" is not taken for a date.
bool nur_ziffern(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

using Zeilendaten = Importzeile;

// Lives for one call of zeilen_importieren. conn and bericht are references to that call's
// objects, so a Kontext must not outlive it.
struct Kontext {
    Verbindung& conn;
    QHash<QString, std::int64_t> klassen;  // name -> id of the first class with that name
    ImportBericht& bericht;
    QStringList hinweise;  // of the current row
    // A mandate last used (or signed, when never used) before this day has lapsed.
    QString verfallsgrenze;
};

// Today 36 months back with the day capped at the 28th, the bound the collection warns by.
QString verfallsgrenze_heute() {
    const QDate heute = QDate::currentDate();
    // Counts months from year 0 so that the step back crosses year ends without special cases. For
    // 2025-03-31: 2025 * 12 + 3 - 1 - 36 = 24266, which is year 2022, remainder 2, hence month 3,
    // and the day is capped to give 2022-03-28. The cap keeps the result a real date in February
    // too.
    const int monate = heute.year() * 12 + heute.month() - 1 - 36;
    return QDate(monate / 12, monate % 12 + 1, std::min(heute.day(), 28)).toString(Qt::ISODate);
}

// The sequence and last use of a mandate taken over from an old list. A used mandate is collected
// as a recurring one, so a last use alone means RCUR and a last use beside FRST is a contradiction.
void mandatsverlauf(const Zeilendaten& d, const QString& unterschrift,
                    mitglieder::MandatOptionen& mopt) {
    const QString sequenz = d.value(QStringLiteral("sequenz")).toUpper();
    std::optional<Sequenz> seq;
    if (!sequenz.isEmpty()) {
        // An unknown word is an error and not a silent FRST; an empty cell leaves seq absent, and
        // the default is chosen at the end.
        seq = aus_text_opt<Sequenz>(sequenz);
        if (!seq)
            throw UngueltigerWert(QStringLiteral("Sequenz muss FRST oder RCUR sein: '%1'")
                                      .arg(d.value(QStringLiteral("sequenz"))));
    }
    const auto nutzung =
        iso_datum_pruefen(datum_normalisieren(d.value(QStringLiteral("letzte_nutzung"))),
                          QStringLiteral("letzte_nutzung"), true);
    // Both sides are YYYY-MM-DD, so comparing the text compares the days. A use on the day of
    // signature passes.
    if (nutzung && *nutzung < unterschrift)
        throw UngueltigerWert(
            QStringLiteral("letzte_nutzung %1 liegt vor der Unterschrift des Mandats %2.")
                .arg(*nutzung, unterschrift) +
            (d.value(QStringLiteral("mandatsdatum")).isEmpty()
                 ? QStringLiteral(" Ohne Mandatsdatum gilt das Eintrittsdatum als Unterschrift.")
                 : QString()));
    if (nutzung && seq == Sequenz::FRST)
        throw UngueltigerWert(
            QStringLiteral("Sequenz FRST passt nicht zur letzten Nutzung %1 - ein genutztes "
                           "Mandat wird als RCUR eingezogen.")
                .arg(*nutzung));
    // Last use given: RCUR. No last use but RCUR in the list: RCUR without a date. Neither: FRST.
    mopt.sequenz = nutzung ? Sequenz::RCUR : seq.value_or(Sequenz::FRST);
    mopt.letzte_nutzung = nutzung;
}

// Handles one record: skip duplicates, check what can be checked, then create the member and, with
// an IBAN, the mandate. A skip is signalled by the counter in the report, an error by an
// exception; zeilen_importieren reads both. The checks come before mitglied_anlegen, so that a bad
// date, IBAN or sequence leaves no member behind.
void zeile_importieren(Kontext& k, const Zeilendaten& d) {
    auto feld = [&](const char* name) { return d.value(QString::fromLatin1(name)); };
    const QString vorname = feld("vorname"), nachname = feld("nachname");
    if (vorname.isEmpty() || nachname.isEmpty())
        throw UngueltigerWert(QStringLiteral("Vorname/Nachname fehlen."));

    // Normalised before the duplicate query, which compares with stored ISO text: "5.3.1980" has
    // to be looked up as 1980-03-05.
    const std::optional<QString> geburtsdatum = datum_normalisieren(feld("geburtsdatum"));
    const QString nummer = feld("mitgliedsnummer");
    // Earlier rows of the same run are already in the database on this connection, so a number
    // repeated within the file is skipped as well.
    if (!nummer.isEmpty() &&
        !k.conn
             .wert(QStringLiteral("SELECT 1 FROM mitglieder WHERE mitgliedsnummer = ? LIMIT 1"),
                   {nummer})
             .isNull()) {
        ++k.bericht.uebersprungen;
        return;
    }
    // Without a birth date this test is left out: equal names alone do not make a duplicate.
    if (geburtsdatum &&
        !k.conn
             .wert(QStringLiteral("SELECT 1 FROM mitglieder WHERE vorname = ? AND nachname = ? "
                                  "AND geburtsdatum = ? LIMIT 1"),
                   {vorname, nachname, *geburtsdatum})
             .isNull()) {
        ++k.bericht.uebersprungen;
        return;
    }

    std::optional<std::int64_t> klasse;
    if (const QString name = feld("beitragsklasse"); !name.isEmpty()) {
        auto it = k.klassen.constFind(name);
        // The name must match exactly, including case. An unknown class fails the row, since
        // dropping it would create a member without a class unnoticed.
        if (it == k.klassen.constEnd())
            throw UngueltigerWert(QStringLiteral("Unbekannte Beitragsklasse: '%1'").arg(name));
        klasse = *it;
    }

    // An empty joining date becomes today, as mitglied_anlegen requires one.
    const QString eintritt = datum_normalisieren(feld("eintritt")).value_or(heute_iso());
    const std::optional<QString> austritt = datum_normalisieren(feld("austritt"));

    mitglieder::MitgliedFelder felder;
    // Empty cells are left out and not passed as empty text, so the column default applies.
    for (const char* name : {"anrede", "strasse", "plz", "ort", "email", "telefon", "abteilung"})
        if (QString w = feld(name); !w.isEmpty()) felder.emplace_back(QString::fromLatin1(name), w);
    if (geburtsdatum) felder.emplace_back(QStringLiteral("geburtsdatum"), *geburtsdatum);
    if (klasse) felder.emplace_back(QStringLiteral("beitragsklasse_id"), qint64(*klasse));
    // mitglied_anlegen does not derive the status from the date, so both are set here together.
    if (austritt) {
        felder.emplace_back(QStringLiteral("austritt"), *austritt);
        felder.emplace_back(QStringLiteral("status"), QStringLiteral("ausgetreten"));
    }
    if (!nummer.isEmpty()) felder.emplace_back(QStringLiteral("mitgliedsnummer"), nummer);

    iso_datum_pruefen(eintritt, QStringLiteral("eintritt"));
    iso_datum_pruefen(geburtsdatum, QStringLiteral("geburtsdatum"));
    iso_datum_pruefen(austritt, QStringLiteral("austritt"));

    const QString iban = feld("iban");
    std::optional<QString> mandatsdatum = datum_normalisieren(feld("mandatsdatum"));
    mitglieder::MandatOptionen mopt;
    // Without an IBAN there is no mandate, and the other mandate columns of the row are not looked
    // at.
    if (!iban.isEmpty()) {
        // Called for its exception only; mandat_anlegen calls it again and stores the normalised
        // form.
        iban_pruefen(iban);
        iso_datum_pruefen(mandatsdatum, QStringLiteral("mandatsdatum"), true);
        mandatsverlauf(d, mandatsdatum.value_or(eintritt), mopt);
        // The last sign of life of the mandate: last use, else signature, else joining date.
        // Signed 2015-04-01 and last used 2024-02-01 counts from 2024-02-01 and gives no note
        // against a bound of 2022-03-28.
        const QString seit = mopt.letzte_nutzung.value_or(mandatsdatum.value_or(eintritt));
        if (seit < k.verfallsgrenze)
            k.hinweise << QStringLiteral(
                              "Mandat seit %1 ungenutzt - der naechste Einzug warnt, dass es "
                              "verfallen ist (letzte Nutzung angeben, falls es seitdem genutzt "
                              "wurde).")
                              .arg(seit);
    }

    const std::int64_t id =
        mitglieder::mitglied_anlegen(k.conn, vorname, nachname, eintritt, felder);
    // Counted before the mandate is tried. If mandat_anlegen then refuses, for example because the
    // reference is taken, the member stays and is counted while the row is reported as an error.
    ++k.bericht.angelegt;
    k.bericht.mitglied_ids.push_back(id);

    if (!iban.isEmpty()) {
        QString inhaber = feld("kontoinhaber");
        if (inhaber.isEmpty()) inhaber = vorname + u' ' + nachname;
        if (QString bic = feld("bic"); !bic.isEmpty()) mopt.bic = bic;
        // Set only when the list gives one; otherwise mandat_anlegen builds a reference from the
        // member number.
        if (QString ref = feld("mandatsreferenz"); !ref.isEmpty()) mopt.mandatsreferenz = ref;
        mitglieder::mandat_anlegen(k.conn, id, inhaber, iban, mandatsdatum.value_or(eintritt),
                                   mopt);
    }
}

}  // namespace

std::optional<QString> zielfeld_fuer(const QString& kopfname) {
    // Trimming and lowering make " Vorname " and "VORNAME" hit the same key.
    auto it = kopfnamen().constFind(kopfname.trimmed().toLower());
    if (it == kopfnamen().constEnd()) return std::nullopt;
    return *it;
}

csv::DekodierterText importtext_lesen(const QString& pfad, const QString& kodierung) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadOnly)) throw DateiFehler(datei.errorString());
    // Checked before readAll, so that an oversized file is refused without being loaded. Exactly
    // 50 * 1024 * 1024 bytes still pass.
    if (datei.size() > MAX_DATEI)
        throw DateiFehler(QStringLiteral("Datei ist zu gross (ueber 50 MB)."));
    QByteArray daten = datei.readAll();
    // readAll has no error result of its own and may return partial data, so the state of the file
    // is asked afterwards.
    if (datei.error() != QFileDevice::NoError) throw DateiFehler(datei.errorString());
    return csv::text_dekodieren(daten, kodierung);
}

std::vector<QStringList> importsaetze_parsen(const QString& text, QChar trenner) {
    auto saetze = csv::csv_parsen(text, trenner);
    // The number in the message counts records from 1 with the header as record 1, which matches
    // the row numbers of mitglieder_importieren.
    for (std::size_t i = 0; i < saetze.size(); ++i)
        for (const QString& f : saetze[i])
            if (f.size() > MAX_FELD)
                throw UngueltigerWert(
                    QStringLiteral("CSV-Datei fehlerhaft: Datensatz %1 hat ein Feld mit mehr als "
                                   "%2 Zeichen.")
                        .arg(i + 1)
                        .arg(MAX_FELD));
    return saetze;
}

// Stops at either break character, so LF, CRLF and CR files all work; text without a break is
// returned whole.
QString erste_zeile(const QString& text) {
    qsizetype ende = 0;
    while (ende < text.size() && text[ende] != u'\n' && text[ende] != u'\r') ++ende;
    return text.left(ende);
}

// Only rewrites the form and does not test the calendar: "31.2.2020" becomes 2020-02-31, and
// judging it is left to the date checks that follow.
std::optional<QString> datum_normalisieren(const QString& wert) {
    const QString s = wert.trimmed();
    if (s.isEmpty()) return std::nullopt;
    if (s.contains(u'.')) {
        QStringList teile = s.split(u'.');
        for (QString& t : teile) t = t.trimmed();
        if (teile.size() == 3 && nur_ziffern(teile[0]) && nur_ziffern(teile[1]) &&
            nur_ziffern(teile[2])) {
            QString jahr = teile[2];
            // 29 gives 2029, 30 gives 1930. A year of another length is kept as written.
            if (jahr.size() == 2)
                jahr = (jahr.toInt() <= 29 ? QStringLiteral("20") : QStringLiteral("19")) + jahr;
            // Padding makes the text fixed width, which the comparisons by text rely on: "5.3.80"
            // becomes 1980-03-05.
            return jahr + u'-' + teile[1].rightJustified(2, u'0') + u'-' +
                   teile[0].rightJustified(2, u'0');
        }
    }
    // Not in the D.M.Y form: handed on trimmed, so that a later check can name the offending text.
    return s;
}

QString liste_zitieren(const QStringList& namen) {
    QStringList zitiert;
    zitiert.reserve(namen.size());
    for (const QString& n : namen) zitiert << u'\'' + n + u'\'';
    return u'[' + zitiert.join(QStringLiteral(", ")) + u']';
}

// A wrong mapping is the caller's mistake and throws before the file is opened; problems of the
// file itself end in a report with an error and no rows.
ImportBericht mitglieder_importieren(Verbindung& conn, const QString& pfad,
                                     const ImportOptionen& opt) {
    for (const auto& [kopf, ziel] : opt.mapping)
        if (!ZIELFELDER.contains(ziel))
            throw UngueltigesArgument(
                QStringLiteral("Unbekanntes Zielfeld im Mapping: '%1'").arg(ziel));

    ImportBericht bericht;
    QString text;
    try {
        text = importtext_lesen(pfad, opt.kodierung).text;
    } catch (const DateiFehler& e) {
        bericht.fehler << QStringLiteral("Datei nicht lesbar: %1").arg(e.nachricht());
        return bericht;
    }
    const QString kopfzeile = erste_zeile(text);
    if (kopfzeile.trimmed().isEmpty()) {
        bericht.fehler << QStringLiteral("CSV-Datei ist leer.");
        return bericht;
    }

    std::vector<QStringList> saetze;
    try {
        saetze = importsaetze_parsen(text, csv::trennzeichen_erkennen(kopfzeile));
    } catch (const UngueltigerWert& e) {
        bericht.fehler << e.nachricht();
        return bericht;
    }
    const QStringList kopf = saetze.empty() ? QStringList() : saetze.front();

    std::vector<std::pair<qsizetype, QString>> spalten;  // column index -> target, in header order
    bool hat_vorname = false, hat_nachname = false;
    for (qsizetype i = 0; i < kopf.size(); ++i) {
        std::optional<QString> ziel;
        // The caller's mapping is compared with the header exactly as parsed, untrimmed and
        // case-sensitive; only the built-in table is lenient.
        if (auto it = opt.mapping.find(kopf[i]); it != opt.mapping.end())
            ziel = it->second;
        else
            ziel = zielfeld_fuer(kopf[i]);
        // A column without a target is ignored.
        if (!ziel) continue;
        hat_vorname |= *ziel == u"vorname";
        hat_nachname |= *ziel == u"nachname";
        // A field named twice takes the later column, one column per field: a header that
        // repeats a name thousands of times must not cost every row as many lookups.
        auto gleich = std::find_if(spalten.begin(), spalten.end(),
                                   [&](const auto& s) { return s.second == *ziel; });
        // With the header "Name;Vorname;Nachname" columns 0 and 2 both mean nachname: the entry
        // for 0 is changed to 2, and column 0 is not read.
        if (gleich != spalten.end())
            gleich->first = i;
        else
            spalten.emplace_back(i, *ziel);
    }
    if (!hat_vorname || !hat_nachname) {
        bericht.fehler
            << QStringLiteral(
                   "Spalten fuer Vorname/Nachname nicht gefunden - bitte Mapping angeben. "
                   "Gefundene Spalten: %1")
                   .arg(liste_zitieren(kopf));
        return bericht;
    }

    std::vector<NummerierteZeile> zeilen;
    zeilen.reserve(saetze.size());
    // Record 0 is the header. Index n is reported as n + 1, so the first data record is row 2.
    for (std::size_t n = 1; n < saetze.size(); ++n) {
        NummerierteZeile z{static_cast<long long>(n) + 1, {}, std::nullopt, {}};
        // value() gives an empty string past the end, so a short record counts as having empty
        // cells there.
        for (const auto& [index, ziel] : spalten)
            z.daten.insert(ziel, saetze[n].value(index).trimmed());
        zeilen.push_back(std::move(z));
    }
    // Frees the raw records before the import, which needs only the mapped copies.
    saetze.clear();
    return zeilen_importieren(conn, zeilen, opt.fortschritt);
}

// Works through the records in order and adds one Zeilenergebnis for each. Errors derived from
// Fehler stay with their row; any other exception leaves the method, and the open transaction is
// dropped with it.
ImportBericht zeilen_importieren(Verbindung& conn, const std::vector<NummerierteZeile>& zeilen,
                                 const Fortschritt& fortschritt) {
    ImportBericht bericht;
    Kontext k{conn, {}, bericht, {}, verfallsgrenze_heute()};
    for (const Zeile& z :
         conn.alle(QStringLiteral("SELECT id, name FROM beitragsklassen ORDER BY id")))
        if (!k.klassen.contains(z.text("name"))) k.klassen.insert(z.text("name"), z.zahl("id"));

    // One commit for the whole run: each member's own guard keeps a bad row to itself, and a
    // list of thousands does not wait for the disk thousands of times.
    Transaktion t(conn);
    const auto gesamt = static_cast<long long>(zeilen.size());
    bericht.zeilen.reserve(zeilen.size());
    long long erledigt = 0;
    for (const NummerierteZeile& z : zeilen) {
        Zeilenergebnis erg{z.nummer, Urteil::angelegt, {}, {}};
        // zeile_importieren returns nothing, so its outcome is read by comparing the counters
        // before and after.
        const int angelegt = bericht.angelegt, uebersprungen = bericht.uebersprungen;
        k.hinweise = z.hinweise;
        try {
            // Thrown here to reach the same catch as an import error, and so get the same wording
            // and row number.
            if (z.fehler) throw UngueltigerWert(*z.fehler);
            zeile_importieren(k, z.daten);
            if (bericht.uebersprungen > uebersprungen) erg.urteil = Urteil::uebersprungen;
        } catch (const Fehler& e) {
            erg.urteil = Urteil::fehler;
            erg.meldung = e.nachricht();
            bericht.fehler << QStringLiteral("Zeile %1: %2").arg(z.nummer).arg(e.nachricht());
        }
        // A member whose mandate failed stays; its notes were about that mandate.
        if (bericht.angelegt > angelegt && erg.urteil != Urteil::fehler) {
            erg.hinweise = k.hinweise;
            for (const QString& h : k.hinweise)
                bericht.hinweise << QStringLiteral("Zeile %1: %2").arg(z.nummer).arg(h);
        }
        bericht.zeilen.push_back(std::move(erg));
        // Without a callback the condition stops at its first operand and the run cannot be
        // cancelled. The count includes skipped and failed records, so it reaches gesamt at the
        // end.
        if (fortschritt && !fortschritt(++erledigt, gesamt)) {
            ImportBericht leer;
            leer.abgebrochen = true;
            return leer;  // the guard takes the run back
        }
    }
    t.commit();
    return bericht;
}

ImportBericht zeilen_pruefen(Verbindung& conn, const std::vector<NummerierteZeile>& zeilen) {
    // Left without commit, the guard takes back every member, mandate, number and audit entry.
    Transaktion t(conn);
    // The commit inside is nested in t and does not outlast it, while the queries of the run still
    // see its writes. Duplicates within the list are therefore found as in a real import.
    return zeilen_importieren(conn, zeilen);
}

}  // namespace kolmbar::importer
