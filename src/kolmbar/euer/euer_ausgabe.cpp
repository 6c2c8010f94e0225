/*
 * Writes a finished Euer as a CSV file or a PDF, taking all figures as they are and calculating
 * none. Both functions walk the spheres in SPHAEREN_REIHENFOLGE and fetch each with at(), so they
 * need a result in which all four exist, as euer_erstellen delivers it. Notes, duplicates and the
 * tax limit come before the table in the CSV and after it in the PDF. Texts are prepared for their
 * format on the way: against formulas for spreadsheets, through _e for the PDF's markup.
 */
#include "kolmbar/euer/euer_ausgabe.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/formate/csv.h"
#include "kolmbar/formate/pdf.h"

namespace kolmbar::euer {

// The rows differ in length: the leading ones carry a tag such as HINWEIS or DUPLIKAT in the first
// column, and the eight-column table starts after the blank row. Whoever reads the file back has
// to go by the tags and the header row.
QString euer_csv(const Euer& e, const QString& ziel_datei) {
    using csv::formel_entschaerfen;
    csv::CsvSchreiber csv(ziel_datei);
    // Club name, notes and category labels can begin with a character that a spreadsheet takes for
    // a formula, so they pass through formel_entschaerfen. Amounts do not, since the apostrophe
    // would turn a negative number into text.
    csv.zeile({formel_entschaerfen(QStringLiteral("Einnahmen-Ueberschuss-Rechnung %1").arg(e.jahr)),
               formel_entschaerfen(e.vereinsname),
               QStringLiteral("erstellt am %1").arg(e.erstellt_am)});
    csv.zeile({QStringLiteral("HINWEIS"), formel_entschaerfen(e.hinweis)});
    for (const QString& h : e.hinweise)
        csv.zeile({QStringLiteral("ABGLEICH"), formel_entschaerfen(h)});
    // Each left-out booking with the record it is counted through, so the pairs can be checked.
    for (const Duplikat& d : e.duplikate)
        csv.zeile({QStringLiteral("DUPLIKAT"),
                   QStringLiteral("Kassenbuch Belegnr. %1").arg(d.belegnr),
                   formel_entschaerfen(gegenstueck(d)), de_datum(d.datum),
                   betrag_str(d.betrag_cent), QString::number(d.betrag_cent)});
    if (e.freigrenze)
        csv.zeile({QStringLiteral("FREIGRENZE"), formel_entschaerfen(e.freigrenze->text)});
    csv.zeile({});
    csv.zeile({QStringLiteral("sphaere"), QStringLiteral("position"),
               QStringLiteral("einnahmen_eur"), QStringLiteral("ausgaben_eur"),
               QStringLiteral("saldo_eur"), QStringLiteral("einnahmen_cent"),
               QStringLiteral("ausgaben_cent"), QStringLiteral("saldo_cent")});
    // The order has to match the header row: three amounts as euro text, then the same three in
    // cents. Income 1250, expenses 400 and balance 850 end in the cells 1250, 400, 850.
    auto betraege = [](Cent ein, Cent aus, Cent saldo) {
        return QStringList{betrag_str(ein),      betrag_str(aus),      betrag_str(saldo),
                           QString::number(ein), QString::number(aus), QString::number(saldo)};
    };
    for (const QString& schluessel : SPHAEREN_REIHENFOLGE) {
        const Sphaere& s = e.sphaeren.at(schluessel);
        for (const Position& p : s.positionen)
            csv.zeile(QStringList{formel_entschaerfen(s.name), formel_entschaerfen(p.bezeichnung)} +
                      betraege(p.einnahmen_cent, p.ausgaben_cent, p.saldo_cent));
        // Written for a sphere without positions too, so each of the four appears in the file.
        csv.zeile(QStringList{formel_entschaerfen(s.name),
                              formel_entschaerfen(QStringLiteral("SUMME ") + s.name)} +
                  betraege(s.einnahmen_cent, s.ausgaben_cent, s.ergebnis_cent));
    }
    csv.zeile({});
    csv.zeile(QStringList{QStringLiteral("GESAMT"),
                          QStringLiteral("Gesamtergebnis (Einnahmen - Ausgaben)")} +
              betraege(e.einnahmen_cent, e.ausgaben_cent, e.ergebnis_cent));
    // The value stands in the income columns and the empty cells keep the row at eight columns. It
    // is not part of GESAMT above. Unlike in the PDF, the row also appears with a count of zero.
    csv.zeile({QStringLiteral("NACHRICHTLICH"),
               QStringLiteral("Sachspenden (%1 Stueck, kein Geldfluss)").arg(e.sachspenden_anzahl),
               betrag_str(e.sachspenden_cent), QString(), QString(),
               QString::number(e.sachspenden_cent), QString(), QString()});
    // Only this call puts the file in place; if a row throws before it, an existing file keeps its
    // old content.
    return csv.abschliessen();
}

QString euer_pdf(const Euer& e, const QString& ziel_datei) {
    using namespace pdf;
    const Stil normal{.groesse_pt = 9.5, .zeilenabstand_pt = 13};
    const Stil fett{.groesse_pt = 9.5, .zeilenabstand_pt = 13, .fett = true};
    const Stil klein{.groesse_pt = 8, .zeilenabstand_pt = 11, .farbe = NOTIZ};
    // This is markup itself and is joined in as it stands; passing it through _e along with the
    // texts would not keep it as markup.
    const QString trenner = QStringLiteral("&nbsp;|&nbsp;");
    Dokument dok(QStringLiteral("EUeR %1").arg(e.jahr),
                 {.links_mm = 20, .rechts_mm = 20, .oben_mm = 18, .unten_mm = 18});
    // The year is filled in before the name is appended, so a percent sign with a digit in the
    // club name is not taken for a placeholder.
    dok.absatz(
        QStringLiteral("Einnahmen-Ueberschuss-Rechnung %1 - ").arg(e.jahr) + _e(e.vereinsname),
        TITEL);
    dok.absatz(QStringLiteral("Erstellt am ") + _e(e.erstellt_am) + trenner +
                   QStringLiteral("Gliederung nach den vier Sphaeren des gemeinnuetzigen Vereins") +
                   trenner +
                   QStringLiteral("<b>Organisatorische Hilfe - keine Steuerberatung.</b>"),
               normal);
    dok.abstand(5);
    const QColor summe_grund{0xE4, 0xE8, 0xEF};
    const Stil summe_stil{.groesse_pt = 9.5, .fett = true};
    for (const QString& schluessel : SPHAEREN_REIHENFOLGE) {
        const Sphaere& s = e.sphaeren.at(schluessel);
        dok.absatz(_e(s.name), fett);
        dok.abstand(2);
        // The widths add up to 86 + 3 * 28 = 170, the same as in the duplicates table (40 + 30 +
        // 30 + 70), so a change to one column needs a counterpart in another.
        Tabelle t{.spalten = {{QStringLiteral("Position"), 86},
                              {QStringLiteral("Einnahmen"), 28, true},
                              {QStringLiteral("Ausgaben"), 28, true},
                              {QStringLiteral("Saldo"), 28, true}},
                  .schrift_pt = 8.5};
        for (const Position& p : s.positionen)
            t.zeilen.push_back({{Zelle(_e(p.bezeichnung), klein), _eur(p.einnahmen_cent),
                                 _eur(p.ausgaben_cent), _eur(p.saldo_cent)}});
        // A sphere without bookings gets a placeholder row, so the empty table does not look like
        // an omission; the sum row with zeros still follows.
        if (s.positionen.empty())
            t.zeilen.push_back(
                {{Zelle(QStringLiteral("(keine Buchungen)"), klein), "-", "-", "-"}});
        t.zeilen.push_back(
            {{Zelle(QStringLiteral("Summe ") + _e(s.name), summe_stil),
              Zelle(_eur(s.einnahmen_cent), summe_stil), Zelle(_eur(s.ausgaben_cent), summe_stil),
              Zelle(_eur(s.ergebnis_cent), summe_stil)},
             summe_grund});
        dok.tabelle(t);
        dok.abstand(5);
    }
    // The first arg call fills %1 with the year, the second fills %2 to %4 in one go.
    dok.absatz(QStringLiteral("Gesamtergebnis %1: Einnahmen %2 - Ausgaben %3 = %4")
                   .arg(e.jahr)
                   .arg(_eur(e.einnahmen_cent), _eur(e.ausgaben_cent), _eur(e.ergebnis_cent)),
               fett);
    if (e.sachspenden_anzahl > 0) {
        dok.abstand(2);
        dok.absatz(QStringLiteral("Nachrichtlich (kein Geldfluss): %1 Sachspende(n) im "
                                  "Gesamtwert von %2.")
                       .arg(e.sachspenden_anzahl)
                       .arg(_eur(e.sachspenden_cent)),
                   normal);
    }
    if (e.freigrenze) {
        dok.abstand(2);
        // The text goes through _e first and is then wrapped in the bold tags; the other way round
        // the tags would be treated as text.
        dok.absatz(e.freigrenze->ueberschritten
                       ? QStringLiteral("<b>%1</b>").arg(_e(e.freigrenze->text))
                       : _e(e.freigrenze->text),
                   normal);
    }
    dok.abstand(6);
    for (const QString& h : e.hinweise) {
        dok.absatz(QStringLiteral("Abgleich: ") + _e(h), klein);
        dok.abstand(2);
    }
    // Without duplicates the table is skipped, as it would consist of its heading only.
    if (!e.duplikate.empty()) {
        Tabelle t{.spalten = {{QStringLiteral("Kassenbuch Belegnr."), 40},
                              {QStringLiteral("Datum"), 30},
                              {QStringLiteral("Betrag"), 30, true},
                              {QStringLiteral("Gezaehlt als"), 70}},
                  .schrift_pt = 8};
        for (const Duplikat& d : e.duplikate)
            t.zeilen.push_back({{QString::number(d.belegnr), _e(de_datum(d.datum)),
                                 _eur(d.betrag_cent), _e(gegenstueck(d))}});
        dok.tabelle(t);
        dok.abstand(2);
    }
    dok.absatz(_e(e.hinweis), klein);
    return dok.speichern(ziel_datei);
}

}  // namespace kolmbar::euer
