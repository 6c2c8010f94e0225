#include "hilfen/gui/boxen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

namespace kolmbar::test {

std::shared_ptr<BoxInhalt> naechste_box_beantworten(QMessageBox::StandardButton knopf) {
    auto inhalt = std::make_shared<BoxInhalt>();
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, inhalt, knopf]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        timer->stop();
        timer->deleteLater();
        inhalt->gesehen = true;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            inhalt->titel = box->windowTitle();
            inhalt->text = box->text();
            inhalt->symbol = box->icon();
            if (QAbstractButton* b = box->button(knopf)) {
                b->click();
                return;
            }
        } else {
            inhalt->titel = modal->windowTitle();
        }
        modal->close();
    });
    timer->start();
    return inhalt;
}

}  // namespace kolmbar::test
