#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

class QCalendarWidget;
class QFrame;
class QLineEdit;
class QToolButton;

namespace kolmbar::gui {

// A date typed as text, German (15.12.2026) or ISO (2026-12-15), with a calendar pop-up beside it.
// The year always has four digits. The field only reads the shape: what it hands on is ISO text,
// so the core's check of the date and its messages stay the same wherever a date is entered. An
// empty field stays empty, for optional dates.
class DatumFeld : public QWidget {
    Q_OBJECT
  public:
    // `bezeichnung` names the field in the message that refuses unreadable text.
    explicit DatumFeld(const QString& bezeichnung, QWidget* eltern = nullptr);
    ~DatumFeld() override;

    // The entry as ISO text: empty when empty, an ISO-shaped entry as typed (without blanks
    // around it), a German one rearranged. Anything else throws UngueltigerWert.
    QString iso() const;
    // Shows an ISO date in the German form; text of another shape is shown as it is.
    void setze_iso(const QString& iso);
    void setze_datum(const QDate& datum);
    // The entered date; an invalid QDate when the field is empty or does not hold a real date.
    QDate datum() const;

    const QString& bezeichnung() const { return bezeichnung_; }
    QLineEdit* eingabe() const { return eingabe_; }
    QToolButton* kalender_knopf() const { return knopf_; }
    // The pop-up's calendar; it exists from the start and is shown by the button.
    QCalendarWidget* kalender() const { return kalender_; }
    bool kalender_offen() const;
    void kalender_oeffnen();

  private:
    void kalender_gewaehlt(const QDate& datum);

    QString bezeichnung_;
    QLineEdit* eingabe_;
    QToolButton* knopf_;
    QFrame* popup_;
    QCalendarWidget* kalender_;
};

}  // namespace kolmbar::gui
