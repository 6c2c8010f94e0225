#pragma once

#include "kolmbar/basis/geld.h"
#include "kolmbar/camt/abgleich.h"

#include <QString>

#include <utility>
#include <vector>

class QLabel;
class QTableView;
class QWidget;

namespace kolmbar::gui {

enum class Kategorie { zugeordnet, ruecklaeufer, nicht_zugeordnet };

// One statement record of a report as the tables show it. `nr` names the record in its report, so
// a row is found again whatever order the view shows.
struct Berichtszeile {
    Kategorie kategorie = Kategorie::nicht_zugeordnet;
    int nr = 0;
    QString datum;
    Cent betrag_cent = 0;
    QString gegenpartei;
    // For a line left over: the cash book entry or donation it was booked to by hand, if any.
    QString zuordnung;
    QString detail;  // the method, the reason of the return, or why nothing was booked
};

// The booked lines, then the returns, then the lines left over.
std::vector<Berichtszeile> berichtszeilen(const camt::Bericht& bericht);

// A word-wrapped label that takes the width the layout gives it: a long file name or message must
// not make the window wider than the screen.
QLabel* umbruch_label(const QString& text, QWidget* eltern, Qt::TextFormat format = Qt::PlainText);

// Gives the short columns (dates, amounts, ids) a fixed starting width that the user may change,
// so the columns left stretching get the room for the long texts. Call after
// listenansicht_einrichten().
void kurze_spalten(QTableView* tabelle, const std::vector<std::pair<int, int>>& spalte_breite);

}  // namespace kolmbar::gui
