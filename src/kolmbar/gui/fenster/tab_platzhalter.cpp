/*
 * Shows a single centred, greyed-out label saying that the area follows in a later version; the
 * connection passed in is not used.
 */
#include "kolmbar/gui/fenster/tab_platzhalter.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kolmbar::gui {

TabPlatzhalter::TabPlatzhalter(Verbindung&, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* hinweis =
        new QLabel(QStringLiteral("Dieser Bereich folgt in einer spaeteren Version."), this);
    hinweis->setAlignment(Qt::AlignCenter);
    hinweis->setEnabled(false);
    layout->addWidget(hinweis);
}

}  // namespace kolmbar::gui
