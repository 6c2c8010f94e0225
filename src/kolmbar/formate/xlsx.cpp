/*
 * Reads the active worksheet of an XLSX workbook into rows of typed cells. aktives_blatt_lesen
 * loads the file into an Archiv and works in a fixed order: the workbook part names the sheet, the
 * styles and the shared strings, these last two become lookup vectors, and the sheet is read at
 * the end because its cells carry only indexes into them. Each part is unpacked whole and then
 * walked once, with flags recording which element the reader is in. A missing sheet, a bad cell
 * reference or an exceeded limit ends the reading with DateiFehler instead of a partial result.
 */
#include "kolmbar/formate/xlsx.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/xml.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace kolmbar::xlsx {

namespace {

// Bounds that keep a hostile or broken file from exhausting memory; real membership sheets stay
// far below them.
constexpr qint64 MAX_DATEI = 100LL * 1024 * 1024;
// Limit for one unpacked part. A small ZIP entry can unpack to many times its size, so MAX_DATEI
// alone would not bound the memory used.
constexpr qint64 MAX_TEIL = 64LL * 1024 * 1024;
constexpr std::size_t MAX_ZELLEN = 4'000'000;
// The XLSX grid ends at column XFD, which is 24 * 676 + 6 * 26 + 4 = 16384, and at row 1048576.
constexpr int MAX_SPALTE = 16384;
constexpr int MAX_ZEILE = 1048576;

// Does not return, so code after a failed check can use the checked value without an else branch.
[[noreturn]] void fehler(const QString& text) {
    throw DateiFehler(text);
}

// Discards instead of closing: the archive is only read, so nothing may be written back.
struct ZipSchliessen {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipDateiSchliessen {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class Archiv {
  public:
    explicit Archiv(const QString& pfad) {
        QFile datei(pfad);
        if (!datei.open(QIODevice::ReadOnly)) fehler(datei.errorString());
        // Tested before readAll, so that an oversized file is not loaded first.
        if (datei.size() > MAX_DATEI) fehler(QStringLiteral("Datei ist zu gross (ueber 100 MB)."));
        daten_ = datei.readAll();
        // readAll returns whatever it got before a failure; only error() tells a short read from a
        // complete one.
        if (datei.error() != QFileDevice::NoError) fehler(datei.errorString());
        if (daten_.isEmpty()) fehler(QStringLiteral("die Datei ist leer."));

        zip_error_t fehlerinfo;
        zip_error_init(&fehlerinfo);
        // The 0 leaves ownership of the bytes with daten_: libzip reads them in place and does not
        // free them.
        zip_source_t* quelle = zip_source_buffer_create(
            daten_.constData(), zip_uint64_t(daten_.size()), 0, &fehlerinfo);
        if (!quelle) {
            zip_error_fini(&fehlerinfo);
            fehler(QStringLiteral("Speicher fuer das ZIP-Archiv nicht verfuegbar."));
        }
        // On success the archive takes over the source. On failure the source still belongs to
        // this function and has to be freed here.
        zip_.reset(zip_open_from_source(quelle, ZIP_RDONLY | ZIP_CHECKCONS, &fehlerinfo));
        if (!zip_) {
            zip_source_free(quelle);
            int code = zip_error_code_zip(&fehlerinfo);
            // Copied into a QString before zip_error_fini, because the message belongs to the
            // error object.
            QString text = QString::fromUtf8(zip_error_strerror(&fehlerinfo));
            zip_error_fini(&fehlerinfo);
            if (code == ZIP_ER_NOZIP) fehler(QStringLiteral("keine XLSX-Datei (kein ZIP-Archiv)."));
            if (code == ZIP_ER_INCONS || code == ZIP_ER_CRC)
                fehler(QStringLiteral("ZIP-Archiv ist beschaedigt (%1).").arg(text));
            fehler(QStringLiteral("ZIP-Archiv nicht lesbar (%1).").arg(text));
        }
        zip_error_fini(&fehlerinfo);
    }

    bool hat(const QString& name) const { return index(name) >= 0; }

    // Unpacks one part completely. A missing part is an error here, so callers for which a part is
    // optional ask hat() first.
    QByteArray lesen(const QString& name) const {
        zip_int64_t i = index(name);
        if (i < 0) fehler(QStringLiteral("Teil '%1' fehlt in der Arbeitsmappe.").arg(name));
        std::unique_ptr<zip_file_t, ZipDateiSchliessen> f(
            zip_fopen_index(zip_.get(), zip_uint64_t(i), 0));
        if (!f)
            fehler(QStringLiteral("Teil '%1' ist nicht lesbar (%2).").arg(name, zip_fehlertext()));
        QByteArray inhalt;
        char puffer[65536];
        for (;;) {
            zip_int64_t n = zip_fread(f.get(), puffer, sizeof puffer);
            if (n < 0)
                fehler(
                    QStringLiteral("Teil '%1' ist beschaedigt (%2).").arg(name, zip_fehlertext()));
            if (n == 0) break;
            // Counts the bytes really unpacked, before they are appended, and so does not depend
            // on a size stated in the archive.
            if (inhalt.size() + n > MAX_TEIL)
                fehler(QStringLiteral("Teil '%1' ist entpackt zu gross (ueber 64 MB).").arg(name));
            inhalt.append(puffer, qsizetype(n));
        }
        return inhalt;
    }

  private:
    // Returns a negative index when the name is absent. Case is ignored because part names in an
    // Office package are case-insensitive, so a relationship may spell a name differently from the
    // ZIP entry.
    zip_int64_t index(const QString& name) const {
        return zip_name_locate(zip_.get(), name.toUtf8().constData(), ZIP_FL_NOCASE);
    }
    QString zip_fehlertext() const { return QString::fromUtf8(zip_strerror(zip_.get())); }

    QByteArray daten_;  // zip_source_buffer reads from it; lives as long as the archive
    // Declared after daten_ and therefore destroyed before it, while the buffer it reads from
    // still exists.
    std::unique_ptr<zip_t, ZipSchliessen> zip_;
};

// Every part goes through the hardened reader: no network, no DTD, entities never expanded, so a
// part can neither read local files nor inflate itself.
xml::LeseOptionen als_teil(const QString& teil) {
    return {.name = teil, .art = QStringLiteral("Teil"), .max_bytes = MAX_TEIL};
}

// OOXML escapes characters XML cannot carry as _xHHHH_.
QString escapes_aufloesen(const QString& text) {
    if (!text.contains(QLatin1String("_x"))) return text;
    // Matches do not overlap, which keeps an escaped underscore working: in "_x005F_x000D_" the
    // first match yields "_" and the remaining "x000D_" no longer matches, so the result is the
    // literal text "_x000D_".
    static const QRegularExpression muster(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString aus;
    qsizetype pos = 0;
    auto it = muster.globalMatch(text);
    while (it.hasNext()) {
        auto m = it.next();
        aus += QStringView(text).mid(pos, m.capturedStart() - pos);
        // One escape is one UTF-16 unit. A character outside the basic plane comes as two escapes
        // in a row, whose units form the surrogate pair in the result.
        aus += QChar(char16_t(m.captured(1).toUInt(nullptr, 16)));
        pos = m.capturedEnd();
    }
    aus += QStringView(text).mid(pos);
    return aus;
}

struct Beziehung {
    QString typ;
    // Already resolved to a name inside the archive, ready for hat() and lesen().
    QString ziel;
};

// Keeps the trailing slash, so a relative name can be appended directly: "xl/workbook.xml" gives
// "xl/". A name without a folder gives an empty string.
QString ordner_von(const QString& teil) {
    qsizetype i = teil.lastIndexOf(QLatin1Char('/'));
    return i < 0 ? QString() : teil.left(i + 1);
}

// A relative target counts from the folder of the part that refers to it, one with a leading slash
// from the package root. From "xl/workbook.xml", both "worksheets/sheet1.xml" and
// "/xl/worksheets/sheet1.xml" become "xl/worksheets/sheet1.xml".
QString ziel_aufloesen(const QString& basis_teil, const QString& ziel) {
    QString pfad = ziel.startsWith(QLatin1Char('/')) ? ziel : ordner_von(basis_teil) + ziel;
    // Folds "." and ".." segments, since ZIP entries are looked up by their plain name. The
    // leading slash goes for the same reason.
    pfad = QDir::cleanPath(pfad);
    while (pfad.startsWith(QLatin1Char('/'))) pfad.remove(0, 1);
    return pfad;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". The empty name stands for the package
// itself and gives "_rels/.rels".
QString rels_von(const QString& teil) {
    return ordner_von(teil) + QStringLiteral("_rels/") + teil.mid(ordner_von(teil).size()) +
           QStringLiteral(".rels");
}

QHash<QString, Beziehung> beziehungen_lesen(const Archiv& archiv, const QString& teil) {
    QHash<QString, Beziehung> ergebnis;
    QString rels = rels_von(teil);
    // A part without relationships has no such file, so this is an empty result and not an error.
    if (!archiv.hat(rels)) return ergebnis;
    QByteArray daten = archiv.lesen(rels);
    xml::Leser x(daten, als_teil(rels));
    while (x.weiter()) {
        if (!x.start("Relationship")) continue;
        // External targets lie outside the archive and must not be resolved to a part name.
        if (x.attribut("TargetMode").value_or(QString()) == QLatin1String("External")) continue;
        auto id = x.attribut("Id");
        auto ziel = x.attribut("Target");
        if (id && ziel)
            ergebnis.insert(*id,
                            {x.attribut("Type").value_or(QString()), ziel_aufloesen(teil, *ziel)});
    }
    return ergebnis;
}

// Compares only the end of the type, because the transitional and the strict form of OOXML use
// different prefixes before the same ending. If several entries match, the unordered hash decides
// which one is returned.
std::optional<QString> ziel_nach_typ(const QHash<QString, Beziehung>& rels, QLatin1String endung) {
    for (const auto& b : rels)
        if (b.typ.endsWith(endung)) return b.ziel;
    return std::nullopt;
}

bool ja_attribut(const std::optional<QString>& w) {
    return w && (*w == QLatin1String("1") ||
                 w->compare(QLatin1String("true"), Qt::CaseInsensitive) == 0);
}

// Gives the default both for a missing and for an unreadable number. A caller that has to tell the
// two apart tests the attribute itself, as blatt_lesen does for row numbers.
int zahl_attribut(const std::optional<QString>& w, int standard) {
    if (!w) return standard;
    bool ok = false;
    int n = w->trimmed().toInt(&ok);
    return ok ? n : standard;
}

struct Mappe {
    QString blatt_teil;
    QString blatt_name;
    bool system_1904 = false;
    // When styles are absent, numbers are never turned into dates. When strings are absent, a cell
    // that refers to a shared string is an error.
    std::optional<QString> styles;
    std::optional<QString> strings;
};

Mappe mappe_lesen(const Archiv& archiv) {
    // The usual place, used when the package relationships name no main document.
    QString mappe_teil = QStringLiteral("xl/workbook.xml");
    if (auto paket = beziehungen_lesen(archiv, QString()); !paket.isEmpty()) {
        if (auto ziel = ziel_nach_typ(paket, QLatin1String("/officeDocument"))) mappe_teil = *ziel;
    }
    if (!archiv.hat(mappe_teil))
        fehler(QStringLiteral("keine Arbeitsmappe gefunden (keine XLSX-Datei)."));

    Mappe m;
    struct BlattEintrag {
        QString name;
        QString rid;
    };
    std::vector<BlattEintrag> blaetter;
    int aktiv = 0;
    // A workbook can hold several window views; the first one decides which sheet is active.
    bool ansicht_gesehen = false;
    QByteArray daten = archiv.lesen(mappe_teil);
    xml::Leser x(daten, als_teil(mappe_teil));
    while (x.weiter()) {
        if (x.start("workbookPr")) {
            m.system_1904 = ja_attribut(x.attribut("date1904"));
        } else if (x.start("workbookView") && !ansicht_gesehen) {
            ansicht_gesehen = true;
            // Zero-based position among the sheet elements, which is why every sheet is collected
            // below before one is chosen.
            aktiv = zahl_attribut(x.attribut("activeTab"), 0);
        } else if (x.start("sheet")) {
            blaetter.push_back({x.attribut("name").value_or(QString()),
                                x.attribut_mit_namespace("id").value_or(QString())});
        }
    }
    if (blaetter.empty()) fehler(QStringLiteral("die Arbeitsmappe enthaelt kein Tabellenblatt."));
    // An index beyond the list falls back to the first sheet instead of failing.
    if (aktiv < 0 || aktiv >= int(blaetter.size())) aktiv = 0;

    auto rels = beziehungen_lesen(archiv, mappe_teil);
    // The sheet entry holds only a relationship id; the workbook's relationships turn it into a
    // part name.
    auto it = rels.constFind(blaetter[std::size_t(aktiv)].rid);
    if (it == rels.constEnd() || !archiv.hat(it->ziel))
        fehler(QStringLiteral("Tabellenblatt '%1' fehlt in der Arbeitsmappe.")
                   .arg(blaetter[std::size_t(aktiv)].name));
    m.blatt_teil = it->ziel;
    m.blatt_name = blaetter[std::size_t(aktiv)].name;
    m.styles = ziel_nach_typ(rels, QLatin1String("/styles"));
    m.strings = ziel_nach_typ(rels, QLatin1String("/sharedStrings"));
    return m;
}

// Covers number formats that a workbook uses by id without spelling them out: 14 is a plain date,
// 22 a date with time. Pure times count as datum_zeit too, and every other id is a plain number.
Art eingebaute_format_art(int id) {
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || id == 36 || (id >= 50 && id <= 58))
        return Art::datum;
    if ((id >= 18 && id <= 22) || (id >= 32 && id <= 35) || (id >= 45 && id <= 47))
        return Art::datum_zeit;
    return Art::zahl;
}

// Per cell style index: whether its number format shows a date.
std::vector<Art> stile_lesen(const Archiv& archiv, const std::optional<QString>& teil) {
    std::vector<Art> arten;
    if (!teil || !archiv.hat(*teil)) return arten;
    // Formats defined in the workbook, by id. They are looked up before the built-in ones, and one
    // pass is enough because OOXML puts numFmts ahead of cellXfs.
    QHash<int, QString> eigene;
    QByteArray daten = archiv.lesen(*teil);
    xml::Leser x(daten, als_teil(*teil));
    // cellStyleXfs contains xf elements as well. Counting those would shift the vector, whose
    // positions must match the s attribute of the cells.
    bool in_xfs = false;
    while (x.weiter()) {
        if (x.start("numFmt")) {
            auto id = x.attribut("numFmtId");
            if (id)
                eigene.insert(zahl_attribut(id, -1), x.attribut("formatCode").value_or(QString()));
        } else if (x.start("cellXfs")) {
            in_xfs = !x.leer();
        } else if (x.ende("cellXfs")) {
            in_xfs = false;
        } else if (in_xfs && x.start("xf")) {
            int id = zahl_attribut(x.attribut("numFmtId"), 0);
            auto e = eigene.constFind(id);
            arten.push_back(e != eigene.constEnd() ? zahlformat_art(*e)
                                                   : eingebaute_format_art(id));
        }
    }
    return arten;
}

// The position in the result is the number a cell of type "s" carries, so each si must add exactly
// one entry, even an empty one.
std::vector<QString> strings_lesen(const Archiv& archiv, const std::optional<QString>& teil) {
    std::vector<QString> strings;
    if (!teil || !archiv.hat(*teil)) return strings;
    QByteArray daten = archiv.lesen(*teil);
    xml::Leser x(daten, als_teil(*teil));
    bool in_si = false, in_t = false;
    int in_rph = 0;
    QString aktuell;
    while (x.weiter()) {
        if (x.start("si")) {
            aktuell.clear();
            if (x.leer()) {
                strings.push_back(QString());
            } else {
                in_si = true;
            }
        } else if (x.ende("si")) {
            in_si = false;
            // Resolved only after all t runs of the entry are joined, for example "Mit" and
            // "glied" to "Mitglied".
            strings.push_back(escapes_aufloesen(aktuell));
            if (strings.size() > MAX_ZELLEN)
                fehler(QStringLiteral("zu viele Texte in der Arbeitsmappe."));
        } else if (in_si && x.start("rPh") && !x.leer()) {
            ++in_rph;  // phonetic reading aids are not part of the text
        } else if (in_si && x.ende("rPh")) {
            --in_rph;
        } else if (in_si && x.start("t") && !x.leer()) {
            in_t = true;
        } else if (x.ende("t")) {
            in_t = false;
        } else if (in_si && in_t && in_rph == 0 && x.ist_text()) {
            aktuell += x.wert();
        }
    }
    return strings;
}

// "B12" -> column 2, row 12.
bool bezug_lesen(const QString& r, int& spalte, int& zeile) {
    qsizetype i = 0;
    spalte = 0;
    while (i < r.size() && r[i].isLetter() && r[i].unicode() < 128) {
        // Base 26 with digits 1 to 26 and no zero: "AA" is 1 * 26 + 1 = 27. The limit is tested
        // after every letter, so a long run of letters cannot overflow the int.
        spalte = spalte * 26 + (r[i].toUpper().unicode() - 'A' + 1);
        if (spalte > MAX_SPALTE) return false;
        ++i;
    }
    if (i == 0 || i == r.size()) return false;
    bool ok = false;
    zeile = r.mid(i).toInt(&ok);
    // toInt would also accept a sign, so the digit test is what rejects "B+12".
    return ok && r[i].isDigit() && zeile >= 1 && zeile <= MAX_ZEILE;
}

// Contents of one c element as they stand in the file. The value follows the start tag in child
// elements, so interpretation waits for zelle_bilden at the end of the cell.
struct RoheZelle {
    int spalte = 0;
    QString typ;
    int stil = 0;
    QString wert;
    QString inline_text;
    // Tells a missing v element from an empty one: with type "str" the first gives no cell, the
    // second a cell with empty text.
    bool hat_wert = false;
};

// Turns a raw cell into a typed one, or into nothing when there is no value to report. The t
// attribute decides first; only plain numbers consult the style, as XLSX stores dates as numbers.
std::optional<Zelle> zelle_bilden(const RoheZelle& r, int zeile,
                                  const std::vector<QString>& strings,
                                  const std::vector<Art>& stile, bool system_1904) {
    Zelle z;
    z.spalte = r.spalte;
    auto ort = [&] { return QStringLiteral("Zeile %1, Spalte %2").arg(zeile).arg(r.spalte); };
    if (r.typ == QLatin1String("inlineStr")) {
        z.art = Art::text;
        z.text = escapes_aufloesen(r.inline_text);
        return z;
    }
    if (!r.hat_wert) return std::nullopt;  // formula without cached result, or a styled blank
    if (r.typ == QLatin1String("s")) {
        bool ok = false;
        qlonglong i = r.wert.trimmed().toLongLong(&ok);
        if (!ok || i < 0 || i >= qlonglong(strings.size()))
            fehler(QStringLiteral("Verweis auf einen fehlenden Text (%1).").arg(ort()));
        z.art = Art::text;
        // strings_lesen has already resolved the escapes; a second pass would damage text that
        // spells out an escape literally.
        z.text = strings[std::size_t(i)];
    } else if (r.typ == QLatin1String("str") || r.typ == QLatin1String("e")) {
        // Formula results of type text and error codes such as #DIV/0! are both kept as text.
        z.art = Art::text;
        z.text = escapes_aufloesen(r.wert);
    } else if (r.typ == QLatin1String("b")) {
        z.art = Art::wahrheitswert;
        QString w = r.wert.trimmed();
        z.wahr =
            w == QLatin1String("1") || w.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    } else if (r.typ == QLatin1String("d")) {
        QString w = r.wert.trimmed();
        QDateTime dt = QDateTime::fromString(w, Qt::ISODateWithMs);
        // Qt also accepts a bare date here and sets midnight. "2024-03-01" has exactly ten
        // characters, so only longer values count as having a time.
        if (dt.isValid() && w.size() > 10) {
            z.art = Art::datum_zeit;
            z.datum = dt.date();
            z.zeit = dt.time();
        } else if (QDate d = QDate::fromString(w, Qt::ISODate); d.isValid()) {
            z.art = Art::datum;
            z.datum = d;
        } else {
            z.art = Art::text;
            z.text = w;
        }
    } else {
        QString w = r.wert.trimmed();
        if (w.isEmpty()) return std::nullopt;
        bool ok = false;
        double zahl = w.toDouble(&ok);
        if (!ok || !std::isfinite(zahl))
            fehler(QStringLiteral("ungueltige Zahl '%1' (%2).").arg(w, ort()));
        z.art = Art::zahl;
        z.zahl = zahl;
        // A style index outside the table leaves the value a plain number.
        Art format = r.stil >= 0 && std::size_t(r.stil) < stile.size() ? stile[std::size_t(r.stil)]
                                                                       : Art::zahl;
        if (format != Art::zahl) {
            // A serial outside the calendar range, such as a negative one, stays a number despite
            // its date format. On success zahl keeps the serial beside the date.
            if (auto zp = seriell_zu_datum(zahl, system_1904)) {
                z.art = format;
                z.datum = zp->datum;
                // With a pure date format the fraction is dropped: 45292.5 becomes 2024-01-01
                // without its 12:00.
                if (format == Art::datum_zeit) z.zeit = zp->zeit;
            }
        }
    }
    return z;
}

// Keeps the cells of a row sorted by column, which the binary search in Reihe::zelle relies on. If
// a column occurs twice, the later cell replaces the earlier one.
void zeile_einsortieren(std::map<int, std::vector<Zelle>>& zeilen, int nummer, Zelle z) {
    auto& zellen = zeilen[nummer];
    auto pos = std::lower_bound(zellen.begin(), zellen.end(), z.spalte,
                                [](const Zelle& a, int s) { return a.spalte < s; });
    if (pos != zellen.end() && pos->spalte == z.spalte) {
        *pos = std::move(z);
    } else {
        zellen.insert(pos, std::move(z));
    }
}

std::vector<Reihe> blatt_lesen(const Archiv& archiv, const Mappe& m,
                               const std::vector<QString>& strings, const std::vector<Art>& stile) {
    // Ordered by row number, so the result ascends even when the file lists its rows out of order.
    // A row gets an entry only with its first stored cell; rows of styled blanks do not appear.
    std::map<int, std::vector<Zelle>> zeilen;
    std::size_t anzahl = 0;
    QByteArray daten = archiv.lesen(m.blatt_teil);
    xml::Leser x(daten, als_teil(m.blatt_teil));

    bool in_daten = false, in_zelle = false, in_v = false, in_is = false, in_t = false;
    int in_rph = 0;
    int zeile = 0, naechste_spalte = 1;
    RoheZelle roh;

    auto abschliessen = [&] {
        in_zelle = false;
        if (auto z = zelle_bilden(roh, zeile, strings, stile, m.system_1904)) {
            if (++anzahl > MAX_ZELLEN) fehler(QStringLiteral("zu viele Zellen im Tabellenblatt."));
            zeile_einsortieren(zeilen, zeile, std::move(*z));
        }
    };

    while (x.weiter()) {
        if (x.start("sheetData")) {
            in_daten = !x.leer();
        } else if (x.ende("sheetData")) {
            in_daten = false;
        } else if (!in_daten) {
            continue;
        } else if (x.start("row")) {
            auto r = x.attribut("r");
            // The row number may be omitted and then follows the previous row. A present but
            // unreadable one becomes -1 and is rejected below.
            int n = r ? zahl_attribut(r, -1) : zeile + 1;
            if (n < 1 || n > MAX_ZEILE)
                fehler(QStringLiteral("ungueltige Zeilennummer '%1'.").arg(r.value_or(QString())));
            zeile = n;
            naechste_spalte = 1;
        } else if (x.start("c")) {
            if (zeile == 0) zeile = 1;
            roh = RoheZelle{};
            int z = zeile;
            if (auto r = x.attribut("r")) {
                // The reference repeats the row number, and a cell that names a different row from
                // its enclosing one is refused.
                if (!bezug_lesen(*r, roh.spalte, z) || z != zeile)
                    fehler(QStringLiteral("ungueltiger Zellbezug '%1' in Zeile %2.")
                               .arg(*r)
                               .arg(zeile));
            } else {
                // Cells without a reference continue to the right: after "C5" the next one is
                // column 4.
                roh.spalte = naechste_spalte;
            }
            if (roh.spalte > MAX_SPALTE)
                fehler(QStringLiteral("zu viele Spalten in Zeile %1.").arg(zeile));
            naechste_spalte = roh.spalte + 1;
            roh.typ = x.attribut("t").value_or(QStringLiteral("n"));
            roh.stil = zahl_attribut(x.attribut("s"), 0);
            in_zelle = true;
            // Finished at once, because the end branch below serves cells with content.
            if (x.leer()) abschliessen();
        } else if (in_zelle && x.ende("c")) {
            abschliessen();
        } else if (in_zelle && x.start("v") && !x.leer()) {
            in_v = true;
            roh.hat_wert = true;
        } else if (in_zelle && x.start("v")) {
            roh.hat_wert = true;
        } else if (x.ende("v")) {
            in_v = false;
        } else if (in_zelle && x.start("is") && !x.leer()) {
            in_is = true;
        } else if (x.ende("is")) {
            in_is = false;
        } else if (in_is && x.start("rPh") && !x.leer()) {
            ++in_rph;
        } else if (in_is && x.ende("rPh")) {
            --in_rph;
        } else if (in_is && x.start("t") && !x.leer()) {
            in_t = true;
        } else if (x.ende("t")) {
            in_t = false;
        } else if (x.ist_text()) {
            // Only text inside v, or inside t within is, belongs to the cell. The text of a
            // formula element matches neither and is ignored.
            if (in_v)
                roh.wert += x.wert();
            else if (in_is && in_t && in_rph == 0)
                roh.inline_text += x.wert();
        }
    }

    std::vector<Reihe> ergebnis;
    ergebnis.reserve(zeilen.size());
    for (auto& [nummer, zellen] : zeilen) ergebnis.push_back({nummer, std::move(zellen)});
    return ergebnis;
}

}  // namespace

// Returns nullptr when the row has no cell in that column. The pointer refers into zellen and is
// valid only while that vector stays unchanged.
const Zelle* Reihe::zelle(int spalte) const {
    auto pos = std::lower_bound(zellen.begin(), zellen.end(), spalte,
                                [](const Zelle& a, int s) { return a.spalte < s; });
    return pos != zellen.end() && pos->spalte == spalte ? &*pos : nullptr;
}

// Scans a format code for date and time letters outside literal text. "dd.mm.yyyy" is a date,
// "[h]:mm" has a time, and "[Red]0.00" stays a number because the bracket is skipped as a whole.
Art zahlformat_art(const QString& code) {
    bool datum = false, zeit = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        QChar c = code[i];
        if (c == QLatin1Char('"')) {
            // An unclosed quote or bracket swallows the rest of the code, which ends the loop.
            qsizetype ende = code.indexOf(QLatin1Char('"'), i + 1);
            i = ende < 0 ? code.size() : ende;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            ++i;  // the next character is literal text or padding
        } else if (c == QLatin1Char('[')) {
            qsizetype ende = code.indexOf(QLatin1Char(']'), i + 1);
            QString inhalt = code.mid(i + 1, (ende < 0 ? code.size() : ende) - i - 1).toLower();
            // [h], [mm], [ss] are elapsed-time codes; colours, conditions and locales are not
            static const QRegularExpression dauer(QStringLiteral("^(h+|m+|s+)$"));
            if (dauer.match(inhalt).hasMatch()) zeit = true;
            i = ende < 0 ? code.size() : ende;
        } else {
            switch (c.toLower().unicode()) {
                case 'd':
                case 'y':
                // m means month or minute. It may count as a date here because minutes appear
                // beside h or s, and a time takes precedence at the end: "mm:ss" gives datum_zeit.
                case 'm':
                    datum = true;
                    break;
                case 'h':
                case 's':
                    zeit = true;
                    break;
                default:
                    break;
            }
        }
    }
    if (zeit) return Art::datum_zeit;
    return datum ? Art::datum : Art::zahl;
}

// Converts days since the workbook's epoch, with the time of day as the fraction. Both systems end
// with the year 9999; the 1904 system counts from 1462 days later, hence its lower limit.
std::optional<Zeitpunkt> seriell_zu_datum(double wert, bool system_1904) {
    constexpr double LETZTER_TAG_1900 = 2958466.0;  // 10000-01-01 in the 1900 system
    double grenze = system_1904 ? LETZTER_TAG_1900 - 1462.0 : LETZTER_TAG_1900;
    // Written as a negation so that NaN is rejected too.
    if (!(wert >= 0.0) || wert >= grenze) return std::nullopt;
    // Rounded to whole seconds before days and time are split. 44999.999999 thus becomes midnight
    // of day 45000 and not 23:59:59 of the day before.
    auto sekunden = static_cast<qint64>(std::llround(wert * 86400.0));
    qint64 tage = sekunden / 86400;
    Zeitpunkt zp;
    zp.zeit = QTime::fromMSecsSinceStartOfDay(int(sekunden % 86400) * 1000);
    if (system_1904) {
        zp.datum = QDate(1904, 1, 1).addDays(tage);
    } else if (tage < 60) {
        // Day 1 is 1900-01-01. From day 61 on, the start moves back by one day to make up for the
        // nonexistent day 60, so 61 is 1900-03-01.
        zp.datum = QDate(1899, 12, 31).addDays(tage);
    } else if (tage == 60) {
        zp.datum = QDate(1900, 2, 28);  // 29 February 1900 never existed
    } else {
        zp.datum = QDate(1899, 12, 30).addDays(tage);
    }
    // Rounding can lift a value just under the limit to 10000-01-01.
    if (zp.datum.year() > 9999) return std::nullopt;
    return zp;
}

Blatt aktives_blatt_lesen(const QString& pfad) {
    Archiv archiv(pfad);
    Mappe m = mappe_lesen(archiv);
    auto stile = stile_lesen(archiv, m.styles);
    auto strings = strings_lesen(archiv, m.strings);
    Blatt b;
    b.name = m.blatt_name;
    b.zeilen = blatt_lesen(archiv, m, strings, stile);
    return b;
}

}  // namespace kolmbar::xlsx
