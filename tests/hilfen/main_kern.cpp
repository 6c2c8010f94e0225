#include "hilfen/sanitizer_optionen.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A test may run itself again as a tool without Qt's graphical layer would (kindlauf).
    const QByteArray anwendung = qgetenv("KOLMBAR_TEST_ANWENDUNG");
    std::unique_ptr<QCoreApplication> app;
    if (anwendung == "kern")
        app = std::make_unique<QCoreApplication>(argc, argv);
    else if (anwendung != "keine")
        app = std::make_unique<QGuiApplication>(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
