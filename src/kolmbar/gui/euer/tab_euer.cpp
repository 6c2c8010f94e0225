/*
 * Shows the annual statement by sphere, exports it as PDF and CSV, and edits which sphere a
 * cash-book category belongs to. Both buttons go through rechnen(), which builds the statement for
 * the year in the spin box and passes it to anzeigen(); speichern() then exports that same object.
 * The mapping table runs separately: zuordnung_aufbauen() fills it from the database, and a
 * changed drop-down is stored at once through sphaere_gewaehlt(). A statement already on screen
 * stays as it is after such a change until it is calculated again.
 */
#include "kolmbar/gui/euer/tab_euer.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/euer/euer_ausgabe.h"
#include "kolmbar/gui/gemeinsam/dateidialog.h"
#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

const QString TITEL = QStringLiteral("EUeR");
// The sphere a drop-down's category is stored with, to go back to when a change is refused.
constexpr const char* GESPEICHERT = "gespeichert";

QString betrag(Cent cent) {
    return eur(cent) + QStringLiteral(" EUR");
}

// The label has to stay in column 0 with the amounts after it, because the TabEuer constructor
// sizes columns from 1 onwards to their contents.
std::vector<Spalte<EuerZeile>> euer_spalten() {
    using Z = EuerZeile;
    constexpr Qt::Alignment RECHTS = Qt::AlignRight | Qt::AlignVCenter;
    return {
        {.titel = "Sphaere / Position", .text = [](const Z& z) { return z.bezeichnung; }},
        {.titel = "Einnahmen",
         .text = [](const Z& z) { return betrag(z.einnahmen_cent); },
         .ausrichtung = RECHTS},
        {.titel = "Ausgaben",
         .text = [](const Z& z) { return betrag(z.ausgaben_cent); },
         .ausrichtung = RECHTS},
        {.titel = "Ergebnis",
         .text = [](const Z& z) { return betrag(z.ergebnis_cent); },
         .ausrichtung = RECHTS},
    };
}

// Reconciliation hints go before the general note. With the hints "A" and "B" the text is
// "Abgleich: A B", a blank line, then the note; without hints it is the note alone.
QString hinweistext(const euer::Euer& e) {
    if (e.hinweise.isEmpty()) return e.hinweis;
    return QStringLiteral("Abgleich: ") + e.hinweise.join(QLatin1Char(' ')) +
           QStringLiteral("\n\n") + e.hinweis;
}

}  // namespace

// ---------------------------------------------------------------- EuerModell

EuerModell::EuerModell(QObject* eltern) : ListenModell<EuerZeile>(euer_spalten(), eltern) {}

// Only the font role is answered here, everything else comes from the base class. The index and
// row are checked before zeile() is called, so an invalid index never reaches the row lookup.
QVariant EuerModell::data(const QModelIndex& index, int rolle) const {
    if (rolle == Qt::FontRole && index.isValid() && index.row() < rowCount() &&
        zeile(index.row()).summe) {
        QFont fett;
        fett.setBold(true);
        return fett;
    }
    return ListenModell<EuerZeile>::data(index, rolle);
}

// A sphere missing from the statement is skipped, while GESAMT is always added, so an empty
// statement still gives one line. One sphere with two positions gives 1 + 2 + 1 = 4 lines.
// Positions leave out the last field, so summe keeps its default of false and they are not set in
// bold.
std::vector<EuerZeile> euer_zeilen(const euer::Euer& e) {
    std::vector<EuerZeile> zeilen;
    for (const QString& schluessel : euer::SPHAEREN_REIHENFOLGE) {
        const auto it = e.sphaeren.find(schluessel);
        if (it == e.sphaeren.end()) continue;
        const euer::Sphaere& s = it->second;
        zeilen.push_back({s.name, s.einnahmen_cent, s.ausgaben_cent, s.ergebnis_cent, true});
        for (const euer::Position& p : s.positionen)
            zeilen.push_back({QStringLiteral("    ") + p.bezeichnung, p.einnahmen_cent,
                              p.ausgaben_cent, p.saldo_cent});
    }
    zeilen.push_back(
        {QStringLiteral("GESAMT"), e.einnahmen_cent, e.ausgaben_cent, e.ergebnis_cent, true});
    return zeilen;
}

// For example, 31 March 2025 gives 2024 and 1 April 2025 gives 2025.
int startjahr(const QDate& heute) {
    return heute.month() <= 3 ? heute.year() - 1 : heute.year();
}

// ---------------------------------------------------------------- TabEuer

TabEuer::TabEuer(Verbindung& conn, QWidget* parent) : TabEuer(conn, QDate::currentDate(), parent) {}

// Builds the page without calculating a statement, so the result table starts empty and hinweis_
// shows the fixed legal note until the first calculation. The connection is kept by reference and
// must outlive the widget.
TabEuer::TabEuer(Verbindung& conn, const QDate& heute, QWidget* parent)
    : QWidget(parent),
      conn_(conn),
      jahr_(new QSpinBox),
      modell_(new EuerModell(this)),
      tabelle_(new QTableView),
      freigrenze_(new QLabel),
      hinweis_(new QLabel(euer::RECHTSHINWEIS)),
      duplikate_(new QTableWidget(0, 4)),
      zuordnung_(new QTableWidget(0, 2)) {
    ordner_waehlen = [this](const QString& titel) {
        return ordner_oeffnen(this, titel, QDir::homePath());
    };

    // The range has to come before the value: a new spin box only goes up to 99, so a year such as
    // 2024 would be cut to 99 and then raised to 2000 by the range.
    jahr_->setRange(2000, 2100);
    jahr_->setValue(startjahr(heute));
    auto* zeile = new QHBoxLayout;
    zeile->addWidget(new QLabel(QStringLiteral("Jahr:")));
    zeile->addWidget(jahr_);
    const std::pair<QString, void (TabEuer::*)()> aktionen[] = {
        {QStringLiteral("Berechnen"), &TabEuer::berechnen},
        {QStringLiteral("PDF + CSV speichern ..."), &TabEuer::speichern},
    };
    for (const auto& [text, aktion] : aktionen) {
        auto* knopf = new QPushButton(text);
        // The member pointer is captured by copy because the array it comes from is gone by the
        // time the button is clicked.
        bei_klick(knopf, this, [this, aktion] { (this->*aktion)(); });
        zeile->addWidget(knopf);
    }
    zeile->addStretch(1);

    tabelle_->setModel(modell_);
    listenansicht_einrichten(tabelle_);
    // The order of spheres and their positions is the statement's structure; a header click must
    // not tear positions away from their sphere.
    tabelle_->setSortingEnabled(false);
    tabelle_->horizontalHeader()->setSortIndicatorShown(false);
    // Labels get the room; amounts take what they need.
    for (int s = 1; s < modell_->columnCount(); ++s)
        tabelle_->horizontalHeader()->setSectionResizeMode(s, QHeaderView::ResizeToContents);

    // Long texts wrap instead of widening the window.
    for (QLabel* text : {freigrenze_, hinweis_}) {
        text->setWordWrap(true);
        // Plain text keeps the label from interpreting anything in a message that looks like
        // markup.
        text->setTextFormat(Qt::PlainText);
    }
    freigrenze_->hide();

    duplikate_->setHorizontalHeaderLabels({QStringLiteral("Kassenbuch Belegnr."),
                                           QStringLiteral("Datum"), QStringLiteral("Betrag"),
                                           QStringLiteral("Gezaehlt als")});
    duplikate_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    duplikate_->verticalHeader()->hide();
    duplikate_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    duplikate_->hide();

    zuordnung_->setHorizontalHeaderLabels({QStringLiteral("Kategorie"), QStringLiteral("Sphaere")});
    // The category text must stay unedited, since sphaere_auswahl() finds a row by it; the
    // drop-downs are cell widgets and still work.
    zuordnung_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    zuordnung_->setSelectionMode(QAbstractItemView::NoSelection);
    zuordnung_->verticalHeader()->hide();
    zuordnung_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    auto* gruppe = new QGroupBox(QStringLiteral("Zuordnung Kassen-Kategorie -> Sphaere"));
    auto* gruppen_layout = new QVBoxLayout(gruppe);
    gruppen_layout->addWidget(zuordnung_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(zeile);
    layout->addWidget(tabelle_, 3);
    layout->addWidget(freigrenze_);
    layout->addWidget(hinweis_);
    layout->addWidget(duplikate_, 1);
    layout->addWidget(gruppe, 2);

    zuordnung_aufbauen();
}

// Compares the category text exactly. The returned drop-down belongs to the table and is discarded
// at the next zuordnung_aufbauen(), so don't keep the pointer across aktualisieren().
QComboBox* TabEuer::sphaere_auswahl(const QString& kategorie) const {
    for (int r = 0; r < zuordnung_->rowCount(); ++r)
        if (zuordnung_->item(r, 0)->text() == kategorie)
            return qobject_cast<QComboBox*>(zuordnung_->cellWidget(r, 1));
    return nullptr;
}

QPushButton* TabEuer::knopf(const QString& text) const {
    for (QPushButton* k : findChildren<QPushButton*>())
        if (k->text() == text) return k;
    return nullptr;
}

void TabEuer::aktualisieren() {
    zuordnung_aufbauen();
}

void TabEuer::zuordnung_aufbauen() {
    const auto liste = euer::sphaeren_zuordnung(conn_);
    // Going to zero rows first discards the old items and drop-downs, so every row is built
    // afresh.
    zuordnung_->setRowCount(0);
    zuordnung_->setRowCount(int(liste.size()));
    for (int r = 0; r < int(liste.size()); ++r) {
        const auto& [kategorie, sphaere] = liste[size_t(r)];
        zuordnung_->setItem(r, 0, new QTableWidgetItem(kategorie));
        auto* auswahl = new QComboBox;
        for (const QString& schluessel : euer::SPHAEREN_REIHENFOLGE)
            auswahl->addItem(euer::sphaere_name(schluessel), schluessel);
        // The lookup uses the stored key, not the displayed name. A key outside
        // SPHAEREN_REIHENFOLGE gives index -1, which leaves the drop-down without a selection.
        auswahl->setCurrentIndex(auswahl->findData(sphaere));
        auswahl->setProperty(GESPEICHERT, sphaere);
        // Connected only now: showing the stored sphere must not store it again.
        connect(auswahl, &QComboBox::currentIndexChanged, this,
                [this, auswahl, kategorie] { sphaere_gewaehlt(auswahl, kategorie); });
        zuordnung_->setCellWidget(r, 1, auswahl);
    }
}

void TabEuer::sphaere_gewaehlt(QComboBox* auswahl, const QString& kategorie) {
    const QString neu = auswahl->currentData().toString();
    const QString bisher = auswahl->property(GESPEICHERT).toString();
    if (neu == bisher) return;
    if (mit_meldung(this, TITEL, [&] { euer::kategorie_sphaere_setzen(conn_, kategorie, neu); })) {
        // Updated only after the write succeeded, so the property always holds the value to fall
        // back to.
        auswahl->setProperty(GESPEICHERT, neu);
        return;
    }
    // The drop-down keeps showing what is stored, not the choice that was refused.
    const QSignalBlocker still(auswahl);
    // With signals blocked, putting the old index back does not call this handler again.
    auswahl->setCurrentIndex(auswahl->findData(bisher));
}

// On failure anzeigen() is not reached, so the previous result stays on screen.
std::optional<euer::Euer> TabEuer::rechnen() {
    std::optional<euer::Euer> e;
    if (!mit_meldung(this, TITEL, [&] { e = euer::euer_erstellen(conn_, jahr_->value()); }))
        return std::nullopt;
    anzeigen(*e);
    return e;
}

void TabEuer::anzeigen(const euer::Euer& e) {
    modell_->setzen(euer_zeilen(e));
    if (e.freigrenze) {
        freigrenze_->setText(e.freigrenze->text);
        // The empty style sheet removes the red left by an earlier year that was over the limit.
        freigrenze_->setStyleSheet(e.freigrenze->ueberschritten
                                       ? QStringLiteral("color: #c00000; font-weight: bold;")
                                       : QString());
        freigrenze_->show();
    } else {
        freigrenze_->hide();
    }
    hinweis_->setText(hinweistext(e));
    duplikate_->setRowCount(int(e.duplikate.size()));
    for (int r = 0; r < int(e.duplikate.size()); ++r) {
        const euer::Duplikat& d = e.duplikate[size_t(r)];
        // The order of these texts must match the four column headers set in the constructor;
        // index 2 is the amount, which is right-aligned below.
        const QString texte[] = {QString::number(d.belegnr), de_datum(d.datum),
                                 betrag(d.betrag_cent), euer::gegenstueck(d)};
        for (int s = 0; s < 4; ++s) {
            auto* zelle = new QTableWidgetItem(texte[s]);
            if (s == 2) zelle->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            duplikate_->setItem(r, s, zelle);
        }
    }
    duplikate_->setVisible(!e.duplikate.empty());
}

void TabEuer::berechnen() {
    rechnen();
}

// Always calculates anew, so the files match the year now selected even if another one was on
// screen. The folder is asked for only after that succeeded; cancelling the dialog writes no files
// but leaves the new result displayed.
void TabEuer::speichern() {
    const std::optional<euer::Euer> e = rechnen();
    if (!e) return;
    const QString ordner = ordner_waehlen(QStringLiteral("Zielordner fuer EUeR (PDF + CSV)"));
    if (ordner.isEmpty()) return;
    const QDir ziel(ordner);
    QString pdf, csv;
    // Shown rather than only logged: the treasurer would otherwise look for files that are not
    // there.
    if (!mit_meldung(this, TITEL, [&] {
            // The file name takes its year from the statement itself, giving for example
            // EUeR_2024.pdf. If the CSV step fails after the PDF step, the success message is not
            // shown.
            pdf = euer::euer_pdf(*e, ziel.filePath(QStringLiteral("EUeR_%1.pdf").arg(e->jahr)));
            csv = euer::euer_csv(*e, ziel.filePath(QStringLiteral("EUeR_%1.csv").arg(e->jahr)));
        }))
        return;
    // Passing both paths in one arg() call replaces the markers in a single pass, so a folder name
    // containing "%2" is left intact.
    Meldung::information(this, TITEL, QStringLiteral("Gespeichert:\n%1\n%2").arg(pdf, csv));
}

}  // namespace kolmbar::gui
