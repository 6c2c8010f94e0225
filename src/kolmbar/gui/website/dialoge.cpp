/*
 * Three input forms for the website: events, news items and documents for the export. The
 * constructors build the fields and, when editing, fill them from the given record; uebernehmen()
 * later reads them back trimmed. The event and news forms store their input through conn_, and id_
 * decides how: set means change that record, empty means create one and keep its id. The document
 * form stores nothing itself but fills dokument_ for its caller to collect.
 */
#include "kolmbar/gui/website/dialoge.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/gemeinsam/datum_feld.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace kolmbar::gui {

// Cuts the folders off first, so /ablage/Satzung.pdf reaches titel_aus_dateiname() as Satzung.pdf.
// waehlen() takes the result as a suggested title, uebernehmen() as the fallback for a blank one.
QString name_ohne_endung(const QString& pfad) {
    return website::titel_aus_dateiname(QFileInfo(pfad).fileName());
}

// ---------------------------------------------------------------- TerminDialog

TerminDialog::TerminDialog(Verbindung& conn, const std::optional<website::Termin>& termin,
                           QWidget* eltern)
    : FormularDialog(eltern),
      conn_(conn),
      datum_(new DatumFeld(QStringLiteral("Datum"))),
      uhrzeit_(new QLineEdit),
      titel_(new QLineEdit),
      ort_(new QLineEdit),
      hinweis_(new QLineEdit) {
    setWindowTitle(termin ? QStringLiteral("Termin bearbeiten") : QStringLiteral("Neuer Termin"));
    datum_->eingabe()->setPlaceholderText(QStringLiteral("TT.MM.JJJJ"));
    uhrzeit_->setPlaceholderText(QStringLiteral("HH:MM"));
    hinweis_->setPlaceholderText(QStringLiteral("optional, z.B. Anmeldung erforderlich"));
    if (termin) {
        // Marks the dialog as editing, so that uebernehmen() changes this record. Without an event
        // id_ stays empty and the fields start blank.
        id_ = termin->id;
        datum_->setze_iso(termin->datum);
        uhrzeit_->setText(termin->uhrzeit);
        titel_->setText(termin->titel);
        ort_->setText(termin->ort);
        hinweis_->setText(termin->hinweis.value_or(QString()));
    }
    QFormLayout* form = formular();
    form->addRow(QStringLiteral("Datum (TT.MM.JJJJ) *"), datum_);
    form->addRow(QStringLiteral("Uhrzeit (HH:MM) *"), uhrzeit_);
    form->addRow(QStringLiteral("Titel *"), titel_);
    form->addRow(QStringLiteral("Ort"), ort_);
    form->addRow(QStringLiteral("Hinweis"), hinweis_);
    resize(420, sizeHint().height());
}

void TerminDialog::uebernehmen() {
    // The typed text goes to the core as it is, so its messages are the ones the user sees.
    const QString datum = datum_->eingabe()->text().trimmed();
    const QString hinweis = hinweis_->text().trimmed();
    // A blank hint is passed on as absent, while a blank place goes on as an empty string.
    const std::optional<QString> h =
        hinweis.isEmpty() ? std::nullopt : std::optional<QString>(hinweis);
    if (id_) {
        website::termin_aendern(conn_, *id_,
                                {{QStringLiteral("datum"), datum},
                                 {QStringLiteral("uhrzeit"), uhrzeit_->text().trimmed()},
                                 {QStringLiteral("titel"), titel_->text().trimmed()},
                                 {QStringLiteral("ort"), ort_->text().trimmed()},
                                 {QStringLiteral("hinweis"), h}});
    } else {
        // If this call throws, id_ stays empty, so the next attempt creates the event again
        // instead of changing one that does not exist.
        id_ = website::termin_anlegen(conn_, datum, uhrzeit_->text().trimmed(),
                                      titel_->text().trimmed(), ort_->text().trimmed(), h);
    }
}

// ---------------------------------------------------------------- NewsDialog

NewsDialog::NewsDialog(Verbindung& conn, const std::optional<website::News>& news, QWidget* eltern)
    : FormularDialog(eltern),
      conn_(conn),
      datum_(new QLineEdit),
      kategorie_(new QLineEdit),
      titel_(new QLineEdit),
      text_(new QPlainTextEdit) {
    setWindowTitle(news ? QStringLiteral("Meldung bearbeiten") : QStringLiteral("Neue Meldung"));
    datum_->setPlaceholderText(QStringLiteral("Anzeigetext, z.B. 6. Juli 2026"));
    kategorie_->setPlaceholderText(QStringLiteral("z.B. Verein, Training, Jugend"));
    if (news) {
        id_ = news->id;
        // Display text, set and read back unparsed, unlike the ISO date of an event.
        datum_->setText(news->datum);
        kategorie_->setText(news->kategorie);
        titel_->setText(news->titel);
        text_->setPlainText(news->text);
    }
    QFormLayout* form = formular();
    form->addRow(QStringLiteral("Datum (Anzeigetext) *"), datum_);
    form->addRow(QStringLiteral("Kategorie"), kategorie_);
    form->addRow(QStringLiteral("Titel *"), titel_);
    form->addRow(QStringLiteral("Text"), text_);
    resize(480, sizeHint().height());
}

void NewsDialog::uebernehmen() {
    const QString datum = datum_->text().trimmed();
    const QString kategorie = kategorie_->text().trimmed();
    const QString titel = titel_->text().trimmed();
    // Trimming touches the two ends only; line breaks inside the text remain, and news_kurztext()
    // flattens them for the table.
    const QString text = text_->toPlainText().trimmed();
    if (id_) {
        website::news_aendern(conn_, *id_,
                              {{QStringLiteral("datum"), datum},
                               {QStringLiteral("kategorie"), kategorie},
                               {QStringLiteral("titel"), titel},
                               {QStringLiteral("text"), text}});
    } else {
        id_ = website::news_anlegen(conn_, datum, kategorie, titel, text);
    }
}

// ---------------------------------------------------------------- DokumentDialog

DokumentDialog::DokumentDialog(std::function<QString(const QString&)> datei_waehlen,
                               QWidget* eltern)
    : FormularDialog(eltern),
      datei_waehlen_(std::move(datei_waehlen)),
      datei_(new QLineEdit),
      durchsuchen_(new QPushButton(QStringLiteral("Durchsuchen ..."))),
      titel_(new QLineEdit),
      kategorie_(new QLineEdit),
      stand_(new DatumFeld(QStringLiteral("Stand"))) {
    setWindowTitle(QStringLiteral("Dokument fuer Website-Export"));
    titel_->setPlaceholderText(QStringLiteral("Anzeigename, z.B. Satzung"));
    kategorie_->setPlaceholderText(QStringLiteral("z.B. Verein, Formulare"));
    stand_->eingabe()->setPlaceholderText(
        QStringLiteral("TT.MM.JJJJ oder Text wie Entwurf, leer = Tag des Exports"));
    connect(durchsuchen_, &QPushButton::clicked, this, &DokumentDialog::waehlen);

    auto* dateizeile = new QHBoxLayout;
    dateizeile->setContentsMargins(0, 0, 0, 0);
    dateizeile->addWidget(datei_, 1);
    dateizeile->addWidget(durchsuchen_);
    QFormLayout* form = formular();
    form->addRow(QStringLiteral("Datei *"), dateizeile);
    form->addRow(QStringLiteral("Titel"), titel_);
    form->addRow(QStringLiteral("Kategorie"), kategorie_);
    // A statute of last year should not claim to be of today.
    form->addRow(QStringLiteral("Stand"), stand_);
    resize(520, sizeHint().height());
}

void DokumentDialog::waehlen() {
    // Calling an empty std::function would throw std::bad_function_call, so a dialog without a
    // chooser acts as if the user had cancelled.
    const QString pfad =
        datei_waehlen_ ? datei_waehlen_(QStringLiteral("Dokument waehlen")) : QString();
    if (pfad.isEmpty()) return;
    datei_->setText(pfad);
    // A title already there is kept, whether typed or filled in by an earlier choice.
    if (titel_->text().trimmed().isEmpty()) titel_->setText(name_ohne_endung(pfad));
}

void DokumentDialog::uebernehmen() {
    const QString pfad = datei_->text().trimmed();
    // The path can be typed as well as chosen, so the check belongs here and not in waehlen().
    // isFile() is false for a folder as well as for a missing path.
    if (pfad.isEmpty() || !QFileInfo(pfad).isFile())
        throw UngueltigerWert(QStringLiteral("Bitte eine vorhandene Datei waehlen."));
    // A date is read as every date field reads it (1.2.2026 as well) and kept as TT.MM.JJJJ; a
    // date that does not exist is a typo, shown while the dialog is still open. Other text is the
    // document's own word on its state ("Entwurf", "Januar 2026") and stays as typed.
    std::optional<QString> stand;
    // Blank leaves stand without a value. Otherwise there are three cases: 1.2.2026 becomes
    // 2026-02-01 and is kept as 01.02.2026, Entwurf makes iso() throw and stays text, and an entry
    // that yields an ISO text but no valid datum() is refused.
    if (const QString text = stand_->eingabe()->text().trimmed(); !text.isEmpty()) {
        QString iso;
        try {
            iso = stand_->iso();
        } catch (const UngueltigerWert&) {
            // Not shaped like a date: text.
        }
        // iso is still empty if iso() threw, because the assignment did not take place; this is
        // how the catch block passes on its result.
        if (iso.isEmpty())
            stand = text;
        else if (stand_->datum().isValid())
            stand = website::iso_zu_deutsch(iso);
        else
            throw UngueltigerWert(QStringLiteral("Ungueltiges Datum: '%1'").arg(text));
    }
    const QString titel = titel_->text().trimmed();
    // Assigned last, after the checks that throw, so a refused entry leaves dokument() as it was.
    dokument_ = {.pfad = pfad,
                 .titel = titel.isEmpty() ? name_ohne_endung(pfad) : titel,
                 .kategorie = kategorie_->text().trimmed(),
                 .stand = stand};
}

}  // namespace kolmbar::gui
