#pragma once

#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/gui/gemeinsam/tab.h"
#include "kolmbar/spenden/spenden.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTableView;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// The donations as a read-only table model, so 100,000 donations scroll without delay.
class SpendenModell : public ListenModell<spenden::SpendenEintrag> {
  public:
    explicit SpendenModell(QObject* eltern = nullptr);
    // View row of the donation, or -1.
    int zeile_von(std::int64_t spende_id) const;
};

// The "Spenden" tab: donations, their receipts, and whether receipts may be issued at all.
class TabSpenden : public QWidget, public Aktualisierbar {
    Q_OBJECT
  public:
    explicit TabSpenden(Verbindung& conn, QWidget* parent = nullptr);

    void aktualisieren() override;
    void auswaehlen(std::int64_t spende_id);

    // Replaceable so tests can drive the real buttons; an empty result means Cancel. Default: the
    // program's file dialogs.
    std::function<QString(const QString& titel, const QString& vorschlag, const QString& filter)>
        datei_waehlen;
    std::function<QString(const QString& titel)> ordner_waehlen;

    QTableView* tabelle() const { return tabelle_; }
    const SpendenModell& modell() const { return *modell_; }
    QLabel* status() const { return status_; }
    QLabel* hinweis() const { return hinweis_; }
    QPushButton* knopf(const QString& text) const;

  private:
    // The selected donation; a "Hinweis" box and absent when none is selected.
    std::optional<spenden::SpendenEintrag> ausgewaehlte_spende();
    void status_zeigen();

    void neue_spende();
    void einzelbestaetigung();
    void sachbestaetigung();
    void sammelbestaetigung();
    void beitragsbestaetigung();
    void stornieren();
    void korrigieren();
    void loeschen();
    void jahres_sammelbestaetigungen();
    void bestaetigungen();

    Verbindung& conn_;
    SpendenModell* modell_;
    QTableView* tabelle_;
    QLabel* status_;
    QLabel* hinweis_;
};

}  // namespace kolmbar::gui
