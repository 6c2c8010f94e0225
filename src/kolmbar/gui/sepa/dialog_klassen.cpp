/*
 * Shows the contribution classes in a table and lets the user rename or deactivate the one in the
 * current row. laden() fills the model from the database, and both actions take the same path:
 * copy the current row's class, ask the user, change the database, then call laden() again so that
 * the table shows what is stored. Renaming has a small form dialog of its own, while deactivation
 * needs only a yes/no question.
 */
#include "kolmbar/gui/sepa/dialog_klassen.h"

#include "kolmbar/basis/geld.h"
#include "kolmbar/basis/werte.h"
#include "kolmbar/gui/gemeinsam/formulardialog.h"
#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

constexpr Qt::Alignment RECHTS = Qt::AlignRight | Qt::AlignVCenter;

using mitglieder::Beitragsklasse;

// The amount is displayed as formatted text but sorted by its cents, so 9 EUR (900) comes before
// 10 EUR (1000); sorted as text, the "1" would put 10 first.
std::vector<Spalte<Beitragsklasse>> klassen_spalten() {
    using K = Beitragsklasse;
    return {
        {"Name", [](const K& k) { return k.name; }},
        {"Betrag", [](const K& k) { return tab_eur(k.betrag_cent); }, Sortierung::Zahl,
         [](const K& k) { return k.betrag_cent; }, RECHTS},
        {"Intervall", [](const K& k) { return als_text(k.intervall); }},
        {"Aktiv",
         [](const K& k) { return k.aktiv ? QStringLiteral("Ja") : QStringLiteral("Nein"); }},
    };
}

// Renames on OK; a refused name is shown as "Eingabefehler" and the dialog stays open.
class UmbenennenDialog : public FormularDialog {
  public:
    UmbenennenDialog(Verbindung& conn, const Beitragsklasse& klasse, QWidget* eltern)
        : FormularDialog(eltern), conn_(conn), id_(klasse.id), name_(new QLineEdit(this)) {
        setWindowTitle(QStringLiteral("Beitragsklasse umbenennen"));
        setMinimumWidth(320);
        name_->setText(klasse.name);
        formular()->addRow(QStringLiteral("Neuer Name *"), name_);
    }

  private:
    void uebernehmen() override {
        // An entry of blanks only arrives here as an empty name, because the text is trimmed
        // first.
        mitglieder::beitragsklasse_umbenennen(conn_, id_, name_->text().trimmed());
    }

    Verbindung& conn_;
    std::int64_t id_;
    QLineEdit* name_;
};

}  // namespace

KlassenDialog::KlassenDialog(Verbindung& conn, QWidget* parent)
    : QDialog(parent),
      conn_(conn),
      tabelle_(new QTableView(this)),
      modell_(new ListenModell<Beitragsklasse>(klassen_spalten(), this)) {
    setWindowTitle(QStringLiteral("Beitragsklassen"));
    resize(560, 320);

    tabelle_->setModel(modell_);
    listenansicht_einrichten(tabelle_);
    tabelle_->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* knoepfe = new QHBoxLayout;
    auto knopf = [&](const QString& text) {
        auto* k = new QPushButton(text, this);
        // Push buttons in a QDialog are auto-default, so without this the Enter key could start a
        // renaming or deactivation.
        k->setAutoDefault(false);
        knoepfe->addWidget(k);
        return k;
    };
    bei_klick(knopf(QStringLiteral("Umbenennen")), this, [this] { umbenennen(); });
    bei_klick(knopf(QStringLiteral("Deaktivieren")), this, [this] { deaktivieren(); });
    connect(knopf(QStringLiteral("Schliessen")), &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabelle_, 1);
    layout->addLayout(knoepfe);

    laden();
}

void KlassenDialog::laden() {
    // The false keeps inactive classes in the list; the "Aktiv" column tells them apart.
    modell_->setzen(mitglieder::beitragsklassen_auflisten(conn_, false));
}

std::optional<Beitragsklasse> KlassenDialog::ausgewaehlte_klasse() {
    const QModelIndex i = tabelle_->currentIndex();
    if (!i.isValid()) {
        Meldung::information(this, QStringLiteral("Beitragsklassen"),
                             QStringLiteral("Bitte eine Beitragsklasse auswaehlen."));
        return std::nullopt;
    }
    // The view sits directly on modell_ with no proxy between them, so the row of the index is
    // also the row in the model.
    return modell_->zeile(i.row());
}

void KlassenDialog::umbenennen() {
    const auto klasse = ausgewaehlte_klasse();
    if (!klasse) return;
    UmbenennenDialog dialog(conn_, *klasse, this);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return;
    laden();
}

void KlassenDialog::deaktivieren() {
    const auto klasse = ausgewaehlte_klasse();
    if (!klasse) return;
    const auto antwort = Meldung::frage(
        this, QStringLiteral("Deaktivieren"),
        QStringLiteral("Beitragsklasse '%1' deaktivieren?\nSie wird Mitgliedern nicht mehr "
                       "angeboten; bestehende Sollstellungen behalten ihren Betrag.")
            .arg(klasse->name));
    if (antwort != QMessageBox::Yes) return;
    mit_meldung(this, QStringLiteral("Deaktivieren"),
                [&] { mitglieder::beitragsklasse_deaktivieren(conn_, klasse->id); });
    // Runs even when the deactivation was refused, so the table matches the database either way.
    laden();
}

}  // namespace kolmbar::gui
