#include "kolmbar/gui/fenster/handbuch.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace kolmbar::gui {

namespace {

const QString QUELLE = QStringLiteral("qrc:/resources/handbuch.html");

}  // namespace

Handbuch::Handbuch(QWidget* eltern) : QDialog(eltern), browser_(new QTextBrowser(this)) {
    setWindowTitle(QStringLiteral("Kolmbar - Handbuch"));
    resize(760, 640);
    // Links to the outside would leave the program's own pages; there are none.
    browser_->setOpenExternalLinks(false);
    browser_->setSource(QUrl(QUELLE));

    auto* knoepfe = new QDialogButtonBox(QDialogButtonBox::Close, this);
    knoepfe->button(QDialogButtonBox::Close)->setText(QStringLiteral("Schliessen"));
    connect(knoepfe, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(browser_, 1);
    layout->addWidget(knoepfe);
}

void Handbuch::zeigen(const QString& abschnitt) {
    QUrl ziel(QUELLE);
    if (!abschnitt.isEmpty()) ziel.setFragment(abschnitt);
    show();
    raise();
    activateWindow();
    // After show(): the anchor can only be scrolled to once the page has its size.
    browser_->setSource(ziel);
    if (!abschnitt.isEmpty()) browser_->scrollToAnchor(abschnitt);
}

}  // namespace kolmbar::gui
