/*
 * Adds the three import buttons to the members tab and runs the import behind each. The CSV and
 * application imports take the same path: choose a file, import it under a progress window with
 * errors shown in a box, then report the counts and reload the tab's list. An empty path, an error
 * or a cancelled run ends that path early, without a reload. The assistant does its own importing
 * in a dialog and hands back a report, which is shown in the same form as that of the CSV import.
 */
#include "kolmbar/gui/mitglieder/import_knoepfe.h"

#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/fortschritt_anzeige.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/gui/mitglieder/assistent_import.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"
#include "kolmbar/mitglieder/beitritt.h"
#include "kolmbar/mitglieder/importer.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace kolmbar::gui {

namespace {

// Applies to each list of messages separately and keeps the box at a readable height. With 25
// errors the box shows the first 10, while the count above them still says 25.
constexpr int GEZEIGTE_ZEILEN = 10;

// Any error of an import, ours or not: the file stays unimported and the user learns why.
const Fehleranzeige NICHT_IMPORTIERT{
    .vorspann = QStringLiteral("Die Datei konnte nicht importiert werden:\n")};
const QString ABGEBROCHEN = QStringLiteral("Import abgebrochen - es wurde nichts gespeichert.");

QString erste_zeilen(const QStringList& zeilen) {
    return zeilen.mid(0, GEZEIGTE_ZEILEN).join(u'\n');
}

// Shared by the CSV import and the assistant. The application import builds its own text, because
// its report has other fields. A section without entries is left out, heading included.
QString bericht_text(const importer::ImportBericht& b) {
    QString text = QStringLiteral("Angelegt: %1\nUebersprungen (Duplikate): %2\nFehler: %3")
                       .arg(b.angelegt)
                       .arg(b.uebersprungen)
                       .arg(b.fehler.size());
    if (!b.fehler.isEmpty()) text += QStringLiteral("\n\n") + erste_zeilen(b.fehler);
    if (!b.hinweise.isEmpty()) text += QStringLiteral("\n\nHinweise:\n") + erste_zeilen(b.hinweise);
    return text;
}

}  // namespace

// The tab is the QObject parent and so deletes this object. The tab's extra button row must
// already exist when this runs, as the buttons are added to it here.
ImportKnoepfe::ImportKnoepfe(Verbindung& conn, TabMitglieder* tab)
    : QObject(tab), conn_(conn), tab_(tab) {
    // The click handlers call this member at the time of the click, so a replacement set after
    // construction takes effect.
    datei_waehlen = [tab](const QString& titel, const QString& filter) {
        return datei_oeffnen(tab, titel, QString(), filter);
    };
    auto* csv = new QPushButton(QStringLiteral("CSV-Import"), tab);
    auto* beitritt = new QPushButton(QStringLiteral("Beitritt-Import"), tab);
    bei_klick(csv, tab, [this] { csv_import(); });
    auto* assistent = new QPushButton(QStringLiteral("Import-Assistent ..."), tab);
    // The row is about as wide as an 800 px screen without it; there this button shrinks (its
    // tooltip keeps the text) instead of pushing the window off the screen.
    assistent->setMinimumWidth(40);
    assistent->setToolTip(assistent->text());
    bei_klick(beitritt, tab, [this] { beitritt_import(); });
    // The local button has the same name as the method and hides it, hence the this->.
    bei_klick(assistent, tab, [this] { this->assistent(); });
    tab->weitere_knoepfe()->addWidget(csv);
    tab->weitere_knoepfe()->addWidget(beitritt);
    tab->weitere_knoepfe()->addWidget(assistent);
}

void ImportKnoepfe::csv_import() {
    const QString titel = QStringLiteral("CSV-Import");
    const QString pfad = datei_waehlen(QStringLiteral("Mitgliederliste importieren"),
                                       QStringLiteral("CSV-Dateien (*.csv)"));
    if (pfad.isEmpty()) return;
    // Declared outside the lambda, because it is filled inside and read after the progress window
    // has gone.
    importer::ImportBericht b;
    // False means the import ended in an error, which the user has then already been shown; b
    // holds no usable result in that case.
    const bool gelaufen = mit_meldung(
        tab_, titel,
        [&] {
            // Gone before any box opens: the box must not sit under a progress window.
            FortschrittAnzeige anzeige(tab_, titel,
                                       QStringLiteral("Mitglieder werden importiert ..."));
            b = importer::mitglieder_importieren(conn_, pfad,
                                                 {.fortschritt = anzeige.fortschritt()});
        },
        NICHT_IMPORTIERT);
    if (!gelaufen) return;
    // Nothing was saved, so the list needs no reload and the counts would only mislead.
    if (b.abgebrochen) {
        Meldung::information(tab_, titel, ABGEBROCHEN);
        return;
    }
    Meldung::information(tab_, titel, bericht_text(b));
    tab_->aktualisieren();
}

void ImportKnoepfe::assistent() {
    ImportAssistent dialog(conn_, tab_);
    // Both conditions count: the report is optional, and reading it without the check would be
    // undefined when the dialog was accepted without one.
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted || !dialog.bericht()) return;
    Meldung::information(tab_, dialog.windowTitle(), bericht_text(*dialog.bericht()));
    tab_->aktualisieren();
}

void ImportKnoepfe::beitritt_import() {
    const QString titel = QStringLiteral("Beitritt-Import");
    const QString pfad = datei_waehlen(QStringLiteral("Beitritts-Datei importieren"),
                                       QStringLiteral("Beitritt (*.json *.csv);;Alle Dateien (*)"));
    if (pfad.isEmpty()) return;
    beitritt::BeitrittBericht b;
    const bool gelaufen = mit_meldung(
        tab_, titel,
        [&] {
            FortschrittAnzeige anzeige(tab_, titel,
                                       QStringLiteral("Beitrittsantraege werden importiert ..."));
            // The progress window lives until the end of this lambda, so it is closed before a
            // result or error box appears.
            b = beitritt::beitritt_importieren(conn_, pfad, {.fortschritt = anzeige.fortschritt()});
        },
        NICHT_IMPORTIERT);
    if (!gelaufen) return;
    if (b.abgebrochen) {
        Meldung::information(tab_, titel, ABGEBROCHEN);
        return;
    }
    // The number of mandates comes from the list of their ids. With 5 new members of whom 3
    // brought a mandate, the first line reads "Angelegt: 5 (davon mit SEPA-Mandat: 3)".
    QString text =
        QStringLiteral(
            "Angelegt: %1 (davon mit SEPA-Mandat: %2)\nUebersprungen (Duplikate): %3\nFehler: %4")
            .arg(b.angelegt)
            .arg(b.mandat_ids.size())
            .arg(b.uebersprungen)
            .arg(b.fehler.size());
    if (!b.fehler.isEmpty()) text += QStringLiteral("\n\nFehler:\n") + erste_zeilen(b.fehler);
    if (!b.warnungen.isEmpty())
        text += QStringLiteral("\n\nHinweise:\n") + erste_zeilen(b.warnungen);
    Meldung::information(tab_, titel, text);
    tab_->aktualisieren();
}

}  // namespace kolmbar::gui
