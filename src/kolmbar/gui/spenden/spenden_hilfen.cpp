/*
 * Helpers shared by the donation screens: running a core action with error messages, sizing a
 * table column and confirming a cancellation. spenden_aktion() handles refusals itself and leaves
 * other errors to mit_meldung().
 */
#include "kolmbar/gui/spenden/spenden_hilfen.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace kolmbar::gui {

bool spenden_aktion(QWidget* eltern, const QString& titel, const std::function<void()>& aktion) {
    // A refusal is caught inside the inner function, so mit_meldung() sees a normal return; this
    // flag carries the failure out to the result.
    bool abgelehnt = false;
    auto ablehnen = [&](const Fehler& e) {
        abgelehnt = true;
        Meldung::warnung(eltern, QStringLiteral("Nicht moeglich"), e.nachricht());
    };
    const bool ok = mit_meldung(eltern, titel, [&] {
        try {
            aktion();
        } catch (const SpendenFehler& e) {
            ablehnen(e);
        } catch (const UngueltigerWert& e) {
            ablehnen(e);
        }
    });
    return ok && !abgelehnt;
}

void spalte_fuer(QTableView* tabelle, int spalte, const QString& muster) {
    QHeaderView* kopf = tabelle->horizontalHeader();
    const QString titel = tabelle->model()->headerData(spalte, Qt::Horizontal).toString();
    // Room for the cell margins and the sort arrow.
    const int breite = std::max(tabelle->fontMetrics().horizontalAdvance(muster),
                                kopf->fontMetrics().horizontalAdvance(titel) + 16) +
                       16;
    // Interactive mode makes the width below count; a stretched column would get its width from
    // the header. With a sample 80 pixels wide and a title of 70, the result is max(80, 70 + 16) +
    // 16 = 102.
    kopf->setSectionResizeMode(spalte, QHeaderView::Interactive);
    kopf->resizeSection(spalte, breite);
}

bool storno_bestaetigt(QWidget* eltern, std::int64_t id) {
    return Meldung::frage(eltern, QStringLiteral("Storno"),
                          QStringLiteral("Bestaetigung Nr. %1 stornieren?\n(Korrektur nur per "
                                         "Storno + Neuausstellung - der Datensatz bleibt "
                                         "nachvollziehbar erhalten.)")
                              .arg(id)) == QMessageBox::Yes;
}

}  // namespace kolmbar::gui
