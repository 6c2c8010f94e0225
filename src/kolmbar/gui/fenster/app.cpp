/*
 * Brings the program up and runs it until the event loop ends. app_main builds the application
 * object, opens the database at the path from standard_db_pfad, and lends that one connection to
 * the main window by reference. If the database cannot be opened, the run ends with status 1
 * before a main window exists. Once the loop runs, notify stands between Qt and the event
 * handlers, so a std::exception thrown by one of them is printed and the loop goes on.
 */
#include "kolmbar/gui/fenster/app.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/basis/speicher.h"
#include "kolmbar/gui/fenster/hauptfenster.h"
#include "kolmbar/gui/gemeinsam/meldung.h"
#include "kolmbar/speicher/dateiablage.h"
#include "kolmbar/speicher/db.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>

namespace kolmbar::gui {

QString standard_db_pfad() {
    QString env = qEnvironmentVariable("KOLMBAR_DB");
    if (!env.isEmpty()) return env;
    QString basis =
        qEnvironmentVariableIsSet("APPDATA") ? qEnvironmentVariable("APPDATA") : QDir::homePath();
    QString ordner = QDir(basis).filePath(QStringLiteral("Kolmbar"));
    QDir().mkpath(ordner);
    return QDir(ordner).filePath(QStringLiteral("verein.db"));
}

QString icon_pfad() {
    const QString eingebaut = QStringLiteral(":/assets/logo.ico");
    if (QFile::exists(eingebaut)) return eingebaut;
    // Starts at the parent of the executable's folder: with the executable in /opt/k/bin the
    // result is /opt/k/assets/logo.ico. The path is returned without a check, so app_main tests
    // that it exists.
    QDir wurzel(QCoreApplication::applicationDirPath());
    wurzel.cdUp();
    return QDir::cleanPath(wurzel.filePath(QStringLiteral("assets/logo.ico")));
}

KolmbarApp::KolmbarApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool KolmbarApp::notify(QObject* empfaenger, QEvent* ereignis) {
    try {
        return QApplication::notify(empfaenger, ereignis);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
    }
    return false;
}

bool qt_deutsch_laden(QCoreApplication& app) {
    auto* uebersetzung = new QTranslator(&app);
    if (!uebersetzung->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                            QStringLiteral("_"),
                            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // The application would own the translator until exit, so one that loaded nothing is
        // deleted here.
        delete uebersetzung;
        return false;
    }
    return QCoreApplication::installTranslator(uebersetzung);
}

int app_main(int argc, char** argv) {
    speicher_einrichten();
    KolmbarApp app(argc, argv);
    qt_deutsch_laden(app);
    // A QSettings built without arguments, as in the file dialogs, finds its storage through these
    // two names, so they must be set before the first one is created.
    QApplication::setApplicationName(QLatin1String(PROGRAMM_NAME));
    QApplication::setOrganizationName(QLatin1String(HERSTELLER));
    QString icon = icon_pfad();
    if (QFile::exists(icon)) QApplication::setWindowIcon(QIcon(icon));

    // Declared before the window, which keeps a reference to the connection: locals are destroyed
    // in reverse order, so the window and its tabs go first.
    std::unique_ptr<Verbindung> conn;
    try {
        conn = verbinden(standard_db_pfad());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        // Started from the desktop nobody reads the error output; the offscreen platform has no
        // one to answer a box.
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::critical(nullptr, QStringLiteral("Kolmbar kann nicht starten"),
                                  QString::fromUtf8(e.what()));
        return 1;
    }
    // Output files whose records the last session committed but could not name any more.
    mit_meldung(nullptr, QStringLiteral("Dateien ablegen"),
                [&] { ausstehende_dateien_uebernehmen(*conn); });
    Hauptfenster fenster(*conn);
    fenster.an_bildschirm_anpassen();
    fenster.show();
    return app.exec();
}

}  // namespace kolmbar::gui
