#include "kolmbar/formate/pdf.h"

#include "kolmbar/basis/fehler.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPageLayout>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

namespace kolmbar::pdf {

namespace {

// Lengths in text formats are logical pixels of 1/96 inch, whatever the paint device.
double px_mm(double mm) {
    return mm * 96.0 / 25.4;
}
double px_pt(double pt) {
    return pt * 96.0 / 72.0;
}

QTextCharFormat zeichenformat(const Stil& stil) {
    QTextCharFormat f;
    f.setFontFamilies({schriftfamilie()});
    f.setFontPointSize(stil.groesse_pt);
    f.setFontWeight(stil.fett ? QFont::Bold : QFont::Normal);
    f.setFontUnderline(stil.unterstrichen);
    f.setForeground(stil.farbe);
    // Ligatures would turn "ff" into one glyph that text extraction and search do not find.
    f.setFontStyleStrategy(QFont::PreferNoShaping);
    return f;
}

QTextBlockFormat blockformat(const Stil& stil) {
    QTextBlockFormat f;
    f.setAlignment(stil.ausrichtung);
    f.setTopMargin(px_pt(stil.abstand_vor_pt));
    f.setBottomMargin(0);
    if (stil.zeilenabstand_pt > 0)
        f.setLineHeight(px_pt(stil.zeilenabstand_pt), QTextBlockFormat::FixedHeight);
    return f;
}

// Inserts markup at the cursor. Tags and references other than the few known ones print as they
// stand, so a caller who forgot _e loses no text.
void markup_einfuegen(QTextCursor& cursor, const QString& markup, const QTextCharFormat& basis) {
    QTextCharFormat format = basis;
    QString lauf;
    auto ausgeben = [&]() {
        if (!lauf.isEmpty()) cursor.insertText(lauf, format);
        lauf.clear();
    };
    static const std::pair<QLatin1String, QChar> referenzen[] = {
        {QLatin1String("&amp;"), QChar('&')},   {QLatin1String("&lt;"), QChar('<')},
        {QLatin1String("&gt;"), QChar('>')},    {QLatin1String("&quot;"), QChar('"')},
        {QLatin1String("&apos;"), QChar('\'')}, {QLatin1String("&#39;"), QChar('\'')},
        {QLatin1String("&nbsp;"), QChar(0xA0)},
    };
    qsizetype i = 0;
    while (i < markup.size()) {
        const QChar c = markup[i];
        if (c == '&') {
            bool erkannt = false;
            for (const auto& [name, zeichen] : referenzen) {
                if (QStringView(markup).mid(i).startsWith(name)) {
                    lauf += zeichen;
                    i += name.size();
                    erkannt = true;
                    break;
                }
            }
            if (!erkannt) lauf += markup[i++];
            continue;
        }
        if (c == '<') {
            qsizetype ende = markup.indexOf('>', i);
            QString tag =
                ende < 0 ? QString() : markup.mid(i + 1, ende - i - 1).trimmed().toLower();
            tag.remove(' ');
            if (tag == "b" || tag == "/b") {
                ausgeben();
                format.setFontWeight(tag == "b" ? QFont::Bold : basis.fontWeight());
            } else if (tag == "u" || tag == "/u") {
                ausgeben();
                format.setFontUnderline(tag == "u" ? true : basis.fontUnderline());
            } else if (tag == "br" || tag == "br/") {
                lauf += QChar::LineSeparator;
            } else {
                lauf += markup[i++];
                continue;
            }
            i = ende + 1;
            continue;
        }
        lauf += c;
        ++i;
    }
    ausgeben();
}

// The font is compiled in, so every PDF looks the same on every system and every name prints.
QString schrift_laden() {
    QString familie;
    for (const char* datei : {"NimbusSans-Regular.otf", "NimbusSans-Bold.otf"}) {
        int id = QFontDatabase::addApplicationFont(QStringLiteral(":/assets/schrift/") +
                                                   QLatin1String(datei));
        const QStringList familien = QFontDatabase::applicationFontFamilies(id);
        if (!familien.isEmpty() && familie.isEmpty()) familie = familien.first();
    }
    if (familie.isEmpty())
        throw DateiFehler(QStringLiteral("Die eingebaute PDF-Schrift kann nicht geladen werden."));
    return familie;
}

}  // namespace

QString _e(const QString& text) {
    return text.toHtmlEscaped().replace(QLatin1String("&quot;"), QLatin1String("\""));
}

QString e_mehrzeilig(const QString& text) {
    QString s = _e(text);
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace('\n', QLatin1String("<br/>"));
    return s;
}

QString schriftfamilie() {
    static const QString familie = schrift_laden();
    return familie;
}

namespace {

// Where a table is cut into pages so that no row is split: the body rows (index into the rows)
// that begin a new page, and whether the table as a whole starts on the next page because not
// even its first row fits below the header.
struct Anpassung {
    bool umbruch_davor = false;
    std::vector<size_t> seitenanfaenge;
    // The model's bottom of each piece's last row, to compare with Qt's layout.
    std::vector<double> unten_erwartet;
};

struct Absatz {
    QString markup;
    Stil stil;
};
struct Abstand {
    double mm;
};
struct Umbruch {};
using Baustein = std::variant<Absatz, Abstand, Umbruch, Tabelle>;

// One QTextDocument built from the recorded content; rebuilt when the tables need adjusting.
struct Bau {
    QTextDocument doc;
    QTextCursor cursor{&doc};
    // The document's first, still empty block, which the first content takes over. The block
    // after a table is never taken over: Qt lays it out with the table and ignores its format.
    bool anfang = true;
    bool umbruch_vor_naechstem = false;
    // Per recorded table, the tables it was set as (one per page once it is cut).
    std::vector<std::vector<QTextTable*>> tabellen;

    void block_beginnen(QTextBlockFormat bf, const QTextCharFormat& cf) {
        if (umbruch_vor_naechstem) bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        umbruch_vor_naechstem = false;
        if (anfang) {
            cursor.setBlockFormat(bf);
            cursor.setBlockCharFormat(cf);
            cursor.setCharFormat(cf);
        } else {
            cursor.insertBlock(bf, cf);
        }
        anfang = false;
    }

    void absatz(const Absatz& a) {
        QTextCharFormat cf = zeichenformat(a.stil);
        block_beginnen(blockformat(a.stil), cf);
        markup_einfuegen(cursor, a.markup, cf);
    }

    void abstand(double mm) {
        QTextBlockFormat bf;
        bf.setLineHeight(px_mm(mm), QTextBlockFormat::FixedHeight);
        QTextCharFormat cf;
        cf.setFontPointSize(1);
        block_beginnen(bf, cf);
    }

    void tabelle(const Tabelle& t, const Anpassung& anpassung);
};

// Qt splits a table row between its text lines at a page end. A table that runs over pages is
// therefore set as one table per page, each with the header row, cut where the next row would not
// fit; the zebra rows run on across the cuts.
void Bau::tabelle(const Tabelle& t, const Anpassung& anpassung) {
    const int spalten = int(t.spalten.size());
    QTextTableFormat tf;
    QList<QTextLength> breiten;
    for (const Spalte& s : t.spalten)
        breiten << QTextLength(QTextLength::FixedLength, px_mm(s.breite_mm));
    tf.setColumnWidthConstraints(breiten);
    const TabellenLook& look = t.look;
    const int kopf = look.kopfzeile ? 1 : 0;
    tf.setHeaderRowCount(kopf);
    tf.setCellSpacing(0);
    tf.setCellPadding(0);
    tf.setBorder(px_pt(look.gitter_pt));
    tf.setBorderBrush(look.gitter);
    tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    tf.setBorderCollapse(true);
    tf.setMargin(0);
    tf.setAlignment(Qt::AlignLeft);

    const Stil zellstil{.groesse_pt = t.schrift_pt};
    const Stil kopfstil{
        .groesse_pt = t.schrift_pt, .fett = look.kopf_fett, .farbe = look.kopf_text};
    auto zelle_fuellen = [&](QTextTable* tabelle, int zeile, int spalte, const QString& markup,
                             Stil stil, const QColor& grund, bool rechts) {
        QTextTableCell zelle = tabelle->cellAt(zeile, spalte);
        QTextTableCellFormat zf;
        zf.setBackground(grund);
        zf.setVerticalAlignment(QTextCharFormat::AlignTop);
        // Space before the paragraph goes into the cell: Qt drops a frame's first block margin.
        zf.setTopPadding(px_pt(look.innen_oben_pt + stil.abstand_vor_pt));
        stil.abstand_vor_pt = 0;
        zf.setBottomPadding(px_pt(look.innen_unten_pt));
        zf.setLeftPadding(px_pt(look.innen_links_pt));
        zf.setRightPadding(px_pt(3));
        zf.setBorder(px_pt(look.gitter_pt));
        zf.setBorderBrush(look.gitter);
        zf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        // The cell's format lives in its first block's character format, so that one is left alone.
        zelle.setFormat(zf);
        stil.ausrichtung = rechts ? Qt::AlignRight : Qt::AlignLeft;
        QTextCursor c = zelle.firstCursorPosition();
        c.setBlockFormat(blockformat(stil));
        markup_einfuegen(c, markup, zeichenformat(stil));
    };

    std::vector<size_t> grenzen = {0};
    for (size_t anfang : anpassung.seitenanfaenge)
        if (anfang > grenzen.back() && anfang < t.zeilen.size()) grenzen.push_back(anfang);
    grenzen.push_back(t.zeilen.size());

    // The smallest block Qt allows, before a table (a table needs one) and after it.
    QTextCharFormat winzig;
    winzig.setFontPointSize(1);
    int koerper = 0;
    for (size_t teil = 0; teil + 1 < grenzen.size(); ++teil) {
        if (teil > 0 || umbruch_vor_naechstem || anpassung.umbruch_davor)
            tf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        umbruch_vor_naechstem = false;
        if (anfang) {
            cursor.setBlockCharFormat(winzig);
            anfang = false;
        } else if (teil == 0) {
            cursor.insertBlock(QTextBlockFormat(), winzig);
        }

        const size_t von = grenzen[teil], bis = grenzen[teil + 1];
        QTextTable* tabelle = cursor.insertTable(kopf + int(bis - von), spalten, tf);
        if (teil == 0) tabellen.emplace_back();
        tabellen.back().push_back(tabelle);
        for (int s = 0; kopf && s < spalten; ++s) {
            const Spalte& sp = t.spalten[size_t(s)];
            zelle_fuellen(tabelle, 0, s, _e(sp.kopf), kopfstil, look.kopf_hintergrund,
                          sp.kopf_rechts.value_or(sp.rechts));
        }
        for (size_t i = von; i < bis; ++i) {
            const Tabellenzeile& zeile = t.zeilen[i];
            QColor grund = zeile.hintergrund ? *zeile.hintergrund
                           : !look.zebra     ? ZEILE_HELL
                                             : (koerper++ % 2 == 0 ? ZEILE_HELL : ZEILE_DUNKEL);
            for (int s = 0; s < spalten; ++s) {
                Zelle zelle = size_t(s) < zeile.zellen.size() ? zeile.zellen[size_t(s)] : Zelle();
                zelle_fuellen(tabelle, int(i - von) + kopf, s, zelle.markup,
                              zelle.stil.value_or(zellstil), grund, t.spalten[size_t(s)].rechts);
            }
        }
        cursor.movePosition(QTextCursor::End);
        cursor.setBlockCharFormat(winzig);
        cursor.setCharFormat(winzig);
    }
}

// Top of each row (device pixels, whole document): where its cells' content would start without
// padding and margins.
std::vector<double> zeilen_oben(QTextDocument& doc, QTextTable* t) {
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    std::vector<double> oben(size_t(t->rows()), 0.0);
    const double skala = layout->paintDevice()->logicalDpiY() / 96.0;
    for (int r = 0; r < t->rows(); ++r) {
        double m = std::numeric_limits<double>::max();
        for (int c = 0; c < t->columns(); ++c) {
            const QTextTableCell zelle = t->cellAt(r, c);
            const QTextBlock b = doc.findBlock(zelle.firstPosition());
            m = std::min(m, layout->blockBoundingRect(b).top() -
                                (b.blockFormat().topMargin() +
                                 zelle.format().toTableCellFormat().topPadding()) *
                                    skala);
        }
        oben[size_t(r)] = m;
    }
    return oben;
}

// How far below the page's top Qt puts the first row of a table that starts a page.
double zeile_am_seitenkopf(QTextDocument& vorlage, QTextTableFormat format, QSizeF seite) {
    QTextDocument probe;
    probe.setDocumentMargin(0);
    probe.setDefaultFont(vorlage.defaultFont());
    QTextCursor c(&probe);
    QTextCharFormat winzig;
    winzig.setFontPointSize(1);
    c.setBlockCharFormat(winzig);
    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    QTextTable* t = c.insertTable(1, 1, format);
    probe.documentLayout()->setPaintDevice(vorlage.documentLayout()->paintDevice());
    probe.setPageSize(seite);
    return std::max(0.0, zeilen_oben(probe, t).front() - seite.height());
}

// A table's natural row heights (unpaginated) and, from the paginated layout, where it starts and
// the block Qt keeps after it; and where the first row of a table that starts a page lies.
struct Messung {
    std::vector<double> hoehe;
    double kopf_oben = 0;
    double nachlauf = 0;
    double am_seitenkopf = 0;
    double rand = 0;
    double punkt = 0;  // one typographic point
};

// Where to cut a table into pages, following Qt's placement; `reserve` is kept free at each page
// end for what the model does not see (the grid's last line, the block after the table).
Anpassung schneiden(const Messung& m, double seitenhoehe, double reserve) {
    Anpassung a;
    if (m.hoehe.size() < 2) return a;
    const double kopf = m.hoehe.front();
    double oben = m.kopf_oben + kopf;  // top of the next row
    for (size_t r = 1; r < m.hoehe.size(); ++r) {
        const double seitenende =
            (std::floor((oben - m.am_seitenkopf) / seitenhoehe) + 1) * seitenhoehe;
        // A row taller than a page is left to Qt, which splits it.
        if (oben + m.hoehe[r] + reserve > seitenende &&
            m.am_seitenkopf + kopf + m.hoehe[r] + reserve <= seitenhoehe) {
            if (r == 1) {
                a.umbruch_davor = true;
            } else {
                a.seitenanfaenge.push_back(r - 1);
                a.unten_erwartet.push_back(oben);
            }
            oben = seitenende + m.am_seitenkopf + kopf;
        }
        oben += m.hoehe[r];
    }
    a.unten_erwartet.push_back(oben);
    return a;
}

// How much further than the model expected the pieces of a cut table (with the block after each)
// reach down; pieces of a single row, which Qt may split anyway, are left out.
double abweichung(QTextDocument& doc, const std::vector<QTextTable*>& teile, const Anpassung& a) {
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    double groesste = 0;
    for (size_t i = 0; i < teile.size() && i < a.unten_erwartet.size(); ++i) {
        QTextTable* t = teile[i];
        if (t->rows() < 3) continue;
        const double unten =
            std::max(layout->frameBoundingRect(t).bottom(),
                     layout->blockBoundingRect(doc.findBlock(t->lastPosition() + 1)).bottom());
        groesste = std::max(groesste, unten - a.unten_erwartet[i]);
    }
    return groesste;
}

}  // namespace

// Rows per table in the document that measures natural row heights. Qt lays out one long table in
// more than linear time; in pieces of this size the measuring stays linear in the rows.
constexpr size_t ZEILEN_JE_MESSTABELLE = 64;

struct Dokument::Impl {
    QBuffer puffer;
    QPdfWriter schreiber{&puffer};
    std::vector<Baustein> inhalt;
    bool gespeichert = false;

    std::unique_ptr<Bau> neuer_bau() const {
        auto bau = std::make_unique<Bau>();
        bau->doc.setUndoRedoEnabled(false);
        bau->doc.setDocumentMargin(0);
        QFont grund(schriftfamilie());
        grund.setPointSizeF(10);
        bau->doc.setDefaultFont(grund);
        return bau;
    }

    // Laid out against the writer itself, so what is measured is what prints. The layout is
    // attached only once the content stands: attached while building, it would be redone after
    // every cell.
    void anlegen(Bau& bau, QSizeF seitengroesse) {
        bau.doc.documentLayout()->setPaintDevice(&schreiber);
        bau.doc.setPageSize(seitengroesse);
    }

    // The recorded content before item `ende` (all of it by default), tables cut as given; `probe`,
    // when set, follows in place of the table at `ende`.
    std::unique_ptr<Bau> bauen(const std::vector<Anpassung>& anpassungen,
                               size_t ende = std::numeric_limits<size_t>::max(),
                               const Tabelle* probe = nullptr) {
        auto bau = neuer_bau();
        size_t tabelle_nr = 0;
        for (size_t i = 0; i < inhalt.size() && i < ende; ++i) {
            const Baustein& b = inhalt[i];
            if (auto* a = std::get_if<Absatz>(&b))
                bau->absatz(*a);
            else if (auto* ab = std::get_if<Abstand>(&b))
                bau->abstand(ab->mm);
            else if (std::holds_alternative<Umbruch>(b))
                bau->umbruch_vor_naechstem = true;
            else {
                const Anpassung leer;
                bau->tabelle(std::get<Tabelle>(b),
                             tabelle_nr < anpassungen.size() ? anpassungen[tabelle_nr] : leer);
                ++tabelle_nr;
            }
        }
        if (probe) bau->tabelle(*probe, Anpassung());
        anlegen(*bau, seite());
        return bau;
    }

    // Natural row heights: the rows laid out unpaginated in tables of a few dozen rows, each piece
    // starting with the header and ending one row into the next piece, so that every row is
    // measured against its real neighbours. The last row reaches down to the table's frame.
    std::vector<double> natuerliche_hoehen(const Tabelle& t, QSizeF seitengroesse) {
        auto bau = neuer_bau();
        const size_t n = t.zeilen.size();
        std::vector<std::pair<size_t, size_t>> stuecke;
        for (size_t von = 0; von < n; von += ZEILEN_JE_MESSTABELLE) {
            const size_t bis = std::min(n, von + ZEILEN_JE_MESSTABELLE + 1);
            Tabelle stueck{.spalten = t.spalten, .schrift_pt = t.schrift_pt, .look = t.look};
            stueck.zeilen.assign(t.zeilen.begin() + std::ptrdiff_t(von),
                                 t.zeilen.begin() + std::ptrdiff_t(bis));
            bau->tabelle(stueck, Anpassung());
            stuecke.emplace_back(von, bis);
        }
        anlegen(*bau, QSizeF(seitengroesse.width(), 0));
        QAbstractTextDocumentLayout* layout = bau->doc.documentLayout();
        std::vector<double> hoehe(n + 1, 0.0);
        for (size_t k = 0; k < stuecke.size(); ++k) {
            QTextTable* tabelle = bau->tabellen[k].front();
            const std::vector<double> oben = zeilen_oben(bau->doc, tabelle);
            const auto [von, bis] = stuecke[k];
            if (k == 0) hoehe[0] = oben[1] - oben[0];
            for (size_t r = von; r < bis && r < von + ZEILEN_JE_MESSTABELLE; ++r) {
                const size_t zeile = r - von + 1;
                hoehe[r + 1] = zeile + 1 < oben.size()
                                   ? oben[zeile + 1] - oben[zeile]
                                   : layout->frameBoundingRect(tabelle).bottom() - oben[zeile];
            }
        }
        return hoehe;
    }

    // Measures the recorded table `tabelle_nr` (item `index`) with the tables before it cut as
    // given: the document before it and its header with the first row show where it starts.
    Messung messen(const std::vector<Anpassung>& anpassungen, size_t index, const Tabelle& t,
                   QSizeF seitengroesse) {
        Messung m;
        const double skala = schreiber.logicalDpiY() / 96.0;
        m.rand = px_pt(t.look.gitter_pt) * skala;
        m.punkt = px_pt(1) * skala;
        m.hoehe = natuerliche_hoehen(t, seitengroesse);

        Tabelle kopf{.spalten = t.spalten, .schrift_pt = t.schrift_pt, .look = t.look};
        kopf.zeilen.assign(t.zeilen.begin(), t.zeilen.begin() + 1);
        auto probe = bauen(anpassungen, index, &kopf);
        QTextTable* tabelle = probe->tabellen.back().front();
        m.kopf_oben = zeilen_oben(probe->doc, tabelle).front();
        m.nachlauf = probe->doc.documentLayout()
                         ->blockBoundingRect(probe->doc.findBlock(tabelle->lastPosition() + 1))
                         .height();
        m.am_seitenkopf = zeile_am_seitenkopf(probe->doc, tabelle->format(), seitengroesse);
        return m;
    }

    QSizeF seite() const {
        return schreiber.pageLayout().paintRectPixels(schreiber.resolution()).size();
    }

    // In the whole document laid out without cuts: how many of its tables, from the first on,
    // certainly need none, so that their measuring can be left out. Such a table lies on one page
    // and its frame, with the reserve of the cut and some points to spare, ends above the page's
    // end; the rows Qt laid out are then the natural ones the cut would compute with, and the cut
    // leaves the table as it is. The spare points cover any rounding between the two.
    size_t ungeschnitten(Bau& bau, QSizeF seitengroesse) {
        const double skala = schreiber.logicalDpiY() / 96.0;
        const double hoehe = seitengroesse.height();
        QAbstractTextDocumentLayout* layout = bau.doc.documentLayout();
        size_t nr = 0;
        for (const Baustein& b : inhalt) {
            const Tabelle* t = std::get_if<Tabelle>(&b);
            if (!t) continue;
            if (!t->zeilen.empty() && t->look.kopfzeile) {
                QTextTable* tabelle = bau.tabellen[nr].front();
                const std::vector<double> oben = zeilen_oben(bau.doc, tabelle);
                const double am_seitenkopf =
                    zeile_am_seitenkopf(bau.doc, tabelle->format(), seitengroesse);
                const double seitenende =
                    (std::floor((oben[1] - am_seitenkopf) / hoehe) + 1) * hoehe;
                const QRectF rahmen = layout->frameBoundingRect(tabelle);
                const double nachlauf =
                    layout->blockBoundingRect(bau.doc.findBlock(tabelle->lastPosition() + 1))
                        .height();
                const double reserve =
                    nachlauf + 2 * px_pt(t->look.gitter_pt) * skala + px_pt(1) * skala;
                const bool eine_seite = rahmen.top() >= seitenende - hoehe;
                if (!eine_seite || rahmen.bottom() + reserve + px_pt(4) * skala > seitenende)
                    return nr;
            }
            ++nr;
        }
        return nr;
    }
};

Dokument::Dokument(const QString& titel, const Seite& seite) : d_(std::make_unique<Impl>()) {
    d_->puffer.open(QIODevice::WriteOnly);
    d_->schreiber.setPageLayout(QPageLayout(
        QPageSize(QPageSize::A4), seite.quer ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF(seite.links_mm, seite.oben_mm, seite.rechts_mm, seite.unten_mm),
        QPageLayout::Millimeter));
    d_->schreiber.setTitle(titel);
    d_->schreiber.setCreator(QStringLiteral("Kolmbar"));
}

Dokument::~Dokument() = default;

void Dokument::absatz(const QString& markup, const Stil& stil) {
    d_->inhalt.emplace_back(Absatz{markup, stil});
}

void Dokument::abstand(double mm) {
    d_->inhalt.emplace_back(Abstand{mm});
}

void Dokument::seitenumbruch() {
    d_->inhalt.emplace_back(Umbruch{});
}

void Dokument::tabelle(const Tabelle& tabelle) {
    d_->inhalt.emplace_back(tabelle);
}

void Dokument::rahmen(const QString& markup, const Stil& stil, double breite_mm, double rahmen_pt) {
    Tabelle t{.spalten = {{QString(), breite_mm}},
              .schrift_pt = stil.groesse_pt,
              .zeilen = {{{Zelle(markup, stil)}}},
              .look = {.gitter = Qt::black,
                       .gitter_pt = rahmen_pt,
                       .kopfzeile = false,
                       .zebra = false,
                       .innen_links_pt = 4,
                       .innen_oben_pt = 4,
                       .innen_unten_pt = 4}};
    d_->inhalt.emplace_back(std::move(t));
}

void Dokument::linie(double breite_mm) {
    // A box without height: Qt draws no rule of a given length, but it draws table grids.
    Tabelle t{.spalten = {{QString(), breite_mm}},
              .schrift_pt = 1,
              .zeilen = {{{Zelle(QString(), Stil{.groesse_pt = 1, .zeilenabstand_pt = 0.1})}}},
              .look = {.gitter = Qt::black,
                       .gitter_pt = 0.3,
                       .kopfzeile = false,
                       .zebra = false,
                       .innen_links_pt = 0,
                       .innen_oben_pt = 0,
                       .innen_unten_pt = 0}};
    d_->inhalt.emplace_back(std::move(t));
}

QByteArray Dokument::daten() {
    if (d_->gespeichert)
        throw UngueltigesArgument(QStringLiteral("Ein PDF-Dokument wird nur einmal gespeichert."));
    d_->gespeichert = true;

    // Each table is measured once, in pieces, and cut; the document with the cuts is built and
    // laid out, and Qt's layout shows how far below the model's row bottoms a piece really ends.
    // With that as the reserve the cut is redone until it holds; a cut that comes out the same
    // needs no new document. For the last table the document is the whole one, which then prints:
    // one build and one layout in the usual case, whatever the number of rows.
    const QSizeF seite = d_->seite();
    std::vector<size_t> tabellen;
    for (size_t i = 0; i < d_->inhalt.size(); ++i)
        if (std::holds_alternative<Tabelle>(d_->inhalt[i])) tabellen.push_back(i);
    std::vector<Anpassung> anpassungen(tabellen.size());
    // Most documents need no cut at all: laid out whole and uncut once, the tables that clearly
    // end on the page they start on keep their layout, and only from the first one that does not
    // are the tables measured and cut. A table longer than a measuring piece is left out of this
    // try: it hardly fits on a page, and Qt would lay it out whole in more than linear time.
    std::unique_ptr<Bau> bau;
    bool ganz = false;  // `bau` is the whole document with the cuts of `anpassungen`
    size_t erste = 0;   // tables before this one need no cut
    if (std::all_of(tabellen.begin(), tabellen.end(), [&](size_t i) {
            return std::get<Tabelle>(d_->inhalt[i]).zeilen.size() <= ZEILEN_JE_MESSTABELLE;
        })) {
        bau = d_->bauen(anpassungen);
        ganz = true;
        erste = d_->ungeschnitten(*bau, seite);
    }
    for (size_t i = erste; i < tabellen.size(); ++i) {
        const Tabelle& t = std::get<Tabelle>(d_->inhalt[tabellen[i]]);
        // A table without header row (a framed box, a rule) is one short row that is never cut.
        if (t.zeilen.empty() || !t.look.kopfzeile) continue;
        const Messung messung = d_->messen(anpassungen, tabellen[i], t, seite);
        // Up to this table, or everything when it is the last one.
        const size_t ende = i + 1 < tabellen.size() ? tabellen[i] + 1 : d_->inhalt.size();
        double reserve = messung.nachlauf + 2 * messung.rand + messung.punkt;
        double noetig = 0;
        for (int versuch = 0; versuch < 3; ++versuch) {
            Anpassung a = schneiden(messung, seite.height(), reserve);
            if (!a.umbruch_davor && a.seitenanfaenge.empty()) break;
            if (versuch == 0 || a.umbruch_davor != anpassungen[i].umbruch_davor ||
                a.seitenanfaenge != anpassungen[i].seitenanfaenge) {
                anpassungen[i] = std::move(a);
                bau = d_->bauen(anpassungen, ende);
                ganz = ende == d_->inhalt.size();
                noetig = abweichung(bau->doc, bau->tabellen[i], anpassungen[i]) + messung.punkt;
            }
            if (noetig <= reserve) break;
            reserve = noetig;
        }
    }
    if (!ganz) bau = d_->bauen(anpassungen);
    bau->doc.print(&d_->schreiber);
    return d_->puffer.data();
}

QString Dokument::speichern(const QString& ziel_datei) {
    const QByteArray pdf = daten();
    const QFileInfo info(ziel_datei);
    if (!QDir().mkpath(info.absolutePath()))
        throw DateiFehler(
            QStringLiteral("Ordner kann nicht angelegt werden: '%1'").arg(info.absolutePath()));
    QSaveFile datei(ziel_datei);
    if (!datei.open(QIODevice::WriteOnly) || datei.write(pdf) != pdf.size() || !datei.commit())
        throw DateiFehler(QStringLiteral("PDF kann nicht geschrieben werden: '%1' (%2)")
                              .arg(ziel_datei, datei.errorString()));
    return ziel_datei;
}

}  // namespace kolmbar::pdf
