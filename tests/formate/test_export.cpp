/*
 * Exports the database as a folder of CSV files and as one JSON document, and reads both back. A
 * fixture fills a fresh database with values that are awkward to write; the tests look at the raw
 * bytes as well as at what the readers return, so a mistake shared by writer and reader would
 * still show. The other half is about refusals: malformed input, unknown tables, unwritable
 * targets and targets that belong to the open database. Those tests also check what is left on
 * disk afterwards.
 */
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/csv.h"
#include "kolmbar/formate/export.h"
#include "kolmbar/formate/pdf.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kolmbar;

namespace {

// A member whose names need quoting and an umlaut, a cash booking with the real VAT rate 19.
struct ExportFixture : ::testing::Test {
    std::unique_ptr<Verbindung> conn = test::frische_db();
    test::TempOrdner ordner;
    std::int64_t mitglied = 0;

    void SetUp() override {
        mitglied = test::test_mitglied(*conn, u"Jürgen"_qs, "Meier; Sohn");
        // Holds a line break and quotes in one value, so CSV has to quote the field and double the
        // inner quotes, and JSON has to escape both.
        conn->ausfuehren("UPDATE mitglieder SET notizen = ? WHERE id = ?",
                         {"Zeile 1\r\nZeile 2 mit \"Zitat\"", mitglied});
        // Goes in by plain SQL with a made-up predecessor hash, so this row is no valid link of a
        // hash chain. It serves the export tests, which read values and check no chain.
        conn->ausfuehren(
            "INSERT INTO kassenbuch (belegnr, datum, buchungstext, betrag_cent, richtung, konto, "
            "ust_satz_prozent, hash_vorgaenger) VALUES (1, '2026-03-01', 'Getraenke', 1190, "
            "'einnahme', "
            "'kasse', ?, 'abc')",
            {19.0});
        conn->commit();
    }
};

}  // namespace

// A whole number keeps its ".0", so that a REAL column does not turn into an integer when the text
// is read back: 19.0 gives "19.0", not "19". Negative zero keeps its sign, and very large or small
// values switch to an exponent of at least two digits.
TEST(RealText, KuerzesteFormMitDezimalpunkt) {
    const struct {
        double wert;
        const char* text;
    } faelle[] = {
        {19.0, "19.0"}, {7.5, "7.5"},    {0.0, "0.0"},    {-0.0, "-0.0"},
        {0.1, "0.1"},   {1e16, "1e+16"}, {1e-5, "1e-05"}, {123456789.123, "123456789.123"}};
    for (const auto& f : faelle) EXPECT_EQ(real_text(f.wert), f.text);
}

TEST_F(ExportFixture, CsvVollexportSchreibtZwanzigDateienUndLiestSieZurueck) {
    const QString ziel = ordner.pfad("neu/export");
    const QStringList pfade = csv_export(*conn, ziel);
    // Must stop the test on a wrong count, because the loop below indexes twenty entries.
    ASSERT_EQ(pfade.size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(pfade[i], QDir(ziel).filePath(EXPORT_TABELLEN[i] + ".csv"));

    // An empty table still gets its file, with the mark and the header line. The comparison covers
    // the whole content, so an additional exported column would fail here.
    EXPECT_EQ(test::datei_lesen(QDir(ziel).filePath("benutzer.csv")),
              "\xEF\xBB\xBFid;name;rolle_id;aktiv\r\n");

    const QByteArray mitglieder = test::datei_lesen(QDir(ziel).filePath("mitglieder.csv"));
    EXPECT_TRUE(mitglieder.startsWith("\xEF\xBB\xBFid;mitgliedsnummer;anrede;vorname;nachname;"));
    EXPECT_TRUE(mitglieder.contains(u";Jürgen;\"Meier; Sohn\";"_qs.toUtf8()));
    EXPECT_TRUE(mitglieder.contains("\"Zeile 1\r\nZeile 2 mit \"\"Zitat\"\"\""));

    auto zeilen = csv_import_lesen(QDir(ziel).filePath("mitglieder.csv"));
    ASSERT_EQ(zeilen.size(), 1u);
    EXPECT_EQ(zeilen[0]["vorname"], u"Jürgen"_qs);
    EXPECT_EQ(zeilen[0]["nachname"], "Meier; Sohn");
    EXPECT_EQ(zeilen[0]["notizen"], "Zeile 1\r\nZeile 2 mit \"Zitat\"");
    // The JSON export of the same member has null here. CSV has no such value, so NULL becomes an
    // empty field and the reader cannot tell it from an empty text.
    EXPECT_EQ(zeilen[0]["geburtsdatum"], "");
    // The CSV reader returns text throughout, so the integer key is compared as a string.
    EXPECT_EQ(zeilen[0]["id"], QString::number(mitglied));

    auto kasse = csv_import_lesen(QDir(ziel).filePath("kassenbuch.csv"));
    ASSERT_EQ(kasse.size(), 1u);
    EXPECT_EQ(kasse[0]["ust_satz_prozent"], "19.0");
    EXPECT_EQ(kasse[0]["betrag_cent"], "1190");

    // Settings are exported in the order the database returns them, the start defaults first.
    auto einstellungen = csv_import_lesen(QDir(ziel).filePath("einstellungen.csv"));
    ASSERT_FALSE(einstellungen.empty());
    EXPECT_EQ(einstellungen[0]["schluessel"], "sepa_vorlauf_frst");
}

TEST_F(ExportFixture, JsonVollexportExaktesFormat) {
    conn->ausfuehren("INSERT INTO news (datum, titel, text) VALUES ('2026-05-01', ?, NULL)",
                     {u"Grüße vom Vorstand"_qs});
    conn->commit();
    // Two tables are picked by name, one with a row and one empty, and must appear in the order
    // given. The folders a and b do not exist beforehand.
    const QString pfad = json_export(*conn, ordner.pfad("a/b/export.json"), {"news", "benutzer"});
    const QString text = QString::fromUtf8(test::datei_lesen(pfad));
    static const QRegularExpression zeit(
        "\"exportiert_am\": \"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\"");
    // The time stamp cannot be known in advance. It is checked for its form, then copied from the
    // output into the expected text, so that everything else can be compared exactly.
    const auto treffer = zeit.match(text);
    ASSERT_TRUE(treffer.hasMatch()) << text.toStdString();
    const QString erwartet =
        u"{\n"
        "  \"programm\": \"Kolmbar (Murnfeld)\",\n"
        "  \"exportiert_am\": \"" +
        treffer.captured(1) +
        u"\",\n"
        "  \"tabellen\": {\n"
        "    \"news\": [\n"
        "      {\n"
        "        \"id\": 1,\n"
        "        \"datum\": \"2026-05-01\",\n"
        "        \"kategorie\": null,\n"
        "        \"titel\": \"Grüße vom Vorstand\",\n"
        "        \"text\": null,\n"
        "        \"geaendert_am\": null\n"
        "      }\n"
        "    ],\n"
        "    \"benutzer\": []\n"
        "  }\n"
        "}"_qs;
    // Exact comparison fixes the layout: two blanks per level, NULL as null, an empty table as []
    // on one line, umlauts written as they are, and no line end after the last brace.
    EXPECT_EQ(text, erwartet);
}

TEST_F(ExportFixture, JsonVollexportRueckwegUndWiederholung) {
    const QString erster = json_export(*conn, ordner.pfad("eins.json"));
    const QByteArray bytes = test::datei_lesen(erster);
    // Unlike the CSV files, the JSON document starts without a byte order mark.
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains(u"\"vorname\": \"Jürgen\""_qs.toUtf8()));
    EXPECT_TRUE(bytes.contains("\"ust_satz_prozent\": 19.0"));

    const auto tabellen = json_import_lesen(erster);
    ASSERT_EQ(tabellen.size(), 20u);
    int i = 0;
    // Key order counts: the tables must come back in the order of EXPORT_TABELLEN, so the returned
    // value has to keep the order in which the file names them.
    for (const auto& [name, zeilen] : tabellen.items())
        EXPECT_EQ(QString::fromStdString(name), EXPORT_TABELLEN[i++]);
    const auto& m = tabellen["mitglieder"][0];
    EXPECT_EQ(m["nachname"], "Meier; Sohn");
    EXPECT_EQ(m["notizen"], "Zeile 1\r\nZeile 2 mit \"Zitat\"");
    EXPECT_TRUE(m["id"].is_number_integer());
    EXPECT_TRUE(m["geburtsdatum"].is_null());
    // Depends on the ".0" in the file: a bare 19 would be parsed as an integer and fail this
    // check, although the number is the same.
    EXPECT_TRUE(tabellen["kassenbuch"][0]["ust_satz_prozent"].is_number_float());
    EXPECT_EQ(tabellen["kassenbuch"][0]["ust_satz_prozent"], 19.0);

    // A second export differs only in its time stamp.
    const QString zweiter = json_export(*conn, ordner.pfad("zwei.json"));
    static const QRegularExpression zeit("\"exportiert_am\": \"[^\"]*\"");
    // Both stamps are replaced by the same letter; whatever else differs, such as row order or
    // number format, fails the comparison.
    EXPECT_EQ(QString::fromUtf8(bytes).replace(zeit, "T"),
              QString::fromUtf8(test::datei_lesen(zweiter)).replace(zeit, "T"));
}

TEST(ExportLesen, UngueltigeDateienWerdenAbgelehnt) {
    test::TempOrdner ordner;
    const struct {
        QByteArray inhalt;
        const char* meldung;
    } faelle[] = {
        {"{\"programm\": \"Kolmbar (Murnfeld)\"}", "Kein gueltiger Kolmbar-JSON-Export."},
        {"[1, 2]", "Kein gueltiger Kolmbar-JSON-Export."},
        {"{\"tabellen\": ", "Kein gueltiger Kolmbar-JSON-Export."},
        // Read without a bound, this nesting overflowed the stack when the value was copied.
        {"{\"tabellen\": {\"news\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}}",
         "Kein gueltiger Kolmbar-JSON-Export: zu tief verschachtelt (mehr als 64 Ebenen)."},
    };
    for (const auto& f : faelle) {
        // Cut to 40 bytes because the nested case is over 200,000 bytes long.
        SCOPED_TRACE(f.inhalt.left(40).toStdString());
        test::datei_schreiben(ordner.pfad("x.json"), f.inhalt);
        try {
            json_import_lesen(ordner.pfad("x.json"));
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE();
        } catch (const UngueltigerWert& e) {
            EXPECT_EQ(e.nachricht(), f.meldung);
        }
    }
    test::datei_schreiben(ordner.pfad("ok.json"), "{\"tabellen\": {\"news\": []}}");
    // The result is the content of "tabellen", not the whole document, and the "programm" entry is
    // not required.
    EXPECT_EQ(json_import_lesen(ordner.pfad("ok.json")).dump(), "{\"news\":[]}");

    // A record that does not fit the header would shift values.
    test::datei_schreiben(ordner.pfad("x.csv"),
                          "\xEF\xBB\xBF"
                          "a;b\r\n1;2\r\n3\r\n");
    // The header has two columns and the second record one field. In the bytes above, the mark is
    // a literal of its own because the following "a" is a hex digit and would be drawn into the
    // \xBF escape.
    EXPECT_THROW(csv_import_lesen(ordner.pfad("x.csv")), UngueltigerWert);
    // "1;" has two fields, the second empty, so it fits the header. The missing byte order mark
    // does no harm.
    test::datei_schreiben(ordner.pfad("ohne_bom.csv"), "a;b\r\n1;\r\n");
    auto zeilen = csv_import_lesen(ordner.pfad("ohne_bom.csv"));
    ASSERT_EQ(zeilen.size(), 1u);
    EXPECT_EQ(zeilen[0]["b"], "");
}

// An export that stops halfway (an error, or a crash) must not leave new tables beside the old
// ones of an earlier export in the folder: the files take their names together at the end.
TEST_F(ExportFixture, UnbekannteTabelleUndNichtSchreibbaresZiel) {
    const QString ziel = ordner.pfad("teil");
    csv_export(*conn, ziel, {"mitglieder", "news"});
    const QByteArray frueher = test::datei_lesen(QDir(ziel).filePath("mitglieder.csv"));
    // Changes the data between the two exports. Without it a rewritten mitglieder.csv would have
    // the same bytes as before, and the comparison below would prove nothing.
    test::test_mitglied(*conn, "Neu", "Hinzu");
    try {
        // The unknown name stands between two known ones, so a writer that replaced files as it
        // went would already have changed the first.
        csv_export(*conn, ziel, {"mitglieder", "camt_umsaetze", "news"});
        FAIL();
    } catch (const UngueltigerWert& e) {
        EXPECT_EQ(e.nachricht(), "Unbekannte Tabelle: 'camt_umsaetze'");
    }
    EXPECT_EQ(test::datei_lesen(QDir(ziel).filePath("mitglieder.csv")), frueher);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show.
    EXPECT_EQ(QDir(ziel).entryList(QDir::Files | QDir::Hidden),
              QStringList({"mitglieder.csv", "news.csv"}));

    // This table does exist in SQLite, so the refusal shows that being present in the database is
    // not enough to be exported.
    EXPECT_THROW(json_export(*conn, ordner.pfad("j.json"), {"news", "sqlite_master"}),
                 UngueltigerWert);
    EXPECT_FALSE(QFileInfo::exists(ordner.pfad("j.json")));

    test::datei_schreiben(ordner.pfad("datei"), "x");
    EXPECT_THROW(csv_export(*conn, ordner.pfad("datei/unter")), DateiFehler);
    EXPECT_THROW(json_export(*conn, ordner.pfad("datei/x.json")), DateiFehler);
    EXPECT_THROW(json_export(*conn, ordner.pfad()), DateiFehler);  // a folder, not a file
    EXPECT_FALSE(conn->in_transaktion());
    // The fixture's member and the one added above: the failed exports took nothing away.
    EXPECT_EQ(conn->wert("SELECT COUNT(*) FROM mitglieder").toInt(), 2);
}

// The full export and the two writers behind every list, report and statement (CSV and PDF) never
// put a file where the open database or one of its companions lies, by whatever path.
TEST(ExportZiel, DieGeoeffneteDatenbankWirdNieUeberschrieben) {
    test::TempOrdner ordner;
    // The database bears the name of an exported table, so a CSV export into its folder would aim
    // straight at it.
    const QString db = ordner.pfad("mitglieder.csv");
    auto conn = verbinden(db);
    test::test_mitglied(*conn);
    for (const QString& ziel : test::datenbank_ziele(db, ordner.pfad("links"))) {
        SCOPED_TRACE(ziel.toStdString());
        // Some targets may not exist yet. A refused write must neither create such a file nor
        // remove one that is there, so the state before is compared with the state after.
        const bool da = QFileInfo::exists(ziel);
        EXPECT_THROW(json_export(*conn, ziel, {"mitglieder"}), DateiFehler);
        EXPECT_THROW(csv::csv_datei_schreiben(ziel, {{"a"}}), DateiFehler);
        pdf::Dokument dokument("Liste", pdf::Seite{});
        EXPECT_THROW(dokument.speichern(ziel), DateiFehler);
        EXPECT_EQ(QFileInfo::exists(ziel), da);
    }
    // "news" comes first and has a free name, yet it must not appear: one refused target stops the
    // whole export.
    EXPECT_THROW(csv_export(*conn, ordner.pfad(), {"news", "mitglieder"}), DateiFehler);
    EXPECT_FALSE(QFileInfo::exists(ordner.pfad("news.csv")));
    EXPECT_EQ(conn->wert("PRAGMA integrity_check").toString(), "ok");
    // Closes the first connection before opening the next, so the second check works on what the
    // file holds and not on pages the old connection had cached.
    conn.reset();
    conn = verbinden(db);
    EXPECT_EQ(conn->wert("PRAGMA integrity_check").toString(), "ok");
    EXPECT_EQ(conn->wert("SELECT count(*) FROM mitglieder").toInt(), 1);
}
