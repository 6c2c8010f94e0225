/*
 * Two small forms around the passphrase of a backup: one for choosing it when saving, one for
 * entering it when restoring. Both check their input in uebernehmen(), which refuses by throwing
 * UngueltigerWert, and the caller reads passphrase() from the still living dialog once it was
 * accepted. Neither trims the text, so spaces count as part of the passphrase.
 */
#include "kolmbar/gui/einstellungen/dialog_sicherung.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/sicherung.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace kolmbar::gui {

namespace {

// Created without a parent; the form layout adopts the field when its row is added.
QLineEdit* verdecktes_feld(const QString& name) {
    auto* feld = new QLineEdit;
    feld->setObjectName(name);
    feld->setEchoMode(QLineEdit::Password);
    return feld;
}

}  // namespace

BackupDialog::BackupDialog(QWidget* parent)
    : FormularDialog(parent),
      passphrase_(verdecktes_feld(QStringLiteral("passphrase"))),
      wiederholung_(verdecktes_feld(QStringLiteral("wiederholung"))),
      ohne_(new QCheckBox(QStringLiteral("Ohne Passphrase sichern (unverschluesselt)"))) {
    setWindowTitle(QStringLiteral("Datenbank-Backup"));
    formular()->addRow(QStringLiteral("Passphrase (mind. 8 Zeichen)"), passphrase_);
    formular()->addRow(QStringLiteral("Passphrase wiederholen"), wiederholung_);
    formular()->addRow(ohne_);
    auto* hinweis = new QLabel(QStringLiteral(
        "Die Passphrase wird nirgends gespeichert. Ohne sie laesst sich die Sicherung nicht "
        "wiederherstellen - bitte sicher aufbewahren. Eine Sicherung ohne Passphrase kann jeder "
        "lesen, der die Datei erhaelt."));
    hinweis->setWordWrap(true);
    unter_formular(hinweis);
    // Ticking only disables the fields and keeps their text, so unticking brings back what was
    // typed.
    connect(ohne_, &QCheckBox::toggled, this, [this](bool ohne) {
        passphrase_->setEnabled(!ohne);
        wiederholung_->setEnabled(!ohne);
    });
}

// The tick wins over any text left in the disabled fields. Callers must treat absent as "write
// unencrypted", not as an empty passphrase.
std::optional<QString> BackupDialog::passphrase() const {
    if (ohne_->isChecked()) return std::nullopt;
    return passphrase_->text();
}

// The rules for a passphrase are checked on the first field before the two are compared, so an
// unsuitable one is reported as such even if the repetition differs too.
void BackupDialog::uebernehmen() {
    if (ohne_->isChecked()) return;
    passphrase_pruefen(passphrase_->text());
    if (passphrase_->text() != wiederholung_->text())
        throw UngueltigerWert(QStringLiteral("Die beiden Passphrasen stimmen nicht ueberein."));
}

PassphraseDialog::PassphraseDialog(const QString& datei, QWidget* parent)
    : FormularDialog(parent), passphrase_(verdecktes_feld(QStringLiteral("passphrase"))) {
    setWindowTitle(QStringLiteral("Verschluesselte Sicherung"));
    auto* text = new QLabel(QStringLiteral("Die Sicherung '%1' ist verschluesselt.")
                                .arg(QDir::toNativeSeparators(datei)));
    text->setWordWrap(true);
    formular()->addRow(text);
    formular()->addRow(QStringLiteral("Passphrase"), passphrase_);
}

QString PassphraseDialog::passphrase() const {
    return passphrase_->text();
}

// Only an empty entry is refused here; whether the passphrase fits the file shows when the caller
// decrypts it.
void PassphraseDialog::uebernehmen() {
    if (passphrase_->text().isEmpty())
        throw UngueltigerWert(QStringLiteral("Bitte die Passphrase der Sicherung eingeben."));
}

}  // namespace kolmbar::gui
