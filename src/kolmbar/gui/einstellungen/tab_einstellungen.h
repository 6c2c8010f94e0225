#pragma once

#include "kolmbar/gui/gemeinsam/tab.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

class DatumFeld;

// The settings page: club master data, the tax exemption data for donation receipts, lead times,
// file format and tolerance, full export, backup and restoring a backup. Values are read once at
// construction; each group saves on its own button, and leaving the page with unsaved changes asks
// first.
class TabEinstellungen : public QWidget, public Verlassbar {
    Q_OBJECT
  public:
    explicit TabEinstellungen(Verbindung& conn, QWidget* parent = nullptr);

    // The file dialogs, replaceable so tests can drive the real buttons. An empty result means
    // the user cancelled.
    std::function<QString(const QString& titel)> ordner_waehlen;
    std::function<QString(const QString& titel, const QString& vorschlag, const QString& filter)>
        speichern_unter;
    std::function<QString(const QString& titel, const QString& filter)> oeffnen_waehlen;

    // Holds the group of the tax exemption data, second on the page.
    QVBoxLayout* platz_freistellung() const { return platz_freistellung_; }

    // Names of the groups whose fields differ from what was loaded or last saved.
    QStringList geaenderte_gruppen() const;
    // With unsaved changes: asks whether to save them. Yes saves (false when a group's entries are
    // refused, which is shown), No puts the saved values back, Cancel stays.
    bool verlassen_erlaubt() override;

  signals:
    // The database was replaced by a backup; everything shown of the old one is stale.
    void datenbank_ersetzt();
    // The club's master data were saved (the window shows the club's name).
    void stammdaten_gespeichert();

  private:
    struct Gruppe {
        QString name;
        std::vector<QWidget*> felder;  // line edits and combo boxes
        QStringList gespeichert;       // their texts as loaded or last saved
        bool (TabEinstellungen::*speichern)();
        QString titel;
        // Computed after the save, so it can speak of what was stored.
        std::function<QString()> bestaetigung;
    };

    void gruppe_anlegen(const QString& name, std::vector<QWidget*> felder,
                        bool (TabEinstellungen::*speichern)(), const QString& titel,
                        std::function<QString()> bestaetigung);
    void freistellung_anlegen();
    void gruppe_speichern(Gruppe& gruppe);
    bool eingaben_speichern(const std::function<void()>& aktion);
    bool stammdaten_speichern();
    bool fristen_speichern();
    bool format_speichern();
    bool freistellung_speichern();
    QString freistellung_bestaetigung();
    void status_aktualisieren();
    void csv_vollexport();
    void json_vollexport();
    void datenbank_backup();
    void sicherung_wiederherstellen();

    Verbindung& conn_;
    std::vector<std::pair<QString, QLineEdit*>> stammdaten_;  // field name, its edit
    std::vector<std::pair<QString, QLineEdit*>> fristen_;     // settings key, its edit
    QComboBox* pain_version_;
    QLineEdit* toleranz_;
    QVBoxLayout* platz_freistellung_;
    QComboBox* freistellung_art_;
    QLineEdit* steuerzweck_;
    DatumFeld* freistellung_datum_;
    QLineEdit* veranlagungszeitraum_;
    DatumFeld* p60a_datum_;
    QCheckBox* beitraege_abziehbar_;
    QComboBox* sphaere_;
    QLabel* status_;
    std::vector<Gruppe> gruppen_;
};

}  // namespace kolmbar::gui
