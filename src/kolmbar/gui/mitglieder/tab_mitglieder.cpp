#include "kolmbar/gui/mitglieder/tab_mitglieder.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/mitglieder/dialog_mandat.h"
#include "kolmbar/gui/mitglieder/dialog_mitglied.h"
#include "kolmbar/gui/mitglieder/import_knoepfe.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

const QString SPALTEN[] = {"Nr",       "Nachname", "Vorname", "Status", "Beitragsklasse",
                           "Eintritt", "E-Mail"};
constexpr int SPALTEN_ANZAHL = int(std::size(SPALTEN));

}  // namespace

void MitgliederModell::setzen(std::vector<mitglieder::Listeneintrag> mitglieder) {
    beginResetModel();
    mitglieder_ = std::move(mitglieder);
    endResetModel();
}

int MitgliederModell::zeile_von(std::int64_t id) const {
    for (size_t i = 0; i < mitglieder_.size(); ++i)
        if (mitglieder_[i].id == id) return int(i);
    return -1;
}

int MitgliederModell::rowCount(const QModelIndex& eltern) const {
    return eltern.isValid() ? 0 : int(mitglieder_.size());
}

int MitgliederModell::columnCount(const QModelIndex& eltern) const {
    return eltern.isValid() ? 0 : SPALTEN_ANZAHL;
}

QVariant MitgliederModell::data(const QModelIndex& index, int rolle) const {
    if (rolle != Qt::DisplayRole || !index.isValid()) return {};
    const mitglieder::Listeneintrag& m = mitglieder_[size_t(index.row())];
    switch (index.column()) {
        case 0:
            return m.mitgliedsnummer.value_or(QString());
        case 1:
            return m.nachname;
        case 2:
            return m.vorname;
        case 3:
            return m.status;
        case 4:
            return m.beitragsklasse_name.value_or(QStringLiteral("-"));
        case 5:
            return m.eintritt;
        case 6:
            return m.email.value_or(QString());
        default:
            return {};
    }
}

QVariant MitgliederModell::headerData(int abschnitt, Qt::Orientation richtung, int rolle) const {
    if (rolle != Qt::DisplayRole || richtung != Qt::Horizontal || abschnitt < 0 ||
        abschnitt >= SPALTEN_ANZAHL)
        return QAbstractTableModel::headerData(abschnitt, richtung, rolle);
    return SPALTEN[abschnitt];
}

TabMitglieder::TabMitglieder(Verbindung& conn, QWidget* parent)
    : QWidget(parent),
      conn_(conn),
      suche_(new QLineEdit(this)),
      tabelle_(new QTableView(this)),
      modell_(new MitgliederModell(this)),
      weitere_knoepfe_(new QHBoxLayout) {
    suche_->setPlaceholderText(QStringLiteral("Suche (Name oder Mitgliedsnummer) ..."));
    suche_->setClearButtonEnabled(true);
    connect(suche_, &QLineEdit::textChanged, this, &TabMitglieder::aktualisieren);

    auto* zeile = new QHBoxLayout;
    zeile->addWidget(suche_, 1);
    auto knopf = [&](const QString& text, void (TabMitglieder::*aktion)()) {
        auto* k = new QPushButton(text, this);
        connect(k, &QPushButton::clicked, this, aktion);
        zeile->addWidget(k);
    };
    knopf(QStringLiteral("Neu"), &TabMitglieder::neu);
    knopf(QStringLiteral("Bearbeiten"), &TabMitglieder::bearbeiten);
    knopf(QStringLiteral("SEPA-Mandat"), &TabMitglieder::mandat);
    knopf(QStringLiteral("Austritt"), &TabMitglieder::austritt);
    weitere_knoepfe_->setContentsMargins(0, 0, 0, 0);
    zeile->addLayout(weitere_knoepfe_);
    new ImportKnoepfe(conn_, this);

    tabelle_->setModel(modell_);
    tabelle_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabelle_->setSelectionMode(QAbstractItemView::SingleSelection);
    tabelle_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabelle_->setAlternatingRowColors(true);
    tabelle_->setWordWrap(false);
    tabelle_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tabelle_->verticalHeader()->hide();
    // Fixed, compact row heights: more members in view, and no measuring of thousands of rows.
    tabelle_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tabelle_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    connect(tabelle_, &QTableView::doubleClicked, this, [this] { bearbeiten(); });

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(zeile);
    layout->addWidget(tabelle_, 1);

    aktualisieren();
}

void TabMitglieder::aktualisieren() {
    std::optional<std::int64_t> vorher;
    if (QModelIndex i = tabelle_->currentIndex(); i.isValid()) vorher = modell_->id(i.row());
    QString suche = suche_->text();
    modell_->setzen(mitglieder::mitglieder_liste(
        conn_, {.suche = suche.isEmpty() ? std::nullopt : std::optional<QString>(suche)}));
    if (vorher) auswaehlen(*vorher);
}

void TabMitglieder::auswaehlen(std::int64_t id) {
    int zeile = modell_->zeile_von(id);
    if (zeile >= 0) tabelle_->selectRow(zeile);
}

std::optional<mitglieder::Mitglied> TabMitglieder::ausgewaehltes_mitglied() {
    QModelIndex i = tabelle_->currentIndex();
    if (!i.isValid()) {
        QMessageBox::information(this, QStringLiteral("Hinweis"),
                                 QStringLiteral("Bitte zuerst ein Mitglied auswaehlen."));
        return std::nullopt;
    }
    return mitglieder::mitglied_lesen(conn_, modell_->id(i.row()));
}

void TabMitglieder::neu() {
    MitgliedDialog dialog(conn_, std::nullopt, this);
    if (dialog.exec() != QDialog::Accepted) return;
    aktualisieren();
    if (dialog.mitglied_id()) auswaehlen(*dialog.mitglied_id());
}

void TabMitglieder::bearbeiten() {
    auto m = ausgewaehltes_mitglied();
    if (!m) return;
    MitgliedDialog dialog(conn_, m, this);
    if (dialog.exec() == QDialog::Accepted) aktualisieren();
}

void TabMitglieder::mandat() {
    auto m = ausgewaehltes_mitglied();
    if (!m) return;
    MandatDialog dialog(conn_, *m, this);
    if (dialog.exec() == QDialog::Accepted)
        QMessageBox::information(this, QStringLiteral("SEPA-Mandat"),
                                 QStringLiteral("Mandat gespeichert."));
}

void TabMitglieder::austritt() {
    auto m = ausgewaehltes_mitglied();
    if (!m) return;
    auto antwort = QMessageBox::question(
        this, QStringLiteral("Austritt"),
        QStringLiteral("%1 %2 zum heutigen Datum auf 'ausgetreten' setzen?\n"
                       "(Kein Loeschen - Daten bleiben wegen Aufbewahrungsfristen erhalten.)")
            .arg(m->vorname, m->nachname),
        QMessageBox::Yes | QMessageBox::No);
    if (antwort != QMessageBox::Yes) return;
    try {
        mitglieder::mitglied_deaktivieren(conn_, m->id, heute_iso());
    } catch (const Fehler& e) {
        // Shown rather than only written to the error output: the user must know the member is
        // unchanged.
        QMessageBox::warning(this, QStringLiteral("Austritt"), e.nachricht());
    }
    aktualisieren();
}

}  // namespace kolmbar::gui
