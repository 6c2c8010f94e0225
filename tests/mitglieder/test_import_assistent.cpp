/*
 * Checks the import assistant, which brings member lists from other programs into the database.
 * tabelle_lesen turns a CSV or XLSX file into a Tabelle, zuordnung_raten proposes a target field
 * for each column, vorschau judges the rows without writing, and importieren stores them and
 * remembers the mapping for that header. The first tests call the conversion helpers alone, the
 * later ones follow whole files through these steps. Row numbers in messages are those of the
 * file, with the header as 1.
 */
#include "kolmbar/mitglieder/import_assistent.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/speicher/einstellungen.h"

#include "hilfen/hilfen.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>
#include <xlsxwriter.h>

using namespace kolmbar;
using namespace kolmbar::import_assistent;

namespace {

// Shared by the rows that need an IBAN the importer accepts, so that a failure there has to come
// from another column.
const QString IBAN = QStringLiteral("DE89370400440532013000");

// Encodes test text the way older Windows programs save it. The error check catches characters
// that the code page lacks, which would otherwise be replaced and falsify the test.
QByteArray cp1252(const QString& text) {
    QStringEncoder enc("Windows-1252");
    QByteArray b = enc(text);
    EXPECT_FALSE(enc.hasError());
    return b;
}

class Assistent : public ::testing::Test {
  protected:
    std::unique_ptr<Verbindung> db = test::frische_db();
    test::TempOrdner ordner;

    // Goes through a real file, because format, encoding and separator are worked out from name
    // and bytes. Exceptions from tabelle_lesen pass through to the test.
    Tabelle lesen(const QString& name, const QByteArray& inhalt) {
        const QString pfad = ordner.pfad(name);
        test::datei_schreiben(pfad, inhalt);
        return tabelle_lesen(pfad);
    }
    mitglieder::Mitglied mitglied(std::int64_t id) { return *mitglieder::mitglied_lesen(*db, id); }
    // The statement must yield a single number, such as a count.
    long long anzahl(const char* sql) { return db->wert(QString::fromUtf8(sql)).toLongLong(); }
};

}  // namespace

TEST(AssistentUmwandlung, datumAnredeSequenz) {
    struct {
        const char* ein;
        const char* aus;
    } daten[] = {
        {"1.2.1980", "1980-02-01"},
        {"01.02.80", "1980-02-01"},
        {"1980-02-01", "1980-02-01"},
        {"01.02.1980", "1980-02-01"},
        {"1980-2-1", "1980-02-01"},
        {"1. Februar 1980", "1980-02-01"},
        {"3. Mär 2001", "2001-03-03"},
        {"3.Okt.99", "1999-10-03"},
        {"01.02.1980 00:00", "1980-02-01"},
        {"2020-01-05T00:00:00", "2020-01-05"},
        {"  ", ""},
        {"gestern", "gestern"},
        {"1. Brumaire 1980", "1. Brumaire 1980"},
    };
    // Text that is not a date comes back unchanged, so that a later message can still quote it,
    // while blanks become empty. A time of day is dropped, and two-digit years such as 80 and 99
    // land in the 1900s.
    for (const auto& f : daten)
        EXPECT_EQ(datum_umwandeln(QString::fromUtf8(f.ein)), QString::fromUtf8(f.aus)) << f.ein;

    struct {
        const char* ein;
        const char* anrede;
        const char* sequenz;
    } woerter[] = {
        {"Herr", "Herr", "Herr"},
        {"Hr.", "Herr", "Hr."},
        {"frau", "Frau", "frau"},
        {"Fr.", "Frau", "Fr."},
        {"Divers", "Divers", "Divers"},
        {"w", "Frau", "w"},
        {"Dr.", "Dr.", "Dr."},
        {"erst", "erst", "FRST"},
        {"Folge", "Folge", "RCUR"},
        {"FRST", "FRST", "FRST"},
        {"rcur", "rcur", "RCUR"},
        {"Erstlastschrift", "Erstlastschrift", "FRST"},
        {"Folge-Lastschrift", "Folge-Lastschrift", "RCUR"},
        {"OOFF", "OOFF", "OOFF"},
    };
    // Each word goes through both functions to show that they leave each other's words alone:
    // "erst" becomes FRST as a sequence but stays "erst" as a form of address. Unknown words are
    // passed on unchanged and are judged at import.
    for (const auto& f : woerter) {
        EXPECT_EQ(anrede_umwandeln(f.ein), f.anrede) << f.ein;
        EXPECT_EQ(sequenz_umwandeln(f.ein), f.sequenz) << f.ein;
    }
}

TEST(AssistentUmwandlung, teilen) {
    struct {
        const char* ein;
        const char* vorname;
        const char* nachname;
    } namen[] = {
        {"Anna Aal", "Anna", "Aal"},
        {"Müller, Hans-Peter", "Hans-Peter", "Müller"},
        {"Hans Peter  Müller", "Hans Peter", "Müller"},
        {"Anna von der Heide", "Anna", "von der Heide"},
        {"Cher", "", "Cher"},
    };
    // With a comma the surname comes first. Without one the last word is the surname, extended to
    // the left by particles, so "Anna von der Heide" gives "von der Heide". A single word counts
    // as the surname.
    for (const auto& f : namen) {
        const auto [v, n] = name_teilen(QString::fromUtf8(f.ein));
        EXPECT_EQ(v, QString::fromUtf8(f.vorname)) << f.ein;
        EXPECT_EQ(n, QString::fromUtf8(f.nachname)) << f.ein;
    }
    struct {
        const char* ein;
        const char* plz;
        const char* ort;
    } orte[] = {
        {"50667 Köln", "50667", "Köln"},
        {"D-01067  Dresden", "01067", "Dresden"},
        {"A-1010 Wien", "1010", "Wien"},
        {"Köln", "", "Köln"},
    };
    // A country prefix is dropped and codes of four digits are accepted: "A-1010 Wien" gives 1010
    // and Wien. Text without a code goes entirely into the town.
    for (const auto& f : orte) {
        const auto [p, o] = plz_ort_teilen(QString::fromUtf8(f.ein));
        EXPECT_EQ(p, QString::fromUtf8(f.plz)) << f.ein;
        EXPECT_EQ(o, QString::fromUtf8(f.ort)) << f.ein;
    }
}

TEST(AssistentUmwandlung, trennerUndRaten) {
    EXPECT_EQ(trenner_erkennen("Vorname;Nachname"), u';');
    EXPECT_EQ(trenner_erkennen("Vorname,Nachname"), u',');
    EXPECT_EQ(trenner_erkennen("Vorname\tNachname\tOrt, Teil"), u'\t');
    // Separators inside quotes do not count. In the next case the quoted semicolon is ignored as
    // well and the two commas outside decide.
    EXPECT_EQ(trenner_erkennen("\"Name, Vorname\";Ort"), u';');
    EXPECT_EQ(trenner_erkennen("\"Name; Vorname\",Ort,PLZ"), u',');
    // A single column offers nothing to go by, so the semicolon is the default.
    EXPECT_EQ(trenner_erkennen("Name"), u';');

    struct {
        QStringList kopf;
        QStringList ziele;
    } faelle[] = {
        // a club program's export
        {{"Mitgl.-Nr.", "Anrede", "Vorname", "Name", "Straße", "PLZ", "Ort", "Geb.-Datum",
          "Mitglied seit", "Unterschrift/Datum", "Lastschriftart", "Letzter Einzug"},
         {"mitgliedsnummer", "anrede", "vorname", "nachname", "strasse", "plz", "ort",
          "geburtsdatum", "eintritt", "mandatsdatum", "sequenz", "letzte_nutzung"}},
        // a spreadsheet in English; "Name" alone holds both names
        {{"Name", "First name", "Last name"}, {"nachname", "vorname", ""}},
        {{"Name", "Street", "Zip City", "Date of birth", "E-Mail", "Mobile", "Phone", "Fee"},
         {NAME_GANZ, "strasse", PLZ_ORT, "geburtsdatum", "email", "telefon", "", BEITRAG}},
        {{"Rufname", "Familienname", "Anschrift", "Hausnr.", "Wohnort", "Kontoinhaber", "IBAN",
          "BIC", "Mandatsreferenz", "Beitragsklasse", "Bemerkung"},
         {"vorname", "nachname", "strasse", HAUSNUMMER, "ort", "kontoinhaber", "iban", "bic",
          "mandatsreferenz", "beitragsklasse", ""}},
    };
    // The lists match column by column, and an empty target means that the column is not imported.
    // A target is given out once: "Mobile" takes telefon, so "Phone" gets nothing. "Name" depends
    // on its neighbours: next to a first name column it is the surname, on its own it holds the
    // full name.
    for (const auto& f : faelle)
        EXPECT_EQ(zuordnung_raten(f.kopf), f.ziele) << f.kopf.join('|').toStdString();
}

// A club program's export: Windows-1252, semicolons, German headers, mandates with their history.
TEST_F(Assistent, vereinsprogrammWindows1252) {
    mitglieder::beitragsklasse_anlegen(*db, QStringLiteral("Erwachsene"), 6000);
    // A SEPA mandate lapses after 36 months without a collection. A date relative to today keeps
    // this one in use whenever the test runs.
    const QString genutzt = QDate::currentDate().addMonths(-4).toString("dd.MM.yyyy");
    const QString text =
        QString::fromUtf8(
            "Mitgl.-Nr.;Anrede;Vorname;Name;Straße;PLZ;Ort;Geb.-Datum;Eintritt;Beitragsklasse;IBAN;"
            "BIC;Kontoinhaber;Mandatsreferenz;Unterschrift/Datum;Lastschriftart;Letzter Einzug\r\n"
            "101;Hr.;Jürgen;Müller;Hauptstraße 1;50667;Köln;1.2.80;01.03.2015;Erwachsene;") +
        IBAN + QString::fromUtf8(";COBADEFFXXX;Jürgen Müller;VM-101;01.03.2015;Folge;") + genutzt +
        QString::fromUtf8(
            "\r\n"
            "102;Frau;Ängela;Öztürk;Weg 2;1067;Dresden;1980-12-24;2016-05-01;;;;;;;;\r\n"
            "103;;Bernd;;;;;;;;;;;;;;\r\n");
    // In Windows-1252 an umlaut is one byte that does not form valid UTF-8 here, which lets the
    // reader tell the two encodings apart.
    const Tabelle t = lesen("verein.csv", cp1252(text));
    EXPECT_EQ(t.format, "CSV");
    EXPECT_EQ(t.kodierung, csv::CP1252);
    EXPECT_EQ(t.trenner, u';');
    ASSERT_EQ(t.kopf.size(), 17);
    EXPECT_EQ(t.kopf[4], QString::fromUtf8("Straße"));
    const Zuordnung z = zuordnung_raten(t.kopf);

    // The preview returns the converted values along with the verdict, so the user sees what would
    // be stored: "Hr." is already "Herr", "Folge" is already RCUR.
    const auto v = vorschau(*db, t, z);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].ampel, Ampel::ok) << v[0].meldung.toStdString();
    EXPECT_EQ(v[0].daten.value("anrede"), "Herr");
    EXPECT_EQ(v[0].daten.value("geburtsdatum"), "1980-02-01");
    EXPECT_EQ(v[0].daten.value("sequenz"), "RCUR");
    // 1067 looks like 01067 after a spreadsheet has dropped the leading zero. The importer asks
    // about it instead of adding the digit, since it cannot know.
    EXPECT_EQ(v[1].ampel, Ampel::warnung);
    EXPECT_EQ(v[1].meldung, "PLZ '1067' hat nur vier Ziffern - fehlt eine fuehrende 0?");
    EXPECT_EQ(v[2].ampel, Ampel::fehler);
    EXPECT_EQ(v[2].nummer, 4);
    EXPECT_EQ(v[2].meldung, "Vorname/Nachname fehlen.");
    EXPECT_EQ(anzahl("SELECT count(*) FROM mitglieder"), 0);  // the preview wrote nothing

    // The import reaches the same verdicts as the preview: rows with a warning are stored and
    // listed under hinweise, rows with an error are left out and do not stop the others.
    const auto b = importieren(*db, t, z);
    EXPECT_EQ(b.angelegt, 2);
    EXPECT_EQ(b.fehler, QStringList{"Zeile 4: Vorname/Nachname fehlen."});
    EXPECT_EQ(b.hinweise, QStringList{"Zeile 3: PLZ '1067' hat nur vier Ziffern - fehlt eine "
                                      "fuehrende 0?"});
    const auto m = mitglied(b.mitglied_ids[0]);
    EXPECT_EQ(m.mitgliedsnummer, "101");
    EXPECT_EQ(m.vorname, QString::fromUtf8("Jürgen"));
    EXPECT_EQ(m.strasse, QString::fromUtf8("Hauptstraße 1"));
    EXPECT_EQ(m.eintritt, "2015-03-01");
    EXPECT_EQ(m.beitragsklasse_name, "Erwachsene");
    const auto mandat = mitglieder::aktives_mandat(*db, m.id);
    ASSERT_TRUE(mandat);
    EXPECT_EQ(mandat->mandatsreferenz, "VM-101");
    EXPECT_EQ(mandat->sequenz, Sequenz::RCUR);
    EXPECT_EQ(mandat->letzte_nutzung, QDate::currentDate().addMonths(-4).toString(Qt::ISODate));
    EXPECT_EQ(mitglied(b.mitglied_ids[1]).nachname, QString::fromUtf8("Öztürk"));

    // The mapping is kept for the next list with this header.
    EXPECT_EQ(gespeicherte_zuordnung(*db, t.kopf), z);
    // The saved mapping belongs to the complete header. With one column missing the targets would
    // no longer line up, so nothing is found.
    EXPECT_FALSE(gespeicherte_zuordnung(*db, t.kopf.mid(1)));
}

// A spreadsheet saved as UTF-8 with byte order mark, commas, English headers, joined columns and
// a fee amount that names the class.
TEST_F(Assistent, tabelleUtf8MitBomUndKomma) {
    mitglieder::beitragsklasse_anlegen(*db, QStringLiteral("Voll"), 123456);
    // Two classes with the same fee of 2400 cents, so that an amount of 24 cannot decide between
    // them.
    mitglieder::beitragsklasse_anlegen(*db, QStringLiteral("Jugend"), 2400);
    mitglieder::beitragsklasse_anlegen(*db, QStringLiteral("Schueler"), 2400);
    const Tabelle t =
        lesen("liste.csv",
              "\xEF\xBB\xBF"
              "Name,Street,House number,Zip City,Date of birth,Member since,Fee\r\n"
              "\"M\xC3\xBCller, Hans\",Ring,5a,50667 K\xC3\xB6ln,1980-02-01,1.2.2020,\"1.234,56\"\n"
              "Anna von der Heide,,,,,,\n"
              ",,,,,,\n"
              "Otto Ohne,,,,,,24\n"
              "Eva Euro,,,,,,\"12,345\"\n");
    EXPECT_EQ(t.kodierung, csv::UTF8_SIG);
    EXPECT_EQ(t.trenner, u',');
    // The byte order mark must not stick to the first header name, or the column would not be
    // recognised.
    EXPECT_EQ(t.kopf[0], "Name");
    const Zuordnung z = zuordnung_raten(t.kopf);
    EXPECT_EQ(z, (Zuordnung{NAME_GANZ, "strasse", HAUSNUMMER, PLZ_ORT, "geburtsdatum", "eintritt",
                            BEITRAG}));
    const auto b = importieren(*db, t, z);
    EXPECT_EQ(b.angelegt, 2);
    // The row made of nothing but commas is skipped without a message but keeps its number, so
    // Otto is in row 5. "12,345" is refused because an amount has at most two decimals; the comma
    // is not taken for a thousands separator.
    EXPECT_EQ(b.fehler,
              (QStringList{"Zeile 5: Mehrere Beitragsklassen mit dem Betrag 24,00 EUR (Jugend, "
                           "Schueler) - bitte die Spalte der Beitragsklasse zuordnen.",
                           "Zeile 6: Beitrag '12,345' ist kein Betrag."}));
    const auto m = mitglied(b.mitglied_ids[0]);
    EXPECT_EQ(m.vorname, "Hans");
    EXPECT_EQ(m.nachname, QString::fromUtf8("Müller"));
    // The house number has its own column and is appended to the street.
    EXPECT_EQ(m.strasse, "Ring 5a");
    EXPECT_EQ(m.plz, "50667");
    EXPECT_EQ(m.ort, QString::fromUtf8("Köln"));
    EXPECT_EQ(m.eintritt, "2020-02-01");
    // "1.234,56" is read the German way as 123456 cents, which matches exactly one class.
    EXPECT_EQ(m.beitragsklasse_name, "Voll");
    EXPECT_EQ(mitglied(b.mitglied_ids[1]).nachname, "von der Heide");
}

// A banking program's mandate list: tab separated, the account columns first.
TEST_F(Assistent, bankprogrammTabulator) {
    const Tabelle t = lesen("mandate.txt",
                            "Kontoinhaber\tIBAN\tBIC\tMandatsreferenz\tMandatsdatum\tSequenz\t"
                            "Vorname\tNachname\n"
                            "Eva Eck\t" +
                                IBAN.toUtf8() +
                                "\t\tM-77\t15.01.2020\terst\tEmil\tEck\n"
                                "Fritz Fink\tDE00123\t\tM-78\t15.01.2020\tRCUR\tFritz\tFink\n"
                                "Gabi Gans\t" +
                                IBAN.toUtf8() + "\t\tM-79\t15.01.2020\teinmalig\tGabi\tGans\n");
    EXPECT_EQ(t.trenner, u'\t');
    const auto b = importieren(*db, t, zuordnung_raten(t.kopf));
    EXPECT_EQ(b.angelegt, 1);
    // Faulty mandate data rejects the whole row, not just the mandate: neither Fritz nor Gabi is
    // created. "einmalig" passes the conversion unchanged and fails here, because a mandate takes
    // FRST or RCUR.
    EXPECT_EQ(b.fehler, (QStringList{"Zeile 3: IBAN hat ein ungueltiges Format: 'DE00123'",
                                     "Zeile 4: Sequenz muss FRST oder RCUR sein: 'einmalig'"}));
    const auto mandat = mitglieder::aktives_mandat(*db, b.mitglied_ids[0]);
    ASSERT_TRUE(mandat);
    // The account holder comes from its own column and may differ from the member, who is Emil
    // Eck.
    EXPECT_EQ(mandat->kontoinhaber, "Eva Eck");
    EXPECT_EQ(mandat->sequenz, Sequenz::FRST);
    EXPECT_EQ(mandat->unterschrift_datum, "2020-01-15");
}

TEST_F(Assistent, xlsxMitDatumsUndZahlzellen) {
    const QString pfad = ordner.pfad("mitglieder.XLSX");
    lxw_workbook* wb = workbook_new(pfad.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* datum = workbook_add_format(wb);
    format_set_num_format(datum, "dd.mm.yyyy");
    const char* kopf[] = {"Vorname", "Nachname", "PLZ", "Geburtsdatum", "Beitrag", "", "Ort"};
    for (lxw_col_t i = 0; i < 7; ++i) worksheet_write_string(ws, 0, i, kopf[i], nullptr);
    worksheet_write_string(ws, 1, 0, "Anna", nullptr);
    worksheet_write_string(ws, 1, 1, "Aal", nullptr);
    worksheet_write_number(ws, 1, 2, 50667, nullptr);
    lxw_datetime geb{1985, 2, 1, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 3, &geb, datum);
    worksheet_write_number(ws, 1, 4, 12.5, nullptr);
    worksheet_write_string(ws, 1, 5, "ohne Kopf", nullptr);
    worksheet_write_string(ws, 1, 6, QString::fromUtf8("Köln").toUtf8().constData(), nullptr);
    worksheet_write_blank(ws, 2, 0, datum);  // formatted but empty
    // Zero-based index 4 is row 5 of the sheet. Row 3 is formatted but empty and row 4 was never
    // written; neither yields a table row, yet both count towards the number.
    worksheet_write_string(ws, 4, 0, "Bert", nullptr);
    worksheet_write_string(ws, 4, 1, "Bach", nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    mitglieder::beitragsklasse_anlegen(*db, QStringLiteral("Halb"), 1250);

    const Tabelle t = tabelle_lesen(pfad);
    EXPECT_EQ(t.format, "XLSX");
    // A column without a header gets a name made from its position, counted from 1, so that it can
    // still be shown and mapped.
    EXPECT_EQ(t.kopf, (QStringList{"Vorname", "Nachname", "PLZ", "Geburtsdatum", "Beitrag",
                                   "Spalte 6", "Ort"}));
    ASSERT_EQ(t.zeilen.size(), 2u);
    // Numbers are turned into text with a decimal comma, as in a German CSV file. The fee of 12.5
    // thus takes the same path as typed text and finds the class with 1250 cents.
    EXPECT_EQ(t.zeilen[0].werte.mid(2, 3), (QStringList{"50667", "1985-02-01", "12,5"}));
    EXPECT_EQ(t.zeilen[1].nummer, 5);

    const auto b = importieren(*db, t, zuordnung_raten(t.kopf));
    EXPECT_TRUE(b.fehler.isEmpty()) << b.fehler.join('\n').toStdString();
    ASSERT_EQ(b.angelegt, 2);
    const auto m = mitglied(b.mitglied_ids[0]);
    EXPECT_EQ(m.plz, "50667");
    EXPECT_EQ(m.ort, QString::fromUtf8("Köln"));
    EXPECT_EQ(m.geburtsdatum, "1985-02-01");
    EXPECT_EQ(m.beitragsklasse_name, "Halb");
}

TEST_F(Assistent, abbruchBehaeltNichtsUndFalscheZuordnungWirdAbgelehnt) {
    const Tabelle t = lesen("liste.csv", "Vorname;Nachname;Ort\nA;B;X\nC;D;Y\nE;F;Z\n");
    const Zuordnung z = zuordnung_raten(t.kopf);
    std::vector<long long> schritte;
    // Refuses after the second of three rows. The third must not be started, and the two finished
    // rows must be undone.
    const auto b = importieren(*db, t, z, [&](long long erledigt, long long gesamt) {
        schritte.push_back(erledigt);
        EXPECT_EQ(gesamt, 3);
        return erledigt < 2;
    });
    EXPECT_TRUE(b.abgebrochen);
    EXPECT_EQ(schritte, (std::vector<long long>{1, 2}));
    EXPECT_EQ(anzahl("SELECT count(*) FROM mitglieder"), 0);
    // An aborted run does not save its mapping either.
    EXPECT_FALSE(gespeicherte_zuordnung(*db, t.kopf));
    EXPECT_FALSE(db->in_transaktion());

    // A mapping needs exactly one entry per column, and each entry must be a known target.
    // Breaking this is a mistake of the calling code and throws UngueltigesArgument, unlike the
    // missing surname column below, which the user can correct.
    EXPECT_THROW(importieren(*db, t, {"vorname", "nachname"}), UngueltigesArgument);
    EXPECT_THROW(importieren(*db, t, {"vorname", "nachname", "passwort"}), UngueltigesArgument);
    try {
        importieren(*db, t, {"vorname", "", "ort"});
        // Without this line the test would pass silently if no exception came.
        ADD_FAILURE() << "ohne Nachname importiert";
    } catch (const UngueltigerWert& e) {
        EXPECT_EQ(e.nachricht(),
                  "Spalten fuer Vorname/Nachname nicht gefunden - bitte Mapping angeben. "
                  "Gefundene Spalten: ['Vorname', 'Nachname', 'Ort']");
    }
    // Unlike the import of applications, which reports an empty or unreadable file as an error
    // text, tabelle_lesen throws, since there is no table to return.
    EXPECT_THROW(lesen("leer.csv", "\n\n"), UngueltigerWert);
    EXPECT_THROW(tabelle_lesen(ordner.pfad("fehlt.csv")), DateiFehler);
    EXPECT_THROW(lesen("kaputt.xlsx", "kein zip"), DateiFehler);
    // The refused calls above must not have stored a single row, even though the table itself was
    // readable.
    EXPECT_EQ(anzahl("SELECT count(*) FROM mitglieder"), 0);
}
