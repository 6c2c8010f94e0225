/*
 * Passes answers on to static functions of Meldung, so the queue is shared and a second Antworten
 * object would clear the first one's; only the collected record belongs to the object.
 */
#include "hilfen/gui/boxen.h"

#include <gtest/gtest.h>

namespace kolmbar::test {

using gui::Meldung;

Antworten::Antworten() {
    Meldung::zuruecksetzen();
}

Antworten::~Antworten() {
    Meldung::zuruecksetzen();
}

Antworten& Antworten::box(QMessageBox::StandardButton knopf) {
    Meldung::naechste_antwort_setzen(knopf);
    return *this;
}

Antworten& Antworten::dialog(std::function<void(QDialog&)> schritt) {
    Meldung::naechster_dialog(std::move(schritt));
    return *this;
}

// Adds what was shown since the last call, so call it again after each click.
const std::vector<gui::Gezeigt>& Antworten::gesehen() {
    for (gui::Gezeigt& g : Meldung::abholen()) gesehen_.push_back(std::move(g));
    return gesehen_;
}

QStringList Antworten::titel() {
    QStringList t;
    for (const gui::Gezeigt& g : gesehen()) t << g.titel;
    return t;
}

gui::Gezeigt Antworten::einzige() {
    const auto& alle = gesehen();
    EXPECT_EQ(alle.size(), 1u) << titel().join(QStringLiteral(" | ")).toStdString();
    // An empty record yields a blank entry, so the caller's checks can continue.
    return alle.empty() ? gui::Gezeigt{} : alle.front();
}

bool Antworten::alle_benutzt() const {
    return Meldung::offene_antworten() == 0;
}

}  // namespace kolmbar::test
