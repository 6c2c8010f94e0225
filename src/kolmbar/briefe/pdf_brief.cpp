/*
 * Lays out business letters on a page with fixed margins and five fixed text styles, and hands
 * them back as a file or as bytes. The public functions each build one Dokument titled with the
 * subject, and brief_setzen fills it from top to bottom, so a single letter and a letter in a
 * collection look the same. Each function then only chooses the output, speichern for a file or
 * daten for bytes.
 */
#include "kolmbar/briefe/pdf_brief.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/pdf.h"

namespace kolmbar::pdf {

namespace {

const Seite BRIEFSEITE{.links_mm = 25, .rechts_mm = 20, .oben_mm = 20, .unten_mm = 20};
const Stil NORMAL{.groesse_pt = 10.5, .zeilenabstand_pt = 15};
const Stil KLEIN{.groesse_pt = 8, .zeilenabstand_pt = 11, .farbe = NOTIZ};
const Stil DATUM{.groesse_pt = 10.5, .zeilenabstand_pt = 15, .ausrichtung = Qt::AlignRight};
const Stil BETREFF{.groesse_pt = 10.5, .zeilenabstand_pt = 15, .fett = true};

// Absent and empty count alike, so an empty date or footer leaves no blank line and no extra gap
// behind.
bool gegeben(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

// Appends one letter at the current position of `dok`; it starts no page itself, so a caller that
// sets several letters must break the page between them.
void brief_setzen(Dokument& dok, const QString& absender_zeile, const QString& betreff,
                  const std::optional<QString>& fusszeile, const Brief& brief) {
    // The underline is markup, so it is put around the sender line after escaping; the other way
    // round the tags would be printed as text.
    dok.absatz("<u>" + _e(absender_zeile) + "</u>", KLEIN);
    dok.abstand(8);
    for (const QString& zeile : brief.empfaenger_zeilen) dok.absatz(_e(zeile), NORMAL);
    dok.abstand(10);
    if (gegeben(brief.datum_zeile)) {
        dok.absatz(_e(*brief.datum_zeile), DATUM);
        dok.abstand(6);
    }
    dok.absatz(_e(betreff), BETREFF);
    dok.abstand(5);
    for (const QString& block : brief.textbloecke) {
        dok.absatz(e_mehrzeilig(block), NORMAL);
        dok.abstand(3.5);
    }
    // The footer follows the last text block in the flow of the letter, so it moves down as the
    // text grows.
    if (gegeben(fusszeile)) {
        dok.abstand(6);
        dok.absatz(e_mehrzeilig(*fusszeile), KLEIN);
    }
}

}  // namespace

QString brief_pdf(const QString& absender_zeile, const QStringList& empfaenger_zeilen,
                  const QString& betreff, const QStringList& textbloecke, const QString& ziel_datei,
                  const std::optional<QString>& fusszeile,
                  const std::optional<QString>& datum_zeile) {
    Dokument dok(betreff, BRIEFSEITE);
    brief_setzen(dok, absender_zeile, betreff, fusszeile,
                 {empfaenger_zeilen, textbloecke, datum_zeile});
    return dok.speichern(ziel_datei);
}

QByteArray brief_pdf_daten(const QString& absender_zeile, const QStringList& empfaenger_zeilen,
                           const QString& betreff, const QStringList& textbloecke,
                           const std::optional<QString>& fusszeile,
                           const std::optional<QString>& datum_zeile) {
    Dokument dok(betreff, BRIEFSEITE);
    brief_setzen(dok, absender_zeile, betreff, fusszeile,
                 {empfaenger_zeilen, textbloecke, datum_zeile});
    return dok.daten();
}

QString sammelbrief_pdf(const QString& absender_zeile, const QString& betreff,
                        const std::vector<Brief>& briefe, const QString& ziel_datei,
                        const std::optional<QString>& fusszeile) {
    if (briefe.empty())
        throw UngueltigesArgument(
            QStringLiteral("Ein Sammelbrief braucht mindestens einen Brief."));
    Dokument dok(betreff, BRIEFSEITE);
    for (size_t i = 0; i < briefe.size(); ++i) {
        // The break comes before every letter but the first: three letters get two breaks, and no
        // empty page stands at the start or the end.
        if (i > 0) dok.seitenumbruch();
        brief_setzen(dok, absender_zeile, betreff, fusszeile, briefe[i]);
    }
    return dok.speichern(ziel_datei);
}

}  // namespace kolmbar::pdf
