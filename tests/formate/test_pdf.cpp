/*
 * Prints documents and reads them back with separate PDF readers, so the checks are about the
 * text, pages and positions that really arrive. The first tests build documents by hand and cover
 * markup, page breaks, tables cut across pages, rows taller than a page, page numbers and
 * unwritable targets. The others book entries in a fresh database, print the cash journal and
 * check balances, the account filter, the chain line and the page layout. Text that comes through
 * lesen has its whitespace collapsed, so a line break and a blank look the same to those checks.
 */
#include "hilfen/brief_lesen.h"
#include "hilfen/hilfen.h"
#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/pdf.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/kasse/pdf_kasse.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSizeF>

#include <gtest/gtest.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include <memory>
#include <random>
#include <tuple>

using namespace kolmbar;
using namespace kolmbar::pdf;

namespace {

// A PDF as an independent reader sees it; whitespace (including no-break spaces) collapsed.
struct Gelesen {
    QString titel;
    std::vector<QString> seiten;
    std::vector<QSizeF> groessen;
    // Starts true and is cleared by the first font that is not embedded, so a document without
    // fonts also counts as embedded.
    bool alle_schriften_eingebettet = true;
    // Puts a blank after each page so that words on either side of a page break do not merge. The
    // result therefore ends in a blank, which is why checks for the closing text use the last page
    // instead.
    QString alles() const {
        QString s;
        for (const QString& t : seiten) s += t + ' ';
        return s;
    }
};

QString ustr(const poppler::ustring& u) {
    auto bytes = u.to_utf8();
    // The length is passed along, so the conversion does not rely on a terminating zero.
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

Gelesen lesen(const QString& pfad) {
    Gelesen g;
    // The library hands over a raw pointer that the caller must delete, and null if the file
    // cannot be opened as a PDF.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pfad.toStdString()));
    if (!doc) {
        // FAIL() returns without a value and cannot be used in a function that has a result. The
        // failure is recorded and the caller gets a Gelesen without pages.
        ADD_FAILURE() << "kein PDF: " << pfad.toStdString();
        return g;
    }
    g.titel = ustr(doc->info_key("Title"));
    for (const poppler::font_info& f : doc->fonts())
        if (!f.is_embedded()) g.alle_schriften_eingebettet = false;
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> seite(doc->create_page(i));
        // An empty rectangle stands for the whole page. The physical layout keeps what is printed
        // side by side on one line, so a table row can be read from left to right as in the
        // expected texts.
        QString text = ustr(seite->text(poppler::rectf(), poppler::page::physical_layout))
                           .replace(QChar(0xA0), ' ');
        g.seiten.push_back(text.simplified());
        auto r = seite->page_rect();
        g.groessen.emplace_back(r.width(), r.height());
    }
    return g;
}

int vorkommen(const QString& text, const QString& teil) {
    return int(text.count(teil));
}

}  // namespace

TEST(PdfSchicht, EscapenUndZeilen) {
    EXPECT_EQ(_e(R"(Müller & Co <GbR> "Haus" 'A')"), R"(Müller &amp; Co &lt;GbR&gt; "Haus" 'A')");
    // Escaping has to come before the line breaks are turned into tags, or the brackets of <br/>
    // would be escaped as well. CRLF gives one break, not two.
    EXPECT_EQ(e_mehrzeilig("a & b\nc\r\nd"), "a &amp; b<br/>c<br/>d");
    EXPECT_EQ(_eur(123456), "1.234,56 EUR");
    // Minus five cents has 0 whole euros, and an integer 0 carries no sign, so the minus must come
    // from the amount itself.
    EXPECT_EQ(_eur(-5), "-0,05 EUR");
}

TEST(PdfSchicht, TextMarkupTitelUndSchriftenKommenAn) {
    test::TempOrdner ordner;
    // The names in this test use letters such as ř, Ł and Ş, which lie outside Windows-1252, so
    // neither the title nor the text survives a detour through that encoding.
    Dokument dok("Brief an Dvořák", {});
    dok.absatz("<u>" + _e("Verein & Söhne <e.V.>") + "</u>", {.groesse_pt = 8, .farbe = NOTIZ});
    dok.abstand(8);
    dok.absatz(e_mehrzeilig("Antonín Dvořák\nŁukasz Şahin"), {.zeilenabstand_pt = 15});
    dok.absatz("<b>Betreff</b>&nbsp;mit <i>unbekanntem</i> Tag & Rest",
               {.ausrichtung = Qt::AlignRight});
    const QString pfad = dok.speichern(ordner.pfad("neu/tief/brief.pdf"));
    // The path comes back as it was given, and the two missing folders have been created.
    EXPECT_EQ(pfad, ordner.pfad("neu/tief/brief.pdf"));

    Gelesen g = lesen(pfad);
    ASSERT_EQ(g.seiten.size(), 1u);
    EXPECT_EQ(g.titel, "Brief an Dvořák");
    EXPECT_TRUE(g.alle_schriften_eingebettet);
    // Default page settings give an upright page.
    EXPECT_LT(g.groessen[0].width(), g.groessen[0].height());
    EXPECT_TRUE(g.seiten[0].contains("Verein & Söhne <e.V.>")) << g.seiten[0].toStdString();
    EXPECT_TRUE(g.seiten[0].contains("Antonín Dvořák Łukasz Şahin"));
    // Unknown tags and a bare ampersand print as they stand; known tags do not.
    EXPECT_TRUE(g.seiten[0].contains("Betreff mit <i>unbekanntem</i> Tag & Rest"));
    EXPECT_FALSE(g.seiten[0].contains("<b>"));
}

TEST(PdfSchicht, SeitenumbruchUndKopfzeileAufJederSeite) {
    test::TempOrdner ordner;
    Dokument dok("Tabelle",
                 {.quer = true, .links_mm = 15, .rechts_mm = 15, .oben_mm = 15, .unten_mm = 15});
    dok.absatz("Erste Seite", TITEL);
    // Keeps the first page free of the table, so the table starts at the top of page two and each
    // later page can be checked for the header in the same way.
    dok.seitenumbruch();
    Tabelle t{.spalten = {{"Nr", 20}, {"Wert", 40, true}}};
    for (int i = 1; i <= 120; ++i) t.zeilen.push_back({{QString::number(i), _eur(i * 100)}});
    // The rows hold 1 to 120 euros; 120 * 121 / 2 = 7260, hence 726000 cents.
    t.zeilen.push_back({{Zelle("Summe", {.groesse_pt = 8, .fett = true}), _eur(726000)},
                        QColor(0xE4, 0xE8, 0xEF)});
    dok.tabelle(t);
    dok.absatz("Nach der Tabelle", {});
    Gelesen g = lesen(dok.speichern(ordner.pfad("t.pdf")));

    ASSERT_GE(g.seiten.size(), 3u);
    EXPECT_GT(g.groessen[0].width(), g.groessen[0].height());
    EXPECT_EQ(g.seiten[0], "Erste Seite");
    for (size_t i = 1; i < g.seiten.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(g.seiten[i].startsWith("Nr Wert")) << g.seiten[i].left(40).toStdString();
    }
    // One header for each page but the first. A header printed twice on a page would pass the loop
    // above and fail here.
    EXPECT_EQ(vorkommen(g.alles(), "Nr Wert"), int(g.seiten.size()) - 1);
    EXPECT_TRUE(g.seiten.back().endsWith("Summe 7.260,00 EUR Nach der Tabelle"));
}

TEST(PdfSchicht, TabellenUmDasSeitenendeTeilenKeineZeile) {
    // Tables of two-line rows that end just above, at and just below the first page's end: a
    // table that fits stays whole, one that does not is cut between rows, header on each page.
    test::TempOrdner ordner;
    // Moves the end of the table down by one row per round, so the rounds pass over the page end
    // row by row.
    for (int n = 24; n <= 40; ++n) {
        SCOPED_TRACE(n);
        Dokument dok("Tabelle", {});
        dok.absatz("Vorher", TITEL);
        Tabelle t{.spalten = {{"Nr", 30}, {"Wert", 40, true}}};
        for (int i = 1; i <= n; ++i)
            t.zeilen.push_back({{QString("A%1<br/>E%1").arg(i), _eur(i * 100)}});
        dok.tabelle(t);
        dok.absatz("Nachher", {});
        const Gelesen g = lesen(dok.speichern(ordner.pfad(QString("t%1.pdf").arg(n))));
        int mit_zeilen = 0;
        for (size_t s = 0; s < g.seiten.size(); ++s) {
            // Split into words because a search in the running text would find A1 inside A10.
            const QStringList w = g.seiten[s].split(' ');
            bool zeilen = false;
            for (int i = 1; i <= n; ++i) {
                const bool a = w.contains(QString("A%1").arg(i));
                // A and E with the same number are the two lines of one row. Both must be on this
                // page or both absent; one alone means that the row was cut.
                EXPECT_EQ(a, w.contains(QString("E%1").arg(i)))
                    << "row " << i << " split at page " << s;
                zeilen = zeilen || a;
            }
            if (!zeilen) continue;
            ++mit_zeilen;
            // The first page begins with "Vorher", so the header can open only the later ones.
            if (s > 0) {
                EXPECT_TRUE(g.seiten[s].startsWith("Nr Wert")) << s;
            }
        }
        // A page that holds nothing but "Nachher" must not carry a header, so the headers are
        // counted against the pages with rows and not against all pages.
        EXPECT_EQ(vorkommen(g.alles(), "Nr Wert"), mit_zeilen);
        EXPECT_TRUE(g.seiten.back().endsWith("Nachher"));
    }
}

TEST(PdfSchicht, EineZeileLaengerAlsEineSeiteLaeuftZeilenweiseWeiter) {
    // Only a row taller than a page is split: between its text lines, each line printed once and
    // in order, the header again on the next page, the rows around it whole.
    test::TempOrdner ordner;
    Dokument dok("Tabelle", {});
    Tabelle t{.spalten = {{"Nr", 30}, {"Text", 100}}};
    t.zeilen.push_back({{"vorher", "kurz"}});
    QStringList zeilen;
    for (int i = 1; i <= 120; ++i) zeilen << QString("Zeile%1").arg(i);
    t.zeilen.push_back({{"lang", zeilen.join("<br/>")}});
    t.zeilen.push_back({{"nachher", "kurz"}});
    dok.tabelle(t);
    // Prints the same 120 lines once more in a frame, which has to run on over the page end just
    // as the table row does.
    dok.rahmen(zeilen.join("<br/>"), {}, 80);
    dok.absatz("Ende", {});
    const Gelesen g = lesen(dok.speichern(ordner.pfad("lang.pdf")));
    ASSERT_GE(g.seiten.size(), 4u);
    static const QRegularExpression nummer("Zeile(\\d+)");
    int erwartet = 1;
    for (auto it = nummer.globalMatch(g.alles()); it.hasNext();) {
        EXPECT_EQ(it.next().captured(1).toInt(), erwartet) << "in order, each once";
        // The lines appear twice, first in the table and then in the frame: after 119 comes 119 %
        // 120 + 1 = 120, and after 120 comes 120 % 120 + 1 = 1.
        erwartet = erwartet % 120 + 1;
    }
    // The loop would also pass if the text stopped early; two last lines show that both runs
    // reached their end.
    EXPECT_EQ(vorkommen(g.alles(), "Zeile120"), 2);
    // The blank after Zeile1 rules out a match with Zeile10.
    EXPECT_TRUE(g.seiten[0].startsWith("Nr Text vorher kurz lang Zeile1 "));
    EXPECT_TRUE(g.seiten[1].startsWith("Nr Text Zeile")) << g.seiten[1].left(30).toStdString();
    EXPECT_TRUE(g.alles().contains("Zeile120 nachher kurz"));
    EXPECT_TRUE(g.seiten.back().endsWith("Zeile120 Ende"));
}

TEST(PdfSchicht, SeitenzahlenNurBeiMehrerenSeitenUnterDemText) {
    test::TempOrdner ordner;
    const Stil klein{.groesse_pt = 8, .farbe = NOTIZ, .ausrichtung = Qt::AlignRight};
    // The last page holds only the closing line: it is counted before it is printed.
    auto schreiben = [&](const QString& name, int zeilen, bool mit_zahlen) {
        Dokument dok("Seiten", {.unten_mm = 20});
        // Asked for before any content exists, so the total in "Seite 1 von n" cannot be known at
        // this point.
        if (mit_zahlen) dok.seitenzahlen(klein);
        dok.absatz("Anfang", TITEL);
        Tabelle t{.spalten = {{"Nr", 30}, {"Wert", 40, true}}};
        for (int i = 1; i <= zeilen; ++i) t.zeilen.push_back({{QString("Z%1").arg(i), "x"}});
        dok.tabelle(t);
        // Long documents get their closing line on a page of its own. With three rows the break is
        // left out and everything fits on one page.
        if (zeilen > 3) dok.seitenumbruch();
        dok.absatz("Schluss", {});
        return dok.speichern(ordner.pfad(name));
    };

    const QString lang = schreiben("lang.pdf", 150, true);
    const QStringList seiten = test::pdftotext_seiten(lang);
    ASSERT_GE(seiten.size(), 3);
    // Reads the same file a second time for word positions, which the plain page texts above do
    // not give.
    const test::GelesenesPdf gelesen = test::pdf_lesen(lang);
    for (qsizetype i = 0; i < seiten.size(); ++i) {
        SCOPED_TRACE(i);
        const QString zahl = QString("Seite %1 von %2").arg(i + 1).arg(seiten.size());
        EXPECT_EQ(seiten[i].count("Seite "), 1) << seiten[i].toStdString();
        EXPECT_TRUE(seiten[i].trimmed().endsWith(zahl)) << seiten[i].right(80).toStdString();
        // In the bottom margin, below everything the page holds.
        const auto wort = gelesen.wort(int(i), "Seite");
        ASSERT_TRUE(wort);
        // Positions count in points from the top of the page. The bottom margin of 20 mm is 20 /
        // 25.4 * 72 = 56.7 pt, so on a page 842 pt high the word has to begin below about 785.
        EXPECT_GT(wort->oben, gelesen.hoehe_pt - 20 / 25.4 * 72);
        // The page number's own words are in this list too; half a point of tolerance allows for
        // small differences along their line.
        for (const test::Wort& w : gelesen.woerter[std::size_t(i)])
            EXPECT_LE(w.unten, wort->unten + 0.5) << w.text.toStdString();
    }

    // Two ways to get no numbers: many pages without asking for them, and asking for them on a
    // single page.
    for (const auto& [name, zeilen, mit] :
         {std::tuple{"ohne.pdf", 150, false}, std::tuple{"eine.pdf", 3, true}}) {
        SCOPED_TRACE(name);
        const QStringList s = test::pdftotext_seiten(schreiben(name, zeilen, mit));
        // Without any page the check for a missing "Seite " would pass on nothing.
        ASSERT_FALSE(s.isEmpty());
        EXPECT_FALSE(s.join("").contains("Seite ")) << s.join("").toStdString();
    }
}

TEST(PdfSchicht, NichtSchreibbaresZielIstEinDateiFehler) {
    test::TempOrdner ordner;
    test::datei_schreiben(ordner.pfad("datei"), "kein Ordner");
    Dokument dok("x", {});
    dok.absatz("x", {});
    EXPECT_THROW(dok.speichern(ordner.pfad("datei/x.pdf")), DateiFehler);
    EXPECT_FALSE(QFileInfo::exists(ordner.pfad("datei/x.pdf")));
}

TEST(KassenbuchPdf, LeeresBuch) {
    auto conn = test::frische_db();
    test::TempOrdner ordner;
    // An older file already lies at the target and must be replaced; its content is no PDF, so
    // reading it back would fail.
    test::datei_schreiben(ordner.pfad("k.pdf"), "alter Inhalt");
    Gelesen g = lesen(kassenbuch_pdf(*conn, ordner.pfad("k.pdf")));
    ASSERT_EQ(g.seiten.size(), 1u);
    EXPECT_EQ(g.titel, "Kassenbuch Verein");
    EXPECT_GT(g.groessen[0].width(), g.groessen[0].height());
    // The whole page is compared. With no club name stored the heading says "Verein", and with no
    // booking the chain head is the start value, which still counts as intact.
    EXPECT_EQ(g.seiten[0],
              "Kassenbuch - Verein Konto: alle | erstellt am " + de_datum(heute_iso()) +
                  " | GoBD-orientiert: fortlaufende Belegnummern, Storno statt Loeschung "
                  "Beleg Datum Buchungstext Kategorie USt % Einnahme Ausgabe Saldo "
                  "Endsaldo: 0,00 EUR (0 Buchungen) Kettenkopf: noch keine Buchung (Startwert) "
                  "SHA-256: " +
                  kasse::ketten_startwert() + " Hash-Kette: intakt");
}

TEST(KassenbuchPdf, BuchungenKontoUndWoertlicheTexte) {
    auto conn = test::frische_db();
    // Brackets and an ampersand in the name and in a booking text must print as typed, not act as
    // markup.
    stammdaten_speichern(*conn, {{"name", "Kegelclub <Alle Neune> & Freunde"}});
    kasse::buchen(*conn, "2025-05-01", "Getränke <Fass> & Becher", 123456, Richtung::einnahme,
                  {.kategorie = QString("Fest/Veranstaltung"), .ust_satz_prozent = 19.0});
    kasse::buchen(*conn, "2025-05-02", "Kontogebühr", 550, Richtung::ausgabe,
                  {.konto = Konto::bank, .ust_satz_prozent = 7.0});
    kasse::buchen(*conn, "2025-05-03", "Kugeln", 20000, Richtung::ausgabe,
                  {.kategorie = QString("Material")});
    test::TempOrdner ordner;

    Gelesen alle = lesen(kassenbuch_pdf(*conn, ordner.pfad("alle.pdf")));
    EXPECT_EQ(alle.titel, "Kassenbuch Kegelclub <Alle Neune> & Freunde");
    const QString s = alle.alles();
    EXPECT_TRUE(s.startsWith("Kassenbuch - Kegelclub <Alle Neune> & Freunde Konto: alle"));
    // The booking text sits 6 pt lower than the rest of its row, so it is read as a line of its
    // own.
    EXPECT_TRUE(s.contains(
        "1 2025-05-01 Fest/Veranstaltung 19 1.234,56 EUR 1.234,56 EUR Getränke <Fass> & Becher"))
        << s.toStdString();
    // The balance runs across accounts: 1.234,56 - 5,50 = 1.229,06, and the third booking of
    // 200,00 leaves 1.029,06. A missing category prints as a dash, and the rate 7.0 as 7.
    EXPECT_TRUE(s.contains("2 2025-05-02 - 7 5,50 EUR 1.229,06 EUR Kontogebühr"));
    EXPECT_TRUE(s.contains("Endsaldo: 1.029,06 EUR (3 Buchungen)"));

    // With an account chosen, the balance counts its bookings alone and so starts from zero,
    // giving -5,50. The receipt keeps its number 2 from the whole journal.
    Gelesen bank = lesen(kassenbuch_pdf(*conn, ordner.pfad("bank.pdf"), Konto::bank));
    EXPECT_TRUE(bank.alles().contains("Konto: bank |"));
    EXPECT_TRUE(bank.alles().contains("2 2025-05-02 - 7 5,50 EUR -5,50 EUR Kontogebühr"));
    EXPECT_TRUE(bank.alles().contains("Endsaldo: -5,50 EUR (1 Buchungen)"));
}

TEST(KassenbuchPdf, LangesJournalWiederholtDenTabellenkopf) {
    auto conn = test::frische_db();
    // Each third booking is an expense, so both amount columns are filled. The long text wraps in
    // its column, so rows take more than one line.
    for (int i = 1; i <= 90; ++i)
        kasse::buchen(*conn, "2025-06-01",
                      QString("Buchung %1 mit einem Text, der in der Spalte umbrechen "
                              "muss, weil er laenger ist als neunzig Millimeter Breite")
                          .arg(i),
                      100 * i, i % 3 ? Richtung::einnahme : Richtung::ausgabe);
    test::TempOrdner ordner;
    Gelesen g = lesen(kassenbuch_pdf(*conn, ordner.pfad("lang.pdf")));
    ASSERT_GE(g.seiten.size(), 3u);
    // The total and the chain head stay together, on a page of their own when the table fills
    // the one before.
    for (size_t i = 1; i < g.seiten.size(); ++i)
        EXPECT_TRUE(g.seiten[i].startsWith(
                        "Beleg Datum Buchungstext Kategorie USt % Einnahme Ausgabe Saldo") ||
                    (i + 1 == g.seiten.size() && g.seiten[i].startsWith("Endsaldo: ")))
            << i;
    // Every booking printed exactly once, in order.
    static const QRegularExpression nummer("Buchung (\\d+) mit");
    // Ends at 91 when all 90 bookings were found in order. The check after the loop is needed
    // because a loop without matches would pass.
    int erwartet = 1;
    for (auto it = nummer.globalMatch(g.alles()); it.hasNext();)
        EXPECT_EQ(it.next().captured(1).toInt(), erwartet++);
    EXPECT_EQ(erwartet, 91);
    // The chain head gives the last booking's date in German form, while the table rows show ISO
    // dates. Its hash is compared with the one stored in the database.
    EXPECT_TRUE(
        g.seiten.back().contains("(90 Buchungen) Kettenkopf (letzte Buchung aller "
                                 "Konten): Beleg 90 vom 01.06.2025 SHA-256: " +
                                 kasse::letzter_hash(*conn)));
}

TEST(KassenbuchPdf, ZeilenUngleicherHoeheWerdenNichtUeberSeitenGeteilt) {
    // Rows of one to five lines, more than the layout measures in one piece: every booking text
    // starts and ends on the same page, and every page with bookings starts with the header.
    auto conn = test::frische_db();
    // The fixed seed gives the same texts in each run, and the standard prescribes this
    // generator's output, so the page breaks do not vary by library.
    std::mt19937 zufall(3);
    const int anzahl = 200;
    for (int i = 1; i <= anzahl; ++i) {
        // Padded to three digits so that no mark is the beginning of another: Anfang001 is not
        // part of Anfang010.
        QString text = QString("Anfang%1").arg(i, 3, 10, QChar('0'));
        // Adds 0 to 39 filler words. The remainder is taken from the raw output, without a
        // distribution class, whose results may differ between libraries.
        for (unsigned k = zufall() % 40; k > 0; --k) text += " Fuellwort";
        text += QString(" Ende%1").arg(i, 3, 10, QChar('0'));
        kasse::buchen(*conn, "2025-06-01", text, 100, Richtung::einnahme);
    }
    test::TempOrdner ordner;
    Gelesen g = lesen(kassenbuch_pdf(*conn, ordner.pfad("ungleich.pdf")));
    ASSERT_GE(g.seiten.size(), 5u);
    // Skips the first page, which opens with the journal's heading. A page with the total alone
    // needs no header and is passed over by the condition.
    for (size_t s = 1; s < g.seiten.size(); ++s) {
        if (g.seiten[s].contains("Anfang") || g.seiten[s].contains("Ende")) {
            EXPECT_TRUE(g.seiten[s].startsWith("Beleg Datum Buchungstext")) << s;
        }
    }
    // Gives the index of the one page that holds the mark, -1 if there is none and -2 if there are
    // several, so a text printed twice does not look like a normal hit.
    auto seite_mit = [&g](const QString& marke) {
        int gefunden = -1;
        for (size_t s = 0; s < g.seiten.size(); ++s) {
            if (!g.seiten[s].contains(marke)) continue;
            if (gefunden >= 0) return -2;  // on more than one page
            gefunden = int(s);
        }
        return gefunden;
    };
    for (int i = 1; i <= anzahl; ++i) {
        const QString nr = QString("%1").arg(i, 3, 10, QChar('0'));
        const int anfang = seite_mit("Anfang" + nr);
        // Needed beside the comparison below: if both marks were missing, -1 would equal -1 and a
        // lost booking would go unnoticed.
        EXPECT_GE(anfang, 0) << i;
        EXPECT_EQ(seite_mit("Ende" + nr), anfang) << i;
    }
}
