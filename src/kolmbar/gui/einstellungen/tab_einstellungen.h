#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// The settings page: club master data, lead times, file format and tolerance, full export and
// backup. Values are read once at construction; each group saves on its own button.
class TabEinstellungen : public QWidget {
    Q_OBJECT
  public:
    explicit TabEinstellungen(Verbindung& conn, QWidget* parent = nullptr);

    // The file dialogs, replaceable so tests can drive the real buttons. An empty result means
    // the user cancelled.
    std::function<QString(const QString& titel)> ordner_waehlen;
    std::function<QString(const QString& titel, const QString& vorschlag, const QString& filter)>
        speichern_unter;

    // The group of the tax exemption data goes here, second on the page.
    QVBoxLayout* platz_freistellung() const { return platz_freistellung_; }

  private:
    bool speichern(const std::function<void()>& aktion);
    void stammdaten_speichern();
    void fristen_speichern();
    void format_speichern();
    void csv_vollexport();
    void json_vollexport();
    void datenbank_backup();

    Verbindung& conn_;
    std::vector<std::pair<QString, QLineEdit*>> stammdaten_;  // field name, its edit
    std::vector<std::pair<QString, QLineEdit*>> fristen_;     // settings key, its edit
    QComboBox* pain_version_;
    QLineEdit* toleranz_;
    QVBoxLayout* platz_freistellung_;
};

}  // namespace kolmbar::gui
