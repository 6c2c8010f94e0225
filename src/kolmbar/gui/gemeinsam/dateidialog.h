#pragma once

#include <QFileIconProvider>
#include <QString>

class QWidget;

namespace kolmbar::gui {

// Icons and type names by the name alone. Qt's own provider may ask the MIME database, which opens
// and closes every file of the folder to look at its content; closing any handle of the database
// file drops every POSIX lock the program holds on it, and another process may then truncate the
// shared-memory file the program has mapped.
class NamensSymbole : public QFileIconProvider {
  public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
};

// The program's file dialogs: Qt's own dialog with NamensSymbole, run through Meldung, so tests
// can drive them. Each returns the chosen path, or an empty text when cancelled.
// The title names the kind of file: a dialog starts in the folder last chosen in a dialog of the
// same title, else in the folder last chosen in any of them (kept in QSettings, per user), else
// where the caller says; a proposed file name is kept.
QString datei_oeffnen(QWidget* eltern, const QString& titel, const QString& ordner,
                      const QString& filter);
QString datei_speichern(QWidget* eltern, const QString& titel, const QString& vorschlag,
                        const QString& filter);
QString ordner_oeffnen(QWidget* eltern, const QString& titel, const QString& ordner);

}  // namespace kolmbar::gui
