#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QAbstractButton;
class QDialog;
class QWidget;

namespace kolmbar::gui {

// What a message box or dialog showed, or would have shown when a test answered it.
struct Gezeigt {
    QString titel;
    QString text;  // empty for a dialog
    QMessageBox::Icon symbol = QMessageBox::NoIcon;
    QStringList knoepfe;  // the box's button texts
    QString gewaehlt;     // text of the button that answered; empty when none did
    bool dialog = false;
};

// Buttons of a question box. Standard buttons keep their roles (and so their place in the row);
// `beschriftungen` gives them the action's own words.
struct Frageknoepfe {
    QMessageBox::StandardButtons knoepfe = QMessageBox::Yes | QMessageBox::No;
    QMessageBox::StandardButton standard = QMessageBox::NoButton;
    QMessageBox::StandardButton abbruch = QMessageBox::NoButton;
    QMessageBox::Icon symbol = QMessageBox::Question;
    std::vector<std::pair<QMessageBox::StandardButton, QString>> beschriftungen;
};

// The one door for every modal window of the program: message boxes and dialogs. Tests answer them
// through the hooks below instead of waiting for a window to appear.
class Meldung {
  public:
    static void information(QWidget* eltern, const QString& titel, const QString& text);
    static void warnung(QWidget* eltern, const QString& titel, const QString& text);
    static void kritisch(QWidget* eltern, const QString& titel, const QString& text);
    // The button that answered; NoButton when the box was closed without one.
    static QMessageBox::StandardButton frage(QWidget* eltern, const QString& titel,
                                             const QString& text, const Frageknoepfe& art = {});

    // Runs the dialog modally (exec()) and returns its result.
    static int ausfuehren(QDialog& dialog);

    // --- Tests only.
    // From now on no box or dialog blocks: one without a queued answer is recorded and closed
    // (NoButton, Rejected) instead of shown.
    static void testbetrieb();
    // The next box returns `antwort` without being shown. Answers queue up in order.
    static void naechste_antwort_setzen(QMessageBox::StandardButton antwort);
    // The next dialog is shown and handed to `schritt` instead of running its own event loop; a
    // dialog that `schritt` leaves open is rejected.
    static void naechster_dialog(std::function<void(QDialog&)> schritt);
    // Everything recorded since the last call, in the order it opened.
    static std::vector<Gezeigt> abholen();
    // Queued answers and dialog steps not used yet.
    static int offene_antworten();
    // Drops queued answers, steps and the record.
    static void zuruecksetzen();
};

struct Fehleranzeige {
    QString vorspann;  // a line put before the error text
    QMessageBox::Icon symbol = QMessageBox::Warning;
};

// Runs the action; an error it throws is shown with its text unchanged in a box titled `titel`
// (a warning unless said otherwise), so no action fails silently. True when the action succeeded.
bool mit_meldung(QWidget* eltern, const QString& titel, const std::function<void()>& aktion,
                 const Fehleranzeige& anzeige = {});

// Connects the button to its action run through mit_meldung, titled with the button's text: an
// error the action does not show under its own title still reaches the user.
void bei_klick(QAbstractButton* knopf, QWidget* eltern, std::function<void()> aktion);

// Asks for a whole number in [min, max]; absent when cancelled.
std::optional<int> ganzzahl_abfragen(QWidget* eltern, const QString& titel, const QString& frage,
                                     int wert, int min, int max);

}  // namespace kolmbar::gui
