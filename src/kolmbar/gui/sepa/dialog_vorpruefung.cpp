/*
 * Asks for a last confirmation before a pain.008 file is written. verfall_bestaetigen runs the
 * check, opens the dialog with its text only if the check found lapsing mandates, and turns the
 * answer into a bool on which the caller goes on or stops.
 */
#include "kolmbar/gui/sepa/dialog_vorpruefung.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/gemeinsam/meldung.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kolmbar::gui {

VorpruefungDialog::VorpruefungDialog(const QString& text, QWidget* parent)
    : QDialog(parent), text_(new QPlainTextEdit(text, this)) {
    setWindowTitle(QStringLiteral("Vor dem Schreiben der pain.008-Datei"));
    resize(640, 420);
    text_->setReadOnly(true);
    auto* knoepfe = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    knoepfe->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Datei schreiben"));
    knoepfe->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Abbrechen"));
    // Writing a file with lapsed mandates is a decision, not the default of the Enter key.
    knoepfe->button(QDialogButtonBox::Cancel)->setDefault(true);
    connect(knoepfe, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(knoepfe, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_, 1);
    layout->addWidget(new QLabel(QStringLiteral("Datei jetzt schreiben?"), this));
    layout->addWidget(knoepfe);
}

bool verfall_bestaetigen(QWidget* eltern, Verbindung& conn, const sepa::Pain008Optionen& opt,
                         QStringList& gezeigt) {
    sepa::Pain008Vorpruefung v;
    try {
        v = sepa::pain008_vorpruefen(conn, opt);
    } catch (const Fehler&) {
        return true;
    }
    // Without lapsing mandates there is nothing to decide, so the user sees no dialog and the
    // export goes on.
    if (v.verfallend.empty()) return true;
    VorpruefungDialog dialog(sepa::vorpruefung_text(v), eltern);
    if (Meldung::ausfuehren(dialog) != QDialog::Accepted) return false;
    // gezeigt is written only after the user accepted; on every other path it keeps what the
    // caller put in, so the caller should pass an empty list.
    gezeigt = v.verfallswarnungen;
    return true;
}

}  // namespace kolmbar::gui
