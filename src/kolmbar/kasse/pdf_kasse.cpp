/*
 * Renders the cash book journal as a PDF, for one account or for all. journal_dokument collects
 * the bookings, lays out heading, journal table and a closing cell with the final balance and the
 * chain head, and hands back the finished document; the two public functions differ only in saving
 * it to a file or returning its bytes. The chain is checked anew for each document, and a break is
 * printed rather than treated as an error.
 */
#include "kolmbar/kasse/pdf_kasse.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/formate/pdf.h"
#include "kolmbar/kasse/kasse.h"
#include "kolmbar/kasse/kassenpruefung.h"
#include "kolmbar/speicher/einstellungen.h"

#include <memory>

namespace kolmbar::pdf {

namespace {

// The chain head and the chain's state: an auditor notes the hash, and the next audit finds it
// again in the book.
QString kettenkopf_text(Verbindung& conn) {
    // Head and check cover the whole book even when the journal shows one account, because the
    // hash chain runs through the bookings of all accounts.
    const kasse::Kettenkopf kopf = kasse::kettenkopf(conn);
    const std::vector<std::int64_t> brueche = kasse::kette_pruefen(conn);
    QString text = kopf.buchungen == 0
                       ? QStringLiteral("Kettenkopf: noch keine Buchung (Startwert)")
                       : QStringLiteral("Kettenkopf (letzte Buchung aller Konten): Beleg %1 vom %2")
                             .arg(_e(kopf.belegnr), _e(de_datum(kopf.datum)));
    // The hash line is printed for an empty book too; it then shows the start value.
    text += QStringLiteral("<br>SHA-256: ") + kopf.hash + QStringLiteral("<br>Hash-Kette: ");
    if (brueche.empty()) return text + QStringLiteral("intakt");
    QStringList belege;
    for (std::int64_t b : brueche) belege << QString::number(b);
    return text + QStringLiteral("<b>GEBROCHEN bei Beleg(en) %1</b>")
                      .arg(belege.join(QStringLiteral(", ")));
}

std::unique_ptr<Dokument> journal_dokument(Verbindung& conn, std::optional<Konto> konto) {
    QString verein;
    if (auto stammdaten = stammdaten_lesen(conn))
        verein = stammdaten->text(QStringLiteral("name")).trimmed();
    // Trimming comes first, so a name made only of spaces also falls back to the general word.
    if (verein.isEmpty()) verein = QStringLiteral("Verein");
    const std::vector<kasse::JournalEintrag> eintraege = kasse::journal(conn, konto);

    const Stil basis{.groesse_pt = 10};
    const Stil text_stil{.groesse_pt = 10, .zeilenabstand_pt = 12, .abstand_vor_pt = 6};

    // A4 landscape is 297 mm wide; less 15 mm on either side, 267 mm remain. The journal columns
    // add up to 264 mm and the closing cell uses the full 267, so changed margins call for changed
    // widths.
    auto zeiger = std::make_unique<Dokument>(
        QStringLiteral("Kassenbuch ") + verein,
        Seite{.quer = true, .links_mm = 15, .rechts_mm = 15, .oben_mm = 15, .unten_mm = 15});
    Dokument& dok = *zeiger;
    dok.absatz(QStringLiteral("Kassenbuch - ") + _e(verein), TITEL);
    dok.absatz(
        QStringLiteral("Konto: ") + (konto ? als_text(*konto) : QStringLiteral("alle")) +
            QStringLiteral("&nbsp;|&nbsp;erstellt am ") + de_datum(heute_iso()) +
            QStringLiteral(
                "&nbsp;|&nbsp;GoBD-orientiert: fortlaufende Belegnummern, Storno statt Loeschung"),
        basis);
    dok.abstand(6);

    Tabelle t{.spalten = {{"Beleg", 14},
                          {"Datum", 22},
                          {"Buchungstext", 90},
                          {"Kategorie", 32},
                          {"USt %", 14, true},
                          {"Einnahme", 30, true},
                          {"Ausgabe", 30, true},
                          {"Saldo", 32, true}},
              .schrift_pt = 8};
    t.zeilen.reserve(eintraege.size());
    for (const kasse::JournalEintrag& e : eintraege) {
        const bool einnahme = e.richtung == Richtung::einnahme;
        // Free text passes through _e because cells are read as markup, as the tags in the closing
        // cell show. The amount goes into one of the two money columns and the other stays empty.
        t.zeilen.push_back(
            {{QString::number(e.belegnr), _e(e.datum), Zelle(_e(e.buchungstext), text_stil),
              _e(e.kategorie_name.value_or(QStringLiteral("-"))),
              kasse::ust_satz_text(e.ust_satz_prozent), einnahme ? _eur(e.betrag_cent) : QString(),
              einnahme ? QString() : _eur(e.betrag_cent), _eur(e.saldo_cent)}});
    }
    dok.tabelle(t);
    dok.abstand(5);
    // The last entry already carries the running balance, so nothing is summed again; an empty
    // journal ends at 0. Balance and number of bookings refer to the chosen account, unlike the
    // chain head printed below them.
    const Cent ende = eintraege.empty() ? 0 : eintraege.back().saldo_cent;
    // Total and chain head as one borderless cell: a table row is never cut, so the head always
    // stands with the total on the last page.
    dok.tabelle(
        Tabelle{.spalten = {{QString(), 267}},
                .zeilen = {{{Zelle(QStringLiteral("<b>Endsaldo: %1</b> (%2 Buchungen)<br><br>")
                                           .arg(_eur(ende))
                                           .arg(eintraege.size()) +
                                       kettenkopf_text(conn),
                                   basis)}}},
                .look = {.gitter = Qt::white,
                         .gitter_pt = 0,
                         .kopfzeile = false,
                         .zebra = false,
                         .innen_links_pt = 0}});
    return zeiger;
}

}  // namespace

QString kassenbuch_pdf(Verbindung& conn, const QString& ziel_datei, std::optional<Konto> konto) {
    return journal_dokument(conn, konto)->speichern(ziel_datei);
}

// Called without an account by the audit export, which therefore gets the journal of all accounts.
QByteArray kassenbuch_pdf_daten(Verbindung& conn, std::optional<Konto> konto) {
    return journal_dokument(conn, konto)->daten();
}

}  // namespace kolmbar::pdf
