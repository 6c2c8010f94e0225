/*
 * Lays out a donation receipt as a PDF from ready-made German texts. One routine, setzen, fills a
 * fresh Dokument from top to bottom, so the order of its calls is the order on the page. It picks
 * between three forms by typ: collective, in kind, and single money donation. The two public
 * functions differ only in how the finished Dokument leaves, as a saved file or as bytes. Amounts
 * and dates are printed as they come in, with no arithmetic, so the caller must supply figures and
 * words that agree.
 */
#include "kolmbar/spenden/pdf_bestaetigung.h"

#include "kolmbar/formate/pdf.h"
#include "kolmbar/spenden/spenden.h"

namespace kolmbar::pdf {

namespace {

// For literals with umlauts or the § sign, whose source bytes are read as UTF-8; plain ASCII
// literals here use QStringLiteral instead.
QString u(const char* text) {
    return QString::fromUtf8(text);
}

// Returns markup, so the result is joined to text that has already gone through _e and must not go
// through _e itself. The non-breaking spaces give the empty box a width.
QString kreuz(bool an) {
    return an ? QStringLiteral("<b>[X]</b>") : QStringLiteral("<b>[&nbsp;&nbsp;]</b>");
}

}  // namespace

namespace {

void setzen(Dokument& dok, const BestaetigungDaten& d) {
    // "mitgliedsbeitrag" is set exactly like "sammel", annex included. A typ that matches none of
    // these three names falls through to the single money form.
    const bool sammel =
        d.typ == QLatin1String("sammel") || d.typ == QLatin1String("mitgliedsbeitrag");
    const bool sach = d.typ == QLatin1String("sach");
    const Stil normal{.groesse_pt = 10, .zeilenabstand_pt = 14};
    const Stil fett{.groesse_pt = 10, .zeilenabstand_pt = 14, .fett = true};
    const Stil klein{.groesse_pt = 8, .zeilenabstand_pt = 11, .farbe = NOTIZ};
    const Stil titel{.groesse_pt = 13, .zeilenabstand_pt = 17, .fett = true};
    // A key absent from verein gives an empty string, not an error.
    const auto v = [&](const char* k) { return d.verein.value(QString::fromLatin1(k)); };
    // A receipt of several pages must show that none is missing.
    dok.seitenzahlen(
        {.groesse_pt = 8, .zeilenabstand_pt = 11, .farbe = NOTIZ, .ausrichtung = Qt::AlignRight});

    dok.absatz(_e(v("name")), fett);
    dok.absatz(_e(v("anschrift_zeile")), normal);
    dok.abstand(6);
    dok.absatz(sammel ? u("Sammelbestätigung über Geldzuwendungen/Mitgliedsbeiträge")
               : sach ? u("Bestätigung über Sachzuwendungen")
                      : u("Bestätigung über Geldzuwendungen/Mitgliedsbeitrag"),
               titel);
    dok.abstand(0.7);  // the title's 2 pt after
    dok.absatz(u("im Sinne des § 10b des Einkommensteuergesetzes an eine der in § 5 Abs. 1 Nr. 9 "
                 "des Körperschaftsteuergesetzes bezeichneten Körperschaften, "
                 "Personenvereinigungen oder Vermögensmassen"),
               normal);
    dok.abstand(5);
    dok.absatz(QStringLiteral("Name und Anschrift des Zuwendenden:"), klein);
    // Both values go through _e before the <b> and <br/> are put around them. The two-argument
    // arg() replaces in a single pass, so a "%2" inside a donor's name stays as typed.
    dok.rahmen(
        QStringLiteral("<b>%1</b><br/>%2").arg(_e(d.empfaenger_name), _e(d.empfaenger_adresse)),
        normal, 166);
    dok.abstand(4);

    // The headings and wert3 must follow the same form: a collective receipt names a period in the
    // third column, the other two a single day.
    const QString kopf1 = sammel ? QStringLiteral("Gesamtbetrag der Zuwendung - in Ziffern -")
                          : sach ? QStringLiteral("Wert der Zuwendung - in Ziffern -")
                                 : QStringLiteral("Betrag der Zuwendung - in Ziffern -");
    const QString kopf3 = sammel ? u("Zeitraum der Sammelbestätigung:")
                          : sach ? QStringLiteral("Tag der Zuwendung:")
                                 : QStringLiteral("Tag der Zuwendung");
    const QString wert3 = sammel ? QStringLiteral("%1 bis %2").arg(d.zeitraum_von, d.zeitraum_bis)
                                 : d.tag_der_zuwendung;
    // The columns add up to 45 + 76 + 45 = 166, the width also given to the frames, so the table
    // and the boxes line up. Change one and the others have to follow.
    Tabelle betrag{.spalten = {{kopf1, 45}, {QStringLiteral("- in Buchstaben -"), 76}, {kopf3, 45}},
                   .schrift_pt = 8,
                   .zeilen = {{{Zelle(_e(d.betrag_ziffern), fett),
                                Zelle(_e(QStringLiteral("# %1 #").arg(d.betrag_worte)), fett),
                                Zelle(_e(wert3), fett)}}},
                   .look = FORMULAR};
    dok.tabelle(betrag);
    dok.abstand(4);

    if (sach) {
        dok.absatz(QStringLiteral("Genaue Bezeichnung der Sachzuwendung mit Alter, Zustand, "
                                  "Kaufpreis usw.:"),
                   klein);
        dok.rahmen(e_mehrzeilig(d.sach_beschreibung) +
                       QStringLiteral("<br/><b>Grundlage der Wertermittlung:</b> ") +
                       _e(d.sach_wertermittlung),
                   normal, 166);
        dok.abstand(3);
        // Prints one line per known origin and ticks the one equal to sach_herkunft. The match is
        // exact, so an empty or unknown value leaves all the boxes unticked.
        for (const QString& herkunft : spenden::SACH_HERKUNFT) {
            dok.absatz(kreuz(d.sach_herkunft == herkunft) + QLatin1Char(' ') +
                           _e(spenden::sach_herkunft_text(herkunft)),
                       normal);
            dok.abstand(1.5);
        }
        dok.absatz(kreuz(d.sach_unterlagen) + QLatin1Char(' ') + _e(spenden::SACH_UNTERLAGEN_TEXT),
                   normal);
    } else if (!sammel) {
        // The two boxes are always opposites, since both come from the same flag. A collective
        // receipt skips this line because its annex answers the question for each donation.
        dok.absatz(QStringLiteral("Es handelt sich um den Verzicht auf Erstattung von "
                                  "Aufwendungen: <b>Ja</b> %1 &nbsp;&nbsp; <b>Nein</b> %2")
                       .arg(kreuz(d.verzicht), kreuz(!d.verzicht)),
                   normal);
    }
    dok.abstand(5);
    dok.absatz(_e(d.freistellungs_absatz), normal);
    dok.abstand(4);
    // The purpose is inserted first and the whole sentence then goes through _e, which works here
    // because the sentence holds no markup of its own.
    dok.absatz(_e(u("Es wird bestätigt, dass die Zuwendung nur zur Förderung (%1) verwendet wird.")
                      .arg(v("steuerzweck"))),
               fett);
    // Unset and empty both mean that no declaration is printed; an in-kind receipt leaves it out
    // even when it is set.
    if (d.beitrags_erklaerung && !d.beitrags_erklaerung->isEmpty() && !sach) {
        dok.abstand(3);
        dok.absatz(_e(*d.beitrags_erklaerung), fett);
    }
    if (sammel) {
        dok.abstand(3);
        dok.absatz(_e(d.zusatzerklaerung), fett);
        dok.abstand(3);
        dok.absatz(_e(d.verzicht_satz), normal);
    }
    dok.abstand(8);
    // A town that is missing or only blanks prints as "[Ort]", so the gap stays visible on the
    // paper and can be filled in by hand.
    const QString ort = v("ort").trimmed().isEmpty() ? QStringLiteral("[Ort]") : v("ort");
    dok.absatz(_e(QStringLiteral("%1, den %2").arg(ort, d.ausgestellt_am)), normal);
    dok.abstand(12);
    dok.linie(80);
    dok.absatz(u("(Unterschrift des Zuwendungsempfängers)"), klein);
    dok.abstand(6);

    QString hinweis = d.haftungs_hinweis;
    // The label gets a line of its own. The 9 passed to mid() is the length of "Hinweis: " with
    // its trailing space, so prefix and number must change together.
    if (hinweis.startsWith(QLatin1String("Hinweis: "))) {
        dok.absatz(QStringLiteral("Hinweis:"), klein);
        hinweis = hinweis.mid(9);
    }
    // Splits the notice in two where "Diese Bestätigung" begins. Not found (-1) and found at the
    // very start (0) both keep one piece; splitting at 0 would print an empty paragraph first.
    const qsizetype teilung = hinweis.indexOf(u("Diese Bestätigung"));
    const QStringList teile =
        teilung > 0 ? QStringList{hinweis.left(teilung).trimmed(), hinweis.mid(teilung)}
                    : QStringList{hinweis};
    for (const QString& teil : teile) {
        dok.absatz(_e(teil), klein);
        dok.abstand(1.5);
    }

    // The annex repeats club, donor and issue date, so that the sheet can still be matched to its
    // receipt when the pages are separated.
    if (sammel) {
        dok.seitenumbruch();
        dok.absatz(QStringLiteral("<b>%1</b> &nbsp; - &nbsp; %2")
                       .arg(_e(v("name")), _e(d.empfaenger_name)),
                   klein);
        dok.abstand(3);
        dok.absatz(_e(u("Anlage zur Sammelbestätigung vom %1").arg(d.ausgestellt_am)), fett);
        dok.abstand(2);
        // Works on a copy, so the thinner grid applies to the annex and not to the amount table
        // above.
        TabellenLook look = FORMULAR;
        look.gitter_pt = 0.4;
        // These columns also add up to 166 (32 + 58 + 44 + 32), the width used on the first page.
        Tabelle anlage{.spalten = {{QStringLiteral("Datum der Zuwendung"), 32},
                                   {QStringLiteral("Art der Zuwendung (Geldzuwendung/"
                                                   "Mitgliedsbeitrag)"),
                                    58},
                                   {QStringLiteral("Verzicht auf die Erstattung von "
                                                   "Aufwendungen (ja/nein)"),
                                    44},
                                   {QStringLiteral("Betrag"), 32, true}},
                       .schrift_pt = 8,
                       .look = look};
        const Stil zelle{.groesse_pt = 9};
        // An empty verzicht is printed as "nein", so the column never stays blank.
        for (const AufstellungZeile& z : d.einzelaufstellung)
            anlage.zeilen.push_back(
                {{Zelle(_e(z.datum), zelle), Zelle(_e(z.art), klein),
                  Zelle(_e(z.verzicht.isEmpty() ? QStringLiteral("nein") : z.verzicht), zelle),
                  Zelle(_e(z.betrag), zelle)}});
        // The total is the amount from the first page, not a sum of the rows. The caller must pass
        // an einzelaufstellung that adds up to it; with an empty list this row stands alone.
        anlage.zeilen.push_back({{Zelle(QStringLiteral("Gesamtsumme"), fett), Zelle(), Zelle(),
                                  Zelle(_e(d.betrag_ziffern), fett)}});
        dok.tabelle(anlage);
    }
}

// Repeats the test for a collective receipt made in setzen; a new collective typ has to be added
// in both places.
QString titel(const BestaetigungDaten& d) {
    return d.typ == QLatin1String("sammel") || d.typ == QLatin1String("mitgliedsbeitrag")
               ? QStringLiteral("Sammelbestaetigung")
               : QStringLiteral("Zuwendungsbestaetigung");
}

// The side margins fit the 166 used for frames and tables: 210 - 22 - 22 = 166 on a page 210 mm
// wide.
const Seite SEITE{.links_mm = 22, .rechts_mm = 22, .oben_mm = 18, .unten_mm = 18};

}  // namespace

QString zuwendungsbestaetigung_pdf(const BestaetigungDaten& d, const QString& ziel_datei) {
    Dokument dok(titel(d), SEITE);
    setzen(dok, d);
    return dok.speichern(ziel_datei);
}

// Runs the same setzen on the same page setup as the file variant, so a layout change reaches
// both.
QByteArray zuwendungsbestaetigung_pdf_daten(const BestaetigungDaten& d) {
    Dokument dok(titel(d), SEITE);
    setzen(dok, d);
    return dok.daten();
}

}  // namespace kolmbar::pdf
