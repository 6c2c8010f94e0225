#include "kolmbar/gui/mitglieder/import_knoepfe.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/gui/mitglieder/tab_mitglieder.h"
#include "kolmbar/mitglieder/beitritt.h"
#include "kolmbar/mitglieder/importer.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>

#include <exception>

namespace kolmbar::gui {

namespace {

constexpr int GEZEIGTE_ZEILEN = 10;

QString erste_zeilen(const QStringList& zeilen) {
    return zeilen.mid(0, GEZEIGTE_ZEILEN).join(u'\n');
}

void nicht_importiert(QWidget* eltern, const QString& titel, const QString& grund) {
    QMessageBox::warning(eltern, titel,
                         QStringLiteral("Die Datei konnte nicht importiert werden:\n") + grund);
}

}  // namespace

ImportKnoepfe::ImportKnoepfe(Verbindung& conn, TabMitglieder* tab)
    : QObject(tab), conn_(conn), tab_(tab) {
    datei_waehlen = [tab](const QString& titel, const QString& filter) {
        return QFileDialog::getOpenFileName(tab, titel, QString(), filter);
    };
    auto* csv = new QPushButton(QStringLiteral("CSV-Import"), tab);
    auto* beitritt = new QPushButton(QStringLiteral("Beitritt-Import"), tab);
    connect(csv, &QPushButton::clicked, this, &ImportKnoepfe::csv_import);
    connect(beitritt, &QPushButton::clicked, this, &ImportKnoepfe::beitritt_import);
    tab->weitere_knoepfe()->addWidget(csv);
    tab->weitere_knoepfe()->addWidget(beitritt);
}

void ImportKnoepfe::csv_import() {
    const QString titel = QStringLiteral("CSV-Import");
    const QString pfad = datei_waehlen(QStringLiteral("Mitgliederliste importieren"),
                                       QStringLiteral("CSV-Dateien (*.csv)"));
    if (pfad.isEmpty()) return;
    importer::ImportBericht b;
    try {
        b = importer::mitglieder_importieren(conn_, pfad);
    } catch (const std::exception& e) {  // Fehler included: its text is UTF-8 as well
        nicht_importiert(tab_, titel, QString::fromUtf8(e.what()));
        return;
    }
    QString text = QStringLiteral("Angelegt: %1\nUebersprungen (Duplikate): %2\nFehler: %3")
                       .arg(b.angelegt)
                       .arg(b.uebersprungen)
                       .arg(b.fehler.size());
    if (!b.fehler.isEmpty()) text += QStringLiteral("\n\n") + erste_zeilen(b.fehler);
    QMessageBox::information(tab_, titel, text);
    tab_->aktualisieren();
}

void ImportKnoepfe::beitritt_import() {
    const QString titel = QStringLiteral("Beitritt-Import");
    const QString pfad = datei_waehlen(QStringLiteral("Beitritts-Datei importieren"),
                                       QStringLiteral("Beitritt (*.json *.csv);;Alle Dateien (*)"));
    if (pfad.isEmpty()) return;
    beitritt::BeitrittBericht b;
    try {
        b = beitritt::beitritt_importieren(conn_, pfad);
    } catch (const std::exception& e) {  // Fehler included: its text is UTF-8 as well
        nicht_importiert(tab_, titel, QString::fromUtf8(e.what()));
        return;
    }
    QString text =
        QStringLiteral(
            "Angelegt: %1 (davon mit SEPA-Mandat: %2)\nUebersprungen (Duplikate): %3\nFehler: %4")
            .arg(b.angelegt)
            .arg(b.mandat_ids.size())
            .arg(b.uebersprungen)
            .arg(b.fehler.size());
    if (!b.fehler.isEmpty()) text += QStringLiteral("\n\nFehler:\n") + erste_zeilen(b.fehler);
    if (!b.warnungen.isEmpty())
        text += QStringLiteral("\n\nHinweise:\n") + erste_zeilen(b.warnungen);
    QMessageBox::information(tab_, titel, text);
    tab_->aktualisieren();
}

}  // namespace kolmbar::gui
