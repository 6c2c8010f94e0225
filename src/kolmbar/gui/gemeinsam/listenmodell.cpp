/*
 * Serves table views from rows that stay where they were loaded: `ordnung_` holds a loaded row's
 * index for each view row, and sorting permutes only that vector. Cell texts, sort keys and column
 * traits come from the virtual methods of the subclass. sort() stores column and direction, lets
 * ordnen() rebuild the order and then moves the persistent indexes along. Because both settings
 * are stored, a later ordnen() during a model reset applies the same sorting to new rows.
 */
#include "kolmbar/gui/gemeinsam/listenmodell.h"

#include <QCollator>
#include <QHeaderView>
#include <QLocale>
#include <QTableView>

#include <algorithm>
#include <numeric>

namespace kolmbar::gui {

namespace {

// Sorts `ordnung` by the keys of the rows it names; equal keys keep the loaded order, also when
// descending.
template <class Schluessel, class Kleiner>
void stabil_sortieren(std::vector<int>& ordnung, const std::vector<Schluessel>& k, Kleiner kleiner,
                      Qt::SortOrder reihenfolge) {
    // Descending swaps the arguments instead of reversing the result, which would also reverse
    // ties. Keys 5, 7, 5 give rows 0, 2, 1 ascending and 1, 0, 2 descending; a reversal would give
    // 1, 2, 0.
    if (reihenfolge == Qt::AscendingOrder)
        std::stable_sort(ordnung.begin(), ordnung.end(),
                         [&](int a, int b) { return kleiner(k[size_t(a)], k[size_t(b)]); });
    else
        std::stable_sort(ordnung.begin(), ordnung.end(),
                         [&](int a, int b) { return kleiner(k[size_t(b)], k[size_t(a)]); });
}

}  // namespace

int ListenModellBasis::rowCount(const QModelIndex& eltern) const {
    // A valid parent is a cell, and cells of a flat table have no children.
    return eltern.isValid() ? 0 : int(ordnung_.size());
}

int ListenModellBasis::columnCount(const QModelIndex& eltern) const {
    return eltern.isValid() ? 0 : spalten();
}

QVariant ListenModellBasis::data(const QModelIndex& index, int rolle) const {
    if (!index.isValid() || index.row() >= int(ordnung_.size()) || index.column() >= spalten())
        return {};
    switch (rolle) {
        case Qt::DisplayRole:
            return text(quelle(index.row()), index.column());
        case Qt::TextAlignmentRole:
            return ausrichtung(index.column()).toInt();
        case Qt::ToolTipRole:
            if (auto t = tooltip(quelle(index.row()), index.column())) return *t;
            return {};
        default:
            return {};
    }
}

QVariant ListenModellBasis::headerData(int abschnitt, Qt::Orientation richtung, int rolle) const {
    // The header's own first click would sort descending.
    if (rolle == Qt::InitialSortOrderRole && richtung == Qt::Horizontal)
        return int(Qt::AscendingOrder);
    if (rolle != Qt::DisplayRole || richtung != Qt::Horizontal || abschnitt < 0 ||
        abschnitt >= spalten())
        return QAbstractTableModel::headerData(abschnitt, richtung, rolle);
    return titel(abschnitt);
}

int ListenModellBasis::zeile_der_quelle(int q) const {
    // Unsorted, view row and loaded row are the same number, so a range check is enough. Sorted,
    // the position has to be searched: with `ordnung_` {2, 0, 1}, loaded row 0 is view row 1.
    if (sortierspalte_ < 0) return q >= 0 && q < int(ordnung_.size()) ? q : -1;
    const auto it = std::find(ordnung_.begin(), ordnung_.end(), q);
    return it == ordnung_.end() ? -1 : int(it - ordnung_.begin());
}

void ListenModellBasis::sort(int spalte, Qt::SortOrder reihenfolge) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Selection and current row follow their rows.
    const QModelIndexList vorher = persistentIndexList();
    // The loaded rows behind the persistent indexes must be read now, since ordnen() overwrites
    // the mapping they are looked up in.
    std::vector<int> quellen;
    quellen.reserve(size_t(vorher.size()));
    for (const QModelIndex& i : vorher) quellen.push_back(quelle(i.row()));

    // A column past the last one counts as unsorted, like a negative one.
    sortierspalte_ = spalte < spalten() ? spalte : -1;
    reihenfolge_ = reihenfolge;
    ordnen();

    // The inverse of `ordnung_`, built once so that each index needs only a lookup: {2, 0, 1}
    // becomes {1, 2, 0}. Every loaded row occurs exactly once, so no entry is left unset.
    std::vector<int> neue_zeile(ordnung_.size());
    for (size_t z = 0; z < ordnung_.size(); ++z) neue_zeile[size_t(ordnung_[z])] = int(z);
    QModelIndexList nachher;
    nachher.reserve(vorher.size());
    for (qsizetype i = 0; i < vorher.size(); ++i)
        nachher << index(neue_zeile[size_t(quellen[size_t(i)])], vorher[i].column());
    // Has to happen before layoutChanged, after which views rely on their persistent indexes
    // again.
    changePersistentIndexList(vorher, nachher);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ListenModellBasis::ordnen() {
    const int n = anzahl();
    ordnung_.resize(size_t(n));
    // Each sort starts from the loaded order, so ties never show traces of the column sorted
    // before.
    std::iota(ordnung_.begin(), ordnung_.end(), 0);
    const int s = sortierspalte_;
    if (s < 0) return;
    switch (sortierung(s)) {
        // In ListenModell a column without a `zahl` function gives 0 for every row, which leaves
        // the loaded order.
        case Sortierung::Zahl: {
            std::vector<long long> k(static_cast<size_t>(n));
            for (int q = 0; q < n; ++q) k[size_t(q)] = zahl(q, s);
            stabil_sortieren(ordnung_, k, std::less<long long>(), reihenfolge_);
            break;
        }
        // Compares code units, so "2024-02-01" comes before "2024-11-01", but an unpadded "10"
        // would come before "9".
        case Sortierung::Zeichen: {
            std::vector<QString> k(static_cast<size_t>(n));
            for (int q = 0; q < n; ++q) k[size_t(q)] = text(q, s);
            stabil_sortieren(ordnung_, k, std::less<QString>(), reihenfolge_);
            break;
        }
        case Sortierung::Text: {
            // German rules whatever the system's locale: the program's data is German, and the
            // order must not change with the machine. Keys are made once per row, not per compare.
            QCollator kollator{QLocale(QLocale::German, QLocale::Germany)};
            kollator.setCaseSensitivity(Qt::CaseInsensitive);
            // Runs of digits compare by value: "Haus 9" comes before "Haus 10".
            kollator.setNumericMode(true);
            // QCollatorSortKey has no default constructor, so the keys are appended; going through
            // q in ascending order keeps k[q] the key of loaded row q.
            std::vector<QCollatorSortKey> k;
            k.reserve(size_t(n));
            for (int q = 0; q < n; ++q) k.push_back(kollator.sortKey(text(q, s)));
            stabil_sortieren(
                ordnung_, k,
                [](const QCollatorSortKey& a, const QCollatorSortKey& b) {
                    return a.compare(b) < 0;
                },
                reihenfolge_);
            break;
        }
    }
}

void listenansicht_einrichten(QTableView* tabelle) {
    tabelle->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabelle->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabelle->setWordWrap(false);
    tabelle->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tabelle->verticalHeader()->hide();
    tabelle->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tabelle->verticalHeader()->setDefaultSectionSize(tabelle->fontMetrics().height() + 8);
    // Without a section set first, enabling sorting would sort by the first column at once; the
    // list starts in the order it was loaded.
    tabelle->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // The clearing click reports section -1, which reaches the model as sort(-1) and restores the
    // loaded order.
    tabelle->horizontalHeader()->setSortIndicatorClearable(true);
    tabelle->setSortingEnabled(true);
}

}  // namespace kolmbar::gui
