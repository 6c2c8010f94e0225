/*
 * Checks beitritt_importieren, which reads membership applications from JSON, CSV or XLSX files
 * into a database and returns a BeitrittBericht with counts, ids, errors and warnings. A typical
 * test writes a file into its temporary folder, runs the import, compares the report's texts word
 * for word and then reads the stored rows back. Problems in a file's content end up in the report,
 * while a missing file throws. The number after "Antrag" is the position in the array for JSON,
 * but for CSV and XLSX the header row already counts as 1.
 */
#include "kolmbar/mitglieder/beitritt.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/mitglieder/mitglieder.h"

#include "hilfen/hilfen.h"

#include <xlsxwriter.h>

#include <gtest/gtest.h>

// Readable failure output for texts and lists of texts.
void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "[\"" << l.join("\", \"").toStdString() << "\"]";
}

using namespace kolmbar;
using namespace kolmbar::beitritt;

namespace {

// The importer appends this list to its message about an incomplete header, for CSV and XLSX
// alike. The tests compare the whole message, so order and spacing must match the importer's text
// exactly.
const QString FELDLISTE = QStringLiteral(
    "vorname, nachname, strasse, plz, ort, email, telefon, geburtsdatum, beitragsklasse, "
    "abteilung, "
    "kontoinhaber, iban, bic, sepa_mandat, sepa_datum, fotos_einwilligung");

// GoogleTest builds a new fixture object for each test, so database and folder start out fresh and
// the tests can compare absolute row counts.
class Beitritt : public ::testing::Test {
  protected:
    std::unique_ptr<Verbindung> db = test::frische_db();
    test::TempOrdner ordner;

    // The ending of the name matters, because it selects the reader: ".txt" is read as CSV, and
    // plain text under an ".xlsx" name is refused.
    BeitrittBericht importieren(const QString& name, const QByteArray& inhalt) {
        test::datei_schreiben(ordner.pfad(name), inhalt);
        return beitritt_importieren(*db, ordner.pfad(name));
    }

    // Dereferences the result without a check, so the id must belong to a stored member. Tests
    // therefore assert the counts in the report before they index into its id lists.
    mitglieder::Mitglied mitglied(std::int64_t id) { return *mitglieder::mitglied_lesen(*db, id); }
    long long mitglieder() {
        return db->wert(QStringLiteral("SELECT count(*) FROM mitglieder")).toLongLong();
    }
};

}  // namespace

TEST_F(Beitritt, jsonAntraegeMitMandatEinwilligungUndHinweisen) {
    // The class has to exist before the import, since an application names it by its label. An
    // unknown label such as "Gold" does not stop the application; it costs a warning and leaves
    // the member without a class.
    mitglieder::beitragsklasse_anlegen(*db, QStringLiteral("Erwachsene"), 6000);
    BeitrittBericht b = beitritt_importieren(*db, test::testdatei("beitritt_antraege.json"));

    // An array element that is not an object is an error of its own and still uses up a number, so
    // the next application is number 4.
    EXPECT_EQ(b.fehler, QStringList{"Antrag 3: kein JSON-Objekt."});
    EXPECT_EQ(
        b.warnungen,
        (QStringList{
            "Antrag 1: sepa_datum fehlt - heutiges Datum als Mandats-Zustimmungsdatum gesetzt.",
            "Antrag 2: Duplikat - Mitglied mit E-Mail juergen.mueller@example.ORG existiert "
            "bereits "
            "(uebersprungen).",
            "Antrag 4: IBAN angegeben, aber sepa_mandat != 'ja' - Mitglied OHNE Mandat angelegt "
            "(Mandat bei "
            "Vorliegen der Zustimmung manuell erfassen).",
            "Antrag 4: Beitragsklasse 'Gold' nicht gefunden - Mitglied ohne Beitragsklasse "
            "angelegt (Label in "
            "Notizen vermerkt).",
            "Antrag 5: keine IBAN angegeben - Mitglied ohne SEPA-Mandat angelegt (Einzug nicht "
            "moeglich).",
        }));
    // The five entries add up: 1, 4 and 5 are created, 2 is skipped as a duplicate and 3 is an
    // error. Skipped entries count separately from errors.
    EXPECT_EQ(b.angelegt, 3);
    EXPECT_EQ(b.uebersprungen, 1);
    // These two must be ASSERT, because the lines below index into both lists and would read past
    // the end if an id were missing.
    ASSERT_EQ(b.mitglied_ids.size(), 3u);
    ASSERT_EQ(b.mandat_ids.size(), 1u);

    auto juergen = mitglied(b.mitglied_ids[0]);
    EXPECT_EQ(juergen.vorname, QString::fromUtf8("Jürgen"));
    EXPECT_EQ(juergen.mitgliedsnummer, "000001");
    // The form has no field for the joining date, so the day of the import is stored.
    EXPECT_EQ(juergen.eintritt, heute_iso());
    EXPECT_EQ(juergen.plz, "12345");
    EXPECT_EQ(juergen.ort, "Musterstadt");
    EXPECT_EQ(juergen.geburtsdatum, "1985-02-01");
    EXPECT_EQ(juergen.beitragsklasse_name, "Erwachsene");
    EXPECT_EQ(juergen.telefon, std::nullopt);
    EXPECT_EQ(juergen.notizen, "Online-Beitritt (Datei-Import)");
    auto mandat = mitglieder::aktives_mandat(*db, juergen.id);
    ASSERT_TRUE(mandat);
    EXPECT_EQ(mandat->id, b.mandat_ids[0]);
    EXPECT_EQ(mandat->iban, "DE89370400440532013000");
    EXPECT_EQ(mandat->bic, "COBADEFFXXX");
    EXPECT_EQ(mandat->kontoinhaber, QString::fromUtf8("Jürgen Müller"));
    EXPECT_EQ(mandat->unterschrift_datum, heute_iso());
    // A newly signed mandate has not been debited yet, so its first collection must go out as
    // FRST.
    EXPECT_EQ(mandat->sequenz, Sequenz::FRST);

    auto berta = mitglied(b.mitglied_ids[1]);
    EXPECT_EQ(berta.plz, "12345");
    EXPECT_EQ(berta.ort, "Musterstadt");
    EXPECT_EQ(berta.beitragsklasse_id, std::nullopt);
    // The label that could not be matched survives in the notes, so that somebody can assign the
    // class by hand later.
    EXPECT_EQ(berta.notizen, "Online-Beitritt (Datei-Import); gewuenschte Beitragsklasse: Gold");
    EXPECT_FALSE(mitglieder::aktives_mandat(*db, berta.id));

    auto carl = mitglied(b.mitglied_ids[2]);
    // A postal code with a country prefix is not taken apart here: the whole text stays in plz,
    // and ort is null rather than an empty string.
    EXPECT_EQ(carl.plz, "D-12345 Musterstadt");
    EXPECT_EQ(carl.ort, std::nullopt);

    // Ordering by member id fixes the row order for the checks below. Carl gave no consent and so
    // has no row.
    auto einwilligungen =
        db->alle(QStringLiteral("SELECT mitglied_id, art, erteilt_am, nachweis FROM "
                                "dsgvo_einwilligungen ORDER BY mitglied_id"));
    ASSERT_EQ(einwilligungen.size(), 2u);
    EXPECT_EQ(einwilligungen[0].zahl("mitglied_id"), juergen.id);
    EXPECT_EQ(einwilligungen[0].text("erteilt_am"), heute_iso());
    EXPECT_EQ(einwilligungen[0].text("nachweis"), "Online-Beitrittsformular (Datei-Import)");
    EXPECT_EQ(einwilligungen[1].zahl("mitglied_id"), berta.id);
    EXPECT_EQ(einwilligungen[1].text("art"), "fotos");
    EXPECT_EQ(einwilligungen[1].text("erteilt_am"), "2024-01-15");

    auto audits =
        db->alle(QStringLiteral("SELECT datensatz_id, details FROM audit_log WHERE aktion = "
                                "'beitritt_import' ORDER BY id"));
    // One audit entry per created member, none for the duplicate or the broken entry. The mandat
    // flag tells whether a mandate was created along with the member.
    ASSERT_EQ(audits.size(), 3u);
    EXPECT_EQ(audits[0].text("details"), "{\"quelle\": \"beitritt-datei\", \"mandat\": true}");
    EXPECT_EQ(audits[1].text("details"), "{\"quelle\": \"beitritt-datei\", \"mandat\": false}");
    // The import must close its own transaction, or the connection's next user would start inside
    // it.
    EXPECT_FALSE(db->in_transaktion());
}

TEST_F(Beitritt, jsonFormen) {
    // 100 nested arrays exceed the limit of 64 levels. The brackets are balanced, so depth is the
    // sole reason for refusing this input.
    const QByteArray tief = QByteArray(100, '[') + QByteArray(100, ']');
    struct {
        const char* name;
        QByteArray inhalt;
        int angelegt;
        QStringList fehler;
        QStringList warnungen;
    } faelle[] = {
        {"Objekt ohne antraege",
         R"({"vorname": "A", "nachname": "B", "email": "a@b.de"})",
         1,
         {},
         {}},
        {"fremde Kennung",
         R"({"formular": "x", "antraege": [{"vorname": "A", "nachname": "B", "email": "a@b.de"}]})",
         1,
         {},
         {"Unerwartete Formular-Kennung 'x' (erwartet 'kolmbar.beitritt') - Import wird "
          "versucht."}},
        {"Liste",
         R"([{"vorname": "A", "nachname": "B", "email": "a@b.de"}, "x"])",
         1,
         {"Antrag 2: kein JSON-Objekt."},
         {}},
        {"Syntaxfehler",
         "{\"antraege\": [\n  {\"vorname\": \"Ä\" \"nachname\": 1}]}",
         0,
         {"JSON-Datei nicht lesbar: Syntaxfehler in Zeile 2, Spalte 28"},
         {}},
        {"Zahl", "42", 0, {"JSON-Struktur unbekannt (Objekt mit 'antraege' erwartet)."}, {}},
        {"antraege kein Array",
         R"({"antraege": {"vorname": "A"}})",
         0,
         {"JSON-Struktur unbekannt (Objekt mit 'antraege' erwartet)."},
         {}},
        {"Zahl zu gross",  // ended the program with an uncaught exception
         R"([{"vorname": "A", "nachname": "B", "email": "a@b.de", "plz": 12345E8937}])",
         0,
         {"JSON-Datei nicht lesbar: Zahl ausserhalb des darstellbaren Bereichs"},
         {}},
        {"zu tief",
         tief,
         0,
         {"JSON-Datei nicht lesbar: zu tief verschachtelt (mehr als 64 Ebenen)"},
         {}},
        {"verschachtelter Wert",
         R"([{"vorname": "A", "nachname": "B", "email": "a@b.de", "plz": {"x": 1}}])",
         0,
         {"Antrag 1: Feld 'plz' muss Text, Zahl, Wahrheitswert oder null sein."},
         {}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name);
        auto db_neu = test::frische_db();
        // The upper-case ending shows that the file type is recognised regardless of case. The
        // file is overwritten for each case.
        test::datei_schreiben(ordner.pfad("a.JSON"), f.inhalt);
        BeitrittBericht b = beitritt_importieren(*db_neu, ordner.pfad("a.JSON"));
        EXPECT_EQ(b.angelegt, f.angelegt);
        EXPECT_EQ(b.fehler, f.fehler);
        // None of the cases has an IBAN, so each created member brings the hint about it. Leaving
        // it out here keeps the table to the warnings that a case is about.
        QStringList ohne_iban_hinweis;
        for (const QString& w : b.warnungen)
            if (!w.contains("keine IBAN")) ohne_iban_hinweis << w;
        EXPECT_EQ(ohne_iban_hinweis, f.warnungen);
    }
    EXPECT_THROW(beitritt_importieren(*db, ordner.pfad("fehlt.json")), DateiFehler);
}

TEST_F(Beitritt, antragsfehlerStoppenNurDenAntrag) {
    // Stored with a capital E, while application 4 below writes the address in lower case:
    // duplicates are found regardless of case.
    mitglieder::mitglied_anlegen(*db, "Erika", "Muster", "2020-01-01",
                                 {{"email", "Erika@Example.org"}});
    BeitrittBericht b = importieren("f.json", R"([
        {"vorname": "", "nachname": "B", "email": " "},
        {"vorname": "A", "nachname": "B", "email": "a@b"},
        {"vorname": "A", "nachname": "B", "email": "a b@c.de"},
        {"vorname": "A", "nachname": "B", "email": "erika@example.org"},
        {"vorname": "A", "nachname": "B", "email": "x@y.de", "geburtsdatum": "1990/05/01"},
        {"vorname": "A", "nachname": "B", "email": "x@y.de"},
        {"vorname": "A", "nachname": "B", "email": "z@y.de", "sepa_datum": "2999-01-01"},
        {"vorname": "A", "nachname": "B", "email": "w@y.de", "geburtsdatum": "30.2.1990"},
        {"vorname": "A", "nachname": "B", "email": "v@y.de", "iban": "DE00 1234", "sepa_mandat": "yes"},
        {"vorname": "A", "nachname": "B", "email": "ok@y.de", "iban": "DE00 1234", "sepa_mandat": "0"}
    ])");
    // Values are normalised before they are checked, and the messages show the result: "30.2.1990"
    // becomes 1990-02-30, "DE00 1234" loses its space. Applications 9 and 10 carry the same bad
    // IBAN, but it is checked only with consent: "yes" makes 9 fail, "0" lets 10 through without a
    // mandate. The future sepa_datum of application 7 is refused even though no IBAN is given.
    EXPECT_EQ(b.fehler,
              (QStringList{
                  "Antrag 1: Pflichtfelder fehlen: vorname, email",
                  "Antrag 2: E-Mail-Adresse ungueltig: 'a@b'",
                  "Antrag 3: E-Mail-Adresse ungueltig: 'a b@c.de'",
                  "Antrag 5: Unbekanntes Datumsformat: '1990/05/01' (erwartet JJJJ-MM-TT)",
                  "Antrag 7: sepa_datum darf nicht in der Zukunft liegen: '2999-01-01'",
                  "Antrag 8: geburtsdatum ist kein gueltiges Kalenderdatum: '1990-02-30'",
                  "Antrag 9: IBAN hat ein ungueltiges Format: 'DE001234'",
              }));
    // The address of the failed application 5 stays noted: application 6 is a duplicate.
    EXPECT_EQ(b.uebersprungen, 2);
    EXPECT_TRUE(
        b.warnungen[0].startsWith("Antrag 4: Duplikat - Mitglied mit E-Mail erika@example.org"));
    EXPECT_TRUE(b.warnungen[1].startsWith("Antrag 6: Duplikat"));
    EXPECT_EQ(b.angelegt, 1);
    // Erika from the setup and application 10. The seven failed applications left no member
    // behind.
    EXPECT_EQ(mitglieder(), 2);
}

TEST_F(Beitritt, csv) {
    mitglieder::beitragsklasse_anlegen(*db, QStringLiteral("Jugend"), 2400);
    // Header names may differ in case and have spaces around them, and the byte order mark is not
    // part of the first name. Anna's row has one cell more than the header and Cora's has fewer;
    // both are accepted. The blank line is not counted: header 1, Anna 2, Bert 3.
    BeitrittBericht b = importieren(
        "antraege.csv",
        "\xEF\xBB\xBF VORNAME ,Nachname,email,beitragsklasse,fotos_einwilligung,extra\r\n"
        "Anna , Aal ,anna@example.org,JUGEND,wahr,egal,zu viel\r\n"
        "\r\n"
        "Bert,Bach\r\n"
        "Cora,Chor,cora@example.org\r\n");
    EXPECT_EQ(b.fehler, QStringList{"Antrag 3: Pflichtfelder fehlen: email"});
    ASSERT_EQ(b.angelegt, 2);
    auto anna = mitglied(b.mitglied_ids[0]);
    EXPECT_EQ(anna.vorname, "Anna");
    EXPECT_EQ(anna.nachname, "Aal");
    EXPECT_EQ(anna.beitragsklasse_name, "Jugend");
    // The row is Anna's, as "wahr" counts as consent. Cora's row ends before that column, which
    // counts as no consent.
    EXPECT_EQ(db->wert(QStringLiteral("SELECT count(*) FROM dsgvo_einwilligungen")).toInt(), 1);

    // The semicolon is recognised as separator, but "mail" does not pass for "email": the form's
    // field names are required as they are.
    b = importieren("kopf.txt", "vorname;nachname;mail\nA;B;a@b.de\n");
    EXPECT_EQ(b.fehler,
              QStringList{"CSV-Kopfzeile unvollstaendig - fehlende Pflichtspalten: ['email']. "
                          "Erwartete Felder laut Datenvertrag: " +
                          FELDLISTE});
    EXPECT_EQ(b.angelegt, 0);
    b = importieren("leer.csv", "\n");
    EXPECT_EQ(b.fehler, QStringList{"CSV-Datei ist leer."});
}

TEST_F(Beitritt, xlsxMitZahlenDatumUndWahrheitswert) {
    QString pfad = ordner.pfad("antraege.Xlsx");
    lxw_workbook* wb = workbook_new(pfad.toUtf8().constData());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* datum = workbook_add_format(wb);
    // XLSX stores a date as a plain number. Only the cell's number format marks it as a date, so
    // without this format the reader would have nothing to recognise it by.
    format_set_num_format(datum, "dd.mm.yyyy");
    // The eighth header cell is empty on purpose: its column is ignored, and sepa_datum to the
    // right of it must still be read from the correct column.
    const char* kopf[] = {"Vorname", "NACHNAME",    "email", "plz",       "geburtsdatum",
                          "iban",    "sepa_mandat", "",      "sepa_datum"};
    for (int i = 0; i < 9; ++i) worksheet_write_string(ws, 0, lxw_col_t(i), kopf[i], nullptr);
    worksheet_write_string(ws, 1, 0, "Anna", nullptr);
    worksheet_write_string(ws, 1, 1, "Aal", nullptr);
    worksheet_write_string(ws, 1, 2, "anna@example.org", nullptr);
    // A numeric cell has to arrive as "12345", without decimals. The boolean cell further down has
    // to count as consent to the mandate.
    worksheet_write_number(ws, 1, 3, 12345.0, nullptr);
    lxw_datetime geb{1985, 2, 1, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 4, &geb, datum);
    worksheet_write_string(ws, 1, 5, "DE89370400440532013000", nullptr);
    worksheet_write_boolean(ws, 1, 6, 1, nullptr);
    worksheet_write_string(ws, 1, 7, "ohne Kopf", nullptr);
    lxw_datetime zust{2024, 5, 6, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 8, &zust, datum);
    // libxlsxwriter ignores a blank cell without a format, so the format is needed for the row to
    // appear in the file at all.
    worksheet_write_blank(ws, 2, 0, datum);  // row 3: formatted but empty
    worksheet_write_string(ws, 3, 0, "Bert", nullptr);
    worksheet_write_string(ws, 3, 1, "Bach", nullptr);
    worksheet_write_formula_num(ws, 3, 3, "=10000+2345", nullptr, 12345);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    BeitrittBericht b = beitritt_importieren(*db, pfad);
    EXPECT_EQ(
        b.fehler,
        QStringList{"Antrag 4: Pflichtfelder fehlen: email"});  // the empty row keeps its place
    ASSERT_EQ(b.angelegt, 1);
    ASSERT_EQ(b.mandat_ids.size(), 1u);
    auto anna = mitglied(b.mitglied_ids[0]);
    EXPECT_EQ(anna.plz, "12345");
    EXPECT_EQ(anna.geburtsdatum, "1985-02-01");
    EXPECT_EQ(mitglieder::aktives_mandat(*db, anna.id)->unterschrift_datum, "2024-05-06");
}

TEST_F(Beitritt, breiteKopfzeileLiestNurDieFormularfelder) {
    // 40000 columns outside the form and a form field named twice: each row reads only the form's
    // fields, each from its right-most column. Read column by column, a file of this size took
    // far longer than any test runs.
    const int n = 40000;
    QByteArray csv =
        "vorname,nachname,email,plz" + QByteArray(n, ',').replace(",", ",x") + ",PLZ\n";
    // After the "1" in column 4, n + 1 commas lead past the n foreign columns to the last one.
    // There 12345 stands under the second PLZ header and must win over the "1".
    csv += "Anna,Aal,anna@example.org,1" + QByteArray(n + 1, ',') + "12345\n";
    // Reading each cell would mean 40000 rows times 40005 columns, about 1.6 billion lookups.
    for (int i = 0; i < n; ++i) csv += "Bert,Bach\n";
    BeitrittBericht b = importieren("breit.csv", csv);
    ASSERT_EQ(b.angelegt, 1);
    EXPECT_EQ(mitglied(b.mitglied_ids[0]).plz, "12345");
    ASSERT_EQ(b.fehler.size(), n);
    // With the header as 1 and Anna as 2, the last of the n short rows has number n + 2.
    EXPECT_EQ(b.fehler.back(), QStringLiteral("Antrag %1: Pflichtfelder fehlen: email").arg(n + 2));

    // A workbook as wide as a sheet can be, with the same header.
    QString pfad = ordner.pfad("breit.xlsx");
    lxw_workbook_options opt{};
    // In this mode libxlsxwriter keeps just the current row in memory, so the rows below must be
    // written from top to bottom.
    opt.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(pfad.toUtf8().constData(), &opt);
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    const char* felder[] = {"vorname", "nachname", "email", "plz"};
    const char* werte[] = {"Carla", "Clever", "carla@example.org", "1"};
    // Zero-based index of the last column a sheet can have, column 16384.
    const lxw_col_t letzte = 16383;
    for (lxw_col_t i = 0; i < 4; ++i) worksheet_write_string(ws, 0, i, felder[i], nullptr);
    for (lxw_col_t i = 4; i < letzte; ++i) worksheet_write_string(ws, 0, i, "x", nullptr);
    worksheet_write_string(ws, 0, letzte, "PLZ", nullptr);
    for (lxw_col_t i = 0; i < 4; ++i) worksheet_write_string(ws, 1, i, werte[i], nullptr);
    worksheet_write_string(ws, 1, letzte, "54321", nullptr);
    for (lxw_row_t r = 2; r < 2000; ++r) worksheet_write_string(ws, r, 0, "Dora", nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    b = beitritt_importieren(*db, pfad);
    ASSERT_EQ(b.angelegt, 1);
    EXPECT_EQ(mitglied(b.mitglied_ids[0]).plz, "54321");
    // Rows 2 to 1999 hold nothing but a first name, which makes 1998 errors.
    EXPECT_EQ(b.fehler.size(), 1998);
}

TEST_F(Beitritt, xlsxDateifehler) {
    auto buch = [&](const QString& name, std::vector<const char*> kopf) {
        QString pfad = ordner.pfad(name);
        lxw_workbook* wb = workbook_new(pfad.toUtf8().constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        for (std::size_t i = 0; i < kopf.size(); ++i)
            worksheet_write_string(ws, 0, lxw_col_t(i), kopf[i], nullptr);
        // Data without a header above it: with an empty kopf the sheet has content, yet it must
        // count as empty because its first row has none.
        worksheet_write_string(ws, 2, 0, "Daten erst in Zeile 3", nullptr);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and would not compile in
        // a lambda that returns a path.
        EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
        return pfad;
    };
    struct {
        QString pfad;
        QString fehler;
    } faelle[] = {
        {buch("leer.xlsx", {}), "XLSX-Datei ist leer (keine Kopfzeile)."},
        {buch("kopf.xlsx", {"Vorname", "plz"}),
         "XLSX-Kopfzeile unvollstaendig - fehlende Pflichtspalten: ['nachname', 'email']. "
         "Erwartete Felder laut "
         "Datenvertrag: " +
             FELDLISTE},
        {[&] {
             test::datei_schreiben(ordner.pfad("text.xlsx"), "vorname;nachname;email\n");
             return ordner.pfad("text.xlsx");
         }(),
         "XLSX-Datei nicht lesbar: keine XLSX-Datei (kein ZIP-Archiv)."},
    };
    for (const auto& f : faelle) {
        BeitrittBericht b = beitritt_importieren(*db, f.pfad);
        EXPECT_EQ(b.fehler, QStringList{f.fehler});
        EXPECT_EQ(b.angelegt, 0);
    }
    EXPECT_EQ(mitglieder(), 0);
}

TEST_F(Beitritt, AbbruchBehaeltNichtsVomLauf) {
    test::datei_schreiben(ordner.pfad("a.csv"),
                          "vorname;nachname;email\nAnna;A;a@example.org\nBernd;B;b@example.org\n");
    long long aufrufe = 0;
    // The callback agrees after the first row and refuses after the second. Even an abort at the
    // very last row must undo the whole run, including the count of created members and the audit
    // entries.
    BeitrittBericht b = beitritt_importieren(
        *db, ordner.pfad("a.csv"), {.fortschritt = [&](long long erledigt, long long gesamt) {
            ++aufrufe;
            EXPECT_EQ(gesamt, 2);
            return erledigt < 2;
        }});
    EXPECT_EQ(aufrufe, 2);
    EXPECT_TRUE(b.abgebrochen);
    EXPECT_EQ(b.angelegt, 0);
    EXPECT_EQ(mitglieder(), 0);
    EXPECT_EQ(db->wert("SELECT count(*) FROM audit_log WHERE aktion = 'beitritt_import'").toInt(),
              0);
}
