#include "hilfen/sanitizer_optionen.h"
#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // What the program keeps per user (the last folders of the file dialogs) starts empty in each
    // test program and never reaches the real user's settings.
    QTemporaryDir benutzer_einstellungen;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       benutzer_einstellungen.path());
    // No box or dialog ever waits for a click that no one makes.
    kolmbar::gui::Meldung::testbetrieb();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
