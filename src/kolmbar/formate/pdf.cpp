#include "kolmbar/formate/pdf.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/dateiablage.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>

#include <algorithm>
#include <variant>

namespace kolmbar::pdf {

namespace {

// Fonts, text layout and the PDF painter belong to Qt's graphical layer: without a
// QGuiApplication (a tool built on QCoreApplication, or no application object at all) Qt ends the
// whole process instead of reporting an error.
void grafikschicht_pruefen() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw DateiFehler(QStringLiteral(
            "PDF-Dokumente koennen hier nicht erzeugt werden: die grafische Schicht von Qt "
            "(QGuiApplication) laeuft in diesem Programm nicht."));
}

// The font is compiled in, so every PDF looks the same on every system and every name prints.
QString schrift_laden() {
    grafikschicht_pruefen();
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

QFont schrift(const Stil& stil) {
    QFont f(schriftfamilie());
    f.setPointSizeF(stil.groesse_pt);
    f.setWeight(stil.fett ? QFont::Bold : QFont::Normal);
    f.setUnderline(stil.unterstrichen);
    // Ligatures would turn "ff" into one glyph that text extraction and search do not find.
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// Markup as plain text and the stretches that are bold or underlined where the style is not.
struct Text {
    QString text;
    QList<QTextLayout::FormatRange> formate;
};

// Tags and references other than the few known ones print as they stand, so a caller who forgot
// _e loses no text.
Text markup_lesen(const QString& markup, const Stil& stil) {
    Text t;
    t.text.reserve(markup.size());
    bool fett = stil.fett, unter = stil.unterstrichen;
    qsizetype lauf_anfang = 0;
    // Closes the stretch written since the last change of bold or underline.
    auto wechsel = [&] {
        const qsizetype laenge = t.text.size() - lauf_anfang;
        if (laenge > 0 && (fett != stil.fett || unter != stil.unterstrichen)) {
            QTextLayout::FormatRange r;
            r.start = int(lauf_anfang);
            r.length = int(laenge);
            r.format.setFontWeight(fett ? QFont::Bold : QFont::Normal);
            r.format.setFontUnderline(unter);
            t.formate << r;
        }
        lauf_anfang = t.text.size();
    };
    static const std::pair<QLatin1String, QChar> referenzen[] = {
        {QLatin1String("&amp;"), QChar('&')},   {QLatin1String("&lt;"), QChar('<')},
        {QLatin1String("&gt;"), QChar('>')},    {QLatin1String("&quot;"), QChar('"')},
        {QLatin1String("&apos;"), QChar('\'')}, {QLatin1String("&#39;"), QChar('\'')},
        {QLatin1String("&nbsp;"), QChar(0xA0)},
    };
    const QStringView m(markup);
    qsizetype i = 0;
    while (i < m.size()) {
        const QChar c = m[i];
        if (c == '&') {
            bool erkannt = false;
            for (const auto& [name, zeichen] : referenzen) {
                if (m.mid(i).startsWith(name)) {
                    t.text += zeichen;
                    i += name.size();
                    erkannt = true;
                    break;
                }
            }
            if (!erkannt) t.text += m[i++];
            continue;
        }
        if (c == '<') {
            const qsizetype ende = m.indexOf('>', i);
            QString tag =
                ende < 0 ? QString() : m.mid(i + 1, ende - i - 1).trimmed().toString().toLower();
            tag.remove(' ');
            if (tag == QLatin1String("b") || tag == QLatin1String("/b")) {
                wechsel();
                fett = tag == QLatin1String("b") ? true : stil.fett;
            } else if (tag == QLatin1String("u") || tag == QLatin1String("/u")) {
                wechsel();
                unter = tag == QLatin1String("u") ? true : stil.unterstrichen;
            } else if (tag == QLatin1String("br") || tag == QLatin1String("br/")) {
                t.text += QChar::LineSeparator;
            } else {
                t.text += m[i++];
                continue;
            }
            i = ende + 1;
            continue;
        }
        t.text += c;
        ++i;
    }
    wechsel();
    return t;
}

// A paragraph set into lines of a given width: each line's top, relative to the first, and its
// height (the style's fixed distance, else the font's natural line height).
struct Satz {
    std::unique_ptr<QTextLayout> layout;
    std::vector<double> oben, hoehe;
    QColor farbe;
    double gesamt() const { return oben.empty() ? 0 : oben.back() + hoehe.back(); }
    size_t zeilen() const { return oben.size(); }
};

Satz setzen(const QString& markup, const Stil& stil, double breite, QPaintDevice* geraet,
            double pt) {
    Text t = markup_lesen(markup, stil);
    Satz s;
    s.farbe = stil.farbe;
    s.layout = std::make_unique<QTextLayout>(t.text, schrift(stil), geraet);
    QTextOption option(stil.ausrichtung);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    s.layout->setTextOption(option);
    if (!t.formate.isEmpty()) s.layout->setFormats(t.formate);
    const double fest = stil.zeilenabstand_pt * pt;
    double y = 0;
    s.layout->beginLayout();
    for (QTextLine zeile = s.layout->createLine(); zeile.isValid();
         zeile = s.layout->createLine()) {
        zeile.setLineWidth(std::max(breite, 1.0));
        // In a fixed line height the baseline sits at four fifths of it, as in Qt's own layout.
        const double versatz =
            fest > 0 ? zeile.ascent() + std::max(zeile.leading(), 0.0) - 0.8 * fest : 0;
        zeile.setPosition(QPointF(0, y - versatz));
        const double h = fest > 0 ? fest : zeile.height();
        s.oben.push_back(y);
        s.hoehe.push_back(h);
        y += h;
    }
    s.layout->endLayout();
    return s;
}

struct Absatz {
    QString markup;
    Stil stil;
};
struct Abstand {
    double mm;
};
struct Umbruch {};
using Baustein = std::variant<Absatz, Abstand, Umbruch, Tabelle>;

// A table row set for its columns: per cell the text and the space above and below it.
struct Zellsatz {
    Satz satz;
    double x = 0;
    double oben = 0;
    double unten = 0;
};
struct Zeilensatz {
    std::vector<Zellsatz> zellen;
    QColor grund;
    double hoehe = 0;
};

}  // namespace

struct Dokument::Impl {
    QBuffer puffer;
    QPdfWriter schreiber{&puffer};
    std::vector<Baustein> inhalt;
    bool gespeichert = false;
    double unten_mm = 0;
    std::optional<Stil> seitenzahl_stil;

    // While printing: device units per point and per millimetre, the page's printable size and
    // how far down the current page is filled. A run that only counts the pages lays out as
    // printing does and paints nothing.
    QPainter maler;
    bool malen = true;
    double pt = 1, mm = 1;
    double breite = 0, hoehe = 0;
    double y = 0;
    bool umbruch_offen = false;
    int seite = 1;
    int seiten_gesamt = 0;  // known after a counting run; 0 without page numbers

    void durchlaufen() {
        y = 0;
        umbruch_offen = false;
        seite = 1;
        for (const Baustein& b : inhalt) {
            if (auto* a = std::get_if<Absatz>(&b))
                absatz(*a);
            else if (auto* ab = std::get_if<Abstand>(&b))
                abstand(ab->mm);
            else if (std::holds_alternative<Umbruch>(b))
                umbruch_offen = true;
            else
                tabelle(std::get<Tabelle>(b));
        }
        seitenzahl();
    }

    // "Seite x von y" in the bottom margin of the current page, on documents of several pages.
    void seitenzahl() {
        if (!malen || !seitenzahl_stil || seiten_gesamt < 2) return;
        const Satz s = setzen(QStringLiteral("Seite %1 von %2").arg(seite).arg(seiten_gesamt),
                              *seitenzahl_stil, breite, &schreiber, pt);
        // Called amid a paragraph: its pen stays for the lines on the next page.
        maler.save();
        maler.setPen(s.farbe);
        const double oben = hoehe + std::max(0.0, (unten_mm * mm - s.gesamt()) / 2);
        for (size_t i = 0; i < s.zeilen(); ++i) zeile_zeichnen(s, i, 0, oben + s.oben[i]);
        maler.restore();
    }

    void neue_seite() {
        seitenzahl();
        if (malen) schreiber.newPage();
        ++seite;
        y = 0;
    }

    void rechteck(const QRectF& r, const QColor& farbe) {
        if (malen) maler.fillRect(r, farbe);
    }

    void stift(const QColor& farbe) {
        if (malen) maler.setPen(farbe);
    }

    // A page break asked for takes effect when the next content comes, on a page that has some.
    void umbruch_einloesen() {
        if (umbruch_offen && y > 0) neue_seite();
        umbruch_offen = false;
    }

    void zeile_zeichnen(const Satz& s, size_t i, double x, double oben) {
        if (malen) s.layout->lineAt(int(i)).draw(&maler, QPointF(x, oben - s.oben[i]));
    }

    void absatz(const Absatz& a) {
        umbruch_einloesen();
        const Satz s = setzen(a.markup, a.stil, breite, &schreiber, pt);
        y += a.stil.abstand_vor_pt * pt;
        stift(s.farbe);
        for (size_t i = 0; i < s.zeilen(); ++i) {
            if (y + s.hoehe[i] > hoehe && y > 0) neue_seite();
            zeile_zeichnen(s, i, 0, y);
            y += s.hoehe[i];
        }
    }

    // Space that reaches past the page's end ends the page and is not carried over.
    void abstand(double millimeter) {
        umbruch_einloesen();
        y = std::min(y + millimeter * mm, hoehe);
    }

    void tabelle(const Tabelle& t);
};

// A table runs over pages with its header row on each; no row is split unless it is taller than
// a page by itself. Zebra rows run on across pages.
void Dokument::Impl::tabelle(const Tabelle& t) {
    umbruch_einloesen();
    const TabellenLook& look = t.look;
    const double g = look.gitter_pt * pt;
    // The left edge of each column's grid line, and of the closing one.
    std::vector<double> rand{0};
    for (const Spalte& s : t.spalten) rand.push_back(rand.back() + s.breite_mm * mm);
    const double gesamt = rand.back() + g;

    const auto zeile_setzen = [&](const std::vector<Zelle>& zellen, const Stil& grundstil,
                                  const QColor& grund, bool kopf) {
        Zeilensatz z;
        z.grund = grund;
        for (size_t k = 0; k < t.spalten.size(); ++k) {
            const Spalte& sp = t.spalten[k];
            Stil stil = k < zellen.size() && zellen[k].stil ? *zellen[k].stil : grundstil;
            const bool rechts = kopf ? sp.kopf_rechts.value_or(sp.rechts) : sp.rechts;
            stil.ausrichtung = rechts ? Qt::AlignRight : Qt::AlignLeft;
            Zellsatz c;
            c.x = rand[k] + g + look.innen_links_pt * pt;
            c.oben = (look.innen_oben_pt + stil.abstand_vor_pt) * pt;
            c.unten = look.innen_unten_pt * pt;
            const double innen = sp.breite_mm * mm - g - (look.innen_links_pt + 3) * pt;
            c.satz = setzen(k < zellen.size() ? zellen[k].markup : QString(), stil, innen,
                            &schreiber, pt);
            z.hoehe = std::max(z.hoehe, c.oben + c.satz.gesamt() + c.unten);
            z.zellen.push_back(std::move(c));
        }
        return z;
    };
    const Stil zellstil{.groesse_pt = t.schrift_pt};

    std::optional<Zeilensatz> kopf;
    if (look.kopfzeile) {
        std::vector<Zelle> zellen;
        for (const Spalte& sp : t.spalten) zellen.emplace_back(_e(sp.kopf));
        kopf = zeile_setzen(
            zellen, {.groesse_pt = t.schrift_pt, .fett = look.kopf_fett, .farbe = look.kopf_text},
            look.kopf_hintergrund, true);
    }

    // Draws the lines of each cell from `ab` on that fit above the page's end and moves `ab` past
    // them; when none fits, at the top of a page at least one line of each unfinished cell, else
    // nothing. Returns whether the row is complete.
    const auto zeichnen = [&](const Zeilensatz& z, std::vector<size_t>& ab, bool seitenkopf) {
        const double platz = hoehe - y - g;
        std::vector<size_t> bis(ab);
        const auto belegt = [&](size_t k, size_t b) {
            const Zellsatz& c = z.zellen[k];
            return b == ab[k] ? 0.0
                              : c.oben + c.satz.oben[b - 1] + c.satz.hoehe[b - 1] -
                                    c.satz.oben[ab[k]] + c.unten;
        };
        bool irgendwas = false;
        for (size_t k = 0; k < z.zellen.size(); ++k) {
            while (bis[k] < z.zellen[k].satz.zeilen() && belegt(k, bis[k] + 1) <= platz) ++bis[k];
            irgendwas = irgendwas || bis[k] > ab[k];
        }
        if (!irgendwas && !seitenkopf) return false;
        if (!irgendwas)
            for (size_t k = 0; k < z.zellen.size(); ++k)
                if (bis[k] < z.zellen[k].satz.zeilen()) ++bis[k];
        bool fertig = true;
        double h = 0;
        for (size_t k = 0; k < z.zellen.size(); ++k) {
            h = std::max(h, belegt(k, bis[k]));
            fertig = fertig && bis[k] == z.zellen[k].satz.zeilen();
        }
        if (!fertig) h = std::max(h, platz);
        if (z.grund != ZEILE_HELL) rechteck(QRectF(0, y, gesamt, h), z.grund);
        for (size_t k = 0; k < z.zellen.size(); ++k) {
            const Zellsatz& c = z.zellen[k];
            if (bis[k] == ab[k]) continue;
            stift(c.satz.farbe);
            const double oben = y + c.oben - c.satz.oben[ab[k]];
            for (size_t i = ab[k]; i < bis[k]; ++i)
                zeile_zeichnen(c.satz, i, c.x, oben + c.satz.oben[i]);
        }
        ab = std::move(bis);
        y += h;
        rechteck(QRectF(0, y, gesamt, g), look.gitter);
        y += g;
        return fertig;
    };

    const double kopf_hoehe = kopf ? kopf->hoehe + g : 0;
    double stueck_oben = 0;
    int zeilen_im_stueck = 0;
    const auto oeffnen = [&] {
        stueck_oben = y;
        zeilen_im_stueck = 0;
        rechteck(QRectF(0, y, gesamt, g), look.gitter);
        y += g;
        if (kopf) {
            std::vector<size_t> ab(kopf->zellen.size(), 0);
            zeichnen(*kopf, ab, true);
        }
    };
    const auto schliessen = [&] {
        for (double x : rand) rechteck(QRectF(x, stueck_oben, g, y - stueck_oben), look.gitter);
    };

    const auto passt_auf_seite = [&](const Zeilensatz& z) {
        return 2 * g + kopf_hoehe + z.hoehe <= hoehe;
    };
    int koerper = 0;
    for (size_t i = 0; i < t.zeilen.size() || i == 0; ++i) {
        std::optional<Zeilensatz> z;
        if (i < t.zeilen.size()) {
            const Tabellenzeile& zeile = t.zeilen[i];
            const QColor grund = zeile.hintergrund ? *zeile.hintergrund
                                 : !look.zebra     ? ZEILE_HELL
                                               : (koerper++ % 2 == 0 ? ZEILE_HELL : ZEILE_DUNKEL);
            z = zeile_setzen(zeile.zellen, zellstil, grund, false);
        }
        // A row that does not fit goes to the next page; one taller than a page begins where it is
        // and runs on. The table starts on the next page when not even its first row (or the
        // first line of one taller than a page) fits below the header.
        if (i == 0) {
            double erste = 0;
            if (z && passt_auf_seite(*z))
                erste = z->hoehe + g;
            else if (z)
                for (const Zellsatz& c : z->zellen)
                    if (c.satz.zeilen() > 0)
                        erste = std::max(erste, c.oben + c.satz.hoehe[0] + c.unten + g);
            const double noetig = g + kopf_hoehe + erste;
            if (y > 0 && y + noetig > hoehe) neue_seite();
            oeffnen();
        } else if (y + z->hoehe + g > hoehe && zeilen_im_stueck > 0 && passt_auf_seite(*z)) {
            schliessen();
            neue_seite();
            oeffnen();
        }
        if (!z) break;
        std::vector<size_t> ab(z->zellen.size(), 0);
        while (!zeichnen(*z, ab, zeilen_im_stueck == 0)) {
            schliessen();
            neue_seite();
            oeffnen();
        }
        ++zeilen_im_stueck;
    }
    schliessen();
}

Dokument::Dokument(const QString& titel, const Seite& seite)
    : d_((grafikschicht_pruefen(), std::make_unique<Impl>())) {
    d_->puffer.open(QIODevice::WriteOnly);
    d_->schreiber.setPageLayout(QPageLayout(
        QPageSize(QPageSize::A4), seite.quer ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF(seite.links_mm, seite.oben_mm, seite.rechts_mm, seite.unten_mm),
        QPageLayout::Millimeter));
    d_->schreiber.setTitle(titel);
    d_->unten_mm = seite.unten_mm;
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

void Dokument::seitenzahlen(const Stil& stil) {
    d_->seitenzahl_stil = stil;
}

void Dokument::linie(double breite_mm) {
    // A box without height: two grid lines close together.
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
    Impl& d = *d_;
    const double dpi = d.schreiber.resolution();
    d.pt = dpi / 72.0;
    d.mm = dpi / 25.4;
    const QSizeF seite = d.schreiber.pageLayout().paintRectPixels(int(dpi)).size();
    d.breite = seite.width();
    d.hoehe = seite.height();
    // The number of pages is known only once everything is laid out: a first run counts them.
    if (d.seitenzahl_stil) {
        d.malen = false;
        d.durchlaufen();
        d.seiten_gesamt = d.seite;
        d.malen = true;
    }
    if (!d.maler.begin(&d.schreiber))
        throw DateiFehler(QStringLiteral("PDF kann nicht angelegt werden."));
    d.durchlaufen();
    d.maler.end();
    return d.puffer.data();
}

QString Dokument::speichern(const QString& ziel_datei) {
    ziel_pruefen(ziel_datei);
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
