#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QTableView;

namespace kolmbar::gui {

// How a header click orders a column.
enum class Sortierung {
    Text,     // the shown text as German words: case and accents second, digits by value
    Zeichen,  // the shown text character by character: ISO dates, zero-padded numbers
    Zahl,     // the column's number key: amounts in cent, counts, ids
};

// One column of a list: header, cell text and how it sorts.
template <class Z>
struct Spalte {
    QString titel;
    std::function<QString(const Z&)> text;
    Sortierung sortierung = Sortierung::Text;
    // Key of a Sortierung::Zahl column.
    std::function<long long(const Z&)> zahl;
    Qt::Alignment ausrichtung = Qt::AlignLeft | Qt::AlignVCenter;
    std::function<QString(const Z&)> tooltip;
};

// The part of every list model that does not depend on the row type: the view's row order and
// sorting. Rows stay in the order they were loaded; `ordnung_` maps the view's rows onto them, so
// an unsorted list costs nothing extra and sort(-1) gives back the loaded order.
class ListenModellBasis : public QAbstractTableModel {
    Q_OBJECT
  public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& eltern = {}) const override;
    int columnCount(const QModelIndex& eltern = {}) const override;
    QVariant data(const QModelIndex& index, int rolle = Qt::DisplayRole) const override;
    QVariant headerData(int abschnitt, Qt::Orientation richtung,
                        int rolle = Qt::DisplayRole) const override;
    // A column below 0 restores the loaded order. The order is kept when the rows are replaced.
    void sort(int spalte, Qt::SortOrder reihenfolge = Qt::AscendingOrder) override;

    // Index into the loaded rows of the view's row `zeile`.
    int quelle(int zeile) const { return ordnung_[size_t(zeile)]; }
    // View row of the loaded row `quelle`, or -1.
    int zeile_der_quelle(int quelle) const;

  protected:
    virtual int anzahl() const = 0;
    virtual int spalten() const = 0;
    virtual QString titel(int spalte) const = 0;
    virtual QString text(int quelle, int spalte) const = 0;
    virtual Qt::Alignment ausrichtung(int spalte) const = 0;
    virtual std::optional<QString> tooltip(int quelle, int spalte) const = 0;
    virtual Sortierung sortierung(int spalte) const = 0;
    virtual long long zahl(int quelle, int spalte) const = 0;

    // Sets `ordnung_` for the current rows and sort column; call between begin/endResetModel.
    void ordnen();

  private:
    std::vector<int> ordnung_;
    int sortierspalte_ = -1;
    Qt::SortOrder reihenfolge_ = Qt::AscendingOrder;
};

// A read-only, sortable table over plain row structs, described by its column table.
template <class Z>
class ListenModell : public ListenModellBasis {
  public:
    explicit ListenModell(std::vector<Spalte<Z>> spalten, QObject* eltern = nullptr)
        : ListenModellBasis(eltern), spalten_(std::move(spalten)) {}

    void setzen(std::vector<Z> zeilen) {
        beginResetModel();
        zeilen_ = std::move(zeilen);
        ordnen();
        endResetModel();
    }
    // The row shown at view row `zeile`.
    const Z& zeile(int zeile) const { return zeilen_[size_t(quelle(zeile))]; }
    // The rows in the order they were loaded.
    const std::vector<Z>& zeilen() const { return zeilen_; }
    // View row of the first row that `passt`, or -1.
    int finden(const std::function<bool(const Z&)>& passt) const {
        for (size_t i = 0; i < zeilen_.size(); ++i)
            if (passt(zeilen_[i])) return zeile_der_quelle(int(i));
        return -1;
    }

  protected:
    int anzahl() const override { return int(zeilen_.size()); }
    int spalten() const override { return int(spalten_.size()); }
    QString titel(int s) const override { return spalten_[size_t(s)].titel; }
    QString text(int q, int s) const override {
        return spalten_[size_t(s)].text(zeilen_[size_t(q)]);
    }
    Qt::Alignment ausrichtung(int s) const override { return spalten_[size_t(s)].ausrichtung; }
    std::optional<QString> tooltip(int q, int s) const override {
        const auto& f = spalten_[size_t(s)].tooltip;
        if (!f) return std::nullopt;
        return f(zeilen_[size_t(q)]);
    }
    Sortierung sortierung(int s) const override { return spalten_[size_t(s)].sortierung; }
    long long zahl(int q, int s) const override {
        const auto& f = spalten_[size_t(s)].zahl;
        return f ? f(zeilen_[size_t(q)]) : 0;
    }

  private:
    std::vector<Spalte<Z>> spalten_;
    std::vector<Z> zeilen_;
};

// The look every list shares: whole rows selected, nothing edited in place, columns sharing the
// width, no row numbers, one line per row at a fixed height (the view never measures thousands of
// rows), and sorting by a header click. The first click sorts ascending, the second descending,
// the third gives back the loaded order. Call after setModel().
void listenansicht_einrichten(QTableView* tabelle);

}  // namespace kolmbar::gui
