#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"
#include "kolmbar/sepa/sepa_auswahl.h"

#include <QString>

class QLabel;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

class DatumFeld;

// Asks for the due-date limit of the claims and the wished collection date; both are required.
// Proposes dates that find the open claims (sepa::einzug_vorschlagen), and OK refuses a limit by
// which nothing is due, naming the next due date, before anything else is asked.
class EinzugDialog : public FormularDialog {
    Q_OBJECT
  public:
    EinzugDialog(Verbindung& conn, const QString& titel,
                 sepa::Einzugsschritt schritt = sepa::Einzugsschritt::lastschrift,
                 QWidget* parent = nullptr);

    // ISO texts.
    QString stichtag() const;
    QString wunschtermin() const;

    DatumFeld* stichtag_feld() const { return stichtag_; }
    DatumFeld* termin_feld() const { return termin_; }
    QLabel* hinweis() const { return hinweis_; }

  private:
    void uebernehmen() override;

    Verbindung& conn_;
    sepa::Einzugsschritt schritt_;
    DatumFeld* stichtag_;
    DatumFeld* termin_;
    QLabel* hinweis_;
};

}  // namespace kolmbar::gui
