/*
 * Collects subject, template and output format for a mail merge and hands them to the serienbrief
 * functions, which do the merging and file writing. The fields start from the values stored by the
 * last successful run. Preview and OK both fetch the recipients anew through empfaenger_filtern
 * and read the template straight from the field, so the preview shows unsaved text. OK asks for a
 * folder, generates under a progress display, reports the outcome and only then stores the inputs;
 * each earlier exit leaves the dialog open with everything typed still in place.
 */
#include "kolmbar/gui/briefe/dialog_serienbrief.h"

#include "kolmbar/briefe/serienbrief.h"
#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/fortschritt_anzeige.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace kolmbar::gui {

namespace {

const QString TITEL = QStringLiteral("Serienbrief");

// Beside the single formats, the usual case: an e-mail to whoever has an address, a letter to the
// others. Entry text -> the letter format for those without e-mail.
const std::pair<const char*, const char*> KOMBINATIONEN[] = {
    {"eml, sonst pdf (Brief an Mitglieder ohne E-Mail)", "pdf"},
    {"eml, sonst sammel_pdf (Brief an Mitglieder ohne E-Mail)", "sammel_pdf"},
};

// What the last run used, so that the next starts from it (an invitation sent as e-mail and then
// as letters is typed once).
const QString LETZTER_BETREFF = QStringLiteral("serienbrief_letzter_betreff");
const QString LETZTE_VORLAGE = QStringLiteral("serienbrief_letzte_vorlage");
// Stores the visible entry text, not the item data, because only the text tells "pdf" from "eml,
// sonst pdf". Rewording an entry makes a stored choice unfindable, and the first entry is selected
// instead.
const QString LETZTES_FORMAT = QStringLiteral("serienbrief_letztes_format");

// Keeps a message box at a readable height: of 14 messages the first 10 are shown, of 3 all 3.
QString erste_zehn(const QStringList& meldungen) {
    return meldungen.mid(0, 10).join('\n');
}

}  // namespace

SerienbriefDialog::SerienbriefDialog(Verbindung& conn, QWidget* eltern)
    : FormularDialog(eltern),
      conn_(conn),
      betreff_(new QLineEdit(
          wert_lesen(conn, LETZTER_BETREFF, QStringLiteral("Einladung zur Mitgliederversammlung")),
          this)),
      vorlage_(new QPlainTextEdit(
          wert_lesen(conn, LETZTE_VORLAGE, serienbrief::VORLAGE_EINLADUNG_MV), this)),
      format_(new QComboBox(this)),
      vorschau_knopf_(new QPushButton(QStringLiteral("Vorschau ..."), this)) {
    setWindowTitle(QStringLiteral("Serienbrief erzeugen (kein Versand)"));
    format_->addItems(serienbrief::FORMATE);
    // The second argument becomes the item data. Plain formats carry none, and accept() tells the
    // two kinds apart by that.
    for (const auto& [text, sonst] : KOMBINATIONEN)
        format_->addItem(QLatin1String(text), QLatin1String(sonst));
    // findText gives -1 for a text that is not in the list; max turns that into index 0, so a
    // format is always selected.
    format_->setCurrentIndex(
        std::max(0, format_->findText(wert_lesen(conn, LETZTES_FORMAT, QString()))));
    vorlage_->setMinimumSize(520, 220);

    QStringList platzhalter;
    for (const QString& p : serienbrief::PLATZHALTER) platzhalter << '{' + p + '}';
    auto* hinweis = new QLabel(
        QStringLiteral("Empfaenger: alle AKTIVEN Mitglieder. Verfuegbare Platzhalter:\n") +
            platzhalter.join(QStringLiteral(", ")),
        this);
    hinweis->setWordWrap(true);
    hinweis->setTextFormat(Qt::PlainText);

    formular()->addRow(QStringLiteral("Betreff *"), betreff_);
    formular()->addRow(QStringLiteral("Vorlage (Platzhalter {vorname} usw.)"), vorlage_);
    formular()->addRow(QStringLiteral("Format"), format_);
    formular()->addRow(hinweis);

    // The merged text of the first recipient, so a wrong placeholder shows before any file.
    unter_formular(vorschau_knopf_);
    connect(vorschau_knopf_, &QPushButton::clicked, this, &SerienbriefDialog::vorschau_zeigen);
}

// Two cases end without a preview: an error, already reported by mit_meldung, and an empty result,
// which means there is no recipient to merge for. The subject is shown as typed, only trimmed.
void SerienbriefDialog::vorschau_zeigen() {
    std::optional<serienbrief::Vorschau> v;
    if (!mit_meldung(this, TITEL, [&] {
            v = serienbrief::vorschau(conn_, serienbrief::empfaenger_filtern(conn_),
                                      vorlage_->toPlainText());
        }))
        return;
    if (!v) {
        Meldung::warnung(this, TITEL, QStringLiteral("Keine aktiven Mitglieder vorhanden."));
        return;
    }
    Meldung::information(this, QStringLiteral("Serienbrief - Vorschau"),
                         QStringLiteral("An: ") + v->empfaenger + QStringLiteral("\nBetreff: ") +
                             betreff_->text().trimmed() + QStringLiteral("\n\n") + v->text);
}

// Ends in QDialog::accept directly instead of the FormularDialog version, and only after letters
// were produced.
void SerienbriefDialog::accept() {
    const QString ordner =
        ordner_oeffnen(this, QStringLiteral("Ausgabe-Ordner waehlen"), QString());
    if (ordner.isEmpty()) return;

    serienbrief::Ergebnis e;
    const bool gelaufen = mit_meldung(this, TITEL, [&] {
        const auto ids = serienbrief::empfaenger_filtern(conn_);
        // Lives inside the lambda so that the progress display is gone before any result message
        // opens.
        FortschrittAnzeige anzeige(this, TITEL, QStringLiteral("Serienbriefe werden erzeugt ..."));
        const QString sonst = format_->currentData().toString();
        // With "eml, sonst pdf" the data is "pdf", giving formate {"eml"} and sonst_format "pdf".
        // With plain "pdf" the data is empty, giving formate {"pdf"} and an empty sonst_format.
        e = serienbrief::serienbrief_erzeugen(
            conn_, ids, betreff_->text().trimmed(), vorlage_->toPlainText(), ordner,
            {.formate = {sonst.isEmpty() ? format_->currentText() : QStringLiteral("eml")},
             .sonst_format = sonst,
             .fortschritt = anzeige.fortschritt()});
    });
    if (!gelaufen) return;
    if (e.abgebrochen) {
        Meldung::information(this, TITEL,
                             QStringLiteral("Abgebrochen - es wurde keine Datei geschrieben und "
                                            "nichts protokolliert."));
        return;
    }
    if (e.anzahl == 0) {
        // Nothing to print or send: not a success, and the user may pick another format.
        QString text = QStringLiteral("Es wurde kein Brief erzeugt.");
        if (!e.uebersprungen.isEmpty())
            text += QStringLiteral("\n\n") + erste_zehn(e.uebersprungen);
        Meldung::warnung(this, TITEL, text);
        return;
    }
    // The folder is filled in last, so a "%1" within its name cannot be taken for a marker by a
    // later arg().
    QString text = QStringLiteral("%1 Brief(e) erzeugt, %2 Datei(en) in %3.")
                       .arg(e.anzahl)
                       .arg(e.dateien.size())
                       .arg(ordner) +
                   QStringLiteral(
                       "\nKEIN automatischer Versand - bitte drucken bzw. im E-Mail-Programm "
                       "oeffnen.");
    if (!e.als_brief.isEmpty())
        text += QStringLiteral(
                    "\n\n%1 Mitglied(er) ohne nutzbare E-Mail-Adresse bekommen einen "
                    "Brief:\n")
                    .arg(e.als_brief.size()) +
                erste_zehn(e.als_brief);
    if (!e.uebersprungen.isEmpty()) text += QStringLiteral("\n\n") + erste_zehn(e.uebersprungen);
    // The result is ignored on purpose of the flow: the letters already exist, so a failed write
    // here is reported but the summary still follows and the dialog closes.
    mit_meldung(this, TITEL, [&] {
        wert_setzen(conn_, LETZTER_BETREFF, betreff_->text().trimmed());
        wert_setzen(conn_, LETZTE_VORLAGE, vorlage_->toPlainText());
        wert_setzen(conn_, LETZTES_FORMAT, format_->currentText());
    });
    Meldung::information(this, TITEL, text);
    QDialog::accept();
}

}  // namespace kolmbar::gui
