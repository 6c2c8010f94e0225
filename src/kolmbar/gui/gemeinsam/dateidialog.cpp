#include "kolmbar/gui/gemeinsam/dateidialog.h"

#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QFileDialog>
#include <QFileInfo>

namespace kolmbar::gui {

QIcon NamensSymbole::icon(const QFileInfo& info) const {
    // isDir() asks the file system for the entry's kind without opening it.
    return icon(info.isDir() ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File);
}

QString NamensSymbole::type(const QFileInfo& info) const {
    if (info.isDir()) return QStringLiteral("Ordner");
    const QString endung = info.suffix();
    return endung.isEmpty() ? QStringLiteral("Datei") : endung.toUpper() + QStringLiteral("-Datei");
}

namespace {

QString ausfuehren(QWidget* eltern, const QString& titel, const QString& start,
                   const QString& filter, QFileDialog::FileMode modus,
                   QFileDialog::AcceptMode art) {
    static NamensSymbole symbole;
    QFileDialog dialog(eltern, titel, start, filter);
    // A native dialog would look at the files with its own means, out of the program's hands.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setIconProvider(&symbole);
    dialog.setFileMode(modus);
    dialog.setAcceptMode(art);
    if (modus == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return {};
    return dialog.selectedFiles().value(0);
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
