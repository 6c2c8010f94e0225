#pragma once

#include <QByteArray>
#include <QChar>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kolmbar::csv {

// UTF-8; a leading byte order mark is dropped.
inline const QString UTF8_SIG = QStringLiteral("utf-8-sig");
inline const QString CP1252 = QStringLiteral("cp1252");
inline const QString LATIN1 = QStringLiteral("latin-1");

struct DekodierterText {
    QString text;
    QString kodierung;  // name of the encoding that decoded it
};

// Tries the requested encoding, then UTF-8, then Windows-1252; the first that decodes without
// error wins, else Latin-1. An encoding name the system does not know is skipped.
DekodierterText text_dekodieren(const QByteArray& daten, const QString& kodierung = UTF8_SIG);
// Reads the whole file and decodes it as above; DateiFehler when the file cannot be read.
DekodierterText csv_text_lesen(const QString& pfad, const QString& kodierung = UTF8_SIG);

// The separator of a header line, ';' or ','. Fields in quotes decide by the separator that stands
// next to them most often; otherwise the only one present; both present: ','; neither: ';'.
QChar trennzeichen_erkennen(const QString& erste_zeile);

// Splits text into records: double quotes around a field protect separators and line breaks, a
// doubled quote inside stands for one; CR LF, LF and CR end a record; blank lines are skipped.
// An unterminated quote raises UngueltigerWert (it would swallow the rest of the file).
std::vector<QStringList> csv_parsen(const QString& text, QChar trenner = u';');

// A text field that a spreadsheet would take for a formula ("=", "+", "-", "@", a tab or a carriage
// return at its start) with a leading apostrophe, which spreadsheets show as text. For texts that
// users or payers chose, not for amounts meant as numbers.
QString formel_entschaerfen(const QString& text);

// One field, in quotes only when it holds the separator, a quote, CR or LF.
QString feld_kodieren(const QString& feld, QChar trenner = u';');
// One record with its CR LF.
QString zeile_kodieren(const QStringList& felder, QChar trenner = u';');

// Writes a CSV file record by record: UTF-8 with byte order mark, CR LF. Missing folders are
// created; the target is replaced only by abschliessen(), so a failed write keeps the old file.
class CsvSchreiber {
  public:
    explicit CsvSchreiber(const QString& pfad, QChar trenner = u';');
    ~CsvSchreiber();
    CsvSchreiber(const CsvSchreiber&) = delete;
    CsvSchreiber& operator=(const CsvSchreiber&) = delete;

    void zeile(const QStringList& felder);
    // Returns the path; DateiFehler when the file cannot be written.
    QString abschliessen();

  private:
    void schreiben(const QByteArray& daten);

    QString pfad_;
    QChar trenner_;
    std::unique_ptr<QSaveFile> datei_;
};

void csv_datei_schreiben(const QString& pfad, const std::vector<QStringList>& zeilen,
                         QChar trenner = u';');

}  // namespace kolmbar::csv
