#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"

#include <QString>

class QLabel;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

class DatumFeld;

// Asks for the due-date limit of the claims and the wished collection date; both are required.
class EinzugDialog : public FormularDialog {
    Q_OBJECT
  public:
    EinzugDialog(Verbindung& conn, const QString& titel, QWidget* parent = nullptr);

    // ISO texts.
    QString stichtag() const;
    QString wunschtermin() const;

    DatumFeld* stichtag_feld() const { return stichtag_; }
    DatumFeld* termin_feld() const { return termin_; }
    QLabel* hinweis() const { return hinweis_; }

  private:
    void uebernehmen() override;

    DatumFeld* stichtag_;
    DatumFeld* termin_;
    QLabel* hinweis_;
};

}  // namespace kolmbar::gui
