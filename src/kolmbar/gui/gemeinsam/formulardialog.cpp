#include "kolmbar/gui/gemeinsam/formulardialog.h"

#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kolmbar::gui {

FormularDialog::FormularDialog(QWidget* eltern)
    : QDialog(eltern),
      formular_(new QFormLayout),
      spalte_(new QVBoxLayout(this)),
      knoepfe_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    setModal(true);
    connect(knoepfe_, &QDialogButtonBox::accepted, this, &FormularDialog::accept);
    connect(knoepfe_, &QDialogButtonBox::rejected, this, &FormularDialog::reject);
    spalte_->addLayout(formular_);
    spalte_->addWidget(knoepfe_);
}

QPushButton* FormularDialog::ok_knopf() const {
    return knoepfe_->button(QDialogButtonBox::Ok);
}

void FormularDialog::accept() {
    if (mit_meldung(this, QStringLiteral("Eingabefehler"), [this] { uebernehmen(); }))
        QDialog::accept();
}

void FormularDialog::unter_formular(QWidget* widget) {
    spalte_->insertWidget(spalte_->indexOf(knoepfe_), widget);
}

}  // namespace kolmbar::gui
