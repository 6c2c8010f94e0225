/*
 * Reads and writes CSV. For reading, text_dekodieren turns bytes into text by trying several
 * encodings, trennzeichen_erkennen suggests a separator from a line, and csv_parsen splits the
 * text into records. For writing, CsvSchreiber encodes each row and sends it through a QSaveFile,
 * so the target is replaced only when abschliessen is called. The writer does not guard against
 * formulas; callers apply formel_entschaerfen to the fields that need it.
 */
#include "kolmbar/formate/csv.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/dateiablage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <optional>

namespace kolmbar::csv {

namespace {

// Windows-1252 at 0x80..0x9F; 0 marks the five bytes the code page leaves undefined, which make
// the decoding fail as they do in other programs, so such a file falls through to Latin-1.
constexpr char16_t CP1252_80_9F[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Outside 0x80..0x9F a byte equals its Unicode code point, so 0xE4 becomes U+00E4. Inside, the
// table decides: 0x80 reads index 0 and gives U+20AC, while 0x81 reads index 1, finds 0 and
// rejects the whole input.
std::optional<QString> cp1252_dekodieren(const QByteArray& daten) {
    // The buffer may start uninitialized because each byte writes exactly one character.
    QString text(daten.size(), Qt::Uninitialized);
    QChar* ziel = text.data();
    for (char c : daten) {
        // char can be signed, and a byte like 0x80 would then be negative and miss the range check
        // below.
        auto b = static_cast<unsigned char>(c);
        char16_t z = b;
        if (b >= 0x80 && b <= 0x9F) {
            z = CP1252_80_9F[b - 0x80];
            if (z == 0) return std::nullopt;
        }
        *ziel++ = QChar(z);
    }
    return text;
}

std::optional<QString> mit_decoder_dekodieren(QStringDecoder& decoder, const QByteArray& daten) {
    QString text = decoder.decode(daten);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::optional<QString> utf8_dekodieren(const QByteArray& daten, bool bom_entfernen) {
    QStringConverter::Flags flags = QStringConverter::Flag::Stateless;
    // Without this flag Qt drops a leading byte order mark; with it the mark stays in the text as
    // U+FEFF. That is the difference between "utf-8-sig" and "utf-8" here.
    if (!bom_entfernen) flags |= QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder decoder(QStringConverter::Utf8, flags);
    return mit_decoder_dekodieren(decoder, daten);
}

struct Versuch {
    std::optional<QString> text;
    QString name;
    bool bekannt = true;
};

// Decodes with the encoding of the given name. `bekannt` is false for a name the system lacks.
Versuch versuchen(const QByteArray& daten, const QString& name) {
    // Spelling variants meet in one form: " UTF_8" becomes "utf-8". The lookup in Qt further down
    // uses the name as given.
    const QString n = name.trimmed().toLower().replace(u'_', u'-');
    if (n == u"utf-8-sig" || n == u"utf8-sig") return {utf8_dekodieren(daten, true), UTF8_SIG};
    if (n == u"utf-8" || n == u"utf8")
        return {utf8_dekodieren(daten, false), QStringLiteral("utf-8")};
    if (n == u"cp1252" || n == u"windows-1252") return {cp1252_dekodieren(daten), CP1252};
    if (n == u"latin-1" || n == u"latin1" || n == u"iso-8859-1" || n == u"iso8859-1")
        return {QString::fromLatin1(daten), LATIN1};
    QStringDecoder decoder(name.toUtf8().constData(), QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) return {std::nullopt, name, false};
    return {mit_decoder_dekodieren(decoder, daten), name};
}

}  // namespace

// UTF-8 is tried before Windows-1252 because the latter rejects only five byte values and would
// accept nearly any UTF-8 file as garbled text. The bytes 4D FC 6C fail as UTF-8 and succeed as
// Windows-1252. An unknown name counts as a failed attempt, and Latin-1 at the end accepts
// everything, so this always returns a text with the encoding actually used.
DekodierterText text_dekodieren(const QByteArray& daten, const QString& kodierung) {
    for (const QString& name : {kodierung, UTF8_SIG, CP1252}) {
        Versuch v = versuchen(daten, name);
        if (v.text) return {*v.text, v.name};
    }
    return {QString::fromLatin1(daten), LATIN1};
}

DekodierterText csv_text_lesen(const QString& pfad, const QString& kodierung) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadOnly))
        throw DateiFehler(QStringLiteral("Datei '%1' kann nicht gelesen werden: %2")
                              .arg(pfad, datei.errorString()));
    return text_dekodieren(datei.readAll(), kodierung);
}

QChar trennzeichen_erkennen(const QString& zeile) {
    if (zeile.contains(u'"')) {
        // Counts separators that touch a quote, since these most likely stand between fields. The
        // line "a,b";"c" has two such semicolons and no such comma, so the semicolon wins although
        // a comma is present.
        auto neben_anfuehrung = [&](QChar c) {
            return zeile.count(QString(c) + u'"') + zeile.count(QString(u'"') + c);
        };
        qsizetype semikolon = neben_anfuehrung(u';'), komma = neben_anfuehrung(u',');
        if (semikolon > komma) return u';';
        if (komma > semikolon) return u',';
    }
    // Only one present decides; with both the comma wins, with neither the semicolon.
    return zeile.contains(u',') ? u',' : u';';
}

// Walks the text once, character by character. Blank lines yield no record, while a;; yields three
// fields, the last two empty. Records may differ in length; nothing is padded.
std::vector<QStringList> csv_parsen(const QString& text, QChar trenner) {
    std::vector<QStringList> datensaetze;
    QStringList felder;
    QString feld;
    bool datensatz_begonnen = false;  // distinguishes a blank line from a record of one empty field
    bool feld_begonnen = false;       // a quote opens a quoted field only at the field's start
    bool in_anfuehrung = false;
    qsizetype i = 0;
    const qsizetype n = text.size();

    auto datensatz_beenden = [&]() {
        if (datensatz_begonnen) {
            felder << feld;
            datensaetze.push_back(std::move(felder));
        }
        felder = QStringList();
        feld.clear();
        datensatz_begonnen = feld_begonnen = false;
    };

    while (i < n) {
        const QChar c = text[i];
        if (in_anfuehrung) {
            if (c == u'"') {
                // Inside quotes a doubled quote stands for one, so "a""b" becomes a"b; both
                // characters are consumed here.
                if (i + 1 < n && text[i + 1] == u'"') {
                    feld += u'"';
                    ++i;
                } else {
                    // Text after the closing quote is added to the same field: "a"b gives ab.
                    in_anfuehrung = false;
                }
            } else {
                feld += c;
            }
            ++i;
            continue;
        }
        if (c == trenner) {
            felder << feld;
            feld.clear();
            feld_begonnen = false;
            datensatz_begonnen = true;
        } else if (c == u'\r' || c == u'\n') {
            // CR LF counts as one line end; a lone CR or LF also ends the record.
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
            datensatz_beenden();
        } else {
            // A quote later in a field is ordinary text, so 5"x stays as it is.
            if (c == u'"' && !feld_begonnen)
                in_anfuehrung = true;
            else
                feld += c;
            feld_begonnen = datensatz_begonnen = true;
        }
        ++i;
    }
    // An unclosed quote swallows the rest of the text into one field, so it is reported instead of
    // returned. After two complete records the message names record 3; blank lines are not
    // counted.
    if (in_anfuehrung)
        throw UngueltigerWert(QStringLiteral("CSV-Datei fehlerhaft: Das Anfuehrungszeichen in "
                                             "Datensatz %1 wird nicht geschlossen.")
                                  .arg(datensaetze.size() + 1));
    // Picks up a last record without a line end; after a final line end it adds nothing.
    datensatz_beenden();
    return datensaetze;
}

// The leading apostrophe makes spreadsheets show the content as text: =A1 becomes '=A1. Only the
// first character matters, and empty text stays empty.
QString formel_entschaerfen(const QString& text) {
    if (!text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front()))
        return QLatin1Char('\'') + text;
    return text;
}

QString feld_kodieren(const QString& feld, QChar trenner) {
    const bool quoten = feld.contains(trenner) || feld.contains(u'"') || feld.contains(u'\r') ||
                        feld.contains(u'\n');
    if (!quoten) return feld;
    QString innen = feld;
    // Inner quotes are doubled before the outer pair is added, otherwise the outer ones would be
    // doubled too. csv_parsen reverses this.
    innen.replace(u'"', QStringLiteral("\"\""));
    return u'"' + innen + u'"';
}

// An empty list gives a bare line end, which csv_parsen skips when reading.
QString zeile_kodieren(const QStringList& felder, QChar trenner) {
    QString zeile;
    for (qsizetype i = 0; i < felder.size(); ++i) {
        if (i > 0) zeile += trenner;
        zeile += feld_kodieren(felder[i], trenner);
    }
    zeile += QStringLiteral("\r\n");
    return zeile;
}

CsvSchreiber::CsvSchreiber(const QString& pfad, QChar trenner)
    : pfad_(pfad), trenner_(trenner), datei_(std::make_unique<QSaveFile>(pfad)) {
    ziel_pruefen(pfad);
    const QString ordner = QFileInfo(pfad).absolutePath();
    if (!QDir().mkpath(ordner))
        throw DateiFehler(QStringLiteral("Ordner '%1' kann nicht angelegt werden.").arg(ordner));
    if (!datei_->open(QIODevice::WriteOnly))
        throw DateiFehler(QStringLiteral("Datei '%1' kann nicht geschrieben werden: %2")
                              .arg(pfad, datei_->errorString()));
    // The UTF-8 byte order mark has to be the first thing in the file, so it is written before any
    // row; spreadsheets recognise the encoding by it.
    schreiben(QByteArrayLiteral("\xEF\xBB\xBF"));
}

// Destroying a QSaveFile without commit discards what was written, so an aborted export leaves an
// existing target as it was.
CsvSchreiber::~CsvSchreiber() = default;

void CsvSchreiber::schreiben(const QByteArray& daten) {
    if (datei_->write(daten) != daten.size())
        throw DateiFehler(QStringLiteral("Datei '%1' kann nicht geschrieben werden: %2")
                              .arg(pfad_, datei_->errorString()));
}

void CsvSchreiber::zeile(const QStringList& felder) {
    schreiben(zeile_kodieren(felder, trenner_).toUtf8());
}

// Must be the last call on the writer: commit closes the file and moves it into place, and no more
// rows can follow.
QString CsvSchreiber::abschliessen() {
    if (!datei_->commit())
        throw DateiFehler(QStringLiteral("Datei '%1' kann nicht geschrieben werden: %2")
                              .arg(pfad_, datei_->errorString()));
    return pfad_;
}

void csv_datei_schreiben(const QString& pfad, const std::vector<QStringList>& zeilen,
                         QChar trenner) {
    CsvSchreiber schreiber(pfad, trenner);
    for (const QStringList& z : zeilen) schreiber.zeile(z);
    schreiber.abschliessen();
}

}  // namespace kolmbar::csv
