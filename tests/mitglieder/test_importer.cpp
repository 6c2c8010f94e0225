#include "kolmbar/mitglieder/importer.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/speicher/einstellungen.h"

#include "hilfen/hilfen.h"

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::importer;

namespace {

// This number passes the importer's IBAN checks, so a row that uses it and still fails does so for
// some other reason.
const QString IBAN = QStringLiteral("DE89370400440532013000");

// GoogleTest builds a new fixture object for each test, so members, the number range and the audit
// log start afresh. That is why tests can expect fixed numbers such as 000001.
class Import : public ::testing::Test {
  protected:
    std::unique_ptr<Verbindung> db = test::frische_db();
    test::TempOrdner ordner;

    // Each call writes to the same liste.csv but keeps the database, so a second call within a
    // test sees the members of the first one while its report counts only its own rows.
    ImportBericht importieren(const QByteArray& inhalt, const ImportOptionen& opt = {}) {
        QString pfad = ordner.pfad("liste.csv");
        test::datei_schreiben(pfad, inhalt);
        return mitglieder_importieren(*db, pfad, opt);
    }

    long long anzahl(const QString& sql, const std::vector<Wert>& p = {}) {
        return db->wert(sql, p).toLongLong();
    }
    // Counts members of any status, so those who have left are included.
    long long mitglieder() { return anzahl(QStringLiteral("SELECT count(*) FROM mitglieder")); }

    // The result is dereferenced without a check, so the id must belong to an existing member. The
    // tests take it from the report's mitglied_ids.
    mitglieder::Mitglied mitglied(std::int64_t id) { return *mitglieder::mitglied_lesen(*db, id); }
};

}  // namespace

TEST_F(Import, liestWindows1252UndUtf8MitBom) {
    // The class has to exist before the import: the second list refers to it by name, and a name
    // that is not found is a row error, as "Gold" shows in zeilenfehlerUndMandate.
    mitglieder::beitragsklasse_anlegen(*db, QStringLiteral("Erwachsene"), 6000);

    ImportBericht b = mitglieder_importieren(*db, test::testdatei("mitglieder_cp1252.csv"));
    EXPECT_TRUE(b.fehler.isEmpty()) << b.fehler.join('\n').toStdString();
    ASSERT_EQ(b.mitglied_ids.size(), 2u);
    auto m = mitglied(b.mitglied_ids[0]);
    EXPECT_EQ(m.nachname, QString::fromUtf8("Müller"));
    // Member numbers are text, so the leading zeros of the list must survive.
    EXPECT_EQ(m.mitgliedsnummer, "000101");
    // A line break inside a field belongs to the value and keeps its CR LF form; it must not end
    // the record.
    EXPECT_EQ(m.strasse, QString::fromUtf8("Hauptstraße 1\r\nHinterhaus"));
    EXPECT_EQ(m.ort, QString::fromUtf8("Köln"));
    EXPECT_EQ(m.geburtsdatum, "1985-02-01");
    // The letter Œ exists in Windows-1252 but not in Latin-1, so this name fails if the bytes are
    // decoded as Latin-1.
    EXPECT_EQ(mitglied(b.mitglied_ids[1]).nachname, QString::fromUtf8("Œhlschläger"));

    b = mitglieder_importieren(*db, test::testdatei("mitglieder_utf8_bom.csv"));
    EXPECT_TRUE(b.fehler.isEmpty()) << b.fehler.join('\n').toStdString();
    ASSERT_EQ(b.angelegt, 2);
    m = mitglied(b.mitglied_ids[0]);
    EXPECT_EQ(m.vorname, QString::fromUtf8("Jürgen"));
    EXPECT_EQ(m.nachname, QString::fromUtf8("Müller, geb. Schmidt"));
    EXPECT_EQ(m.beitragsklasse_name, "Erwachsene");
    // The letter ř has no place in Windows-1252, so this name comes out right only if the file was
    // read as UTF-8.
    EXPECT_EQ(mitglied(b.mitglied_ids[1]).nachname, QString::fromUtf8("Dvořák"));
}

TEST_F(Import, minimaleListeBekommtNummerUndHeutigesEintrittsdatum) {
    ImportBericht b = importieren("Vorname;Nachname\r\nAnna;Schmidt\r\n");
    ASSERT_EQ(b.angelegt, 1);
    auto m = mitglied(b.mitglied_ids[0]);
    // Without a number in the list the member draws one from the number range, which starts at 1
    // and is padded to six digits.
    EXPECT_EQ(m.mitgliedsnummer, "000001");
    EXPECT_EQ(m.eintritt, heute_iso());
    EXPECT_EQ(m.status, MitgliedStatus::aktiv);
    // The list has no IBAN, so the member is created without a mandate.
    EXPECT_FALSE(mitglieder::aktives_mandat(*db, m.id));
    EXPECT_EQ(anzahl("SELECT count(*) FROM audit_log WHERE aktion = 'mitglied_angelegt'"), 1);
}

// A fault in the file as a whole gives exactly one message without a "Zeile" prefix, and no
// exception reaches the caller.
TEST_F(Import, dateifehlerStehenAlsEinzigeZeileImBericht) {
    // The second field has 200000 characters and so exceeds the limit of 131072. The message names
    // record 2 because the header is record 1.
    const QByteArray lang = "Vorname;Nachname\nA;" + QByteArray(200000, 'x') + "\n";
    // In the case with both separators the header has four semicolons and one comma, yet it is
    // split at the comma. That leaves two columns, neither of which is a name column, and the
    // message lists them as they were cut, with the leading blank of ' Hausnr;Ort' kept.
    struct {
        const char* name;
        QByteArray inhalt;
        QString meldung;
    } faelle[] = {
        {"leer", "", "CSV-Datei ist leer."},
        {"leere erste Zeile", "   \r\nVorname;Nachname\r\nA;B\r\n", "CSV-Datei ist leer."},
        {"beide Trenner ohne Anfuehrung", "Nr;Name;Vorname;Strasse, Hausnr;Ort\nA;B;C;D;E\n",
         "Spalten fuer Vorname/Nachname nicht gefunden - bitte Mapping angeben. "
         "Gefundene Spalten: ['Nr;Name;Vorname;Strasse', ' Hausnr;Ort']"},
        {"offene Anfuehrung", "Vorname;Nachname\nA;\"B\nC;D\n",
         "CSV-Datei fehlerhaft: Das Anfuehrungszeichen in Datensatz 2 wird nicht geschlossen."},
        {"riesiges Feld", lang,
         "CSV-Datei fehlerhaft: Datensatz 2 hat ein Feld mit mehr als 131072 Zeichen."},
    };
    // The cases share one database, so the member count of 0 at the end of the test covers them
    // all.
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        ImportBericht b = importieren(f.inhalt);
        EXPECT_EQ(b.fehler, QStringList{f.meldung});
        EXPECT_EQ(b.angelegt, 0);
    }
    ImportBericht b = mitglieder_importieren(*db, ordner.pfad("fehlt.csv"));
    ASSERT_EQ(b.fehler.size(), 1);
    EXPECT_TRUE(b.fehler[0].startsWith("Datei nicht lesbar: ")) << b.fehler[0].toStdString();
    EXPECT_EQ(mitglieder(), 0);
}

TEST_F(Import, spaltenzuordnung) {
    // "Name" and "Nachname" both mean the last name: the right-most column wins, even when empty.
    ImportBericht b = importieren("Name;Vorname;Nachname\nAlt;Anna;Neu\nAlt;Berta;\n");
    ASSERT_EQ(b.angelegt, 1);
    EXPECT_EQ(mitglied(b.mitglied_ids[0]).nachname, "Neu");
    // Row 3 has "Alt" under "Name" and nothing under "Nachname". The import does not fall back to
    // the filled column, so the last name counts as missing.
    EXPECT_EQ(b.fehler, QStringList{"Zeile 3: Vorname/Nachname fehlen."});

    // A caller's mapping matches the exact header and beats the built-in names.
    b = importieren("Rufname;Fam;Ort \nCarla;Clever;Bonn\n",
                    {.mapping = {{"Rufname", "vorname"}, {"Fam", "nachname"}}});
    ASSERT_EQ(b.angelegt, 1);
    auto m = mitglied(b.mitglied_ids[0]);
    EXPECT_EQ(m.vorname, "Carla");
    // The header reads "Ort " with a trailing blank and is still recognised, although the mapping
    // does not mention it: a caller's mapping adds to the built-in names and does not switch them
    // off.
    EXPECT_EQ(m.ort, "Bonn");

    // A mapping to a field that does not exist is the caller's mistake, so it throws instead of
    // becoming a line in the report. The file needs no data row for this.
    EXPECT_THROW(importieren("a;b\n", {.mapping = {{"a", "passwort"}}}), UngueltigesArgument);
}

TEST_F(Import, vielfachBenannteSpalteWirdJeZeileEinmalGelesen) {
    // The first name 40000 times in the header: the right-most of those columns counts, read once
    // per row. Read once per repetition, a list of this size took far longer than any test runs.
    const int n = 40000;
    QByteArray csv = "Nachname";
    for (int i = 0; i < n; ++i) csv += ";Vorname";
    // The row has 40000 semicolons after "Aal", which makes 40001 fields as in the header; the
    // fields between are empty and "Anna" lands in the last one.
    csv += "\nAal" + QByteArray(n, ';') + "Anna\n";
    for (int i = 0; i < n; ++i) csv += "Bach;Bert\n";  // only the first first-name column filled
    ImportBericht b = importieren(csv);
    ASSERT_EQ(b.angelegt, 1);
    EXPECT_EQ(mitglied(b.mitglied_ids[0]).vorname, "Anna");
    ASSERT_EQ(b.fehler.size(), n);
    EXPECT_EQ(b.fehler.back(), QStringLiteral("Zeile %1: Vorname/Nachname fehlen.").arg(n + 2));
}

// Two-digit years are split between 29 and 30: 29 becomes 2029 and 30 becomes 1930. Blank text
// gives no date at all. Text that does not fit the pattern comes back unchanged, so that a later
// date check can quote what the user typed.
TEST(ImportDatum, normalisierung) {
    struct {
        const char* ein;
        std::optional<QString> aus;
    } faelle[] = {
        {"1.2.85", "1985-02-01"},
        {"1.2.29", "2029-02-01"},
        {"31.12.2020", "2020-12-31"},
        {" 01 . 02 . 30 ", "1930-02-01"},
        {"2020-01-05", "2020-01-05"},
        {"  ", std::nullopt},
        {"1.2", "1.2"},
        {"1.2.3.4", "1.2.3.4"},
        {"1.Feb.85", "1.Feb.85"},
        {"1..85", "1..85"},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(datum_normalisieren(QString::fromUtf8(f.ein)), f.aus) << f.ein;
}

TEST_F(Import, duplikateWerdenUebersprungen) {
    // This member is in the register before the run, so the first two rows of the list meet an
    // existing number and an existing person.
    mitglieder::mitglied_anlegen(*db, "Erika", "Muster", "2020-01-01",
                                 {{"mitgliedsnummer", "000007"}, {"geburtsdatum", "1985-02-01"}});
    ImportBericht b = importieren(
        "Nr;Vorname;Nachname;Geburtsdatum\n"
        "000007;Anders;Person;\n"       // number exists
        ";Erika;Muster;1.2.85\n"        // same person by name and date of birth
        ";Erika;Muster;\n"              // no date of birth: no duplicate test by person
        ";erika;Muster;01.02.1985\n");  // names compare with regard to case
    EXPECT_TRUE(b.fehler.isEmpty()) << b.fehler.join('\n').toStdString();
    // The first two rows are skipped, while the one without a date of birth and the one with the
    // lower-case first name are created. With the member entered beforehand that makes three. A
    // duplicate is not an error, so the error list stays empty.
    EXPECT_EQ(b.uebersprungen, 2);
    EXPECT_EQ(b.angelegt, 2);
    EXPECT_EQ(mitglieder(), 3);
}

TEST_F(Import, zeilenfehlerUndMandate) {
    mitglieder::beitragsklasse_anlegen(*db, QStringLiteral("Jugend"), 2400);
    // The numbers in the remarks beside the rows are the line numbers that the messages below use.
    // Each faulty row has one fault, so the expected text does not depend on the order of the
    // checks.
    QByteArray csv =
        "Vorname;Nachname;Eintritt;Austritt;Beitragsklasse;IBAN;BIC;Kontoinhaber;Mandatsreferenz;"
        "Mandatsdatum\n"
        "Anna;Aal;1.3.2021;;Jugend;" +
        IBAN.toUtf8() +
        ";cobadeffxxx;;;\n"              // 2: ok, mandate
        "Bert;Bach;2021-02-30;;;;;;;\n"  // 3: calendar
        "Cora;Chor;;;Gold;;;;;\n"        // 4: unknown class
        "Dirk;Dorn;;;;" +
        IBAN.toUtf8() +
        ";;;Ref_1;\n"  // 5: member, no mandate
        "Emil;Eck;2020-01-01;31.12.2023;;" +
        IBAN.toUtf8() +
        ";;Eva Eck;;15.1.2020\n"       // 6: left, mandate
        "Fina;Fuchs;;;;DE00123;;;;\n"  // 7: IBAN
        "Gert;Gold;;;;" +
        IBAN.toUtf8() + ";;;;2999-01-01\n";  // 8: signed in future
    ImportBericht b = importieren(csv);

    ASSERT_EQ(b.fehler.size(), 5) << b.fehler.join('\n').toStdString();
    EXPECT_EQ(b.fehler[0], "Zeile 3: eintritt ist kein gueltiges Kalenderdatum: '2021-02-30'");
    EXPECT_EQ(b.fehler[1], "Zeile 4: Unbekannte Beitragsklasse: 'Gold'");
    EXPECT_EQ(b.fehler[2], "Zeile 5: Mandatsreferenz enthaelt unerlaubte Zeichen: 'Ref_1'");
    EXPECT_EQ(b.fehler[3], "Zeile 7: IBAN hat ein ungueltiges Format: 'DE00123'");
    EXPECT_EQ(b.fehler[4], "Zeile 8: mandatsdatum darf nicht in der Zukunft liegen: '2999-01-01'");
    EXPECT_EQ(b.angelegt, 3);  // the member of row 5 counts although its mandate failed
    EXPECT_EQ(mitglieder(), 3);

    auto anna = mitglied(b.mitglied_ids[0]);
    EXPECT_EQ(anna.eintritt, "2021-03-01");
    auto mandat = mitglieder::aktives_mandat(*db, anna.id);
    ASSERT_TRUE(mandat);
    // With the account holder left empty, the member's first and last name are used.
    EXPECT_EQ(mandat->kontoinhaber, "Anna Aal");
    EXPECT_EQ(mandat->unterschrift_datum,
              "2021-03-01");  // the joining date without a signature date
    EXPECT_EQ(mandat->mandatsreferenz, QStringLiteral("M-%1-01").arg(*anna.mitgliedsnummer));
    EXPECT_EQ(mandat->sequenz, Sequenz::FRST);
    // The BIC is stored as typed; it is not changed to capitals.
    EXPECT_EQ(mandat->bic, "cobadeffxxx");

    EXPECT_EQ(mitglied(b.mitglied_ids[1]).nachname, "Dorn");
    EXPECT_FALSE(mitglieder::aktives_mandat(*db, b.mitglied_ids[1]));

    auto emil = mitglied(b.mitglied_ids[2]);
    // A leaving date in the list sets the status by itself. Unlike mitglied_deaktivieren, the
    // import leaves the mandate of such a member active, as the next checks show.
    EXPECT_EQ(emil.status, MitgliedStatus::ausgetreten);
    EXPECT_EQ(emil.austritt, "2023-12-31");
    mandat = mitglieder::aktives_mandat(*db, emil.id);
    ASSERT_TRUE(mandat);
    EXPECT_EQ(mandat->kontoinhaber, "Eva Eck");
    EXPECT_EQ(mandat->unterschrift_datum, "2020-01-15");
    EXPECT_FALSE(db->in_transaktion());
}

TEST_F(Import, vergebeneMandatsreferenzIstZeilenfehler) {
    const QByteArray iban = IBAN.toUtf8();
    // Anna takes the reference that would have been generated for Bert, member 000002. Bert has
    // none in the list, so the generator moves on to M-000002-02. Cora asks for the taken one
    // outright and gets a row error, but she stays as a member without a mandate.
    ImportBericht b = importieren(
        "Mitgliedsnummer;Vorname;Nachname;IBAN;Mandatsreferenz\n"
        "000001;Anna;Aal;" +
        iban +
        ";M-000002-01\n"
        "000002;Bert;Bach;" +
        iban +
        ";\n"
        "000003;Cora;Chor;" +
        iban + ";M-000002-01\n");
    ASSERT_EQ(b.fehler.size(), 1) << b.fehler.join('\n').toStdString();
    EXPECT_EQ(b.fehler[0], "Zeile 4: Mandatsreferenz 'M-000002-01' ist bereits vergeben.");
    EXPECT_EQ(b.angelegt, 3);
    ASSERT_EQ(b.mitglied_ids.size(), 3u);
    EXPECT_EQ(mitglieder::aktives_mandat(*db, b.mitglied_ids[1])->mandatsreferenz, "M-000002-02");
    EXPECT_FALSE(mitglieder::aktives_mandat(*db, b.mitglied_ids[2]));
}

TEST(ImportLauf, SchreibtEinmalAmEndeUndAbbruchBehaeltNichts) {
    test::TempOrdner ordner;
    const QString db_pfad = ordner.pfad("verein.db");
    auto db = test::geteilt_verbinden(db_pfad);
    // The second connection to the same file sees only what the importing connection has
    // committed, which is what gesehen() relies on.
    Verbindung leser(db_pfad);
    const QString liste = ordner.pfad("liste.csv");
    test::datei_schreiben(liste,
                          "Vorname;Nachname;Eintritt;IBAN;Mandatsreferenz\n"
                          "Anna;A;01.02.2020;;\n"
                          "Bernd;B;30.02.2021;;\n"  // bad row: loses only itself
                          // member kept, its mandate refused
                          "Clara;C;;DE89370400440532013000;M 1 !\n"
                          "Dora;D;;;\n");
    auto gesehen = [&] { return leser.wert("SELECT count(*) FROM mitglieder").toLongLong(); };

    std::vector<std::pair<long long, long long>> schritte;
    // The callback runs once per data row with the rows done and the total, faulty rows included.
    // Its return value decides whether the run goes on.
    ImportBericht b = mitglieder_importieren(
        *db, liste, {.fortschritt = [&](long long erledigt, long long gesamt) {
            schritte.emplace_back(erledigt, gesamt);
            EXPECT_EQ(gesehen(), 0) << "nothing committed before the end of the run";
            return true;
        }});
    EXPECT_FALSE(b.abgebrochen);
    // Anna, Clara and Dora are created. Bernd's joining date, 30 February, costs him the row,
    // while Clara loses only her mandate.
    EXPECT_EQ(b.angelegt, 3);
    ASSERT_EQ(b.fehler.size(), 2);
    EXPECT_TRUE(b.fehler[0].startsWith("Zeile 3: ")) << b.fehler[0].toStdString();
    EXPECT_TRUE(b.fehler[1].startsWith("Zeile 4: ")) << b.fehler[1].toStdString();
    EXPECT_EQ((std::vector<std::pair<long long, long long>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}),
              schritte);
    EXPECT_EQ(gesehen(), 3);
    EXPECT_EQ(leser.wert("SELECT count(*) FROM sepa_mandate").toLongLong(), 0);

    // Cancelled after the second record: nothing of this run stays, the number range included.
    const QString nummer_vorher = *wert_lesen(*db, "naechste_mitgliedsnummer");
    test::datei_schreiben(liste, "Vorname;Nachname\nEva;E\nFritz;F\nGerd;G\n");
    // The callback returns true after row 1 and false after row 2, so the run stops before Gerd.
    b = mitglieder_importieren(
        *db, liste, {.fortschritt = [](long long erledigt, long long) { return erledigt < 2; }});
    EXPECT_TRUE(b.abgebrochen);
    // Two rows had been worked through when the run stopped, but the report must not name members
    // that were rolled back, so count and ids are empty too.
    EXPECT_EQ(b.angelegt, 0);
    EXPECT_TRUE(b.mitglied_ids.empty());
    EXPECT_FALSE(db->in_transaktion());
    // The three members are those of the first run, which was already committed.
    EXPECT_EQ(gesehen(), 3);
    EXPECT_EQ(*wert_lesen(*db, "naechste_mitgliedsnummer"), nummer_vorher);
}

// Mandates taken over from an old list keep their history: a last use makes a mandate recurring,
// and one not used for 36 months is named before the first collection warns about it.
TEST_F(Import, mandatsverlaufAusDerAltenListe) {
    const QString iban = IBAN;
    // The dates are reckoned from today because the checks for future dates and for 36 months
    // without use depend on the current day.
    const QDate heute = QDate::currentDate();
    // Without a mandate date the joining date counts as the signature. One year ago is recent
    // enough that such a mandate draws no note about lack of use.
    const QString eintritt = heute.addYears(-1).toString(Qt::ISODate);
    const QString genutzt = heute.addMonths(-2).toString(Qt::ISODate);
    // This is the same day as genutzt in the German form. Both spellings must be stored as the
    // same ISO date.
    const QString genutzt_de = heute.addMonths(-2).toString("d.M.yyyy");
    struct {
        const char* name;
        QString sequenz, nutzung, unterschrift;
        std::optional<Sequenz> erwartet;  // absent: row error
        QString ergebnis;                 // stored last use, or the error, or the note
    } faelle[] = {
        {"beides", "RCUR", genutzt, "1.2.2015", Sequenz::RCUR, genutzt},
        {"nur letzte Nutzung", "", genutzt_de, "1.2.2015", Sequenz::RCUR, genutzt},
        {"nur Sequenz, klein", "rcur", "", "", Sequenz::RCUR, ""},
        {"nichts: Erstlastschrift", "", "", "", Sequenz::FRST, ""},
        {"alt und nie genutzt", "FRST", "", "01.02.2015", Sequenz::FRST,
         "Mandat seit 2015-02-01 ungenutzt - der naechste Einzug warnt, dass es verfallen ist "
         "(letzte Nutzung angeben, falls es seitdem genutzt wurde)."},
        {"FRST trotz Nutzung", "FRST", "2024-03-01", "2015-02-01", std::nullopt,
         "Sequenz FRST passt nicht zur letzten Nutzung 2024-03-01 - ein genutztes Mandat wird "
         "als RCUR eingezogen."},
        {"OOFF", "OOFF", "", "", std::nullopt, "Sequenz muss FRST oder RCUR sein: 'OOFF'"},
        {"genutzt vor der Unterschrift", "", "2014-12-31", "2015-02-01", std::nullopt,
         "letzte_nutzung 2014-12-31 liegt vor der Unterschrift des Mandats 2015-02-01."},
        {"ohne Mandatsdatum gilt der Eintritt", "", "2014-12-31", "", std::nullopt,
         "letzte_nutzung 2014-12-31 liegt vor der Unterschrift des Mandats " + eintritt +
             ". Ohne Mandatsdatum gilt das Eintrittsdatum als Unterschrift."},
        {"Nutzung in der Zukunft", "", "2999-01-01", "", std::nullopt,
         "letzte_nutzung darf nicht in der Zukunft liegen: '2999-01-01'"},
    };
    int n = 0;
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        // The cases share one database, so each needs its own number; a repeated one would be
        // skipped as a duplicate. The equal names do no harm because the list has no date of
        // birth.
        const QString nr = QString::number(++n);
        ImportBericht b =
            importieren(("Nr;Vorname;Nachname;Eintritt;IBAN;Mandatsdatum;Sequenz;Letzte Nutzung\n" +
                         nr + ";A;B;" + eintritt + ';' + iban + ';' + f.unterschrift + ';' +
                         f.sequenz + ';' + f.nutzung + '\n')
                            .toUtf8());
        ASSERT_EQ(b.zeilen.size(), 1u);
        // A wrong sequence or last use costs the whole row, so no member is created. That differs
        // from a refused Mandatsreferenz, after which the member stays.
        if (!f.erwartet) {
            EXPECT_EQ(b.fehler, QStringList{"Zeile 2: " + f.ergebnis});
            EXPECT_EQ(b.zeilen[0].urteil, Urteil::fehler);
            EXPECT_EQ(b.angelegt, 0);
            continue;
        }
        ASSERT_TRUE(b.fehler.isEmpty()) << b.fehler.join('\n').toStdString();
        auto mandat = mitglieder::aktives_mandat(*db, b.mitglied_ids[0]);
        ASSERT_TRUE(mandat);
        EXPECT_EQ(mandat->sequenz, *f.erwartet);
        // The expected notes start with "Mandat" and the expected dates do not, so the text itself
        // tells which meaning ergebnis has here.
        if (f.ergebnis.startsWith("Mandat")) {
            EXPECT_EQ(b.hinweise, QStringList{"Zeile 2: " + f.ergebnis});
            // The note kept with the single row lacks the "Zeile 2: " prefix that the list for the
            // whole report has.
            EXPECT_EQ(b.zeilen[0].hinweise, QStringList{f.ergebnis});
            EXPECT_FALSE(mandat->letzte_nutzung);
        } else {
            EXPECT_TRUE(b.hinweise.isEmpty()) << b.hinweise.join('\n').toStdString();
            EXPECT_EQ(mandat->letzte_nutzung.value_or(""), f.ergebnis);
        }
    }
}

TEST_F(Import, pruefenMeldetWieDerImportUndSchreibtNichts) {
    std::vector<NummerierteZeile> zeilen = {
        {5, {{"vorname", "Anna"}, {"nachname", "Aal"}, {"mitgliedsnummer", "7"}}, std::nullopt},
        {6, {{"vorname", "Anna"}, {"nachname", "Aal"}, {"mitgliedsnummer", "7"}}, std::nullopt},
        {7, {{"vorname", "Bert"}}, std::nullopt},
        {9, {}, QStringLiteral("Beitrag '12,345' ist kein Betrag.")},
    };
    const QString nummer_vorher = *wert_lesen(*db, "naechste_mitgliedsnummer");
    ImportBericht b = zeilen_pruefen(*db, zeilen);
    EXPECT_EQ(b.angelegt, 1);
    EXPECT_EQ(b.uebersprungen, 1);
    EXPECT_EQ(b.fehler, (QStringList{"Zeile 7: Vorname/Nachname fehlen.",
                                     "Zeile 9: Beitrag '12,345' ist kein Betrag."}));
    ASSERT_EQ(b.zeilen.size(), 4u);
    EXPECT_EQ(b.zeilen[1].urteil, Urteil::uebersprungen);
    EXPECT_EQ(b.zeilen[3].nummer, 9);
    EXPECT_EQ(mitglieder(), 0);
    EXPECT_EQ(anzahl("SELECT count(*) FROM audit_log"), 0);
    EXPECT_EQ(*wert_lesen(*db, "naechste_mitgliedsnummer"), nummer_vorher);
    EXPECT_FALSE(db->in_transaktion());

    // The same rows now go through the real import. Had the check left Anna behind, her row would
    // be skipped here and angelegt would be 0.
    b = zeilen_importieren(*db, zeilen);
    EXPECT_EQ(b.angelegt, 1);
    EXPECT_EQ(mitglieder(), 1);
}
