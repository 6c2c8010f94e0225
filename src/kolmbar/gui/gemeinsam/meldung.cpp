/*
 * Passes message boxes and dialogs through one gate each, zeigen() and ausfuehren(), which either
 * run them for real or answer them from queues and record them. Queues, record and test switch sit
 * in one process-wide Zustand without a lock, so like the widgets it belongs to the GUI thread.
 * Boxes and dialogs draw on separate queues, each from the front. mit_meldung() builds on this to
 * turn exceptions into a box and a bool, and the button and number helpers build on it in turn.
 */
#include "kolmbar/gui/gemeinsam/meldung.h"

#include "kolmbar/basis/fehler.h"

#include <QAbstractButton>
#include <QDialog>
#include <QInputDialog>

#include <deque>
#include <exception>

namespace kolmbar::gui {

namespace {

struct Zustand {
    bool testbetrieb = false;
    std::deque<QMessageBox::StandardButton> antworten;
    std::deque<std::function<void(QDialog&)>> dialoge;
    std::vector<Gezeigt> gezeigt;
};

Zustand& zustand() {
    static Zustand z;
    return z;
}

QMessageBox::StandardButton zeigen(QMessageBox& box) {
    Zustand& z = zustand();
    // A queued answer diverts a box even outside test mode, but only that one: with the queue
    // empty again, the next box runs exec().
    if (z.antworten.empty() && !z.testbetrieb) {
        box.exec();
        return box.clickedButton() ? box.standardButton(box.clickedButton())
                                   : QMessageBox::NoButton;
    }
    // The box was built all the same, so the record is what the user would have seen.
    Gezeigt g{.titel = box.windowTitle(), .text = box.text(), .symbol = box.icon()};
    for (QAbstractButton* k : box.buttons()) g.knoepfe << k->text();
    QMessageBox::StandardButton antwort = QMessageBox::NoButton;
    if (!z.antworten.empty()) {
        antwort = z.antworten.front();
        z.antworten.pop_front();
        // Null when the box has no such button; `gewaehlt` then stays empty although the answer is
        // still returned.
        if (QAbstractButton* k = box.button(antwort)) g.gewaehlt = k->text();
    }
    z.gezeigt.push_back(std::move(g));
    return antwort;
}

void einfache_box(QMessageBox::Icon symbol, QWidget* eltern, const QString& titel,
                  const QString& text) {
    QMessageBox box(symbol, titel, text, QMessageBox::Ok, eltern);
    zeigen(box);
}

}  // namespace

void Meldung::information(QWidget* eltern, const QString& titel, const QString& text) {
    einfache_box(QMessageBox::Information, eltern, titel, text);
}

void Meldung::warnung(QWidget* eltern, const QString& titel, const QString& text) {
    einfache_box(QMessageBox::Warning, eltern, titel, text);
}

void Meldung::kritisch(QWidget* eltern, const QString& titel, const QString& text) {
    einfache_box(QMessageBox::Critical, eltern, titel, text);
}

QMessageBox::StandardButton Meldung::frage(QWidget* eltern, const QString& titel,
                                           const QString& text, const Frageknoepfe& art) {
    QMessageBox box(art.symbol, titel, text, art.knoepfe, eltern);
    // Done before zeigen(), so the record holds the action's own words. A caption for a button the
    // box lacks is skipped.
    for (const auto& [knopf, beschriftung] : art.beschriftungen)
        if (QAbstractButton* k = box.button(knopf)) k->setText(beschriftung);
    box.setDefaultButton(art.standard);
    if (art.abbruch != QMessageBox::NoButton) box.setEscapeButton(art.abbruch);
    return zeigen(box);
}

int Meldung::ausfuehren(QDialog& dialog) {
    Zustand& z = zustand();
    if (z.dialoge.empty() && !z.testbetrieb) return dialog.exec();
    // Recorded before the step runs, so a box opened during the step follows its dialog in the
    // record.
    z.gezeigt.push_back({.titel = dialog.windowTitle(), .dialog = true});
    if (z.dialoge.empty()) {
        dialog.reject();
        return dialog.result();
    }
    // Taken off the queue before it runs: a step that opens another dialog through ausfuehren()
    // then gets the next step, not itself again.
    const auto schritt = std::move(z.dialoge.front());
    z.dialoge.pop_front();
    // A dialog used before may still carry Accepted from its last run.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    schritt(dialog);
    // accept() and reject() hide the dialog, so one still visible has not been decided.
    if (dialog.isVisible()) dialog.reject();
    return dialog.result();
}

void Meldung::testbetrieb() {
    zustand().testbetrieb = true;
}

void Meldung::naechste_antwort_setzen(QMessageBox::StandardButton antwort) {
    zustand().antworten.push_back(antwort);
}

void Meldung::naechster_dialog(std::function<void(QDialog&)> schritt) {
    zustand().dialoge.push_back(std::move(schritt));
}

std::vector<Gezeigt> Meldung::abholen() {
    return std::exchange(zustand().gezeigt, {});
}

int Meldung::offene_antworten() {
    return int(zustand().antworten.size() + zustand().dialoge.size());
}

void Meldung::zuruecksetzen() {
    // The test switch is left as it is; only queues and record are emptied.
    Zustand& z = zustand();
    z.antworten.clear();
    z.dialoge.clear();
    z.gezeigt.clear();
}

bool mit_meldung(QWidget* eltern, const QString& titel, const std::function<void()>& aktion,
                 const Fehleranzeige& anzeige) {
    QString text;
    try {
        aktion();
        return true;
    } catch (const Fehler& e) {
        text = e.nachricht();
    } catch (const std::exception& e) {
        // Not ours (a library's, out of memory): its text is all there is to show.
        text = QString::fromUtf8(e.what());
    }
    // Opened after the handlers have ended, so the box's event loop does not run inside a catch
    // block. Exceptions of other types pass through to the caller.
    QMessageBox box(anzeige.symbol, titel, anzeige.vorspann + text, QMessageBox::Ok, eltern);
    zeigen(box);
    return false;
}

void bei_klick(QAbstractButton* knopf, QWidget* eltern, std::function<void()> aktion) {
    // With `eltern` as context the connection ends when it is destroyed, so the captured pointer
    // is not used afterwards. The title is read at the click and follows later caption changes.
    QObject::connect(knopf, &QAbstractButton::clicked, eltern,
                     [knopf, eltern, aktion = std::move(aktion)] {
                         mit_meldung(eltern, knopf->text(), aktion);
                     });
}

std::optional<int> ganzzahl_abfragen(QWidget* eltern, const QString& titel, const QString& frage,
                                     int wert, int min, int max) {
    QInputDialog dialog(eltern);
    dialog.setWindowTitle(titel);
    dialog.setLabelText(frage);
    // The range must precede the value, which is clamped to the range in force: 150 with a range
    // of 1 to 120 starts as 120.
    dialog.setIntRange(min, max);
    dialog.setIntValue(wert);
    dialog.setIntStep(1);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return std::nullopt;
    return dialog.intValue();
}

}  // namespace kolmbar::gui
