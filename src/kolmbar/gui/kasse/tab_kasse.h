#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"
#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/gui/gemeinsam/tab.h"
#include "kolmbar/kasse/kasse.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

class DatumFeld;

// The journal as a read-only table model, so a book of many years scrolls without delay.
class JournalModell : public ListenModell<kasse::JournalEintrag> {
  public:
    explicit JournalModell(QObject* eltern = nullptr);
};

// Books one entry when OK is pressed; stays open and shows the error while the booking is refused.
class BuchungDialog : public FormularDialog {
    Q_OBJECT
  public:
    explicit BuchungDialog(Verbindung& conn, QWidget* parent = nullptr);

    // The receipt number of the booking made, once the dialog was accepted.
    std::optional<std::int64_t> belegnr() const { return belegnr_; }

    DatumFeld* datum() const { return datum_; }
    QLineEdit* text() const { return text_; }
    QLineEdit* betrag() const { return betrag_; }
    QComboBox* richtung() const { return richtung_; }
    QComboBox* konto() const { return konto_; }
    QComboBox* kategorie() const { return kategorie_; }
    QComboBox* ust() const { return ust_; }
    QPushButton* ok() const { return ok_knopf(); }

    // Asks before an expense that would take the cash box below zero; No keeps the dialog open.
    void accept() override;

  private:
    void uebernehmen() override;

    Verbindung& conn_;
    DatumFeld* datum_;
    QLineEdit* text_;
    QLineEdit* betrag_;
    QComboBox* richtung_;
    QComboBox* konto_;
    QComboBox* kategorie_;
    QComboBox* ust_;
    std::optional<std::int64_t> belegnr_;
};

class TabKasse : public QWidget, public Aktualisierbar {
    Q_OBJECT
  public:
    explicit TabKasse(Verbindung& conn, QWidget* parent = nullptr);

    void aktualisieren() override;
    void neue_buchung();
    void storno();
    void pdf_export();
    void kette_pruefen();
    void anfangsbestand();
    void kassenpruefung_exportieren();

    // Replaceable so tests can drive the real buttons; an empty or absent result means cancelled.
    std::function<QString(const QString& titel, const QString& vorschlag, const QString& filter)>
        speichern_unter;
    std::function<std::optional<int>()> belegnr_abfragen;

    QTableView* tabelle() const { return tabelle_; }
    JournalModell* modell() const { return modell_; }
    QLabel* saldo_anzeige() const { return saldo_; }
    QPushButton* knopf(const QString& text) const;

  private:
    Verbindung& conn_;
    JournalModell* modell_;
    QTableView* tabelle_;
    QLabel* saldo_;
};

}  // namespace kolmbar::gui
