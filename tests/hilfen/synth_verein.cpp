/*
 * Fills a database with a made-up club in one pass: master data, contribution classes, then
 * members with their mandates. A random generator with a fixed seed picks names, dates and
 * classes, while numbers, mandate gaps and sequence types follow from the member's running number.
 * The class ids collected first are used by the member inserts, and each member id by its mandate.
 * Numbering starts at 1 on each call, so the function is meant for a database without members.
 */
#include "hilfen/synth_verein.h"

#include <QStringList>

#include <random>

namespace kolmbar::test {

namespace {

// Takes the remainder digit by digit, because the whole number would not fit an integer type. The
// intermediate value stays at or below 96 * 10 + 9 = 969. The input must consist of digits only.
int mod97(const QString& ziffern) {
    int rest = 0;
    for (QChar c : ziffern) rest = (rest * 10 + (c.unicode() - '0')) % 97;
    return rest;
}

// German IBAN for bank code and account number, with correct check digits.
QString deutsche_iban(const QString& blz, long long konto) {
    // The account number is padded to ten digits: 532013000 becomes 0532013000.
    QString bban = blz + QString::number(konto).rightJustified(10, '0');
    // The check digits bring the remainder of the whole number to 1. For bank code 37040044 and
    // account 532013000 the remainder is 9, so they are 98 - 9 = 89 and the IBAN starts with DE89.
    int pruef = 98 - mod97(bban + "131400");  // D=13, E=14, 00
    // The check value ranges from 2 to 98, so a single digit needs its leading zero.
    return "DE" + QString::number(pruef).rightJustified(2, '0') + bban;
}

}  // namespace

void synth_verein(Verbindung& conn, int anzahl, const SynthOptionen& opt) {
    static const QStringList vornamen = {
        "Anna",  "Ben",   "Clara", "David", "Emma", "Felix",  "Greta", "Hannes", "Ida",
        "Jonas", "Karla", "Lukas", "Mia",   "Noah", "Olga",   "Paul",  "Rosa",   "Simon",
        "Tilda", "Uwe",   "Vera",  "Willi", "Zoe",  "Łukasz", "Şahin", "Jörg",   "Anneliese"};
    static const QStringList nachnamen = {
        "Müller",   "Schmidt", "Schneider", "Fischer", "Weber",      "Meyer",  "Wagner",
        "Becker",   "Schulz",  "Hoffmann",  "Koch",    "Richter",    "Klein",  "Wolf",
        "Schröder", "Neumann", "Dvořák",    "Braun",   "Zimmermann", "Krüger", "Hartmann",
        "Lange",    "Werner",  "Krause",    "Lehmann", "Köhler",     "Maier"};
    static const QStringList strassen = {"Hauptstraße",   "Schulweg",  "Lindenallee", "Am Markt",
                                         "Bahnhofstraße", "Gartenweg", "Kirchplatz",  "Mühlenweg"};
    static const QStringList orte = {"Murnfeld", "Oberau", "Niederbach", "Talheim", "Bergdorf"};

    // The sequence depends on the seed alone, so adding or moving a draw below changes the data
    // generated after it.
    std::mt19937 zufall(unsigned(opt.zufall_seed));
    // The list must not be empty, as its size is the divisor.
    auto wahl = [&](const QStringList& liste) {
        return liste[int(zufall() % unsigned(liste.size()))];
    };

    // Closes what the caller had pending, so that the inserts below form a transaction of their
    // own.
    conn.commit();
    conn.ausfuehren(
        "INSERT OR REPLACE INTO verein_stammdaten (id, name, strasse, plz, ort, email, "
        "glaeubiger_id, iban, "
        "bic, bank) VALUES (1, 'Sportverein Murnfeld e.V.', 'Vereinsweg 1', '12345', 'Murnfeld', "
        "'kasse@sv-murnfeld.de', 'DE98ZZZ09999999999', ?, 'GENODEF1XXX', 'Volksbank Murnfeld')",
        {deutsche_iban("37040044", 532013000)});
    struct Klasse {
        const char* name;
        int betrag;
        const char* intervall;
    };
    // The order matters: the draw below picks a class by its index. All four come to 6000 cents a
    // year, for example 12 * 500 or 4 * 1500.
    const Klasse klassen[] = {{"Monatsbeitrag", 500, "monatlich"},
                              {"Quartalsbeitrag", 1500, "vierteljaehrlich"},
                              {"Jahresbeitrag", 6000, "jaehrlich"},
                              {"Halbjahresbeitrag", 3000, "halbjaehrlich"}};
    std::int64_t klassen_id[4];
    for (int i = 0; i < 4; ++i) {
        conn.ausfuehren(
            "INSERT INTO beitragsklassen (name, betrag_cent, intervall, gueltig_ab) VALUES (?, ?, "
            "?, ?)",
            {klassen[i].name, klassen[i].betrag, klassen[i].intervall, "2020-01-01"});
        klassen_id[i] = conn.letzte_id();
    }

    const QString mitglied_sql =
        "INSERT INTO mitglieder (mitgliedsnummer, anrede, vorname, nachname, geburtsdatum, "
        "strasse, plz, "
        "ort, email, telefon, eintritt, status, beitragsklasse_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, "
        "'aktiv', ?)";
    const QString mandat_sql =
        "INSERT INTO sepa_mandate (mitglied_id, mandatsreferenz, kontoinhaber, iban, bic, "
        "unterschrift_datum, sequenz, letzte_nutzung) VALUES (?, ?, ?, ?, NULL, ?, ?, ?)";
    for (int n = 1; n <= anzahl; ++n) {
        QString nummer = QString::number(n).rightJustified(6, '0');
        QString vorname = wahl(vornamen), nachname = wahl(nachnamen);
        int los = int(zufall() % 100);
        // With the default shares, draws 0 to 39 pay monthly, 40 to 59 quarterly, 60 to 94 yearly
        // and 95 to 99 half-yearly. The shares are chances, so a small club can deviate from them.
        int klasse =
            los < opt.anteil_monatlich                                                        ? 0
            : los < opt.anteil_monatlich + opt.anteil_vierteljaehrlich                        ? 1
            : los < opt.anteil_monatlich + opt.anteil_vierteljaehrlich + opt.anteil_jaehrlich ? 2
                                                                                              : 3;
        // Days stop at 28, so the date exists in every month. Years run from 1940 to 2009.
        QString geburt = QString("%1-%2-%3")
                             .arg(1940 + int(zufall() % 70))
                             .arg(1 + int(zufall() % 12), 2, 10, QChar('0'))
                             .arg(1 + int(zufall() % 28), 2, 10, QChar('0'));
        QString eintritt = QString("%1-%2-01")
                               .arg(2000 + int(zufall() % 25))
                               .arg(1 + int(zufall() % 12), 2, 10, QChar('0'));
        // The running number in the e-mail address keeps addresses distinct when names repeat.
        // Postal codes lie between 10000 and 99998 and so always have five digits.
        conn.ausfuehren(mitglied_sql,
                        {nummer, (n % 2) ? "Frau" : "Herr", vorname, nachname, geburt,
                         wahl(strassen) + " " + QString::number(1 + zufall() % 120),
                         QString::number(10000 + zufall() % 89999), wahl(orte),
                         vorname.toLower() + "." + QString::number(n) + "@example.org",
                         "0" + QString::number(100000000 + zufall() % 899999999), eintritt,
                         klassen_id[klasse]});
        auto mitglied_id = conn.letzte_id();
        // The test for > 0 comes first, since 0 means no gaps and must not become a divisor. With
        // 10, members 10, 20 and so on get no mandate.
        if (opt.ohne_mandat_alle > 0 && n % opt.ohne_mandat_alle == 0) continue;
        // Counts by member number, not by mandates created. With the defaults and 50 members, the
        // 25 even numbers less the five without a mandate leave 20 RCUR mandates.
        bool rcur = opt.rcur_alle > 0 && n % opt.rcur_alle == 0;
        // Account numbers grow with `n`, so no two members share an IBAN. Only RCUR mandates get a
        // date of last use.
        conn.ausfuehren(mandat_sql, {mitglied_id, "M-" + nummer + "-01", vorname + " " + nachname,
                                     deutsche_iban("50010517", 1000000LL + n), "2020-01-01",
                                     rcur ? "RCUR" : "FRST", rcur ? Wert("2026-01-02") : Wert()});
    }
    // A fresh database may already hold this key; the upsert covers both cases. After 50 members
    // the next number is 51.
    conn.ausfuehren(
        "INSERT INTO einstellungen (schluessel, wert) VALUES ('naechste_mitgliedsnummer', ?) "
        "ON CONFLICT (schluessel) DO UPDATE SET wert = excluded.wert",
        {QString::number(anzahl + 1)});
    conn.commit();
}

}  // namespace kolmbar::test
