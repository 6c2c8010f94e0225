/*
 * Writes the result of a reconciliation run to a CSV file and to a PDF. Both go through the same
 * three lists of the Bericht in the same order (booked, returned, left over) and print its stored
 * totals, while the counts come from the list sizes. report_csv writes its rows directly;
 * report_pdf first fetches the club's name and today's date, then hands them over with a pointer
 * to the Bericht, so that abgleich_report_pdf needs no database.
 */
#include "kolmbar/camt/report.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/formate/csv.h"
#include "kolmbar/formate/pdf.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QFileInfo>

namespace kolmbar::camt {

namespace {

// A missing master record and an empty name both end in "Verein", so the PDF title does not stop
// at its dash.
QString vereinsname(Verbindung& conn) {
    const auto stamm = stammdaten_lesen(conn);
    const QString name = stamm ? stamm->text(QStringLiteral("name")) : QString();
    return name.isEmpty() ? QStringLiteral("Verein") : name;
}

// Every text comes from the statement file or from names and texts the club typed; only the
// amounts stay numbers for the spreadsheet.
QStringList zeile(const QString& kategorie, const Eintrag& e, const QString& zuordnung,
                  const QString& details) {
    using csv::formel_entschaerfen;
    const Umsatz& u = e.umsatz;
    // The eleven cells must keep the order of the header row in report_csv, since nothing but
    // position ties them together. The amount appears twice, formatted by betrag_str and as whole
    // cents; an absent reference becomes an empty cell so that later columns do not shift.
    // kategorie skips the formula guard because the callers pass fixed words.
    return {kategorie,
            formel_entschaerfen(u.datum),
            formel_entschaerfen(u.richtung),
            betrag_str(u.betrag_cent),
            QString::number(u.betrag_cent),
            formel_entschaerfen(u.gegenpartei),
            formel_entschaerfen(u.end_to_end_id.value_or(QString())),
            formel_entschaerfen(u.mandatsreferenz.value_or(QString())),
            formel_entschaerfen(u.verwendungszweck),
            formel_entschaerfen(zuordnung),
            formel_entschaerfen(details)};
}

}  // namespace

QString report_basis_ohne_endung(const QString& pfad) {
    // suffix() is what follows the last dot of the file name: "a.b.csv" loses only ".csv", and a
    // dot in a folder name does not count.
    const QFileInfo info(pfad);
    if (info.suffix().isEmpty()) return pfad;
    return pfad.left(pfad.size() - info.suffix().size() - 1);
}

QString report_csv(Verbindung&, const Bericht& b, const QString& ziel_datei) {
    csv::CsvSchreiber csv(ziel_datei);
    if (b.vorschau) csv.zeile({QStringLiteral("VORSCHAU - es wurde NICHTS verbucht")});
    csv.zeile({QStringLiteral("kategorie"), QStringLiteral("datum"), QStringLiteral("richtung"),
               QStringLiteral("betrag_eur"), QStringLiteral("betrag_cent"),
               QStringLiteral("gegenpartei"), QStringLiteral("end_to_end_id"),
               QStringLiteral("mandatsreferenz"), QStringLiteral("verwendungszweck"),
               QStringLiteral("zuordnung"), QStringLiteral("details")});
    // The last column depends on the list: the matching method here, the reason for a return, the
    // hint for a line left over.
    for (const Eintrag& e : b.zugeordnet)
        csv.zeile(zeile(QStringLiteral("zugeordnet"), e, e.zuordnung, e.methode));
    for (const Eintrag& e : b.ruecklaeufer)
        csv.zeile(
            zeile(QStringLiteral("ruecklastschrift"), e, e.zuordnung, e.grund.value_or(QString())));
    for (const Eintrag& e : b.nicht_zugeordnet)
        csv.zeile(zeile(QStringLiteral("nicht_zugeordnet"), e, QString(), e.hinweis));
    csv.zeile({});
    // Pads with two empty cells so that the sum lands under betrag_eur and betrag_cent like the
    // rows above; the count falls under gegenpartei.
    auto summe = [&](const QString& titel, Cent cent, std::size_t n) {
        csv.zeile({titel, QString(), QString(), betrag_str(cent), QString::number(cent),
                   QStringLiteral("%1 Umsaetze").arg(n)});
    };
    summe(QStringLiteral("SUMME zugeordnet"), b.summen.zugeordnet_cent, b.zugeordnet.size());
    summe(QStringLiteral("SUMME ruecklastschriften"), b.summen.ruecklaeufer_cent,
          b.ruecklaeufer.size());
    summe(QStringLiteral("SUMME nicht zugeordnet"), b.summen.nicht_zugeordnet_cent,
          b.nicht_zugeordnet.size());
    return csv.abschliessen();
}

QString report_pdf(Verbindung& conn, const Bericht& b, const QString& ziel_datei) {
    return pdf::abgleich_report_pdf({&b, vereinsname(conn), de_datum(heute_iso())}, ziel_datei);
}

}  // namespace kolmbar::camt

namespace kolmbar::pdf {

// daten.bericht is null by default and is dereferenced at once, so the caller must set it and keep
// the Bericht alive during the call.
QString abgleich_report_pdf(const AbgleichReportDaten& daten, const QString& ziel_datei) {
    const camt::Bericht& b = *daten.bericht;
    const Stil normal{.groesse_pt = 9, .zeilenabstand_pt = 12};
    const Stil klein{.groesse_pt = 8, .zeilenabstand_pt = 11, .farbe = NOTIZ};
    const QString trenner = QStringLiteral("&nbsp;|&nbsp;");

    Dokument dok(QStringLiteral("CAMT-Kontoabgleich"),
                 {.quer = true, .links_mm = 15, .rechts_mm = 15, .oben_mm = 15, .unten_mm = 15});
    dok.absatz(QStringLiteral("CAMT-Kontoabgleich - ") + _e(daten.vereinsname), TITEL);
    if (b.vorschau)
        dok.absatz(QStringLiteral("<b>VORSCHAU - es wurde NICHTS verbucht.</b> Dieser Bericht "
                                  "zeigt, was ein Abgleich buchen wuerde."),
                   normal);
    // The two-argument arg fills both places in one pass, so a "%2" inside the file name stays
    // text and is not replaced by the version.
    dok.absatz(QStringLiteral("Kontoauszug: %1 (%2)").arg(_e(b.datei), _e(b.version)) + trenner +
                   QStringLiteral("IBAN ") + _e(b.iban.value_or(QStringLiteral("-"))) + trenner +
                   QStringLiteral("erstellt am ") + _e(daten.erstellt_am) + trenner +
                   QStringLiteral("Toleranz %1 Cent").arg(b.toleranz_cent) + trenner +
                   QStringLiteral("Nur Abgleich/Berichte - die Software bewegt kein Geld."),
               normal);
    dok.abstand(5);

    // Draws one section. werte must return its cells in the order of koepfe, and both need six
    // entries to fit the fixed widths.
    auto abschnitt = [&](const QString& titel, const std::vector<camt::Eintrag>& liste, Cent summe,
                         const QStringList& koepfe, auto werte) {
        dok.absatz(QStringLiteral("<b>%1</b> (%2 Umsatz/Umsaetze, Summe %3)")
                       .arg(titel)
                       .arg(liste.size())
                       .arg(_eur(summe)),
                   normal);
        dok.abstand(2);
        if (!liste.empty()) {
            // The widths add up to 267; with the two side margins of 15 mm that makes 297, the
            // long side of A4 in millimetres. Widening one column means narrowing another.
            const double breiten[] = {22, 55, 24, 62, 60, 44};
            Tabelle t;
            t.schrift_pt = 8;
            for (int i = 0; i < 6; ++i) t.spalten.push_back({koepfe[i], breiten[i]});
            for (const camt::Eintrag& e : liste) {
                Tabellenzeile z;
                for (const QString& wert : werte(e)) z.zellen.push_back(Zelle(_e(wert), klein));
                t.zeilen.push_back(std::move(z));
            }
            dok.tabelle(t);
        }
        dok.abstand(5);
    };
    // The first three columns are common to the sections; each caller appends three more to reach
    // six.
    auto basis = [](const camt::Eintrag& e) {
        return QStringList{e.umsatz.datum, e.umsatz.gegenpartei, pdf_eur(e.umsatz.betrag_cent)};
    };
    abschnitt(
        QStringLiteral("1. Zugeordnete Umsaetze (Zahlung angelegt)"), b.zugeordnet,
        b.summen.zugeordnet_cent,
        {"Datum", "Gegenpartei", "Betrag", "Zuordnung", "Verwendungszweck", "Zuordnung ueber"},
        [&](const camt::Eintrag& e) {
            return basis(e) << e.zuordnung << e.umsatz.verwendungszweck << e.methode;
        });
    abschnitt(
        QStringLiteral("2. Ruecklastschriften (Forderung wieder offen)"), b.ruecklaeufer,
        b.summen.ruecklaeufer_cent,
        {"Datum", "Gegenpartei", "Betrag", "Zuordnung", "Rueckgabegrund", "Gebuehr"},
        [&](const camt::Eintrag& e) {
            return basis(e) << e.zuordnung << e.grund.value_or(QString())
                            << (e.gebuehr_cent > 0 ? pdf_eur(e.gebuehr_cent) : QStringLiteral("-"));
        });
    abschnitt(QStringLiteral("3. Nicht zugeordnete Umsaetze (KEINE Aenderung vorgenommen)"),
              b.nicht_zugeordnet, b.summen.nicht_zugeordnet_cent,
              {"Datum", "Gegenpartei", "Betrag", "Richtung", "Verwendungszweck", "Hinweis"},
              [&](const camt::Eintrag& e) {
                  return basis(e) << e.umsatz.richtung << e.umsatz.verwendungszweck << e.hinweis;
              });
    // Fixed text, not derived from the matching code: a change to the order or the tolerance steps
    // there has to be repeated here.
    dok.absatz(
        QStringLiteral(
            "Matching-Reihenfolge: 1. EndToEndId (sepa_transaktionen), 2. Mandatsreferenz, 3. "
            "Verwendungszweck - je Mitglied gestaffelt: exakter Restbetrag, Toleranz "
            "(konfigurierbar in Cent), Teilzahlung (Restbetrag wird weitergefuehrt), "
            "Ueberzahlung (wird ausgewiesen). Nicht eindeutig zuordenbare Umsaetze werden NIE "
            "automatisch verbucht (manuelle Zuordnung moeglich, mit Protokoll). Erstellt mit "
            "Kolmbar (Murnfeld)."),
        klein);
    return dok.speichern(ziel_datei);
}

}  // namespace kolmbar::pdf
