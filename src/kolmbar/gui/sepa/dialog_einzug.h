#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"

#include <QDate>
#include <QString>

class QDateEdit;
class QLabel;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// Asks for the due-date limit of the claims and the wished collection date.
class EinzugDialog : public FormularDialog {
    Q_OBJECT
  public:
    EinzugDialog(Verbindung& conn, const QString& titel, QWidget* parent = nullptr);

    // ISO texts.
    QString stichtag() const;
    QString wunschtermin() const;

    QDateEdit* stichtag_feld() const { return stichtag_; }
    QDateEdit* termin_feld() const { return termin_; }
    QLabel* hinweis() const { return hinweis_; }

  private:
    QDateEdit* stichtag_;
    QDateEdit* termin_;
    QLabel* hinweis_;
};

// YYYY-MM-DD from the date's parts, whatever the year.
QString iso_text(const QDate& datum);

}  // namespace kolmbar::gui
