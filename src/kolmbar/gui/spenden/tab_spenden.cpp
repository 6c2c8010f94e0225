/*
 * Shows the donations in a table and runs the actions on them from two rows of buttons. A handler
 * that works on one donation first gets a copy of the selected row, then checks and asks what it
 * needs, and only then calls the core through spenden_aktion(), which reports errors. Backing out
 * of a prompt therefore ends the handler before the core has been told to write. The table is not
 * edited in place: aktualisieren() reloads it from the database, finds the earlier selection again
 * by donation id and redraws the status line.
 */
#include "kolmbar/gui/spenden/tab_spenden.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/fortschritt_anzeige.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/gui/spenden/dialog_bestaetigungen.h"
#include "kolmbar/gui/spenden/dialog_spende.h"
#include "kolmbar/gui/spenden/mitglied_auswahl.h"
#include "kolmbar/gui/spenden/spenden_hilfen.h"
#include "kolmbar/mitglieder/mitglieder.h"
#include "kolmbar/spenden/bestaetigung.h"
#include "kolmbar/spenden/voraussetzungen.h"

#include <QDate>
#include <QDir>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

using spenden::SpendenEintrag;

const QString PDF_FILTER = QStringLiteral("PDF (*.pdf)");
const QString HINWEIS = QStringLiteral("Hinweis");

// Gives "-" without a receipt, "storniert (Nr. 12)" for a cancelled one, and otherwise the type
// with the number, such as "mitgliedsbeitrag (Nr. 12)". The cancelled case has to come before the
// last one, or a cancelled receipt would look valid.
QString bestaetigung_text(const SpendenEintrag& e) {
    if (!e.bestaetigung_id) return QStringLiteral("-");
    if (e.bestaetigung_storniert)
        return QStringLiteral("storniert (Nr. %1)").arg(*e.bestaetigung_id);
    return QStringLiteral("%1 (Nr. %2)")
        .arg(e.bestaetigung_typ.value_or(QString()))
        .arg(*e.bestaetigung_id);
}

// A cancelled receipt keeps its id on the donation, so the id alone does not prove that a valid
// one exists.
bool gueltig_bestaetigt(const SpendenEintrag& e) {
    return e.bestaetigung_id && !e.bestaetigung_storniert;
}

// The constructor sizes columns 0, 2, 3 and 4 by their position in this list; donor and address
// are left to share the remaining width. The amount has a numeric sort key because as text
// "1.000,00 EUR" would come before "200,00 EUR".
std::vector<Spalte<SpendenEintrag>> spenden_spalten() {
    using E = SpendenEintrag;
    constexpr Qt::Alignment RECHTS = Qt::AlignRight | Qt::AlignVCenter;
    return {
        {"Datum", [](const E& e) { return e.daten.datum; }, Sortierung::Zeichen},
        {.titel = "Spender/in",
         .text = [](const E& e) { return e.daten.spender_name.value_or(QString()); },
         .tooltip = [](const E& e) { return e.daten.spender_name.value_or(QString()); }},
        {"Betrag",
         [](const E& e) -> QString { return eur(e.daten.betrag_cent) + QStringLiteral(" EUR"); },
         Sortierung::Zahl, [](const E& e) { return e.daten.betrag_cent; }, RECHTS},
        {"Art", [](const E& e) { return e.daten.art; }},
        {"Bestaetigung", bestaetigung_text},
        {.titel = "Anschrift",
         .text = [](const E& e) { return e.daten.spender_adresse.value_or(QString()); },
         .tooltip = [](const E& e) { return e.daten.spender_adresse.value_or(QString()); }},
    };
}

// A name as part of a suggested file name: blanks become underscores, and so does what a file
// system refuses in a name.
QString fuer_dateinamen(const QString& name) {
    // The plus sign makes a whole run one underscore: "Meyer / Schulz" becomes "Meyer_Schulz", not
    // "Meyer___Schulz". Static, so the pattern is built once.
    static const QRegularExpression unzulaessig(QStringLiteral("[\\s/\\\\:*?\"<>|]+"));
    QString t = name.trimmed();
    t.replace(unzulaessig, QStringLiteral("_"));
    return t;
}

// Starting value for the year prompts: during 2026 it gives 2025, as yearly receipts are usually
// written once the year is over.
int vorjahr() {
    return QDate::currentDate().year() - 1;
}

// A label that wraps and never makes the window wider than it is.
QLabel* umbrechendes_label(QWidget* eltern) {
    auto* label = new QLabel(eltern);
    label->setWordWrap(true);
    label->setMinimumWidth(1);
    // Ignored makes the layout disregard the label's preferred width, so a long text wraps into
    // more lines instead.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

}  // namespace

// ---------------------------------------------------------------- SpendenModell

SpendenModell::SpendenModell(QObject* eltern)
    : ListenModell<SpendenEintrag>(spenden_spalten(), eltern) {}

// The row changes with sorting and reloading, the id does not. A negative result means the
// donation is not in the list.
int SpendenModell::zeile_von(std::int64_t spende_id) const {
    return finden([spende_id](const SpendenEintrag& e) { return e.id == spende_id; });
}

// ---------------------------------------------------------------- TabSpenden

TabSpenden::TabSpenden(Verbindung& conn, QWidget* parent)
    : QWidget(parent),
      conn_(conn),
      modell_(new SpendenModell(this)),
      tabelle_(new QTableView(this)),
      status_(umbrechendes_label(this)),
      hinweis_(umbrechendes_label(this)) {
    // Default pickers, which a caller may replace once the tab exists. The handlers pass a bare
    // file name as suggestion; it is placed in the home directory here.
    datei_waehlen = [this](const QString& titel, const QString& vorschlag, const QString& filter) {
        return datei_speichern(this, titel, QDir(QDir::homePath()).filePath(vorschlag), filter);
    };
    ordner_waehlen = [this](const QString& titel) {
        return ordner_oeffnen(this, titel, QDir::homePath());
    };

    using Aktion = void (TabSpenden::*)();
    // Builds one row of buttons from pairs of text and member function. The text is also what
    // knopf() searches for, so renaming a button affects callers that look it up.
    auto reihe = [this](std::initializer_list<std::pair<QString, Aktion>> aktionen) {
        auto* zeile = new QHBoxLayout;
        for (const auto& [text, aktion] : aktionen) {
            auto* k = new QPushButton(text, this);
            // On a narrow screen the buttons shrink (the tooltip keeps the text) instead of
            // pushing the window off the screen.
            k->setMinimumWidth(40);
            k->setToolTip(text);
            // The member pointer is captured by value because the list it comes from is gone by
            // the time the button is clicked.
            bei_klick(k, this, [this, aktion] { (this->*aktion)(); });
            zeile->addWidget(k);
        }
        zeile->addStretch(1);
        return zeile;
    };
    // Two rows, as all eleven side by side are wider than the window: issuing above; cancelling,
    // correcting, the year's run and the lists below.
    auto* oben = reihe({
        {QStringLiteral("Neue Spende"), &TabSpenden::neue_spende},
        {QStringLiteral("Einzelbestaetigung (PDF)"), &TabSpenden::einzelbestaetigung},
        {QStringLiteral("Sachbestaetigung (PDF)"), &TabSpenden::sachbestaetigung},
        {QStringLiteral("Sammelbestaetigung (PDF)"), &TabSpenden::sammelbestaetigung},
        {QStringLiteral("Beitrags-Bestaetigung (PDF)"), &TabSpenden::beitragsbestaetigung},
    });
    auto* unten = reihe({
        {QStringLiteral("Bestaetigung stornieren"), &TabSpenden::stornieren},
        {QStringLiteral("Spende korrigieren ..."), &TabSpenden::korrigieren},
        {QStringLiteral("Spende loeschen ..."), &TabSpenden::loeschen},
        {QStringLiteral("Jahres-Sammelbestaetigungen ..."),
         &TabSpenden::jahres_sammelbestaetigungen},
        {QStringLiteral("Bestaetigungen ..."), &TabSpenden::bestaetigungen},
        {QStringLiteral("Aktualisieren"), &TabSpenden::aktualisieren},
    });

    // Model first, then the general view setup, then the widths: spalte_fuer() reads titles from
    // the model and overrides the resize mode for its columns.
    tabelle_->setModel(modell_);
    listenansicht_einrichten(tabelle_);
    tabelle_->setSelectionMode(QAbstractItemView::SingleSelection);
    tabelle_->setAlternatingRowColors(true);
    spalte_fuer(tabelle_, 0, QStringLiteral("2026-12-31"));
    spalte_fuer(tabelle_, 2, QStringLiteral("999.999,99 EUR"));
    spalte_fuer(tabelle_, 3, QStringLiteral("aufwandsverzicht"));
    spalte_fuer(tabelle_, 4, QStringLiteral("mitgliedsbeitrag (Nr. 99999)"));

    // The status line is built as HTML in status_zeigen(), so text inserted there must be escaped.
    // The note below it is plain text and needs no escaping.
    status_->setTextFormat(Qt::RichText);
    hinweis_->setTextFormat(Qt::PlainText);
    hinweis_->setText(QStringLiteral(
        "Hinweis: Bis 300 EUR je Zuwendung genuegt der vereinfachte Zuwendungsnachweis "
        "(Kontoauszug, Paragraf 50 Abs. 4 EStDV) - eine Bestaetigung kann trotzdem ausgestellt "
        "werden. Amtliches Muster nach BMF-Schreiben v. 07.11.2013. Allgemeine Information, keine "
        "Steuerberatung. (Dieser Hinweis steht bewusst NICHT auf dem PDF - auf "
        "Zuwendungsbestaetigungen sind Danksagungen/Werbung unzulaessig.)"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(oben);
    layout->addLayout(unten);
    layout->addWidget(tabelle_, 1);
    layout->addWidget(status_);
    layout->addWidget(hinweis_);

    // Comes last because it uses the model, the configured table and the status label.
    aktualisieren();
}

// Compares the full text and returns null if no button carries it.
QPushButton* TabSpenden::knopf(const QString& text) const {
    for (QPushButton* k : findChildren<QPushButton*>())
        if (k->text() == text) return k;
    return nullptr;
}

// Called after actions and by the refresh button. The selection is remembered as an id, since a
// row number may point to a different donation after the reload.
void TabSpenden::aktualisieren() {
    std::optional<std::int64_t> vorher;
    // Must be read before setzen(), which replaces the rows.
    if (const QModelIndex i = tabelle_->currentIndex(); i.isValid())
        vorher = modell_->zeile(i.row()).id;
    modell_->setzen(spenden::spenden_liste(conn_));
    // Without a selection the newest donations are in view: they are the ones being worked on.
    if (vorher)
        auswaehlen(*vorher);
    else
        tabelle_->scrollToBottom();
    status_zeigen();
}

void TabSpenden::auswaehlen(std::int64_t spende_id) {
    const int zeile = modell_->zeile_von(spende_id);
    // The donation may have disappeared, for example just after loeschen(); then nothing is
    // selected.
    if (zeile < 0) return;
    tabelle_->selectRow(zeile);
    tabelle_->scrollTo(modell_->index(zeile, 0));
}

// Shows either why receipts are blocked or until when they can be issued. This is display only:
// the buttons stay enabled, and a refusal by the core is reported through spenden_aktion().
void TabSpenden::status_zeigen() {
    const spenden::BestaetigungStatus s = spenden::bestaetigung_status(conn_);
    if (!s.gruende.isEmpty()) {
        QStringList gruende;
        // The label renders HTML, so a reason containing "<" or "&" would otherwise be read as
        // markup.
        for (const QString& g : s.gruende) gruende << g.toHtmlEscaped();
        status_->setText(QStringLiteral("<span style=\"color:#b00\"><b>Zuwendungsbestaetigungen "
                                        "gesperrt:</b> ") +
                         gruende.join(QStringLiteral("; ")) +
                         QStringLiteral(" \u2013 bitte im Reiter Einstellungen ergaenzen.</span>"));
        // While there are reasons for a block, neither the last day nor the early warning is
        // shown.
        return;
    }
    QString text = QStringLiteral(
        "Freistellungsdaten vollstaendig - Bestaetigungen koennen ausgestellt werden.");
    if (s.letzter_tag)
        text += QStringLiteral(" Moeglich bis einschliesslich %1.")
                    .arg(s.letzter_tag->toString(QStringLiteral("dd.MM.yyyy")));
    if (s.endet_bald)
        text += QStringLiteral(
            " Achtung: weniger als drei Monate - bitte rechtzeitig den neuen Bescheid beim "
            "Finanzamt beantragen und eintragen.");
    // Orange if the end is near, green otherwise. The text is escaped as a whole, so markup added
    // to it above would appear literally.
    status_->setText(QStringLiteral("<span style=\"color:%1\">%2</span>")
                         .arg(s.endet_bald ? QStringLiteral("#b60") : QStringLiteral("#2a7"),
                              text.toHtmlEscaped()));
}

// Returns a copy, which stays usable after the table is reloaded. When nothing is selected the
// user has been told here already, so callers simply return.
std::optional<SpendenEintrag> TabSpenden::ausgewaehlte_spende() {
    const QModelIndex i = tabelle_->currentIndex();
    // A view can have a current cell without a selected row, so both are checked; otherwise an
    // action could hit a donation that is not highlighted.
    if (!i.isValid() || !tabelle_->selectionModel()->isRowSelected(i.row())) {
        Meldung::information(this, HINWEIS, QStringLiteral("Bitte zuerst eine Spende auswaehlen."));
        return std::nullopt;
    }
    return modell_->zeile(i.row());
}

void TabSpenden::neue_spende() {
    SpendeDialog dialog(conn_, std::nullopt, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return;
    aktualisieren();
    // Has to follow the reload, because the new donation has no row in the model before it.
    if (dialog.spende_id()) auswaehlen(*dialog.spende_id());
}

// Issues the receipt for one money donation. The path is asked for before the core call, so
// cancelling the file dialog leaves no receipt behind.
void TabSpenden::einzelbestaetigung() {
    const auto s = ausgewaehlte_spende();
    if (!s) return;
    // Said before the 300-EUR note and the file dialog, not after them.
    if (s->daten.art == QLatin1String("sach")) {
        Meldung::information(this, HINWEIS,
                             QStringLiteral("Diese Spende ist eine Sachzuwendung. Fuer "
                                            "Sachzuwendungen bitte 'Sachbestaetigung' verwenden."));
        return;
    }
    // Information only: the receipt can still be issued after the message is closed.
    if (const auto h = spenden::hinweis_vereinfachter_nachweis(s->daten.betrag_cent))
        Meldung::information(this, QStringLiteral("300-EUR-Vereinfachungsregel"), *h);
    const QString pfad = datei_waehlen(
        QStringLiteral("Einzelbestaetigung speichern"),
        QStringLiteral("zuwendungsbestaetigung_%1_%2.pdf").arg(s->id).arg(s->daten.datum),
        PDF_FILTER);
    if (pfad.isEmpty()) return;
    const QString titel = QStringLiteral("Einzelbestaetigung");
    // Declared outside the lambda because the closing message needs the result after the action
    // has ended.
    spenden::Bestaetigung b;
    const bool ok = spenden_aktion(
        this, titel, [&] { b = spenden::einzelbestaetigung_erzeugen(conn_, s->id, pfad); });
    // Runs after a failure as well, so the table shows the database's state and not an assumed
    // one.
    aktualisieren();
    if (!ok) return;
    Meldung::information(this, titel,
                         QStringLiteral("PDF erzeugt: %1\n\nBitte pruefen, unterschreiben und "
                                        "selbst versenden.")
                             .arg(b.pdf));
}

// Counterpart of einzelbestaetigung() for goods, with the kind check reversed. The two checks send
// the user from one button to the other, so a new kind of donation has to be considered in both.
void TabSpenden::sachbestaetigung() {
    const auto s = ausgewaehlte_spende();
    if (!s) return;
    if (s->daten.art != QLatin1String("sach")) {
        Meldung::information(this, HINWEIS,
                             QStringLiteral("Diese Spende ist keine Sachzuwendung. Fuer "
                                            "Geldzuwendungen bitte 'Einzelbestaetigung' "
                                            "verwenden."));
        return;
    }
    const QString pfad = datei_waehlen(
        QStringLiteral("Sachbestaetigung speichern"),
        QStringLiteral("sachbestaetigung_%1_%2.pdf").arg(s->id).arg(s->daten.datum), PDF_FILTER);
    if (pfad.isEmpty()) return;
    const QString titel = QStringLiteral("Sachbestaetigung");
    spenden::Bestaetigung b;
    const bool ok = spenden_aktion(
        this, titel, [&] { b = spenden::sachbestaetigung_erzeugen(conn_, s->id, pfad); });
    aktualisieren();
    if (!ok) return;
    Meldung::information(this, titel,
                         QStringLiteral("PDF (amtliches Sach-Muster) erzeugt: %1\n\nBitte Angaben "
                                        "zu Herkunft/Wertermittlung pruefen, unterschreiben und "
                                        "selbst versenden.")
                             .arg(b.pdf));
}

// The selected donation only names the donor; which of the donor's donations are covered follows
// from the year asked for here.
void TabSpenden::sammelbestaetigung() {
    const auto s = ausgewaehlte_spende();
    if (!s) return;
    const QString titel = QStringLiteral("Sammelbestaetigung");
    const auto jahr = ganzzahl_abfragen(
        this, titel, QStringLiteral("Jahres-Sammelbestaetigung fuer Jahr:"), vorjahr(), 2000, 2100);
    if (!jahr) return;
    const QString name = s->daten.spender_name.value_or(QString());
    // For 2025 and "Anna Meyer" the suggestion is sammelbestaetigung_2025_Anna_Meyer.pdf.
    const QString pfad = datei_waehlen(
        QStringLiteral("Sammelbestaetigung speichern"),
        QStringLiteral("sammelbestaetigung_%1_%2.pdf").arg(*jahr).arg(fuer_dateinamen(name)),
        PDF_FILTER);
    if (pfad.isEmpty()) return;
    // A member is the donor whatever name a donation carries; an external donor is the name
    // together with the address, so two people of the same name never share a receipt.
    spenden::SammelAuswahl auswahl{.jahr = *jahr};
    // Either the member id or the name and address are filled in, never both; the other fields
    // stay at their defaults.
    if (s->daten.mitglied_id) {
        auswahl.mitglied_id = s->daten.mitglied_id;
    } else {
        auswahl.spender_name = name;
        auswahl.spender_adresse = s->daten.spender_adresse;
    }
    spenden::Bestaetigung b;
    const bool ok = spenden_aktion(
        this, titel, [&] { b = spenden::sammelbestaetigung_erzeugen(conn_, pfad, auswahl); });
    aktualisieren();
    if (!ok) return;
    Meldung::information(this, titel,
                         QStringLiteral("PDF erzeugt: %1\n%2 Zuwendungen, Summe %3 EUR (inkl. "
                                        "Anlage Einzelaufstellung).")
                             .arg(b.pdf)
                             .arg(b.anzahl)
                             .arg(eur(b.betrag_cent)));
}

// Works without a table selection, as the member is picked in a dialog of its own. The table is
// not reloaded at the end because a fee receipt does not belong to a donation row.
void TabSpenden::beitragsbestaetigung() {
    const QString titel = QStringLiteral("Beitrags-Bestaetigung");
    const spenden::BeitragsPruefung pruefung = spenden::mitgliedsbeitraege_pruefen(conn_);
    // Checked first, so nobody picks a member, year and file for a receipt that cannot be issued.
    if (!pruefung.erlaubt) {
        Meldung::warnung(this, QStringLiteral("Mitgliedsbeitrag nicht abziehbar"), pruefung.grund);
        return;
    }
    // Allowed by the setting although the purpose names an excluded field: the treasurer decides
    // with the reason in front of them.
    if (pruefung.warnung &&
        Meldung::frage(this, titel, pruefung.grund + QStringLiteral("\n\nTrotzdem fortfahren?"),
                       {.symbol = QMessageBox::Warning}) != QMessageBox::Yes)
        return;
    const std::vector<mitglieder::Listeneintrag> mitglieder = mitglieder::mitglieder_liste(conn_);
    if (mitglieder.empty()) {
        Meldung::information(this, HINWEIS, QStringLiteral("Keine Mitglieder vorhanden."));
        return;
    }
    MitgliedWahlDialog wahl(mitglieder, titel, QStringLiteral("Mitglied:"), this);
    if (Meldung::ausfuehren(wahl) != QDialog::Accepted || !wahl.mitglied_id()) return;
    const std::int64_t mitglied_id = *wahl.mitglied_id();
    // Needed only for the suggested file name; the receipt itself is requested by member id.
    QString nachname;
    for (const mitglieder::Listeneintrag& m : mitglieder)
        if (m.id == mitglied_id) nachname = m.nachname;
    const auto jahr =
        ganzzahl_abfragen(this, titel, QStringLiteral("Kalenderjahr:"), vorjahr(), 2000, 2100);
    if (!jahr) return;
    const QString pfad = datei_waehlen(
        QStringLiteral("Beitrags-Bestaetigung speichern"),
        QStringLiteral("beitragsbestaetigung_%1_%2.pdf").arg(*jahr).arg(fuer_dateinamen(nachname)),
        PDF_FILTER);
    if (pfad.isEmpty()) return;
    spenden::Bestaetigung b;
    if (!spenden_aktion(this, titel, [&] {
            b = spenden::beitragsbestaetigung_erzeugen(conn_, mitglied_id, *jahr, pfad);
        }))
        return;
    Meldung::information(this, titel,
                         QStringLiteral("PDF erzeugt: %1\nSumme gezahlter Beitraege %2: %3 EUR.")
                             .arg(b.pdf)
                             .arg(*jahr)
                             .arg(eur(b.betrag_cent)));
}

// Cancels the receipt of the selected donation, not the donation itself. One that was cancelled
// earlier counts as no receipt here.
void TabSpenden::stornieren() {
    const auto s = ausgewaehlte_spende();
    if (!s) return;
    if (!gueltig_bestaetigt(*s)) {
        Meldung::information(this, HINWEIS, QStringLiteral("Diese Spende hat keine Bestaetigung."));
        return;
    }
    // The check above has made sure that an id is present, so it can be dereferenced here and in
    // the lambda.
    if (!storno_bestaetigt(this, *s->bestaetigung_id)) return;
    spenden_aktion(this, QStringLiteral("Storno"),
                   [&] { spenden::bestaetigung_stornieren(conn_, *s->bestaetigung_id); });
    aktualisieren();
}

void TabSpenden::korrigieren() {
    const auto s = ausgewaehlte_spende();
    if (!s) return;
    // Refused before the user types a correction the core would not take.
    if (!spenden_aktion(this, QStringLiteral("Spende korrigieren"),
                        [&] { spenden::aenderbar_pruefen(conn_, s->id); }))
        return;
    // The dialog gets the copied entry, and its id makes the dialog change that donation instead
    // of recording a new one.
    SpendeDialog dialog(conn_, *s, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return;
    aktualisieren();
    // Looked up by id, as a corrected donation may stand in another row after the reload.
    auswaehlen(s->id);
}

void TabSpenden::loeschen() {
    const auto s = ausgewaehlte_spende();
    if (!s) return;
    const QString titel = QStringLiteral("Spende loeschen");
    // Asked before the reason is requested, so the user does not explain a deletion that would be
    // refused anyway.
    if (!spenden_aktion(this, titel, [&] { spenden::aenderbar_pruefen(conn_, s->id); })) return;
    QInputDialog frage(this);
    frage.setWindowTitle(titel);
    frage.setInputMode(QInputDialog::TextInput);
    // The three values are inserted by a single arg() call, so a "%1" inside a donor's name is not
    // mistaken for a placeholder.
    frage.setLabelText(QStringLiteral("Spende vom %1 ueber %2 EUR (%3) loeschen.\nGrund "
                                      "(wird im Protokoll festgehalten):")
                           .arg(de_datum(s->daten.datum), eur(s->daten.betrag_cent),
                                s->daten.spender_name.value_or(QString())));
    if (Meldung::ausfuehren(frage) != QDialog::Accepted) return;
    const QString grund = frage.textValue().trimmed();
    // The reason has been trimmed, so spaces alone count as none. The handler ends here without
    // deleting, and the user has to start again.
    if (grund.isEmpty()) {
        Meldung::warnung(this, titel,
                         QStringLiteral("Bitte einen Grund angeben - er wird mit der Loeschung "
                                        "protokolliert. Nichts geloescht."));
        return;
    }
    spenden_aktion(this, titel, [&] { spenden::spende_loeschen(conn_, s->id, grund); });
    aktualisieren();
}

// Creates the yearly receipts for many donors in one run. The outcome can be mixed, so lauf
// carries created receipts, errors and the cancelled flag side by side, and the report is put
// together from these three.
void TabSpenden::jahres_sammelbestaetigungen() {
    const QString titel = QStringLiteral("Jahres-Sammelbestaetigungen");
    const auto jahr = ganzzahl_abfragen(
        this, titel, QStringLiteral("Sammelbestaetigungen fuer alle Spender/innen des Jahres:"),
        vorjahr(), 2000, 2100);
    if (!jahr) return;
    const QString ordner = ordner_waehlen(
        QStringLiteral("Ordner fuer die Sammelbestaetigungen %1 waehlen").arg(*jahr));
    if (ordner.isEmpty()) return;
    spenden::JahresLauf lauf;
    const bool ok = spenden_aktion(this, titel, [&] {
        // Lives inside the lambda, so the progress display is gone before the table is reloaded
        // and a result or refusal is shown.
        FortschrittAnzeige anzeige(
            this, titel, QStringLiteral("Sammelbestaetigungen %1 werden erstellt ...").arg(*jahr));
        lauf = spenden::jahres_sammelbestaetigungen(conn_, *jahr, ordner, std::nullopt,
                                                    anzeige.fortschritt());
    });
    aktualisieren();
    if (!ok) return;

    Cent summe = 0;
    // Added up in cents and formatted once at the end: 15000 and 2550 give 17550, shown as 175,50.
    for (const spenden::Bestaetigung& b : lauf.erstellt) summe += b.betrag_cent;
    QString text;
    // "Nothing to do" is reported only if there were no errors and no cancellation either. A run
    // with no receipts and two errors takes the other branch and reports 0 created, followed by
    // the errors.
    if (lauf.erstellt.empty() && lauf.fehler.isEmpty() && !lauf.abgebrochen) {
        text = QStringLiteral(
                   "Keine unbestaetigten Geldzuwendungen im Jahr %1 - keine "
                   "Sammelbestaetigung erstellt.")
                   .arg(*jahr);
    } else {
        // Folder and sum go into one arg() call, so a folder name containing "%4" is not replaced
        // by the sum.
        text = QStringLiteral("%1 Sammelbestaetigung(en) %2 erstellt in %3, Summe %4 EUR.")
                   .arg(lauf.erstellt.size())
                   .arg(*jahr)
                   .arg(ordner, eur(summe));
    }
    if (lauf.abgebrochen)
        text += QStringLiteral(
            "\n\nAbgebrochen: Die erstellten Bestaetigungen bleiben gueltig; fuer die uebrigen "
            "Spender/innen den Lauf erneut starten.");
    if (!lauf.fehler.isEmpty()) {
        // Keeps the message box at a readable height. With 18 errors, 15 are listed and the last
        // line says 3 more; with exactly 15 that line is left out.
        constexpr int MAX = 15;
        text += QStringLiteral("\n\nNicht erstellt (%1):\n- ").arg(lauf.fehler.size()) +
                lauf.fehler.mid(0, MAX).join(QStringLiteral("\n- "));
        if (lauf.fehler.size() > MAX)
            text += QStringLiteral("\n... und %1 weitere").arg(lauf.fehler.size() - MAX);
    }
    // A single error makes the report a warning, even if other receipts were created. A cancelled
    // run without errors stays an information.
    if (lauf.fehler.isEmpty())
        Meldung::information(this, titel, text);
    else
        Meldung::warnung(this, titel, text);
}

void TabSpenden::bestaetigungen() {
    BestaetigungenDialog dialog(conn_, this);
    Meldung::ausfuehren(dialog);
    // Reloads whatever way the dialog was closed, since receipts may have been cancelled in it and
    // the receipt column here would be out of date.
    aktualisieren();
}

}  // namespace kolmbar::gui
