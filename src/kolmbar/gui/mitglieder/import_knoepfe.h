#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

class TabMitglieder;

// The members tab's import buttons, "CSV-Import", "Beitritt-Import" and "Import-Assistent ...",
// with their actions.
// Lives as a child of the tab and reloads its list after an import.
class ImportKnoepfe : public QObject {
    Q_OBJECT
  public:
    ImportKnoepfe(Verbindung& conn, TabMitglieder* tab);

    // Title and filter in, the chosen path out (empty when cancelled). A file open dialog by
    // default; tests replace it.
    std::function<QString(const QString& titel, const QString& filter)> datei_waehlen;

    void csv_import();
    void beitritt_import();
    // Lists of other programs: the import assistant.
    void assistent();

  private:
    Verbindung& conn_;
    TabMitglieder* tab_;
};

}  // namespace kolmbar::gui
