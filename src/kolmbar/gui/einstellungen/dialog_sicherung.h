#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"

#include <QString>

#include <optional>

class QCheckBox;
class QLineEdit;

namespace kolmbar::gui {

// Asks how a backup is protected: a passphrase typed twice, or none, which has to be ticked on
// purpose. The passphrase lives only in the fields while the dialog is open.
class BackupDialog : public FormularDialog {
    Q_OBJECT
  public:
    explicit BackupDialog(QWidget* parent = nullptr);

    // The passphrase; absent when the backup is to be written without one.
    std::optional<QString> passphrase() const;

    QLineEdit* passphrase_feld() const { return passphrase_; }
    QLineEdit* wiederholung() const { return wiederholung_; }
    QCheckBox* ohne() const { return ohne_; }

  private:
    void uebernehmen() override;

    QLineEdit* passphrase_;
    QLineEdit* wiederholung_;
    QCheckBox* ohne_;
};

// Asks for the passphrase of an encrypted backup before it is checked and restored.
class PassphraseDialog : public FormularDialog {
    Q_OBJECT
  public:
    explicit PassphraseDialog(const QString& datei, QWidget* parent = nullptr);

    QString passphrase() const;
    QLineEdit* passphrase_feld() const { return passphrase_; }

  private:
    void uebernehmen() override;

    QLineEdit* passphrase_;
};

}  // namespace kolmbar::gui
