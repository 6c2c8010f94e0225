/*
 * Writes single and collective letters as PDF into a temporary folder, reads them back and checks
 * their text, title, page starts and word positions. The helper brief fixes the content, so two
 * letters that differ only in date or footer show the effect of that one part. Positions are in
 * points and grow downwards, while the layout's margins are given in millimetres. Found words are
 * asserted before use, because a missing one would otherwise be dereferenced.
 */
#include "hilfen/brief_lesen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/briefe/pdf_brief.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kolmbar;
using namespace kolmbar::pdf;
using kolmbar::test::pdf_lesen;

namespace {

// An inch has 72 points and 25.4 mm, so 20 mm are about 56.7 pt.
constexpr double PT_JE_MM = 72.0 / 25.4;

// The "&" and the angle brackets would be changed or swallowed if the text were taken as markup.
const QString ABSENDER = QStringLiteral("Turnverein & Söhne <e.V.> - Hauptstr. 1, 12345 Murnfeld");

// Without datum the letter has no date line, and fuss set to nullopt drops the footer. The names
// contain letters beyond Latin-1 (ř, Ł, ź), so an output limited to that set would lose them.
QString brief(const test::TempOrdner& ordner, const QString& name, std::optional<QString> datum,
              std::optional<QString> fuss = QStringLiteral("Erzeugt mit Kolmbar")) {
    return brief_pdf(
        ABSENDER, {"Müller & Co <GbR>", "Antonín Dvořák", "12345 Łódź"}, "Beitrag <2026> & mehr",
        {"Erste Zeile\nZweite Zeile", "Mit freundlichen Gruessen"}, ordner.pfad(name), fuss, datum);
}

}  // namespace

TEST(BriefPdf, TextKommtLiteralAnUndDerBetreffIstDerTitel) {
    test::TempOrdner ordner;
    const QString pfad = brief(ordner, "neu/ordner/brief.pdf", "02.06.2025");
    EXPECT_EQ(pfad, ordner.pfad("neu/ordner/brief.pdf"));
    const auto pdf = pdf_lesen(pfad);
    ASSERT_TRUE(pdf.gelesen);
    EXPECT_EQ(pdf.seiten.size(), 1u);
    // A4, 210 by 297 mm, in points.
    EXPECT_NEAR(pdf.breite_pt, 595.3, 1);
    EXPECT_NEAR(pdf.hoehe_pt, 841.9, 1);
    EXPECT_EQ(pdf.titel, "Beitrag <2026> & mehr");
    EXPECT_TRUE(pdf.eingebettet);

    const QString text = pdf.alles();
    for (const char* teil :
         {"Turnverein & Söhne <e.V.> - Hauptstr. 1, 12345 Murnfeld", "Müller & Co <GbR>",
          "Antonín Dvořák", "12345 Łódź", "02.06.2025", "Beitrag <2026> & mehr",
          "Mit freundlichen Gruessen", "Erzeugt mit Kolmbar"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(teil))) << teil << "\n" << text.toStdString();
    // Escaped forms in the extracted text would show that escaping had leaked into the visible
    // letter.
    EXPECT_FALSE(text.contains("&amp;") || text.contains("&lt;"));
    // A line break inside a block stays a line break, not a blank and not a new paragraph gap.
    EXPECT_TRUE(text.contains("Erste Zeile\nZweite Zeile")) << text.toStdString();
    const auto erste = pdf.wort(0, "Erste"), zweite = pdf.wort(0, "Zweite");
    ASSERT_TRUE(erste && zweite);
    // One line step of 15 pt; a gap between paragraphs would make it larger.
    EXPECT_NEAR(zweite->oben - erste->oben, 15, 0.5);
}

// Three letters alike except for the date: given, absent, and present but empty. Distances are
// measured between words, so the expected values are sums of line steps and gaps.
TEST(BriefPdf, RaenderAbstaendeUndDatumszeile) {
    test::TempOrdner ordner;
    const auto mit = pdf_lesen(brief(ordner, "mit.pdf", "02.06.2025"));
    const auto ohne = pdf_lesen(brief(ordner, "ohne.pdf", std::nullopt));
    const auto leer = pdf_lesen(brief(ordner, "leer.pdf", QString()));
    ASSERT_TRUE(mit.gelesen && ohne.gelesen && leer.gelesen);

    const auto absender = mit.wort(0, "Turnverein");
    ASSERT_TRUE(absender);
    EXPECT_NEAR(absender->links, 25 * PT_JE_MM, 1.5);
    EXPECT_NEAR(absender->oben, 20 * PT_JE_MM, 3);

    // Right-aligned against the 20 mm right margin.
    const auto datum = mit.wort(0, "02.06.2025");
    ASSERT_TRUE(datum);
    EXPECT_NEAR(datum->rechts, mit.breite_pt - 20 * PT_JE_MM, 1.5);

    // Recipient lines 15 pt apart; the date line adds one line and 6 mm, an empty date line
    // nothing.
    const auto a = mit.wort(0, "Antonín"), m = mit.wort(0, "Müller");
    ASSERT_TRUE(a && m);
    EXPECT_NEAR(a->oben - m->oben, 15, 0.5);
    const auto betreff_mit = mit.wort(0, "Beitrag"), betreff_ohne = ohne.wort(0, "Beitrag"),
               betreff_leer = leer.wort(0, "Beitrag");
    ASSERT_TRUE(betreff_mit && betreff_ohne && betreff_leer);
    // The expected shift is 15 + 17.0 = 32.0 pt.
    EXPECT_NEAR(betreff_mit->oben - betreff_ohne->oben, 15 + 6 * PT_JE_MM, 0.5);
    EXPECT_NEAR(betreff_leer->oben, betreff_ohne->oben, 0.1);
    EXPECT_FALSE(ohne.alles().contains("02.06.2025"));

    // Sender line to first recipient: one small line (11 pt) and 8 mm; last recipient to subject
    // without date: one line and 10 mm.
    const auto m_ohne = ohne.wort(0, "Müller"), lodz = ohne.wort(0, "Łódź");
    ASSERT_TRUE(m_ohne && lodz);
    // The sender's position comes from the dated letter and the recipient's from the undated one.
    // That works because the sender line is at the top, above anything the date could move. The
    // expected distance is 11 + 22.7 = 33.7 pt.
    EXPECT_NEAR((m_ohne->oben - absender->oben) - (11 + 8 * PT_JE_MM), 0, 3);
    EXPECT_NEAR((betreff_ohne->oben - lodz->oben) - (15 + 10 * PT_JE_MM), 0, 1);
}

TEST(BriefPdf, OhneFusszeileEndetDerBriefNachDemLetztenBlock) {
    test::TempOrdner ordner;
    const auto ohne = pdf_lesen(brief(ordner, "ohne.pdf", std::nullopt, std::nullopt));
    // Has a footer but no date, so the two letters differ in the footer alone.
    const auto mit = pdf_lesen(brief(ordner, "mit.pdf", std::nullopt));
    EXPECT_FALSE(ohne.alles().contains("Erzeugt"));
    const auto gruss = mit.wort(0, "Gruessen"), fuss = mit.wort(0, "Erzeugt");
    ASSERT_TRUE(gruss && fuss);
    // Block line, 3.5 mm after the block, 6 mm before the footer.
    EXPECT_NEAR(fuss->oben - gruss->oben, 15 + 9.5 * PT_JE_MM, 3);
}

// A letter running over several pages stands between two short ones, so the test sees both a page
// break within a letter and the start of the next letter after it.
TEST(SammelbriefPdf, JederBriefBeginntOben) {
    test::TempOrdner ordner;
    QStringList lang;
    for (int i = 1; i <= 70; ++i) lang << QStringLiteral("Absatz %1 eines langen Briefes").arg(i);
    const std::vector<Brief> briefe = {
        {{"Anna Albers", "Weg 1"}, {"Kurz."}, "01.06.2025"},
        {{"Bernd Lang"}, lang, std::nullopt},
        {{"Carla Dvořák & Söhne"}, {"Auch kurz."}, "03.06.2025"},
    };
    const QString pfad = sammelbrief_pdf(ABSENDER, "Rundschreiben & Info", briefe,
                                         ordner.pfad("sammel.pdf"), QStringLiteral("Fuss"));
    const auto pdf = pdf_lesen(pfad);
    ASSERT_TRUE(pdf.gelesen);
    EXPECT_EQ(pdf.titel, "Rundschreiben & Info");
    // One page for each short letter and at least two for the 70 paragraphs.
    ASSERT_GE(pdf.seiten.size(), 4u);

    // Pages that begin with the sender line, and whom each is addressed to.
    QStringList anfaenge;
    for (const QString& seite : pdf.seiten) {
        // Continuation pages do not repeat the sender line and are passed over.
        if (!seite.startsWith(ABSENDER)) continue;
        // The second non-empty line is the first recipient line; value gives an empty text if
        // there is none, so a page without it fails the comparison instead of crashing.
        anfaenge << seite.split('\n', Qt::SkipEmptyParts).value(1).trimmed();
    }
    EXPECT_EQ(anfaenge, QStringList({"Anna Albers", "Bernd Lang",
                                     QString::fromUtf8("Carla Dvořák & Söhne")}));
    EXPECT_TRUE(pdf.seiten.back().startsWith(ABSENDER))
        << "der letzte Brief beginnt auf einer neuen Seite";
    // The footer appears once per letter and not once per page: three times on four or more pages.
    EXPECT_EQ(pdf.alles().count("Fuss"), 3);
    EXPECT_TRUE(pdf.alles().contains("Absatz 70 eines langen Briefes"));
}

// Covers an empty list of letters, which must not leave an empty PDF behind, and a target that
// cannot be created.
TEST(SammelbriefPdf, FehlerSchreibenNichts) {
    test::TempOrdner ordner;
    EXPECT_THROW(sammelbrief_pdf(ABSENDER, "B", {}, ordner.pfad("leer.pdf")), UngueltigesArgument);
    EXPECT_FALSE(QFileInfo::exists(ordner.pfad("leer.pdf")));

    // A plain file stands where a folder is needed, so creating the path fails whatever rights the
    // test runs with.
    test::datei_schreiben(ordner.pfad("datei"), "x");
    EXPECT_THROW(brief_pdf(ABSENDER, {"A"}, "B", {"C"}, ordner.pfad("datei/brief.pdf")),
                 DateiFehler);
}
