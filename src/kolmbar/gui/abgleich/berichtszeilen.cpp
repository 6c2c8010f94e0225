/*
 * Turns a reconciliation report into flat table rows and prepares the widgets that present it.
 * berichtszeilen() copies the report's three lists into one vector, so a single table can show all
 * categories. The two other functions set up a label for long texts and the starting widths of
 * chosen columns. None of them keeps state between calls.
 */
#include "kolmbar/gui/abgleich/berichtszeilen.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>

namespace kolmbar::gui {

std::vector<Berichtszeile> berichtszeilen(const camt::Bericht& b) {
    std::vector<Berichtszeile> zeilen;
    zeilen.reserve(b.zugeordnet.size() + b.ruecklaeufer.size() + b.nicht_zugeordnet.size());
    auto dazu = [&](Kategorie k, const camt::Eintrag& e, const QString& zuordnung,
                    const QString& detail) {
        zeilen.push_back({.kategorie = k,
                          .nr = e.nr,
                          .datum = e.umsatz.datum,
                          .betrag_cent = e.umsatz.betrag_cent,
                          .gegenpartei = e.umsatz.gegenpartei,
                          .zuordnung = zuordnung,
                          .detail = detail});
    };
    for (const camt::Eintrag& e : b.zugeordnet)
        dazu(Kategorie::zugeordnet, e, e.zuordnung, e.methode);
    // A return without a stated reason gets an empty detail text.
    for (const camt::Eintrag& e : b.ruecklaeufer)
        dazu(Kategorie::ruecklaeufer, e, e.zuordnung, e.grund.value_or(QString()));
    for (const camt::Eintrag& e : b.nicht_zugeordnet)
        dazu(Kategorie::nicht_zugeordnet, e, e.zuordnung, e.hinweis);
    return zeilen;
}

QLabel* umbruch_label(const QString& text, QWidget* eltern, Qt::TextFormat format) {
    auto* label = new QLabel(eltern);
    label->setTextFormat(format);
    label->setWordWrap(true);
    // Ignored: neither the text's preferred width nor its longest word sets a minimum width. The
    // label keeps asking for the height its text needs at the width it gets.
    QSizePolicy politik(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // A newly built policy has this flag off and setSizePolicy() replaces the label's whole
    // policy, so without this line layouts would not ask for the height the wrapped text needs.
    politik.setHeightForWidth(true);
    label->setSizePolicy(politik);
    label->setText(text);
    return label;
}

void kurze_spalten(QTableView* tabelle, const std::vector<std::pair<int, int>>& spalte_breite) {
    QHeaderView* kopf = tabelle->horizontalHeader();
    for (const auto& [spalte, breite] : spalte_breite) {
        // The mode comes first because a stretching section ignores resizeSection(). The column
        // must already exist, so the table needs its model before this call.
        kopf->setSectionResizeMode(spalte, QHeaderView::Interactive);
        kopf->resizeSection(spalte, breite);
    }
}

}  // namespace kolmbar::gui
