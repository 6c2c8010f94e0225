#pragma once

#include "kolmbar/gui/gemeinsam/listenmodell.h"
#include "kolmbar/gui/gemeinsam/tab.h"
#include "kolmbar/website/veranstaltungen.h"
#include "kolmbar/website/websiteexport.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

// The short form of a news body for one table row: line breaks as blanks, at most 80 characters.
QString news_kurztext(const QString& text);
// How the document list shows an entry.
QString dokument_anzeige(const website::Dokument& d);

class TabWebsite : public QWidget, public Aktualisierbar {
    Q_OBJECT
  public:
    explicit TabWebsite(Verbindung& conn, QWidget* parent = nullptr);

    void aktualisieren() override;

    void termin_anlegen();
    void termin_bearbeiten();
    void termin_loeschen();
    void news_anlegen();
    void news_bearbeiten();
    void news_loeschen();
    void ordner_waehlen();
    void dokument_hinzufuegen();
    void dokument_entfernen();
    void exportieren();

    // Replaceable so tests can drive the real buttons; an empty result means cancelled.
    std::function<QString(const QString& titel)> ordner_dialog;
    std::function<QString(const QString& titel)> datei_dialog;

    QTableView* termine() const { return termine_; }
    QTableView* news() const { return news_; }
    ListenModell<website::Termin>* termin_modell() const { return termin_modell_; }
    ListenModell<website::News>* news_modell() const { return news_modell_; }
    QLineEdit* zielordner() const { return ziel_; }
    QListWidget* dokumentliste() const { return dokument_anzeige_; }
    const std::vector<website::Dokument>& dokumente() const { return dokumente_; }
    // The buttons of the events, news and export groups by their text.
    QPushButton* termin_knopf(const QString& text) const;
    QPushButton* news_knopf(const QString& text) const;
    QPushButton* export_knopf(const QString& text) const;

  private:
    void dokumente_anzeigen();
    void dokumente_speichern();

    Verbindung& conn_;
    ListenModell<website::Termin>* termin_modell_;
    ListenModell<website::News>* news_modell_;
    QTableView* termine_;
    QTableView* news_;
    QLineEdit* ziel_;
    QListWidget* dokument_anzeige_;
    std::vector<website::Dokument> dokumente_;
    QWidget* termin_gruppe_;
    QWidget* news_gruppe_;
    QWidget* export_gruppe_;
};

}  // namespace kolmbar::gui
