#include "kolmbar/gui/sepa/dialog_laeufe.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/geld.h"
#include "kolmbar/sepa/sepa_laeufe.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kolmbar::gui {

LaeufeDialog::LaeufeDialog(Verbindung& conn, QWidget* parent)
    : QDialog(parent), conn_(conn), tabelle_(new QTableWidget(0, 6, this)) {
    setWindowTitle(QStringLiteral("SEPA-Laeufe"));
    resize(820, 360);

    tabelle_->setHorizontalHeaderLabels(
        {"Nr.", "Erstellt", "Einzug am", "Anzahl", "Summe", "Status"});
    tabelle_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabelle_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabelle_->setSelectionMode(QAbstractItemView::SingleSelection);
    tabelle_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tabelle_->verticalHeader()->hide();

    auto* hinweis = new QLabel(QStringLiteral("Verbuchen: NACH erfolgreichem Einzug (oder per "
                                              "Kontoabgleich). Stornieren: nur wenn die Datei "
                                              "NICHT bei der Bank eingereicht wurde - die Posten "
                                              "werden dann fuer einen neuen Lauf wieder frei."),
                               this);
    hinweis->setWordWrap(true);

    auto* knoepfe = new QHBoxLayout;
    auto knopf = [&](const QString& text, auto aktion) {
        auto* k = new QPushButton(text, this);
        k->setAutoDefault(false);
        connect(k, &QPushButton::clicked, this, aktion);
        knoepfe->addWidget(k);
    };
    knopf(QStringLiteral("Lauf verbuchen"), &LaeufeDialog::verbuchen);
    knopf(QStringLiteral("Lauf stornieren"), &LaeufeDialog::stornieren);
    knopf(QStringLiteral("Schliessen"), &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabelle_, 1);
    layout->addWidget(hinweis);
    layout->addLayout(knoepfe);

    laden();
}

void LaeufeDialog::laden() {
    laeufe_ = sepa::laeufe_auflisten(conn_);
    tabelle_->clearContents();
    tabelle_->setRowCount(int(laeufe_.size()));
    for (int r = 0; r < int(laeufe_.size()); ++r) {
        const Zeile& l = laeufe_[size_t(r)];
        const QString werte[] = {
            l.text("id"),     l.text("erstellt_am"),         l.text("ausfuehrung_am"),
            l.text("anzahl"), tab_eur(l.zahl("summe_cent")), l.text("status")};
        for (int c = 0; c < 6; ++c) {
            auto* zelle = new QTableWidgetItem(werte[c]);
            if (c == 3 || c == 4) zelle->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            tabelle_->setItem(r, c, zelle);
        }
    }
    tabelle_->setCurrentCell(-1, -1);
}

std::optional<std::int64_t> LaeufeDialog::ausgewaehlter_lauf() {
    const int r = tabelle_->currentRow();
    if (r < 0 || r >= int(laeufe_.size())) {
        QMessageBox::information(this, QStringLiteral("SEPA-Laeufe"),
                                 QStringLiteral("Bitte einen Lauf auswaehlen."));
        return std::nullopt;
    }
    return laeufe_[size_t(r)].zahl("id");
}

void LaeufeDialog::verbuchen() {
    const auto lauf = ausgewaehlter_lauf();
    if (!lauf) return;
    try {
        const int n = sepa::lauf_verbuchen(conn_, *lauf);
        QMessageBox::information(this, QStringLiteral("Verbuchen"),
                                 QStringLiteral("%1 Zahlung(en) verbucht.").arg(n));
    } catch (const Fehler& e) {
        QMessageBox::warning(this, QStringLiteral("Verbuchen"), e.nachricht());
    }
    laden();
}

void LaeufeDialog::stornieren() {
    const auto lauf = ausgewaehlter_lauf();
    if (!lauf) return;
    const auto antwort =
        QMessageBox::question(this, QStringLiteral("Lauf stornieren"),
                              QStringLiteral("Lauf %1 stornieren?\nNur, wenn die Datei NICHT bei "
                                             "der Bank eingereicht wurde (sonst droht "
                                             "ein Doppeleinzug).")
                                  .arg(*lauf));
    if (antwort != QMessageBox::Yes) return;
    try {
        const int n = sepa::lauf_stornieren(conn_, *lauf, QStringLiteral("GUI"));
        QMessageBox::information(this, QStringLiteral("Stornieren"),
                                 QStringLiteral("Lauf storniert - %1 Posten wieder frei.").arg(n));
    } catch (const Fehler& e) {
        QMessageBox::warning(this, QStringLiteral("Stornieren"), e.nachricht());
    }
    laden();
}

}  // namespace kolmbar::gui
