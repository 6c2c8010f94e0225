#pragma once

#include <QApplication>
#include <QString>

namespace kolmbar::gui {

// Database file: KOLMBAR_DB when set and not empty (used unchanged), else verein.db in the folder
// Kolmbar under APPDATA or the home folder; that folder is created when missing.
QString standard_db_pfad();

// The icon compiled into the program; the path under the program root when it is missing.
QString icon_pfad();

// Errors that a tab does not catch end the action, not the program: they go to the error output.
class KolmbarApp : public QApplication {
  public:
    KolmbarApp(int& argc, char** argv);
    bool notify(QObject* empfaenger, QEvent* ereignis) override;
};

// Qt's own texts (standard buttons, file dialogs) in German from Qt's translations; false when
// they are not installed (the program then shows Qt's English texts).
bool qt_deutsch_laden(QCoreApplication& app);

// The whole program: Qt application, database, main window, event loop. Returns the exit status.
int app_main(int argc, char** argv);

}  // namespace kolmbar::gui
