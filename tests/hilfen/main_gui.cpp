#include "hilfen/sanitizer_optionen.h"
#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No box or dialog ever waits for a click that no one makes.
    kolmbar::gui::Meldung::testbetrieb();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
