/*
 * Shows the issued receipts in a table and lets the user cancel the current one. laden() fills the
 * model from the database, once at the end of the constructor and again after a cancellation
 * attempt, so the table follows what the database holds. stornieren() takes the current row, asks
 * for confirmation and hands the core call to spenden_aktion(), which reports errors. The column
 * list and the widths set in the constructor belong together by position.
 */
#include "kolmbar/gui/spenden/dialog_bestaetigungen.h"

#include "kolmbar/basis/geld.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/gui/spenden/spenden_hilfen.h"
#include "kolmbar/spenden/bestaetigung.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

using spenden::BestaetigungZeile;

// The order here fixes the column numbers that the constructor passes to spalte_fuer(): 0 is the
// number, 3 the period, 5 the issue date. Inserting a column means shifting those numbers too.
std::vector<Spalte<BestaetigungZeile>> spalten() {
    using B = BestaetigungZeile;
    constexpr Qt::Alignment RECHTS = Qt::AlignRight | Qt::AlignVCenter;
    return {
        {"Nr.", [](const B& b) { return QString::number(b.id); }, Sortierung::Zahl,
         [](const B& b) { return b.id; }},
        {"Typ", [](const B& b) { return b.typ; }},
        {.titel = "Empfaenger",
         .text = [](const B& b) { return b.empfaenger_name; },
         .tooltip = [](const B& b) { return b.empfaenger_name; }},
        {"Zeitraum",
         [](const B& b) -> QString {
             // A receipt without a period gets an empty cell instead of a lone dash.
             if (b.zeitraum_von.isEmpty() && b.zeitraum_bis.isEmpty()) return QString();
             return b.zeitraum_von + QStringLiteral(" - ") + b.zeitraum_bis;
         },
         Sortierung::Zeichen},
        {"Summe", [](const B& b) -> QString { return eur(b.summe_cent) + QStringLiteral(" EUR"); },
         Sortierung::Zahl, [](const B& b) { return b.summe_cent; }, RECHTS},
        {"ausgestellt am", [](const B& b) { return b.ausgestellt_am; }, Sortierung::Zeichen},
        {.titel = "Status",
         .text = bestaetigung_status_text,
         .tooltip = [](const B& b) { return b.pdf_pfad; }},
    };
}

}  // namespace

// Cancellation is tested first, so a receipt with both flags reads "storniert" and no longer asks
// to be cancelled.
QString bestaetigung_status_text(const BestaetigungZeile& b) {
    if (b.storniert) return QStringLiteral("storniert");
    if (b.zu_stornieren)
        return QStringLiteral("gueltig - zu stornieren (Beitraege nachtraeglich zurueckgebucht)");
    return QStringLiteral("gueltig");
}

BestaetigungenDialog::BestaetigungenDialog(Verbindung& conn, QWidget* parent)
    : QDialog(parent),
      conn_(conn),
      tabelle_(new QTableView(this)),
      modell_(new ListenModell<BestaetigungZeile>(spalten(), this)) {
    setWindowTitle(QStringLiteral("Zuwendungsbestaetigungen"));
    resize(1000, 440);

    // The model has to be set before the spalte_fuer() calls, which read the column titles from
    // it.
    tabelle_->setModel(modell_);
    listenansicht_einrichten(tabelle_);
    tabelle_->setSelectionMode(QAbstractItemView::SingleSelection);
    spalte_fuer(tabelle_, 0, QStringLiteral("99999"));
    spalte_fuer(tabelle_, 1, QStringLiteral("mitgliedsbeitrag"));
    spalte_fuer(tabelle_, 3, QStringLiteral("2026-01-01 - 2026-12-31"));
    spalte_fuer(tabelle_, 4, QStringLiteral("999.999,99 EUR"));
    spalte_fuer(tabelle_, 5, QStringLiteral("2026-12-31"));

    auto* hinweis = new QLabel(
        QStringLiteral("Eine Bestaetigung wird nie geaendert: Korrektur nur per Storno + "
                       "Neuausstellung. Das PDF einer stornierten Bestaetigung bleibt erhalten."),
        this);
    hinweis->setWordWrap(true);

    auto* knoepfe = new QHBoxLayout;
    auto* storno = new QPushButton(QStringLiteral("Bestaetigung stornieren"), this);
    // Push buttons in a QDialog are auto-default unless told otherwise; switched off here so that
    // Enter does not start a cancellation.
    storno->setAutoDefault(false);
    bei_klick(storno, this, [this] { stornieren(); });
    auto* schliessen = new QPushButton(QStringLiteral("Schliessen"), this);
    connect(schliessen, &QPushButton::clicked, this, &QDialog::accept);
    knoepfe->addWidget(storno);
    knoepfe->addStretch(1);
    knoepfe->addWidget(schliessen);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabelle_, 1);
    layout->addWidget(hinweis);
    layout->addLayout(knoepfe);

    laden();
}

void BestaetigungenDialog::laden() {
    modell_->setzen(spenden::bestaetigungen_auflisten(conn_));
}

void BestaetigungenDialog::stornieren() {
    // The view sits directly on the model with no proxy between, so the view's row number is also
    // the model's.
    const QModelIndex i = tabelle_->currentIndex();
    if (!i.isValid()) {
        Meldung::information(this, QStringLiteral("Hinweis"),
                             QStringLiteral("Bitte zuerst eine Bestaetigung auswaehlen."));
        return;
    }
    // A copy, because laden() replaces the model's rows further down.
    const BestaetigungZeile b = modell_->zeile(i.row());
    if (b.storniert) {
        Meldung::information(
            this, QStringLiteral("Hinweis"),
            QStringLiteral("Bestaetigung Nr. %1 ist bereits storniert.").arg(b.id));
        return;
    }
    if (!storno_bestaetigt(this, b.id)) return;
    // The result is not needed: a failure has been reported by then, and the list is reloaded
    // either way.
    spenden_aktion(this, QStringLiteral("Storno"),
                   [&] { spenden::bestaetigung_stornieren(conn_, b.id); });
    laden();
}

}  // namespace kolmbar::gui
