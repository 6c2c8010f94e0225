/*
 * Follows CSV data from bytes to records and back. Reading is checked in its separate steps: bytes
 * are decoded with a chain of fallback encodings, a separator is picked from a header line, and
 * the text is split into records. Writing is checked for single fields and then as a whole file,
 * which goes back through the same decoder and parser. The last test looks at what stays on disk
 * when a write cannot finish.
 */
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/csv.h"

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::csv;

// The encoding reported is the one that worked, not the one asked for. A lone 0xFC is not valid
// UTF-8, so the third row falls through to Windows-1252, where 0x80 is the euro sign. An unknown
// encoding name is no error either and takes the same way out.
TEST(CsvKodierung, ErsteFehlerfreieKodierungGewinnt) {
    const struct {
        QByteArray daten;
        QString angefragt;
        QString text;
        QString kodierung;
    } faelle[] = {
        {"\xEF\xBB\xBFVorname;Nachname", UTF8_SIG, "Vorname;Nachname", "utf-8-sig"},
        {"M\xC3\xBCller", UTF8_SIG, u"Müller"_qs, "utf-8-sig"},
        {"M\xFCller \x80", UTF8_SIG, u"Müller €"_qs, "cp1252"},
        // 0x81 is undefined in Windows-1252 as well: only Latin-1 takes it.
        {"M\xFCller \x81", UTF8_SIG, u"Müller \u0081"_qs, "latin-1"},
        // Plain UTF-8 keeps a byte order mark as a character.
        {"\xEF\xBB\xBFx", "utf-8", u"\uFEFFx"_qs, "utf-8"},
        {"\xA4", "ISO-8859-15", u"€"_qs, "ISO-8859-15"},
        {"x\xFC", "gibt-es-nicht", u"xü"_qs, "cp1252"},
        {"", UTF8_SIG, "", "utf-8-sig"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.daten.toHex().toStdString());
        DekodierterText t = text_dekodieren(f.daten, f.angefragt);
        EXPECT_EQ(t.text, f.text);
        EXPECT_EQ(t.kodierung, f.kodierung);
    }
}

TEST(CsvKodierung, DateiLesen) {
    test::TempOrdner ordner;
    test::datei_schreiben(ordner.pfad("liste.csv"), "Vorname;Nachname\r\nJ\xFCrgen;M\xFCller\r\n");
    DekodierterText t = csv_text_lesen(ordner.pfad("liste.csv"));
    EXPECT_EQ(t.text, u"Vorname;Nachname\r\nJürgen;Müller\r\n"_qs);
    EXPECT_EQ(t.kodierung, "cp1252");
    EXPECT_THROW(csv_text_lesen(ordner.pfad("fehlt.csv")), DateiFehler);
}

// With no separator at all, or an empty line, the answer is the semicolon. A separator inside
// quotes does not win: "a;b","c",d gives the comma.
TEST(CsvTrennzeichen, Erkennen) {
    const struct {
        const char* zeile;
        char16_t trenner;
    } faelle[] = {
        {"Nr;Name;Vorname;Strasse, Hausnr;Ort", u','},
        {"Vorname;Nachname", u';'},
        {"Vorname,Nachname", u','},
        {"Vorname", u';'},
        {"", u';'},
        {"\"Name, Vorname\";\"Ort\";PLZ", u';'},
        {"\"a;b\",\"c\",d", u','},
        // Quotes without a separator next to them decide nothing.
        {"\"Name\"", u';'},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.zeile);
        EXPECT_EQ(trennzeichen_erkennen(QString::fromUtf8(f.zeile)), QChar(f.trenner));
    }
}

// CRLF, LF and a lone CR each end a record, blank lines yield none, and a line end at the very end
// adds none. An empty quoted field is still a record with one empty field, unlike a blank line.
TEST(CsvLesen, DatensaetzeUndFelder) {
    using D = std::vector<QStringList>;
    const struct {
        const char* text;
        D erwartet;
    } faelle[] = {
        {"a;b\r\nc;d\r\n", D{{"a", "b"}, {"c", "d"}}},
        {"a;b\nc;d", D{{"a", "b"}, {"c", "d"}}},
        {"a;b\rc;d\r", D{{"a", "b"}, {"c", "d"}}},
        {"a;b\r\n\r\n\nc;d\r\n", D{{"a", "b"}, {"c", "d"}}},
        {"a;;\r\n", D{{"a", "", ""}}},
        {"\"x;y\";\"Er sagte \"\"Hallo\"\"\"", D{{"x;y", "Er sagte \"Hallo\""}}},
        {"\"Zeile 1\r\nZeile 2\";z\r\nn;m", D{{"Zeile 1\r\nZeile 2", "z"}, {"n", "m"}}},
        {"\"\";x", D{{"", "x"}}},
        {"\"\"", D{{""}}},
        // A quote inside an unquoted field is a plain character; text after a closing quote joins.
        {"12\" Rohr;\"ab\"cd", D{{"12\" Rohr", "abcd"}}},
        {" \"a\";b", D{{" \"a\"", "b"}}},
        {"", D{}},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.text);
        EXPECT_EQ(csv_parsen(QString::fromUtf8(f.text), u';'), f.erwartet);
    }
    EXPECT_EQ(csv_parsen("a,\"b,c\"", u','), D({{"a", "b,c"}}));
}

TEST(CsvLesen, OffenesAnfuehrungszeichenIstEinFehler) {
    // Caught by hand because the message counts: the open quote swallows the third line too, yet
    // the error names record 2, where it began.
    try {
        csv_parsen("a;b\r\n\"c;d\r\ne;f\r\n", u';');
        FAIL();
    } catch (const UngueltigerWert& e) {
        EXPECT_EQ(
            e.nachricht(),
            "CSV-Datei fehlerhaft: Das Anfuehrungszeichen in Datensatz 2 wird nicht geschlossen.");
    }
}

TEST(CsvSchreiben, MinimalesQuotenUndRueckweg) {
    const struct {
        const char* feld;
        const char* kodiert;
    } faelle[] = {
        {"Anna", "Anna"},       {"", ""},
        {"a;b", "\"a;b\""},     {"a,b", "a,b"},
        {"12\"", "\"12\"\"\""}, {"a\nb", "\"a\nb\""},
        {"a\rb", "\"a\rb\""},   {" a ", " a "},
    };
    for (const auto& f : faelle)
        EXPECT_EQ(feld_kodieren(QString::fromUtf8(f.feld)), QString::fromUtf8(f.kodiert));
    // The comma forces quotes only as the separator; in the table above, a,b stays bare.
    EXPECT_EQ(feld_kodieren("a,b", u','), "\"a,b\"");

    test::TempOrdner ordner;
    const std::vector<QStringList> zeilen = {
        {"name", "notiz"}, {u"Jürgen; Sohn"_qs, "Zeile 1\r\nZeile 2"}, {"\"Zitat\"", ""}};
    // Neither folder exists yet, so the writer has to create both.
    const QString pfad = ordner.pfad("unter/ordner/datei.csv");
    csv_datei_schreiben(pfad, zeilen);
    const QByteArray bytes = test::datei_lesen(pfad);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBFname;notiz\r\n"));
    EXPECT_TRUE(bytes.endsWith("\"\"\"Zitat\"\"\";\r\n"));
    // Decoding must drop the byte order mark, or the first field would read back as U+FEFF plus
    // "name".
    EXPECT_EQ(csv_parsen(text_dekodieren(bytes).text), zeilen);
}

TEST(CsvSchreiben, NichtSchreibbarerOrdnerBehaeltAlteDatei) {
    test::TempOrdner ordner;
    // A plain file takes the folder's name, so no folder can be made there.
    test::datei_schreiben(ordner.pfad("datei"), "kein Ordner");
    EXPECT_THROW(csv_datei_schreiben(ordner.pfad("datei/x.csv"), {{"a"}}), DateiFehler);

    // A failed write leaves an existing file as it was.
    const QString pfad = ordner.pfad("alt.csv");
    test::datei_schreiben(pfad, "alt");
    {
        // The writer is destroyed at the closing brace with a record handed over but no finishing
        // call made.
        CsvSchreiber schreiber(pfad);
        schreiber.zeile({"neu"});
    }
    EXPECT_EQ(test::datei_lesen(pfad), "alt");
}
