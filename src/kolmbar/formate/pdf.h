#pragma once

// The one module that lays out and prints PDF documents. Documents are flowing A4 pages built from
// paragraphs in a small markup (<b>, <u>, <br/>, &nbsp; and the character references &amp; &lt;
// &gt;), fixed vertical spaces, page breaks and tables in the shared look. Needs a
// QGuiApplication. Text is set in Nimbus Sans (Helvetica's metrics), embedded, so that every name
// prints.

#include "kolmbar/basis/geld.h"

#include <QByteArray>
#include <QColor>
#include <QString>

#include <concepts>
#include <memory>
#include <optional>
#include <vector>

namespace kolmbar::pdf {

// The shared look of tables and notes.
inline const QColor KOPF_HINTERGRUND{0x1B, 0x22, 0x30};
inline const QColor KOPF_TEXT{Qt::white};
inline const QColor GITTER{0xC9, 0xCC, 0xD3};
inline constexpr double GITTER_PT = 0.25;
inline const QColor ZEILE_HELL{Qt::white};
inline const QColor ZEILE_DUNKEL{0xF2, 0xF4, 0xF7};
inline const QColor NOTIZ{0x44, 0x44, 0x44};

// User or database text made safe for a paragraph: & < > become character references.
QString _e(const QString& text);
// _e, then every line break becomes a markup line break.
QString e_mehrzeilig(const QString& text);

// PDF amount form: 1.234,56 EUR.
QString _eur(std::integral auto cent) {
    return pdf_eur(cent);
}
QString _eur(std::floating_point auto) = delete;

// The font family every document uses (loaded from its file on first use).
QString schriftfamilie();

struct Stil {
    double groesse_pt = 10;
    // Fixed distance from line to line; 0 keeps the font's natural line height.
    double zeilenabstand_pt = 0;
    bool fett = false;
    bool unterstrichen = false;
    QColor farbe = Qt::black;
    Qt::Alignment ausrichtung = Qt::AlignLeft;
    double abstand_vor_pt = 0;
};

// Title style of reports and journals: bold 18 pt, centred.
inline const Stil TITEL{.groesse_pt = 18, .fett = true, .ausrichtung = Qt::AlignHCenter};

struct Seite {
    bool quer = false;
    double links_mm = 20;
    double rechts_mm = 20;
    double oben_mm = 20;
    double unten_mm = 20;
};

struct Spalte {
    QString kopf;  // plain text, escaped by the table
    double breite_mm = 20;
    bool rechts = false;
    // Alignment of the header cell when it differs from the column's.
    std::optional<bool> kopf_rechts;
};

struct Zelle {
    Zelle(const QString& markup = {}) : markup(markup) {}
    Zelle(const QString& markup, const Stil& stil) : markup(markup), stil(stil) {}
    Zelle(const char* markup) : markup(QString::fromUtf8(markup)) {}
    QString markup;
    // Absent: the table's plain cell style (its font size, black, natural line height).
    std::optional<Stil> stil;
};

struct Tabellenzeile {
    std::vector<Zelle> zellen;
    // A row with its own background (a sum row) keeps it and does not count for the alternation.
    std::optional<QColor> hintergrund;
};

// How a table is drawn. The default is the shared look of lists and journals.
struct TabellenLook {
    QColor gitter = GITTER;
    double gitter_pt = GITTER_PT;
    // Without a header row a one-cell table is a framed box.
    bool kopfzeile = true;
    QColor kopf_hintergrund = KOPF_HINTERGRUND;
    QColor kopf_text = KOPF_TEXT;
    bool kopf_fett = true;
    bool zebra = true;
    double innen_links_pt = 3;
    double innen_oben_pt = 2;
    double innen_unten_pt = 2;
};

// The look of official forms: black grid, light header row, no alternating rows.
inline const TabellenLook FORMULAR{.gitter = Qt::black,
                                   .gitter_pt = 0.6,
                                   .kopf_hintergrund = ZEILE_DUNKEL,
                                   .kopf_text = Qt::black,
                                   .kopf_fett = false,
                                   .zebra = false};

// A table in the shared look: header row on every page, 0.25 pt grid, body rows alternating white
// and light grey starting with white, cells aligned to the top.
struct Tabelle {
    std::vector<Spalte> spalten;
    double schrift_pt = 8;
    std::vector<Tabellenzeile> zeilen;
    TabellenLook look;
};

class Dokument {
  public:
    // `titel` becomes the PDF's document title.
    Dokument(const QString& titel, const Seite& seite);
    ~Dokument();
    Dokument(const Dokument&) = delete;
    Dokument& operator=(const Dokument&) = delete;

    void absatz(const QString& markup, const Stil& stil);
    void abstand(double mm);
    // The next paragraph, space or table starts at the top of a new page.
    void seitenumbruch();
    void tabelle(const Tabelle& tabelle);
    // A framed box of the given width around the markup (4 pt inside at left, top and bottom).
    void rahmen(const QString& markup, const Stil& stil, double breite_mm, double rahmen_pt = 0.6);
    // A thin horizontal line flush left, e.g. for a signature.
    void linie(double breite_mm);
    // "Seite x von y" in this style in the bottom margin of every page, when the document has more
    // than one. Lays the document out twice.
    void seitenzahlen(const Stil& stil);

    // Prints the document to `ziel_datei`: missing folders are created, an existing file is
    // replaced only once the whole PDF is ready. DateiFehler when the target cannot be written.
    // Returns the path. Call once.
    QString speichern(const QString& ziel_datei);
    // The printed PDF as bytes, for a caller that writes its files under its own temporary names
    // (speichern's own temporary file and sync would be a second one). Call once, instead of
    // speichern.
    QByteArray daten();

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace kolmbar::pdf
