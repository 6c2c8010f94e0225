/*
 * Two modal dialogs that correct the reconciliation by hand: one books a credit on an open claim,
 * the other takes a booked payment back. Both read their list once in the constructor, show it in
 * a single-selection table and act in their accept() override. There the selected view row is
 * turned into a database id, buchen() runs the camt call, and only a success reaches
 * QDialog::accept(). A refusal or a missing selection leaves the dialog open with the input kept.
 */
#include "kolmbar/gui/abgleich/dialog_zuordnung.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/camt/posten_suche.h"
#include "kolmbar/gui/abgleich/berichtszeilen.h"
#include "kolmbar/gui/gemeinsam/formulardialog.h"
#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

constexpr Qt::Alignment RECHTS = Qt::AlignRight | Qt::AlignVCenter;

using camt::LoesbareZahlung;
using camt::Posten;

// A member without a number is shown by name alone, so that no empty brackets appear: "Anna Weber
// (17)" or just "Anna Weber".
QString mitglied(const Posten& p) {
    const QString name = p.vorname + ' ' + p.nachname;
    return p.mitgliedsnummer.isEmpty() ? name
                                       : name + QStringLiteral(" (%1)").arg(p.mitgliedsnummer);
}

// The rows are pointers into the dialog's posten_, so filtering copies no claims. Ids and amounts
// carry a numeric sort key of their own; sorted as text, 100 would come before 20.
std::vector<Spalte<const Posten*>> posten_spalten() {
    using P = const Posten*;
    return {
        {"Sollstellung", [](P p) { return QString::number(p->sollstellung_id); }, Sortierung::Zahl,
         [](P p) { return p->sollstellung_id; }},
        {"Mitglied", [](P p) { return mitglied(*p); }},
        {"Zeitraum",
         [](P p) -> QString { return p->zeitraum_von + QStringLiteral(" - ") + p->zeitraum_bis; },
         Sortierung::Zeichen},
        {"Betrag (EUR)", [](P p) { return betrag_str(p->betrag_cent); }, Sortierung::Zahl,
         [](P p) { return p->betrag_cent; }, RECHTS},
        {"Rest (EUR)", [](P p) { return betrag_str(p->rest_cent); }, Sortierung::Zahl,
         [](P p) { return p->rest_cent; }, RECHTS},
        {"Status",
         [](P p) {
             // Derived from the two amounts: 3000 cents left of 5000 is "teilbezahlt", 5000 left
             // of 5000 is "offen".
             return p->rest_cent < p->betrag_cent ? QStringLiteral("teilbezahlt")
                                                  : QStringLiteral("offen");
         }},
    };
}

// Here the rows are held by value, as the dialog keeps no list besides the model. The purpose text
// can be longer than its column, so the tooltip gives it in full.
std::vector<Spalte<LoesbareZahlung>> zahlungs_spalten() {
    using Z = LoesbareZahlung;
    return {
        {"Zahlung", [](const Z& z) { return QString::number(z.zahlung_id); }, Sortierung::Zahl,
         [](const Z& z) { return z.zahlung_id; }},
        {"Datum", [](const Z& z) { return z.datum; }, Sortierung::Zeichen},
        {"Betrag (EUR)", [](const Z& z) { return betrag_str(z.betrag_cent); }, Sortierung::Zahl,
         [](const Z& z) { return z.betrag_cent; }, RECHTS},
        {"Mitglied", [](const Z& z) { return z.mitglied; }},
        {"Sollstellung", [](const Z& z) { return QString::number(z.sollstellung_id); },
         Sortierung::Zahl, [](const Z& z) { return z.sollstellung_id; }},
        {.titel = "Verwendungszweck",
         .text = [](const Z& z) { return z.verwendungszweck; },
         .tooltip = [](const Z& z) { return z.verwendungszweck; }},
    };
}

void tabelle_einrichten(QTableView* tabelle, QAbstractItemModel* modell) {
    // The model comes first because setModel() gives the view its selection model; before that
    // there is none for gewaehlte_zeile() to read.
    tabelle->setModel(modell);
    listenansicht_einrichten(tabelle);
    tabelle->setSelectionMode(QAbstractItemView::SingleSelection);
    tabelle->setAlternatingRowColors(true);
}

// The view row of the selected line, or -1.
int gewaehlte_zeile(const QTableView* tabelle) {
    // selectedRows() reports only rows selected across all columns. With single selection there is
    // at most one, so the first is the user's choice.
    const QModelIndexList zeilen = tabelle->selectionModel()->selectedRows();
    return zeilen.isEmpty() ? -1 : zeilen.front().row();
}

QDialogButtonBox* knopfleiste(QDialog* dialog, const QString& ok_text) {
    auto* knoepfe = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    knoepfe->button(QDialogButtonBox::Ok)->setText(ok_text);
    // accept() is virtual, so the signal reaches the override of the dialog passed in, which is
    // where the booking happens.
    QObject::connect(knoepfe, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(knoepfe, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return knoepfe;
}

// Runs the booking; the core's refusal is shown under `titel`, any other error under the dialog's
// own title. True when it succeeded.
bool buchen(QDialog* dialog, const QString& titel, const std::function<void()>& aktion) {
    // Catching the refusal inside the lambda keeps it away from mit_meldung(), which was given the
    // window title and not `titel`. The lambda then ends normally, so `ok` alone does not tell a
    // refusal from a success and abgelehnt must be tested as well.
    std::optional<QString> abgelehnt;
    const bool ok = mit_meldung(dialog, dialog->windowTitle(), [&] {
        try {
            aktion();
        } catch (const CamtFehler& e) {
            abgelehnt = e.nachricht();
        }
    });
    if (abgelehnt) Meldung::warnung(dialog, titel, *abgelehnt);
    return ok && !abgelehnt;
}

}  // namespace

// ---------------------------------------------------------------- ManuelleZuordnungDialog

ManuelleZuordnungDialog::ManuelleZuordnungDialog(Verbindung& conn, const camt::Eintrag& eintrag,
                                                 QWidget* parent)
    : QDialog(parent),
      conn_(conn),
      eintrag_(camt::ManuellerUmsatz::aus(eintrag)),
      posten_(camt::offene_posten_lesen(conn)),
      suche_(new QLineEdit(this)),
      tabelle_(new QTableView(this)),
      modell_(new ListenModell<const Posten*>(posten_spalten(), this)),
      kommentar_(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Umsatz manuell zuordnen"));
    setModal(true);
    resize(900, 520);

    const camt::Umsatz& u = eintrag.umsatz;
    umsatz_ = umbruch_label(
        QStringLiteral("Umsatz: %1 | %2 EUR | %3 | %4")
            .arg(u.datum, betrag_str(u.betrag_cent), u.gegenpartei, u.verwendungszweck),
        this);

    // Umlauts spelt out on both sides, as the reconciliation does: "Mueller" finds "Müller".
    suchtexte_.reserve(posten_.size());
    // suchtexte_[i] belongs to posten_[i]; filtern() relies on the same order and length. The
    // spaces keep first name, last name and number apart, so a search word cannot match across two
    // of them.
    for (const Posten& p : posten_)
        suchtexte_.push_back(camt::detail::text_normalisieren(p.vorname + ' ' + p.nachname + ' ' +
                                                              p.mitgliedsnummer));
    suche_->setPlaceholderText(QStringLiteral("Suche (Name oder Mitgliedsnummer) ..."));
    suche_->setClearButtonEnabled(true);
    connect(suche_, &QLineEdit::textChanged, this, &ManuelleZuordnungDialog::filtern);
    tabelle_einrichten(tabelle_, modell_);
    kurze_spalten(tabelle_, {{0, 95}, {2, 190}, {3, 95}, {4, 95}, {5, 95}});
    // An empty search has no words and so matches every claim, which fills the table for the first
    // time. The search texts must be complete by now.
    filtern(QString());

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Kommentar (Protokoll):"), kommentar_);
    auto* knoepfe = knopfleiste(this, QStringLiteral("Zuordnen"));
    zuordnen_ = knoepfe->button(QDialogButtonBox::Ok);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(umsatz_);
    layout->addWidget(suche_);
    layout->addWidget(tabelle_, 1);
    layout->addLayout(form);
    layout->addWidget(knoepfe);
    fokus_ins_erste_feld(this);
}

void ManuelleZuordnungDialog::filtern(const QString& text) {
    // The typed text needs the same normalisation as suchtexte_, or a typed umlaut would miss its
    // spelt-out form. Splitting at spaces makes the word order free: for a claim with the search
    // text "anna weber 17" both "web 17" and "17 anna" match, "weber 18" does not.
    const QStringList woerter =
        camt::detail::text_normalisieren(text).split(' ', Qt::SkipEmptyParts);
    std::vector<const Posten*> treffer;
    treffer.reserve(posten_.size());
    for (size_t i = 0; i < posten_.size(); ++i) {
        bool passt = true;
        for (const QString& w : woerter)
            if (!suchtexte_[i].contains(w)) {
                passt = false;
                break;
            }
        // Points into posten_, which therefore must not grow or be reordered while the model holds
        // these rows.
        if (passt) treffer.push_back(&posten_[i]);
    }
    modell_->setzen(std::move(treffer));
}

void ManuelleZuordnungDialog::accept() {
    const int zeile = gewaehlte_zeile(tabelle_);
    if (zeile < 0) {
        Meldung::information(this, QStringLiteral("Manuelle Zuordnung"),
                             QStringLiteral("Bitte eine offene Forderung auswaehlen."));
        return;
    }
    // The table uses modell_ directly, without a proxy, so the view row is also the model's row,
    // whatever the filter or sorting.
    const std::int64_t soll_id = modell_->zeile(zeile)->sollstellung_id;
    // On a refusal ergebnis_ stays empty and QDialog::accept() is not reached, so the user can
    // pick another claim or change the comment and try again.
    if (!buchen(this, QStringLiteral("Manuelle Zuordnung"), [&] {
            ergebnis_ =
                camt::manuell_zuordnen(conn_, eintrag_, soll_id, kommentar_->text().trimmed());
        }))
        return;
    QDialog::accept();
}

// ---------------------------------------------------------------- ZuordnungLoesenDialog

ZuordnungLoesenDialog::ZuordnungLoesenDialog(Verbindung& conn, QWidget* parent)
    : QDialog(parent),
      conn_(conn),
      tabelle_(new QTableView(this)),
      modell_(new ListenModell<LoesbareZahlung>(zahlungs_spalten(), this)),
      grund_(new QLineEdit(this)) {
    setWindowTitle(QStringLiteral("Zuordnung loesen"));
    setModal(true);
    resize(950, 520);

    modell_->setzen(camt::loesbare_zahlungen(conn_));
    tabelle_einrichten(tabelle_, modell_);
    // The first number of a pair is the position in zahlungs_spalten(), so a column inserted there
    // shifts the widths here.
    kurze_spalten(tabelle_, {{0, 75}, {1, 95}, {2, 95}, {4, 95}});

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Grund (Protokoll):"), grund_);
    auto* knoepfe = knopfleiste(this, QStringLiteral("Zuordnung loesen"));
    loesen_ = knoepfe->button(QDialogButtonBox::Ok);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabelle_, 1);
    layout->addLayout(form);
    layout->addWidget(knoepfe);
    fokus_ins_erste_feld(this);
}

void ZuordnungLoesenDialog::accept() {
    const int zeile = gewaehlte_zeile(tabelle_);
    if (zeile < 0) {
        Meldung::information(this, QStringLiteral("Zuordnung loesen"),
                             QStringLiteral("Bitte eine Zahlung auswaehlen."));
        return;
    }
    const std::int64_t zahlung_id = modell_->zeile(zeile).zahlung_id;
    if (!buchen(this, QStringLiteral("Zuordnung loesen"), [&] {
            ergebnis_ = camt::zuordnung_loesen(conn_, zahlung_id, grund_->text().trimmed());
        }))
        return;
    // Set only after the removal succeeded, so it never names a payment that is still booked. The
    // tab uses it to find the matching line in its report.
    zahlung_id_ = zahlung_id;
    QDialog::accept();
}

}  // namespace kolmbar::gui
