/*
 * Shows the searchable member list and runs the actions on it: create, edit, mandate and leaving,
 * with imports and mail merge in the same button row. The search text and the actions all end in
 * aktualisieren(), which loads the list anew, restores the selection by member id and switches
 * between the table and the first-steps page. Actions on a member start from the table's current
 * row and read that member from the register before opening a dialog or asking a question. The
 * constructor must build the buttons before the first-steps page, which clicks them, and both
 * pages before the first reload.
 */
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"

#include "kolmbar/gui/briefe/dialog_serienbrief.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/gui/mitglieder/dialog_mandat.h"
#include "kolmbar/gui/mitglieder/dialog_mitglied.h"
#include "kolmbar/gui/mitglieder/import_knoepfe.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

using mitglieder::Listeneintrag;

// Each entry pairs a header with the function that gives the cell's text. A missing number or
// e-mail leaves the cell empty.
std::vector<Spalte<Listeneintrag>> listen_spalten() {
    return {
        {"Nr", [](const Listeneintrag& m) { return m.mitgliedsnummer.value_or(QString()); }},
        {"Nachname", [](const Listeneintrag& m) { return m.nachname; }},
        {"Vorname", [](const Listeneintrag& m) { return m.vorname; }},
        {"Status", [](const Listeneintrag& m) { return als_text(m.status); }},
        {"Beitragsklasse",
         [](const Listeneintrag& m) {
             // The dash tells a member without a class from a cell that merely looks blank.
             return m.beitragsklasse_name.value_or(QStringLiteral("-"));
         }},
        {"Eintritt", [](const Listeneintrag& m) { return m.eintritt; }, Sortierung::Zeichen},
        {"E-Mail", [](const Listeneintrag& m) { return m.email.value_or(QString()); }},
        {"Mandat", [](const Listeneintrag& m) { return m.mandat; }},
    };
}

}  // namespace

MitgliederModell::MitgliederModell(QObject* eltern)
    : ListenModell<Listeneintrag>(listen_spalten(), eltern) {}

int MitgliederModell::zeile_von(std::int64_t id) const {
    return finden([id](const Listeneintrag& m) { return m.id == id; });
}

// Widgets created with this as parent are deleted with the tab. The extra button row has no parent
// until it is added to the row below, and the first-steps page stays null until the "Neu" button
// it needs exists.
TabMitglieder::TabMitglieder(Verbindung& conn, QWidget* parent)
    : QWidget(parent),
      conn_(conn),
      suche_(new QLineEdit(this)),
      tabelle_(new QTableView(this)),
      modell_(new MitgliederModell(this)),
      weitere_knoepfe_(new QHBoxLayout),
      anzahl_(new QLabel(this)),
      stapel_(new QStackedWidget(this)),
      erste_schritte_(nullptr) {
    suche_->setPlaceholderText(QStringLiteral("Suche (Name oder Mitgliedsnummer) ..."));
    suche_->setClearButtonEnabled(true);
    // Reloads on each change of the text, including the clear button, which brings back the full
    // list. The signal's text argument is dropped; aktualisieren() reads the field itself.
    connect(suche_, &QLineEdit::textChanged, this, &TabMitglieder::aktualisieren);

    auto* zeile = new QHBoxLayout;
    zeile->addWidget(suche_, 1);
    // Creates a button, ties it to a method of the tab and appends it to the row, so the order of
    // the calls is the order on screen. The button is returned for the shortcuts and the
    // first-steps page, which click it.
    auto knopf = [&](const QString& text, void (TabMitglieder::*aktion)()) {
        auto* k = new QPushButton(text, this);
        bei_klick(k, this, [this, aktion] { (this->*aktion)(); });
        zeile->addWidget(k);
        return k;
    };
    QPushButton* neu_knopf = knopf(QStringLiteral("Neu"), &TabMitglieder::neu);
    QPushButton* bearbeiten_knopf = knopf(QStringLiteral("Bearbeiten"), &TabMitglieder::bearbeiten);
    knopf(QStringLiteral("SEPA-Mandat"), &TabMitglieder::mandat);
    knopf(QStringLiteral("Austritt"), &TabMitglieder::austritt);
    weitere_knoepfe_->setContentsMargins(0, 0, 0, 0);
    zeile->addLayout(weitere_knoepfe_);
    // Needs no variable, since the tab owns it as parent. It adds its buttons at once, so creating
    // it before the mail merge button puts the imports first.
    new ImportKnoepfe(conn_, this);
    auto* serienbrief = new QPushButton(QStringLiteral("Serienbrief..."), this);
    bei_klick(serienbrief, this, [this] {
        SerienbriefDialog dialog(conn_, this);
        if (Meldung::ausfuehren(dialog) == QDialog::Accepted) aktualisieren();
    });
    weitere_knoepfe_->addWidget(serienbrief);

    tabelle_->setModel(modell_);
    listenansicht_einrichten(tabelle_);
    // The actions work on one member, the current row, so more than one selected row would have no
    // meaning.
    tabelle_->setSelectionMode(QAbstractItemView::SingleSelection);
    tabelle_->setAlternatingRowColors(true);
    connect(tabelle_, &QTableView::doubleClicked, this, [this] { bearbeiten(); });

    // The keys click the buttons, so an error reaches the user the same way. A hidden tab's
    // shortcuts do not fire, so the keys belong to the members tab only while it is shown.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated, this,
            [this] {
                suche_->setFocus(Qt::ShortcutFocusReason);
                // With the old search text selected, typing replaces it.
                suche_->selectAll();
            });
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this), &QShortcut::activated,
            neu_knopf, &QPushButton::click);
    // Qt treats the main Return key and the Enter key of the number pad as two different keys.
    for (int taste : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* kuerzel = new QShortcut(QKeySequence(taste), tabelle_);
        // Fires while the table itself has the focus. With the default window-wide context, Return
        // in the search field would open the editor as well.
        kuerzel->setContext(Qt::WidgetShortcut);
        connect(kuerzel, &QShortcut::activated, this, [this, bearbeiten_knopf] {
            // Without a current row the key does nothing; the button would show the box asking to
            // select a member.
            if (tabelle_->currentIndex().isValid()) bearbeiten_knopf->click();
        });
    }

    erste_schritte_ = erste_schritte_bauen(neu_knopf);
    stapel_->addWidget(tabelle_);
    stapel_->addWidget(erste_schritte_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(zeile);
    layout->addWidget(stapel_, 1);
    layout->addWidget(anzahl_);

    // Comes last, because it uses the model, both pages of the stack and the count label.
    aktualisieren();
}

// Builds the page shown while the register is empty. Its buttons either ask the main window for
// another tab by signal or click a button of this tab, so neu_knopf must already exist and live as
// long as the page.
QWidget* TabMitglieder::erste_schritte_bauen(QPushButton* neu_knopf) {
    auto* seite = new QWidget(this);
    auto* text = new QLabel(
        QStringLiteral("<h3>Erste Schritte</h3>"
                       "<ol>"
                       "<li>Vereinsdaten im Reiter \"Einstellungen\" eintragen.</li>"
                       "<li>Eine Beitragsklasse im Reiter \"Beitraege &amp; SEPA\" anlegen.</li>"
                       "<li>Mitglieder von Hand erfassen (\"Neu\") oder eine Mitgliederliste "
                       "einlesen (\"CSV-Import\").</li>"
                       "</ol>"),
        seite);
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);

    auto* knoepfe = new QHBoxLayout;
    auto knopf = [&](const QString& beschriftung, auto aktion) {
        auto* k = new QPushButton(beschriftung, seite);
        bei_klick(k, this, aktion);
        knoepfe->addWidget(k);
    };
    knopf(QStringLiteral("Zu den Einstellungen"),
          [this] { emit zu_tab_gewuenscht(QStringLiteral("Einstellungen")); });
    // In a button text "&&" shows one ampersand, while a single one would mark a shortcut letter.
    // The signal carries the title with a plain "&", as it is a name to compare and not a label.
    knopf(QStringLiteral("Zu Beitraege && SEPA"),
          [this] { emit zu_tab_gewuenscht(QStringLiteral("Beitraege & SEPA")); });
    // Clicking the tab's own buttons keeps one path for each action, errors included.
    knopf(QStringLiteral("Neues Mitglied"), [neu_knopf] { neu_knopf->click(); });
    knopf(QStringLiteral("Mitgliederliste importieren"), [this] {
        // Searches when clicked, by the visible text, because the button belongs to ImportKnoepfe
        // and no pointer to it is kept. If that text changes there, it must change here too, or
        // this button does nothing.
        for (auto* k : findChildren<QPushButton*>())
            if (k->text() == QStringLiteral("CSV-Import")) {
                k->click();
                return;
            }
    });
    knoepfe->addStretch(1);

    auto* layout = new QVBoxLayout(seite);
    layout->addWidget(text);
    layout->addLayout(knoepfe);
    layout->addStretch(1);
    return seite;
}

// Keeps the selection by id, because row numbers shift when the list changes or is filtered. A
// member no longer in the list is simply not selected again.
void TabMitglieder::aktualisieren() {
    std::optional<std::int64_t> vorher;
    if (QModelIndex i = tabelle_->currentIndex(); i.isValid()) vorher = modell_->id(i.row());
    QString suche = suche_->text();
    // An empty search field is passed as no filter at all, which lists the whole register.
    modell_->setzen(mitglieder::mitglieder_liste(
        conn_, {.suche = suche.isEmpty() ? std::nullopt : std::optional<QString>(suche)}));
    if (vorher) auswaehlen(*vorher);
    const int n = modell_->rowCount();
    // A search that finds nobody still shows the (empty) list; only an empty register gets the
    // first steps.
    const bool leer = n == 0 && (suche.isEmpty() || !mitglieder::mitglieder_vorhanden(conn_));
    stapel_->setCurrentWidget(leer ? erste_schritte_ : tabelle_);
    anzahl_->setText(n == 1 ? QStringLiteral("1 Mitglied")
                            : QStringLiteral("%1 Mitglieder").arg(n));
}

// Selecting the row also makes it current, which is what the actions look at. A member hidden by
// the search has row -1 and leaves the selection alone.
void TabMitglieder::auswaehlen(std::int64_t id) {
    int zeile = modell_->zeile_von(id);
    if (zeile >= 0) tabelle_->selectRow(zeile);
}

// Callers must stop on an absent result. When no row is current the user has already been told, so
// they add no message of their own.
std::optional<mitglieder::Mitglied> TabMitglieder::ausgewaehltes_mitglied() {
    QModelIndex i = tabelle_->currentIndex();
    if (!i.isValid()) {
        Meldung::information(this, QStringLiteral("Hinweis"),
                             QStringLiteral("Bitte zuerst ein Mitglied auswaehlen."));
        return std::nullopt;
    }
    // The list entry serves for the id alone, since the dialogs need the full member and not just
    // the listed columns.
    return mitglieder::mitglied_lesen(conn_, modell_->id(i.row()));
}

void TabMitglieder::neu() {
    MitgliedDialog dialog(conn_, std::nullopt, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return;
    // The reload has to come first: the new member has no row to select before it. If the search
    // text does not match the new member, nothing is selected.
    aktualisieren();
    if (dialog.mitglied_id()) auswaehlen(*dialog.mitglied_id());
}

void TabMitglieder::bearbeiten() {
    auto m = ausgewaehltes_mitglied();
    if (!m) return;
    MitgliedDialog dialog(conn_, m, this);
    // The reload finds the same member again by id, so the edited row stays selected even if its
    // new name moves it.
    if (Meldung::ausfuehren(dialog) == QDialog::Accepted) aktualisieren();
}

// Confirms a mandate under review or records a new one. Without an active mandate, or with one
// that needs no review, it goes straight to the dialog.
void TabMitglieder::mandat() {
    auto m = ausgewaehltes_mitglied();
    if (!m) return;
    // A mandate marked for review is either confirmed as it stands or replaced by a new one.
    const auto bisher = mitglieder::aktives_mandat(conn_, m->id);
    // The order of the conditions matters: the question is asked, and the reason read, once both
    // are known to exist. Any answer but yes goes on to the dialog for a new mandate. The texts
    // are put in by one arg() call, so a "%" in the reason is not taken for a placeholder.
    if (bisher && bisher->pruefung &&
        Meldung::frage(this, QStringLiteral("SEPA-Mandat"),
                       QStringLiteral("Das Mandat %1 ist zu pruefen: %2.\n\nIst es weiter "
                                      "gueltig (z.B. nach Ruecksprache mit dem Mitglied)? Ja: "
                                      "bestaetigen, es wird wieder eingezogen. Nein: ein neues "
                                      "Mandat erfassen.")
                           .arg(bisher->mandatsreferenz, *bisher->pruefung)) == QMessageBox::Yes) {
        mit_meldung(this, QStringLiteral("SEPA-Mandat"),
                    [&] { mitglieder::mandat_bestaetigen(conn_, bisher->id); });
        aktualisieren();
        // Leaves after a failed confirmation as well, so that an error box is not followed by the
        // dialog for a new mandate.
        return;
    }
    MandatDialog dialog(conn_, *m, this);
    if (Meldung::ausfuehren(dialog) == QDialog::Accepted) {
        aktualisieren();
        // The member signs the mandate under this reference: it goes on the form.
        const auto neu = mitglieder::aktives_mandat(conn_, m->id);
        Meldung::information(
            this, QStringLiteral("SEPA-Mandat"),
            neu ? QStringLiteral("Mandat gespeichert.\n\nMandatsreferenz: %1\n\nDiese "
                                 "Referenz gehoert auf das Mandat, das das Mitglied "
                                 "unterschreibt, und steht in der Vorabankuendigung.")
                      .arg(neu->mandatsreferenz)
                : QStringLiteral("Mandat gespeichert."));
    }
}

// Sets the member to left as of today after a question; the record itself stays. The first and
// last name go into one arg() call, so a name containing "%2" could not be mixed up with the
// second placeholder.
void TabMitglieder::austritt() {
    auto m = ausgewaehltes_mitglied();
    if (!m) return;
    const auto antwort = Meldung::frage(
        this, QStringLiteral("Austritt"),
        QStringLiteral("%1 %2 zum heutigen Datum auf 'ausgetreten' setzen?\n"
                       "(Kein Loeschen - Daten bleiben wegen Aufbewahrungsfristen erhalten.)")
            .arg(m->vorname, m->nachname));
    if (antwort != QMessageBox::Yes) return;
    // Shown rather than only written to the error output: the user must know the member is
    // unchanged.
    mit_meldung(this, QStringLiteral("Austritt"),
                [&] { mitglieder::mitglied_deaktivieren(conn_, m->id, heute_iso()); });
    // Runs after a failure too, so the list shows what the register holds either way.
    aktualisieren();
}

}  // namespace kolmbar::gui
