#pragma once

#include "kolmbar/gui/gemeinsam/formulardialog.h"
#include "kolmbar/website/veranstaltungen.h"
#include "kolmbar/website/websiteexport.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kolmbar {
class Verbindung;
}

namespace kolmbar::gui {

class DatumFeld;

// Creates an event, or changes the one it was opened with, when OK is pressed.
class TerminDialog : public FormularDialog {
    Q_OBJECT
  public:
    TerminDialog(Verbindung& conn, const std::optional<website::Termin>& termin,
                 QWidget* eltern = nullptr);

    // The id of the event created or changed, once accepted.
    std::optional<std::int64_t> termin_id() const { return id_; }

    DatumFeld* datum() const { return datum_; }
    QLineEdit* uhrzeit() const { return uhrzeit_; }
    QLineEdit* titel() const { return titel_; }
    QLineEdit* ort() const { return ort_; }
    QLineEdit* hinweis() const { return hinweis_; }

  private:
    void uebernehmen() override;

    Verbindung& conn_;
    std::optional<std::int64_t> id_;
    DatumFeld* datum_;
    QLineEdit* uhrzeit_;
    QLineEdit* titel_;
    QLineEdit* ort_;
    QLineEdit* hinweis_;
};

// Creates a news item, or changes the one it was opened with, when OK is pressed.
class NewsDialog : public FormularDialog {
    Q_OBJECT
  public:
    NewsDialog(Verbindung& conn, const std::optional<website::News>& news,
               QWidget* eltern = nullptr);

    std::optional<std::int64_t> news_id() const { return id_; }

    QLineEdit* datum() const { return datum_; }
    QLineEdit* kategorie() const { return kategorie_; }
    QLineEdit* titel() const { return titel_; }
    QPlainTextEdit* text() const { return text_; }

  private:
    void uebernehmen() override;

    Verbindung& conn_;
    std::optional<std::int64_t> id_;
    QLineEdit* datum_;
    QLineEdit* kategorie_;
    QLineEdit* titel_;
    QPlainTextEdit* text_;
};

// Asks for one document of the website export; OK needs an existing file.
class DokumentDialog : public FormularDialog {
    Q_OBJECT
  public:
    // `datei_waehlen` shows the file dialog with the given title; empty means cancelled.
    DokumentDialog(std::function<QString(const QString& titel)> datei_waehlen,
                   QWidget* eltern = nullptr);

    // The entry, once accepted.
    const website::Dokument& dokument() const { return dokument_; }

    QLineEdit* datei() const { return datei_; }
    QPushButton* durchsuchen() const { return durchsuchen_; }
    QLineEdit* titel() const { return titel_; }
    QLineEdit* kategorie() const { return kategorie_; }
    DatumFeld* stand() const { return stand_; }

  private:
    void waehlen();
    void uebernehmen() override;

    std::function<QString(const QString&)> datei_waehlen_;
    website::Dokument dokument_;
    QLineEdit* datei_;
    QPushButton* durchsuchen_;
    QLineEdit* titel_;
    QLineEdit* kategorie_;
    DatumFeld* stand_;
};

// The file name without its last extension: what a document is called when no title is given.
QString name_ohne_endung(const QString& pfad);

}  // namespace kolmbar::gui
