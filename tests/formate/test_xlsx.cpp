/*
 * Exercises the reader for the active sheet of an xlsx workbook and the two helpers that classify
 * serial dates and number formats. The workbooks come from libxlsxwriter, written into a temporary
 * folder; where a test needs content that writer does not give, it replaces single entries of the
 * finished zip with libzip. The path then goes to the reader, and the test compares the returned
 * rows and cells or looks for a German reason in the thrown error. libxlsxwriter counts rows and
 * columns from 0, the reader's result from 1, so positions differ by one between writing and
 * checking.
 */
#include "kolmbar/formate/xlsx.h"

#include "kolmbar/basis/fehler.h"

#include "hilfen/hilfen.h"

#include <xlsxwriter.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

using namespace kolmbar;
using namespace kolmbar::xlsx;

namespace {

// Rewrites (or adds) entries of a zip file.
void zip_eintraege_setzen(const QString& pfad,
                          const std::vector<std::pair<QString, QByteArray>>& eintraege,
                          bool neu = false) {
    // With neu false the archive has to exist already; with neu true an old file of that name is
    // emptied first. A failing ASSERT leaves just this helper, so the calling test runs on.
    int fehler = 0;
    zip_t* z = zip_open(pfad.toUtf8().constData(), neu ? (ZIP_CREATE | ZIP_TRUNCATE) : 0, &fehler);
    ASSERT_NE(z, nullptr) << fehler;
    std::vector<QByteArray> halten;  // the buffers must live until zip_close
    for (const auto& [name, inhalt] : eintraege) {
        // A growing vector moves the QByteArray objects but not their heap data, so pointers
        // handed to earlier sources stay valid.
        halten.push_back(inhalt);
        zip_source_t* q =
            zip_source_buffer(z, halten.back().constData(), zip_uint64_t(halten.back().size()), 0);
        ASSERT_NE(q, nullptr);
        // ZIP_FL_OVERWRITE replaces an entry of the same name; without it, adding an existing name
        // fails. After success the archive owns the source, so it is not freed here.
        ASSERT_GE(zip_file_add(z, name.toUtf8().constData(), q, ZIP_FL_OVERWRITE), 0);
    }
    // libzip reads the source buffers and writes the file in this call, not when the entries are
    // added.
    ASSERT_EQ(zip_close(z), 0);
}

// A workbook with the cell kinds a membership sheet meets, written by libxlsxwriter. The second
// sheet is the active one.
QString musterbuch(const test::TempOrdner& ordner, bool konstanter_speicher = false) {
    // Two file names let one test keep both variants in the same folder.
    QString pfad = ordner.pfad(konstanter_speicher ? "inline.xlsx" : "muster.xlsx");
    lxw_workbook_options opt{};
    // In constant memory mode the strings stand inline in the sheet instead of in the shared
    // string table. That mode flushes a row once a later one begins, so the cells below have to be
    // written in ascending row order.
    opt.constant_memory = konstanter_speicher ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(pfad.toUtf8().constData(), &opt);
    lxw_worksheet* erstes = workbook_add_worksheet(wb, "Erstes");
    worksheet_write_string(erstes, 0, 0, "nicht dieses Blatt", nullptr);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Antraege");

    lxw_format* datum = workbook_add_format(wb);
    format_set_num_format(datum, "dd.mm.yyyy");
    lxw_format* zeitpunkt = workbook_add_format(wb);
    format_set_num_format(zeitpunkt, "[$-407]yyyy-mm-dd hh:mm");
    lxw_format* eingebaut = workbook_add_format(wb);
    // Index 14 is a built-in date format: the file holds just the number and no format code, so
    // the reader has to know it by itself.
    format_set_num_format_index(eingebaut, 14);
    lxw_format* waehrung = workbook_add_format(wb);
    // The d in [Red] would look like a day code if brackets were not skipped.
    format_set_num_format(waehrung, "#,##0.00 \"EUR\";[Red]-#,##0.00 \"EUR\"");

    worksheet_write_string(ws, 0, 0, "plz", nullptr);
    worksheet_write_string(ws, 0, 1, "Datum", nullptr);
    worksheet_write_string(ws, 0, 2, "ja?", nullptr);
    worksheet_write_string(ws, 0, 3, "Summe", nullptr);
    // Column index 4 gets no heading, which leaves a gap in the first row for the missing cell
    // check.
    worksheet_write_string(ws, 0, 5, "Zeitpunkt", nullptr);

    worksheet_write_number(ws, 1, 0, 12345.0, nullptr);
    lxw_datetime d{1985, 2, 1, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 1, &d, datum);
    worksheet_write_boolean(ws, 1, 2, 1, nullptr);
    // libxlsxwriter does not calculate; 12346 is the stored result that the reader has to return
    // for the formula.
    worksheet_write_formula_num(ws, 1, 3, "=A2+1", nullptr, 12346);
    // The outer blanks must survive, and the escape _x000D_ has to come back as a carriage return.
    worksheet_write_string(ws, 1, 4, "  Müller _x000D_ ", nullptr);
    lxw_datetime dz{2024, 3, 5, 14, 30, 0};
    worksheet_write_datetime(ws, 1, 5, &dz, zeitpunkt);
    // row 3 stays empty
    worksheet_write_number(ws, 3, 0, 2.5, waehrung);
    lxw_datetime d2{2000, 2, 29, 0, 0, 0};
    worksheet_write_datetime(ws, 3, 1, &d2, eingebaut);
    worksheet_write_boolean(ws, 3, 2, 0, nullptr);
    worksheet_write_formula_str(ws, 3, 3, "=\"A\"&\"B\"", nullptr, "AB");
    // Without this the first sheet would stay active and the reader would return its single cell.
    worksheet_activate(ws);
    // Closing writes the file and frees the workbook with its sheets and formats. EXPECT is needed
    // because ASSERT does not compile in a function that returns a value.
    EXPECT_EQ(workbook_close(wb), LXW_NO_ERROR);
    return pfad;
}

}  // namespace

TEST(Xlsx, liestAktivesBlattMitAllenZellarten) {
    test::TempOrdner ordner;
    for (bool inline_texte : {false, true}) {
        SCOPED_TRACE(inline_texte ? "inline strings" : "shared strings");
        Blatt b = aktives_blatt_lesen(musterbuch(ordner, inline_texte));
        EXPECT_EQ(b.name, "Antraege");
        // The rows are indexed below, so a wrong count has to end the test here.
        ASSERT_EQ(b.zeilen.size(), 3u);
        EXPECT_EQ(b.zeilen[0].nummer, 1);
        EXPECT_EQ(b.zeilen[1].nummer, 2);
        EXPECT_EQ(b.zeilen[2].nummer, 4);  // the empty row 3 is not listed

        const Reihe& kopf = b.zeilen[0];
        EXPECT_EQ(kopf.zelle(1)->text, "plz");
        // A cell that the row does not hold gives a null pointer, not an empty cell.
        EXPECT_EQ(kopf.zelle(5), nullptr);
        EXPECT_EQ(kopf.zelle(6)->text, "Zeitpunkt");

        const Reihe& z = b.zeilen[1];
        EXPECT_EQ(z.zelle(1)->art, Art::zahl);
        EXPECT_EQ(z.zelle(1)->zahl, 12345.0);
        EXPECT_EQ(z.zelle(2)->art, Art::datum);
        EXPECT_EQ(z.zelle(2)->datum, QDate(1985, 2, 1));
        EXPECT_EQ(z.zelle(3)->art, Art::wahrheitswert);
        EXPECT_TRUE(z.zelle(3)->wahr);
        EXPECT_EQ(z.zelle(4)->art, Art::zahl);
        EXPECT_EQ(z.zelle(4)->zahl, 12346.0);
        EXPECT_EQ(z.zelle(5)->text, QString::fromUtf8("  Müller \r "));
        EXPECT_EQ(z.zelle(6)->art, Art::datum_zeit);
        EXPECT_EQ(z.zelle(6)->datum, QDate(2024, 3, 5));
        EXPECT_EQ(z.zelle(6)->zeit, QTime(14, 30));

        const Reihe& z4 = b.zeilen[2];
        EXPECT_EQ(z4.zelle(1)->art, Art::zahl) << "a currency format is no date";
        EXPECT_EQ(z4.zelle(1)->zahl, 2.5);
        EXPECT_EQ(z4.zelle(2)->art, Art::datum);
        EXPECT_EQ(z4.zelle(2)->datum, QDate(2000, 2, 29));
        EXPECT_FALSE(z4.zelle(3)->wahr);
        EXPECT_EQ(z4.zelle(4)->art, Art::text);
        EXPECT_EQ(z4.zelle(4)->text, "AB");
    }
}

TEST(Xlsx, datumssystem1904) {
    test::TempOrdner ordner;
    QString pfad = musterbuch(ordner);
    // Same serial numbers, read in the 1904 system, lie 1462 days later.
    zip_t* z = zip_open(pfad.toUtf8().constData(), ZIP_RDONLY, nullptr);
    ASSERT_NE(z, nullptr);
    zip_file_t* f = zip_fopen(z, "xl/workbook.xml", 0);
    ASSERT_NE(f, nullptr);
    QByteArray xml;
    char puffer[4096];
    // The entry may be longer than the buffer; zip_fread returns 0 at its end and a negative
    // number on failure, and both end the loop.
    for (zip_int64_t n; (n = zip_fread(f, puffer, sizeof puffer)) > 0;) xml.append(puffer, n);
    zip_fclose(f);
    // Closes the archive without writing, before the helper opens the same file for changing.
    zip_discard(z);
    // If the writer named the element otherwise, the replacement would silently change nothing.
    ASSERT_TRUE(xml.contains("<workbookPr "));
    xml.replace("<workbookPr ", "<workbookPr date1904=\"1\" ");
    zip_eintraege_setzen(pfad, {{"xl/workbook.xml", xml}});

    Blatt b = aktives_blatt_lesen(pfad);
    // The stored serial 31079 is unchanged: 1985-02-01 plus 1462 days gives 1989-02-02.
    EXPECT_EQ(b.zeilen[1].zelle(2)->datum, QDate(1985, 2, 1).addDays(1462));
}

TEST(Xlsx, seriennummernUndZahlformate) {
    // Serial 60 would be 29 February 1900, a day that did not exist, so 59 and 61 are neighbours
    // in the calendar. 45000.999999 lies under a tenth of a second before midnight. 2958465.5 is
    // noon on the last accepted day, while 2958466 would fall in the year 10000.
    struct {
        double wert;
        bool s1904;
        std::optional<QDate> datum;
    } faelle[] = {
        {1, false, QDate(1900, 1, 1)},
        {59, false, QDate(1900, 2, 28)},
        {61, false, QDate(1900, 3, 1)},
        {31079, false, QDate(1985, 2, 1)},
        {45000.999999, false, QDate(2023, 3, 16)},  // rounds to the next midnight
        {0, true, QDate(1904, 1, 1)},
        {-1, false, std::nullopt},
        {2958466, false, std::nullopt},
        {2958465.5, false, QDate(9999, 12, 31)},
    };
    for (const auto& f : faelle) {
        auto zp = seriell_zu_datum(f.wert, f.s1904);
        // Has to be an ASSERT because the expected date is dereferenced below.
        ASSERT_EQ(zp.has_value(), f.datum.has_value()) << f.wert;
        if (zp) {
            EXPECT_EQ(zp->datum, *f.datum) << f.wert;
        }
    }
    // The fraction is the part of the day: 0.75 of 24 hours is 18:00.
    EXPECT_EQ(seriell_zu_datum(31079.75, false)->zeit, QTime(18, 0));

    // Letters in quotes, after a backslash or in a colour bracket are no date codes, but the
    // bracket in [h]:mm is a time code. A format with a time and no date also counts as
    // datum_zeit.
    struct {
        const char* code;
        Art art;
    } formate[] = {
        {"General", Art::zahl},
        {"0.00", Art::zahl},
        {"#,##0 \"Tage\"", Art::zahl},
        {"0.00E+00", Art::zahl},
        {"[Red]0.00;[Blue]-0.00", Art::zahl},
        {"0\\d", Art::zahl},
        {"_-* #,##0.00 _€_-", Art::zahl},
        {"dd/mm/yyyy", Art::datum},
        {"[$-407]dddd, d. mmmm yyyy", Art::datum},
        {"d.m.yy;@", Art::datum},
        {"yyyy-mm-dd hh:mm:ss", Art::datum_zeit},
        {"[h]:mm", Art::datum_zeit},
        {"h:mm AM/PM", Art::datum_zeit},
    };
    for (const auto& f : formate)
        EXPECT_EQ(zahlformat_art(QString::fromUtf8(f.code)), f.art) << f.code;
}

TEST(Xlsx, kaputteDateienGebenDeutscheGruende) {
    test::TempOrdner ordner;
    QByteArray echt = test::datei_lesen(musterbuch(ordner));

    // Fully expanded this is just 60 characters, so the refusal has to come from the DTD and not
    // from a size limit.
    const QByteArray bombe =
        "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;\">]>"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
        "<row r=\"1\"><c r=\"A1\" "
        "t=\"inlineStr\"><is><t>&b;</t></is></c></row></sheetData></worksheet>";
    const QByteArray extern_ent =
        "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" "
        "t=\"inlineStr\"><is><t>&x;</t></is></c></row>"
        "</sheetData></worksheet>";
    // sheet2.xml is the active sheet of the sample workbook, so the replaced content is what the
    // reader meets. Starting from the intact bytes keeps the cases independent.
    auto mit_blatt = [&](const QString& name, const QByteArray& blatt) {
        QString pfad = ordner.pfad(name);
        test::datei_schreiben(pfad, echt);
        zip_eintraege_setzen(pfad, {{"xl/worksheets/sheet2.xml", blatt}});
        return pfad;
    };

    // The files are made when the loop calls anlegen, and grund is just a part of the expected
    // message.
    struct {
        QString name;
        std::function<QString()> anlegen;
        QString grund;
    } faelle[] = {
        {"fehlt", [&] { return ordner.pfad("gibt-es-nicht.xlsx"); }, "No such file"},
        {"leer",
         [&] {
             test::datei_schreiben(ordner.pfad("leer.xlsx"), {});
             return ordner.pfad("leer.xlsx");
         },
         "die Datei ist leer"},
        {"text",
         [&] {
             test::datei_schreiben(ordner.pfad("t.xlsx"), "vorname;nachname\n");
             return ordner.pfad("t.xlsx");
         },
         "kein ZIP-Archiv"},
        {"abgeschnitten",
         [&] {
             // The directory of a zip stands at its end, so the first half is no longer recognised
             // as an archive.
             test::datei_schreiben(ordner.pfad("halb.xlsx"), echt.left(echt.size() / 2));
             return ordner.pfad("halb.xlsx");
         },
         "kein ZIP-Archiv"},
        {"fremdes zip",
         [&] {
             zip_eintraege_setzen(ordner.pfad("fremd.xlsx"), {{"readme.txt", "hallo"}}, true);
             return ordner.pfad("fremd.xlsx");
         },
         "keine Arbeitsmappe"},
        {"entitaeten", [&] { return mit_blatt("bombe.xlsx", bombe); }, "enthaelt eine DTD"},
        {"externe entitaet", [&] { return mit_blatt("extern.xlsx", extern_ent); },
         "enthaelt eine DTD"},
        {"xml kaputt", [&] { return mit_blatt("xml.xlsx", "<worksheet><sheetData><row>"); },
         "XML-Fehler in 'xl/worksheets/sheet2.xml'"},
        {"falscher textverweis",
         [&] {
             // Index 99 lies far beyond the few shared strings of the sample workbook.
             return mit_blatt("sst.xlsx",
                              "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" "
                              "t=\"s\"><v>99</v></c></row></sheetData></worksheet>");
         },
         "fehlenden Text (Zeile 1, Spalte 1)"},
        {"riesiger bezug",
         [&] {
             // Columns in xlsx end at XFD, so ZZZZ is outside the sheet.
             return mit_blatt("bezug.xlsx",
                              "<worksheet><sheetData><row r=\"1\"><c "
                              "r=\"ZZZZ1\"><v>1</v></c></row></sheetData></worksheet>");
         },
         "ungueltiger Zellbezug 'ZZZZ1'"},
    };
    for (const auto& f : faelle) {
        SCOPED_TRACE(f.name.toStdString());
        QString pfad = f.anlegen();
        try {
            aktives_blatt_lesen(pfad);
            // Reached just when nothing was thrown; an exception of another type leaves the test
            // and fails it.
            ADD_FAILURE() << "no error";
        } catch (const DateiFehler& e) {
            EXPECT_TRUE(e.nachricht().contains(f.grund)) << e.what();
        }
    }
}
