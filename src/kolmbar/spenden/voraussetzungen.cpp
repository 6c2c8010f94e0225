/*
 * Decides whether donation receipts may be issued on a given day, gathers the club data they
 * print, words the exemption paragraph and judges whether membership fees are deductible. The
 * setting freistellung_art steers most of it: it picks which notice date counts, for how many
 * years, and which paragraph is printed. bestaetigung_pruefen collects the reasons against
 * issuing; bestaetigung_status turns them into one line of text, and stammdaten_fuer_bestaetigung
 * can throw them as an error before it builds the hash that freistellungs_absatz reads. The fee
 * check stands apart and weighs keywords found in the stored purpose against a setting.
 */
#include "kolmbar/spenden/voraussetzungen.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/spenden/spenden.h"

#include <QRegularExpression>

#include <algorithm>

namespace kolmbar::spenden {

namespace {

// A missing value and one made only of blanks count the same, so both mean today in
// bestaetigung_pruefen.
bool leer(const std::optional<QString>& s) {
    return !s || s->trimmed().isEmpty();
}

QString de(const QDate& d) {
    return d.toString(QStringLiteral("dd.MM.yyyy"));
}

// The comparison is exact, without trimming or case folding. A missing setting, or any value other
// than "p60a", is handled as an ordinary exemption notice.
bool p60a(Verbindung& conn) {
    return wert_lesen(conn, QStringLiteral("freistellung_art"),
                      QStringLiteral("freistellungsbescheid")) == QLatin1String("p60a");
}

// The proof that applies at the moment: its date as stored, neither trimmed nor parsed, the label
// that opens the messages, and the number of years it supports receipts.
struct Nachweis {
    QString wert;
    QString label;
    int jahre;
};

// The two dates live in different places: the § 60a date is a setting, the exemption notice date a
// master-data column. The years travel with the date, so datumstest and bestaetigung_status work
// from the same period.
Nachweis nachweis(Verbindung& conn, const Zeile& stamm) {
    if (p60a(conn))
        return {wert_lesen(conn, QStringLiteral("p60a_datum"), QString()),
                QStringLiteral("Datum des Feststellungsbescheids nach § 60a AO"), 3};
    return {stamm.text(QStringLiteral("freistellung_datum")),
            QStringLiteral("Datum des Freistellungsbescheids"), 5};
}

// At most one reason for the notice date on the issue day.
std::optional<QString> datumstest(const Nachweis& n, const QDate& ausgestellt) {
    // The checks use the trimmed text, while the message for an unreadable date quotes the stored
    // one, so that the user recognises the entry.
    const QString wert = n.wert.trimmed();
    if (wert.isEmpty()) return n.label + QStringLiteral(" fehlt");
    const auto datum = iso_datum(wert);
    if (!datum) return QStringLiteral("%1 ist kein gueltiges Datum ('%2')").arg(n.label, n.wert);
    // Only a later date is refused; a notice dated on the issue day itself passes.
    if (*datum > ausgestellt)
        return QStringLiteral("%1 (%2) liegt nach dem Ausstellungsdatum (%3)")
            .arg(n.label, de(*datum), de(ausgestellt));
    // The anniversary is still allowed because the comparison is strict. With 5 years, a notice of
    // 10.03.2020 covers an issue day of 10.03.2025 and fails for 11.03.2025.
    if (jahre_spaeter(*datum, n.jahre) < ausgestellt)
        return QStringLiteral(
                   "%1 vom %2 liegt am Ausstellungstag laenger als %3 Jahre zurueck - "
                   "nach § 63 Abs. 5 AO duerfen keine Zuwendungsbestaetigungen mehr "
                   "ausgestellt werden. Bitte den aktuellen Bescheid eintragen.")
            .arg(n.label, de(*datum))
            .arg(n.jahre);
    return std::nullopt;
}

// Words that hold a keyword without naming its purpose.
const std::pair<QLatin1String, QLatin1String> FEHLTREFFER[] = {
    {QLatin1String("sport"), QLatin1String("transport")},
};

// Tells whether the keyword found at `stelle` is merely part of a longer, unrelated word from
// FEHLTREFFER. It judges this one position, so the caller has to ask again for each further
// occurrence.
bool fehltreffer(QStringView zweck, QStringView wort, qsizetype stelle) {
    for (const auto& [stichwort, umfassend] : FEHLTREFFER) {
        if (wort != stichwort) continue;
        const qsizetype vorne = umfassend.indexOf(stichwort);
        // Steps back to where the longer word would have to begin. In "krankentransport" the
        // keyword "sport" is at 11 and sits at 4 within "transport", so the test starts at 7 and
        // matches. The check on `vorne` keeps the start from becoming negative.
        if (stelle >= vorne && zweck.mid(stelle - vorne).startsWith(umfassend)) return true;
    }
    return false;
}

// Keywords anywhere, so that compounds count ("des Breitensports", "Schiesssport"), except inside
// a word that only looks like one ("Krankentransport" is no sport).
QStringList stichworte(const QString& zweck) {
    QStringList gefunden;
    for (const QString& wort : AUSGESCHLOSSENE_BEITRAGSZWECKE) {
        // The search goes on past a false hit, so that a real one later in the text still counts:
        // "krankentransport und breitensport" is rejected at the first "sport" and accepted at the
        // second. One real hit is enough for a keyword.
        for (qsizetype i = zweck.indexOf(wort); i >= 0; i = zweck.indexOf(wort, i + 1))
            if (!fehltreffer(zweck, wort, i)) {
                gefunden << wort;
                break;
            }
    }
    gefunden.removeDuplicates();
    // Sorts by code point, independent of the locale, so the message lists the keywords in a fixed
    // order and not in that of the exclusion list. "hundesport" also contains "sport" and yields
    // both, "hundesport" first.
    std::sort(gefunden.begin(), gefunden.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return gefunden;
}

}  // namespace

// Missing master data or an unreadable issue date ends the check at once with that single reason,
// since the later tests need both. After that the reasons accumulate, so the user sees all the
// gaps in one go.
QStringList bestaetigung_pruefen(Verbindung& conn, const std::optional<QString>& ausgestellt_am) {
    const auto stamm = stammdaten_lesen(conn);
    if (!stamm)
        return {QStringLiteral("Vereins-Stammdaten fehlen (Reiter Einstellungen ausfuellen).")};
    const QString tag = leer(ausgestellt_am) ? QDate::currentDate().toString(Qt::ISODate)
                                             : ausgestellt_am->trimmed();
    const auto ausgestellt = iso_datum(tag);
    if (!ausgestellt)
        return {QStringLiteral("Ausstellungsdatum ungueltig: '%1'")
                    .arg(ausgestellt_am.value_or(QString()))};

    // The order of the table is the order of the messages. A field with nothing but blanks counts
    // as missing.
    QStringList gruende;
    const std::pair<const char*, const char*> felder[] = {
        {"name", "Vereinsname"},
        {"strasse", "Strasse des Vereins"},
        {"plz", "PLZ des Vereins"},
        {"ort", "Ort des Vereins"},
        {"finanzamt", "Finanzamt"},
        {"steuernummer", "Steuernummer"},
        {"steuerzweck", "steuerbeguenstigter Zweck lt. Bescheid"}};
    for (const auto& [feld, label] : felder)
        if (stamm->text(QString::fromLatin1(feld)).trimmed().isEmpty())
            gruende << QString::fromLatin1(label) + QStringLiteral(" fehlt");

    if (auto g = datumstest(nachweis(conn, *stamm), *ausgestellt)) gruende << *g;
    // Each kind of proof has its own extra condition. A § 60a finding is blocked as soon as an
    // exemption notice date is entered, whether or not that date is readable; an exemption notice
    // needs its assessment period instead.
    if (p60a(conn)) {
        // § 63 Abs. 5 Nr. 2 AO: the finding serves only until the first exemption notice.
        const QString bescheid = stamm->text(QStringLiteral("freistellung_datum")).trimmed();
        if (!bescheid.isEmpty())
            gruende << QStringLiteral(
                           "Ein Freistellungsbescheid vom %1 ist eingetragen - die "
                           "Feststellung nach § 60a AO gilt nur bis zum ersten "
                           "Bescheid. Bitte als Nachweis den Freistellungsbescheid "
                           "waehlen.")
                           .arg(datum_deutsch(bescheid));
    } else if (wert_lesen(conn, QStringLiteral("freistellung_veranlagungszeitraum"), QString())
                   .trimmed()
                   .isEmpty()) {
        gruende << QStringLiteral("letzter Veranlagungszeitraum lt. Freistellungsbescheid fehlt");
    }
    return gruende;
}

// Passes the day on as ISO text, the form bestaetigung_pruefen parses, so the status and the check
// made when issuing follow the same rules.
BestaetigungStatus bestaetigung_status(Verbindung& conn, const QDate& heute) {
    BestaetigungStatus s;
    s.gruende = bestaetigung_pruefen(conn, heute.toString(Qt::ISODate));
    // The last day is worked out even when there are reasons against issuing. It stays empty only
    // if the master data are missing or the notice date can't be read.
    if (const auto stamm = stammdaten_lesen(conn)) {
        const Nachweis n = nachweis(conn, *stamm);
        if (const auto datum = iso_datum(n.wert.trimmed()))
            s.letzter_tag = jahre_spaeter(*datum, n.jahre);
    }
    // With reasons present the function ends here, so endet_bald keeps its default of false even
    // if the notice has already run out.
    if (!s.gruende.isEmpty()) {
        s.text = QStringLiteral("Bestaetigungen gesperrt: ") + s.gruende.join(QStringLiteral("; "));
        return s;
    }
    s.text = QStringLiteral("vollstaendig - Zuwendungsbestaetigungen moeglich");
    if (s.letzter_tag) {
        s.text += QStringLiteral(" bis einschliesslich %1").arg(de(*s.letzter_tag));
        // For a last day of 10.04.2025 the hint begins on 10.01.2025, because three months added
        // to that day reach the last day exactly.
        s.endet_bald = heute.addMonths(3) >= *s.letzter_tag;
        if (s.endet_bald)
            s.text += QStringLiteral(
                " - weniger als drei Monate: bitte rechtzeitig den neuen "
                "Bescheid beim Finanzamt beantragen und eintragen");
    }
    return s;
}

// Without `pruefen` gaps are filled with placeholders; with it, any reason throws before data are
// gathered. Missing master data throw in both cases.
QHash<QString, QString> stammdaten_fuer_bestaetigung(Verbindung& conn,
                                                     const std::optional<QString>& ausgestellt_am,
                                                     bool pruefen) {
    if (pruefen) {
        const QStringList gruende = bestaetigung_pruefen(conn, ausgestellt_am);
        if (!gruende.isEmpty())
            throw SpendenFehler(QStringLiteral("Zuwendungsbestaetigung VERWEIGERT - bitte im "
                                               "Reiter Einstellungen (Gruppe 'Gemeinnuetzigkeit / "
                                               "Zuwendungsbestaetigung') ergaenzen:") +
                                QStringLiteral("\n- ") + gruende.join(QStringLiteral("\n- ")));
    }
    const auto stamm = stammdaten_lesen(conn);
    if (!stamm)
        throw SpendenFehler(
            QStringLiteral("Vereins-Stammdaten fehlen (Tab Einstellungen "
                           "ausfuellen)."));
    // The columns go in first, so the entries set below replace a column of the same name.
    QHash<QString, QString> d;
    for (int i = 0; i < stamm->groesse(); ++i)
        d.insert(stamm->spalten()[i], stamm->werte()[size_t(i)].toString());
    // Must run before the placeholders are filled in, so that only a stored purpose is normalised
    // and never the bracketed text.
    if (!d.value(QStringLiteral("steuerzweck")).isEmpty())
        d[QStringLiteral("steuerzweck")] =
            zweck_normalisieren(d.value(QStringLiteral("steuerzweck")));
    d[QStringLiteral("veranlagungszeitraum")] =
        wert_lesen(conn, QStringLiteral("freistellung_veranlagungszeitraum"), QString());
    // Reduces the setting to exactly two values, which freistellungs_absatz relies on to choose
    // its wording.
    d[QStringLiteral("freistellung_art")] =
        p60a(conn) ? QStringLiteral("p60a") : QStringLiteral("freistellungsbescheid");
    d[QStringLiteral("p60a_datum")] = wert_lesen(conn, QStringLiteral("p60a_datum"), QString());
    // Trimming the joined postcode and town removes the stray space when one is missing, and
    // leaves nothing when both are. "Weg 1", "12345" and "Ort" become "Weg 1, 12345 Ort"; without
    // a street no leading comma remains.
    QStringList anschrift;
    const QString strasse = d.value(QStringLiteral("strasse")).trimmed();
    const QString ort =
        QString(d.value(QStringLiteral("plz")) + QLatin1Char(' ') + d.value(QStringLiteral("ort")))
            .trimmed();
    if (!strasse.isEmpty()) anschrift << strasse;
    if (!ort.isEmpty()) anschrift << ort;
    d[QStringLiteral("anschrift_zeile")] = anschrift.join(QStringLiteral(", "));

    // Comes last because the address line and the settings values must already be in the hash.
    // Street, postcode and town get no placeholder of their own, only the joined line does. The
    // texts contain "§" and are therefore read as UTF-8, unlike the ASCII field names.
    const std::pair<const char*, const char*> platzhalter[] = {
        {"finanzamt", "[Finanzamt eintragen]"},
        {"steuernummer", "[Steuernummer eintragen]"},
        {"freistellung_datum", "[Datum des Freistellungsbescheids eintragen]"},
        {"steuerzweck", "[steuerbeguenstigten Zweck lt. Freistellungsbescheid eintragen]"},
        {"veranlagungszeitraum", "[letzten Veranlagungszeitraum eintragen]"},
        {"p60a_datum", "[Datum der Feststellung nach § 60a AO eintragen]"},
        {"anschrift_zeile", "[Anschrift des Vereins eintragen]"}};
    for (const auto& [feld, text] : platzhalter)
        if (d.value(QString::fromLatin1(feld)).trimmed().isEmpty())
            d[QString::fromLatin1(feld)] = QString::fromUtf8(text);
    return d;
}

// Works on the hash alone and expects the keys that stammdaten_fuer_bestaetigung sets. A missing
// key gives an empty string in the text, not an error.
QString freistellungs_absatz(const QHash<QString, QString>& d) {
    auto v = [&](const char* k) { return d.value(QString::fromLatin1(k)); };
    // The text says "Finanzamt" itself; a setting that holds "Finanzamt Freiburg-Stadt" (or
    // "FA ...") would print it twice.
    static const QRegularExpression vorsilbe(QStringLiteral("^\\s*(finanzamt(es)?|fa)\\.?\\s+"),
                                             QRegularExpression::CaseInsensitiveOption);
    // The pattern needs white space after the prefix, so a name that merely starts with "Fa" stays
    // whole. The placeholder "[Finanzamt eintragen]" is kept as well, since it starts with a
    // bracket.
    const QString amt = QString(v("finanzamt")).remove(vorsilbe);
    if (v("freistellung_art") == QLatin1String("p60a"))
        return QString::fromUtf8(
                   "Die Einhaltung der satzungsmäßigen Voraussetzungen nach den §§ "
                   "51, 59, 60 und 61 AO wurde vom Finanzamt %1, StNr. %2, mit "
                   "Bescheid vom %3 nach § 60a AO gesondert festgestellt. Wir "
                   "fördern nach unserer Satzung (Förderung %4).")
            .arg(amt, v("steuernummer"), datum_deutsch(v("p60a_datum")), v("steuerzweck"));
    return QString::fromUtf8(
               "Wir sind wegen Förderung (%1) nach dem Freistellungsbescheid bzw. "
               "nach der Anlage zum Körperschaftsteuerbescheid des Finanzamtes %2, "
               "StNr. %3, vom %4 für den letzten Veranlagungszeitraum %5 nach § 5 "
               "Abs. 1 Nr. 9 des Körperschaftsteuergesetzes von der "
               "Körperschaftsteuer und nach § 3 Nr. 6 des Gewerbesteuergesetzes von "
               "der Gewerbesteuer befreit.")
        .arg(v("steuerzweck"), amt, v("steuernummer"), datum_deutsch(v("freistellung_datum")),
             v("veranlagungszeitraum"));
}

// Keywords and setting together give four outcomes. The setting alone decides `erlaubt`, the
// keywords alone decide `warnung`, and the reason text depends on both.
BeitragsPruefung mitgliedsbeitraege_pruefen(Verbindung& conn) {
    const auto stamm = stammdaten_lesen(conn);
    // The keywords are stored in lower case and the search is case-sensitive, so the purpose has
    // to be lowered first. Without master data it is empty, nothing is found and the setting
    // decides without a warning.
    const QString zweck = stamm ? stamm->text(QStringLiteral("steuerzweck")).toLower() : QString();
    const QStringList gefunden = stichworte(zweck);
    // Only the exact value "1" switches deduction on; a missing setting counts as "0".
    const bool gesetzt = wert_lesen(conn, QStringLiteral("mitgliedsbeitraege_abziehbar"),
                                    QStringLiteral("0")) == QLatin1String("1");
    if (!gefunden.isEmpty()) {
        const QString grund =
            QStringLiteral(
                "Der hinterlegte steuerbeguenstigte Zweck ('%1') faellt unter die "
                "Ausschlussliste des § 10b Abs. 1 EStG (Stichwort(e): %2). "
                "Mitgliedsbeitraege an Vereine, die den Sport, kulturelle "
                "Betaetigungen der Freizeitgestaltung, Heimatpflege/Heimatkunde oder "
                "Zwecke nach § 52 Abs. 2 Nr. 23 AO foerdern, sind NICHT abziehbar - es "
                "duerfen KEINE Bestaetigungen ueber Mitgliedsbeitraege ausgestellt "
                "werden (Haftungsrisiko § 10b Abs. 4 EStG).")
                .arg(zweck, gefunden.join(QStringLiteral(", ")));
        // The keywords can also hit a purpose outside those fields; the treasurer decides, with
        // the warning in front of them.
        if (gesetzt)
            return {true,
                    grund + QStringLiteral(" Die Einstellung erklaert die Beitraege trotzdem fuer "
                                           "abziehbar - nur so lassen, wenn das Finanzamt das "
                                           "bestaetigt hat."),
                    true};
        return {false, grund, true};
    }
    // No keyword was found, but that alone doesn't permit deduction: the list can't recognise
    // every wording, so the setting must be switched on explicitly.
    if (!gesetzt)
        return {false,
                QStringLiteral("Die Einstellung 'mitgliedsbeitraege_abziehbar' ist nicht gesetzt. "
                               "Bitte NUR aktivieren, wenn der Verein KEINEN der ausgeschlossenen "
                               "Zwecke (§ 10b Abs. 1 EStG: Sport, Freizeit-Kultur, "
                               "Heimatpflege/-kunde, § 52 Abs. 2 Nr. 23 AO) foerdert - im Zweifel "
                               "Finanzamt/Steuerberatung fragen."),
                false};
    return {true,
            QStringLiteral("Mitgliedsbeitraege sind laut Einstellung abziehbar; der hinterlegte "
                           "Zweck faellt nicht unter die Ausschlussliste."),
            false};
}

// Follows `erlaubt` alone. If the setting permits deduction, the declaration is dropped even when
// the purpose raised a warning.
std::optional<QString> beitrags_erklaerung(Verbindung& conn) {
    if (mitgliedsbeitraege_pruefen(conn).erlaubt) return std::nullopt;
    return BEITRAG_ERKLAERUNG;
}

}  // namespace kolmbar::spenden
