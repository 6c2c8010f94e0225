/*
 * Runs the open, save and folder dialogs through one shared function, ausfuehren, which differs
 * only by file mode and accept mode. Before the dialog opens, startpfad combines the remembered
 * folder with the caller's suggestion; after an accepted choice, ordner_merken stores the folder
 * for the next time. The dialog title doubles as the settings key, so changing a title makes its
 * remembered folder unreachable.
 */
#include "kolmbar/gui/gemeinsam/dateidialog.h"

#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>

namespace kolmbar::gui {

QIcon NamensSymbole::icon(const QFileInfo& info) const {
    // isDir() asks the file system for the entry's kind without opening it.
    return icon(info.isDir() ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
}

QString NamensSymbole::type(const QFileInfo& info) const {
    if (info.isDir()) return QStringLiteral("Ordner");
    // Takes the part after the last dot: "liste.csv" gives "CSV-Datei", and "archiv.tar.gz" gives
    // "GZ-Datei".
    const QString endung = info.suffix();
    return endung.isEmpty() ? QStringLiteral("Datei") : endung.toUpper() + QStringLiteral("-Datei");
}

namespace {

const QString GRUPPE = QStringLiteral("letzte_ordner/");
// The last folder of any kind.
const QString ZULETZT = QStringLiteral("letzte_ordner/_zuletzt");

QString schluessel(const QString& titel) {
    // QSettings reads slashes as groups.
    return GRUPPE + QString(titel).replace('/', '_').replace('\\', '_');
}

QString gemerkter_ordner(const QString& titel) {
    const QSettings einstellungen;
    // The title's own folder comes before the shared one. An entry whose folder no longer exists
    // is passed over, so a deleted folder or a removed drive falls through to the next choice.
    for (const QString& name : {schluessel(titel), ZULETZT}) {
        const QString ordner = einstellungen.value(name).toString();
        // stat only: nothing in the folder is opened.
        if (!ordner.isEmpty() && QFileInfo(ordner).isDir()) return ordner;
    }
    return {};
}

QString startpfad(const QString& titel, const QString& vorgabe) {
    const QString ordner = gemerkter_ordner(titel);
    if (ordner.isEmpty()) return vorgabe;
    // A suggestion that is a file keeps only its name: with /home/k/Export remembered,
    // /tmp/liste.csv becomes /home/k/Export/liste.csv. An empty suggestion or an existing folder
    // is replaced entirely.
    const QFileInfo info(vorgabe);
    if (vorgabe.isEmpty() || info.isDir()) return ordner;
    return QDir(ordner).filePath(info.fileName());
}

void ordner_merken(const QString& titel, const QString& ordner) {
    QSettings einstellungen;
    einstellungen.setValue(schluessel(titel), ordner);
    einstellungen.setValue(ZULETZT, ordner);
}

QString ausfuehren(QWidget* eltern, const QString& titel, const QString& start,
                   const QString& filter, QFileDialog::FileMode modus,
                   QFileDialog::AcceptMode art) {
    // The dialog does not take ownership of the icon provider, so one static object serves all
    // dialogs and outlives each of them.
    static NamensSymbole symbole;
    QFileDialog dialog(eltern, titel, startpfad(titel, start), filter);
    // A native dialog would look at the files with its own means, out of the program's hands.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(&symbole);
    dialog.setFileMode(modus);
    dialog.setAcceptMode(art);
    if (modus == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return {};
    const QString gewaehlt = dialog.selectedFiles().value(0);
    if (!gewaehlt.isEmpty())
        ordner_merken(titel, modus == QFileDialog::Directory
                                 ? QFileInfo(gewaehlt).absoluteFilePath()
                                 : QFileInfo(gewaehlt).absolutePath());
    return gewaehlt;
}

}  // namespace

QString datei_oeffnen(QWidget* eltern, const QString& titel, const QString& ordner,
                      const QString& filter) {
    return ausfuehren(eltern, titel, ordner, filter, QFileDialog::ExistingFile,
                      QFileDialog::AcceptOpen);
}

QString datei_speichern(QWidget* eltern, const QString& titel, const QString& vorschlag,
                        const QString& filter) {
    return ausfuehren(eltern, titel, vorschlag, filter, QFileDialog::AnyFile,
                      QFileDialog::AcceptSave);
}

QString ordner_oeffnen(QWidget* eltern, const QString& titel, const QString& ordner) {
    return ausfuehren(eltern, titel, ordner, QString(), QFileDialog::Directory,
                      QFileDialog::AcceptOpen);
}

}  // namespace kolmbar::gui
