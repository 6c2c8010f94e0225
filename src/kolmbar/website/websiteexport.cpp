/*
 * Exports events, news and chosen documents as one JSON data file with a folder of document
 * copies, and keeps the list of those documents in the settings store. An export first checks the
 * sources, settles titles and file names, and writes drafts; only then does one transaction record
 * the audit entry and the planned renames. The Geplant entries travel through all these steps, so
 * the copies and the JSON list agree on names. The export takes its documents from the options and
 * does not read the stored list itself.
 */
#include "kolmbar/website/websiteexport.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/audit_details.h"
#include "kolmbar/speicher/dateiablage.h"
#include "kolmbar/speicher/einstellungen.h"
#include "kolmbar/website/veranstaltungen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

namespace kolmbar::website {

namespace {

using json = nlohmann::ordered_json;

// Changing this key would leave a list already saved under it unread.
const QString LISTEN_SCHLUESSEL = QStringLiteral("website_dokumente");

std::string u8(const QString& s) {
    return s.toStdString();
}

// Blank text counts as absent, and given text comes back trimmed. The fallback is returned as it
// is, so a caller that wants it trimmed does that first.
QString nicht_leer_oder(const std::optional<QString>& wert, const QString& sonst) {
    if (wert && !wert->trimmed().isEmpty()) return wert->trimmed();
    return sonst;
}

// A document ready to be copied: its checked source and the object the file lists.
struct Geplant {
    QString quelle;
    // Stays empty until the two naming passes in website_export fill it; the other fields are
    // final from the start.
    QString name;
    QString titel;
    QString kategorie;
    QString stand;
};

[[noreturn]] void dateifehler(const QString& pfad, const QString& grund) {
    throw DateiFehler(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(pfad), grund));
}

// Copies content, modification time and permission bits.
void kopieren(const QString& quelle, const QString& ziel) {
    // Truncating the target would empty a source that lies under the draft's name.
    if (QFileInfo(quelle) == QFileInfo(ziel))
        dateifehler(quelle, QStringLiteral("Quelle und Ziel sind dieselbe Datei."));
    QFile ein(quelle);
    if (!ein.open(QIODevice::ReadOnly)) dateifehler(quelle, ein.errorString());
    QFile aus(ziel);
    if (!aus.open(QIODevice::WriteOnly | QIODevice::Truncate)) dateifehler(ziel, aus.errorString());
    while (!ein.atEnd()) {
        // Blocks of 64 KiB (1 << 16 = 65536 bytes) keep memory use independent of the document's
        // size.
        const QByteArray block = ein.read(1 << 16);
        if (block.isEmpty() && ein.error() != QFileDevice::NoError)
            dateifehler(quelle, ein.errorString());
        // A short write counts as a failure too, not just a negative result.
        if (aus.write(block) != block.size()) dateifehler(ziel, aus.errorString());
    }
    // Writes are buffered, so an error may show up only here. The flush must also come before the
    // time is set, since writing the remaining bytes later would move the modification time again.
    if (!aus.flush()) dateifehler(ziel, aus.errorString());
    aus.setFileTime(QFileInfo(quelle).lastModified(), QFileDevice::FileModificationTime);
    aus.close();
    aus.setPermissions(QFile::permissions(quelle));
}

}  // namespace

// The last dot counts only behind the leading ones: ".profil.txt" has anfang 1 and punkt 7 and
// gives ".profil". Without a dot, punkt is -1 and the whole name is kept.
QString titel_aus_dateiname(const QString& dateiname) {
    qsizetype anfang = 0;
    while (anfang < dateiname.size() && dateiname[anfang] == u'.') ++anfang;
    const qsizetype punkt = dateiname.lastIndexOf(u'.');
    return punkt > anfang ? dateiname.left(punkt) : dateiname;
}

// Traced: "Übersicht (Mai).PDF" becomes "uebersicht (mai).pdf", then "uebersicht_mai_.pdf", and
// finally "uebersicht_mai.pdf". Different names can end up equal, so callers that need unique
// names must resolve that themselves.
QString dateiname_bereinigen(const QString& name) {
    static const QRegularExpression fremd(QStringLiteral("[^a-z0-9_.\\-]+"));
    static const QRegularExpression striche(QStringLiteral("_+"));
    // Lower-casing comes first so that capital umlauts reach the replacements below as small ones.
    QString s = name.trimmed().toLower();
    s.replace(u'ä', QStringLiteral("ae"))
        .replace(u'ö', QStringLiteral("oe"))
        .replace(u'ü', QStringLiteral("ue"))
        .replace(u'ß', QStringLiteral("ss"));
    s.replace(fremd, QStringLiteral("_"));
    // An underscore next to a replaced run leaves two in a row: "a_ b" is "a__b" at this point and
    // "a_b" afterwards.
    s.replace(striche, QStringLiteral("_"));
    s.replace(QStringLiteral("_."), QStringLiteral("."));
    const QString rand = QStringLiteral("._-");
    qsizetype a = 0, e = s.size();
    while (a < e && rand.contains(s[a])) ++a;
    while (e > a && rand.contains(s[e - 1])) --e;
    // Cutting the edges also removes leading dots, so the result is never a hidden name, "." or
    // "..".
    s = s.mid(a, e - a);
    return s.isEmpty() ? QStringLiteral("datei") : s;
}

QString website_export(Verbindung& conn, const QString& zielordner, const ExportOptionen& opt) {
    // Read once, so the export time, the border between past and coming events and the default
    // stand agree even when the export runs across midnight.
    const QDateTime jetzt = opt.zeitpunkt.value_or(QDateTime::currentDateTime());
    const QString heute = jetzt.date().toString(QStringLiteral("yyyy-MM-dd"));

    // Every check before the first file is touched.
    std::vector<Geplant> geplant;
    for (const Dokument& d : opt.dokumente) {
        const QFileInfo info(d.pfad);
        // Also refuses a path that exists but is a folder.
        if (!info.isFile())
            throw DateiFehler(QStringLiteral("Dokument nicht gefunden: %1").arg(d.pfad));
        geplant.push_back(
            {.quelle = info.absoluteFilePath(),
             .titel = nicht_leer_oder(d.titel, titel_aus_dateiname(info.fileName()).trimmed()),
             .kategorie = nicht_leer_oder(d.kategorie, QString()),
             // The document's own word on its state ("Entwurf", "Januar 2026"), kept as given.
             .stand = d.stand && !d.stand->trimmed().isEmpty() ? *d.stand : iso_zu_deutsch(heute)});
    }

    if (!QDir().mkpath(zielordner))
        dateifehler(zielordner, QStringLiteral("Ordner kann nicht angelegt werden."));
    const QDir ziel(QDir(zielordner).absolutePath());
    const QString dok_ordner = ziel.filePath(DOKUMENTE_ORDNER);
    if (!QDir().mkpath(dok_ordner))
        dateifehler(dok_ordner, QStringLiteral("Ordner kann nicht angelegt werden."));

    // Names. A document that already lies in the folder under its cleaned name keeps it, so the
    // list that points at it stays right after the export.
    QSet<QString> vergeben;
    // Runs parallel to geplant and marks the documents the second pass must skip.
    std::vector<bool> benannt(geplant.size(), false);
    for (size_t i = 0; i < geplant.size(); ++i) {
        const QFileInfo q(geplant[i].quelle);
        const QString name = dateiname_bereinigen(q.fileName());
        // QFileInfo compares the files meant rather than the spelling of their paths, so a
        // relative path or a link to the folder is recognised too. If the same file is listed
        // twice, the first entry keeps the name and the second gets a number in the next pass.
        if (QFileInfo(q.absolutePath()) == QFileInfo(dok_ordner) && q.fileName() == name &&
            !vergeben.contains(name)) {
            geplant[i].name = name;
            vergeben.insert(name);
            benannt[i] = true;
        }
    }
    for (size_t i = 0; i < geplant.size(); ++i) {
        if (benannt[i]) continue;
        const QString basis = dateiname_bereinigen(QFileInfo(geplant[i].quelle).fileName());
        QString name = basis;
        const qsizetype punkt = basis.lastIndexOf(u'.');
        // Three different files called "plan.pdf" become "plan.pdf", "plan_2.pdf" and
        // "plan_3.pdf"; a number already taken is passed over. The cleaned basis holds no "%", so
        // the chained arg calls cannot mistake part of it for a place marker.
        for (int n = 2; vergeben.contains(name); ++n)
            name = punkt >= 0 ? QStringLiteral("%1_%2.%3")
                                    .arg(basis.left(punkt))
                                    .arg(n)
                                    .arg(basis.mid(punkt + 1))
                              : QStringLiteral("%1_%2").arg(basis).arg(n);
        geplant[i].name = name;
        vergeben.insert(name);
    }

    // Every document and then the data file are written as hidden drafts and take their names
    // together once the export's audit entry is committed (speicher/dateiablage.h): a crash leaves
    // the last export or, after the next start, this one. Every source is read before any name in
    // the folder changes, so a source inside the folder is never overwritten before it was copied.
    Entwuerfe entwuerfe;
    std::vector<std::pair<QString, QString>> ablage;  // draft, target
    std::vector<QString> dok_entwuerfe;
    for (const Geplant& g : geplant) {
        const QString z = QDir(dok_ordner).filePath(g.name);
        const QString entwurf = entwuerfe.fuer(z);
        kopieren(g.quelle, entwurf);
        ablage.emplace_back(entwurf, z);
        dok_entwuerfe.push_back(entwurf);
    }

    json termine = json::array();
    for (const Termin& t : termine_auflisten(conn)) {
        // ISO dates sort as text in calendar order, so a plain string comparison is enough. An
        // event dated today is still exported.
        if (!opt.auch_vergangene && t.datum < heute) continue;
        termine.push_back({{"datum", u8(iso_zu_deutsch(t.datum))},
                           {"uhrzeit", u8(t.uhrzeit)},
                           {"titel", u8(t.titel)},
                           {"ort", u8(t.ort)}});
    }
    // The date of a news item is display text already and goes out unconverted, unlike that of an
    // event.
    json news = json::array();
    for (const News& n : news_auflisten(conn))
        news.push_back({{"datum", u8(n.datum)},
                        {"kategorie", u8(n.kategorie)},
                        {"titel", u8(n.titel)},
                        {"text", u8(n.text)}});
    // Paths are relative to the data file and use "/" on every platform, for example
    // "dokumente/plan_2.pdf".
    json dokumente = json::array();
    for (const Geplant& g : geplant)
        dokumente.push_back({{"titel", u8(g.titel)},
                             {"datei", u8(DOKUMENTE_ORDNER + '/' + g.name)},
                             {"kategorie", u8(g.kategorie)},
                             {"stand", u8(g.stand)}});

    QString vereinsname;
    // Without master data the name stays empty, but the "verein" object and its "name" key are
    // still written.
    if (const auto stamm = stammdaten_lesen(conn)) vereinsname = stamm->text("name");

    json daten;
    daten["format"] = u8(FORMAT_NAME);
    daten["version"] = FORMAT_VERSION;
    daten["exportiert"] = u8(jetzt.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
    daten["verein"] = {{"name", u8(vereinsname)}};
    daten["termine"] = termine;
    daten["news"] = news;
    daten["dokumente"] = dokumente;
    // Indents by two and keeps non-ASCII letters. Invalid UTF-8 is replaced instead of making dump
    // throw.
    const std::string text = daten.dump(2, ' ', false, json::error_handler_t::replace);

    const QString pfad = ziel.filePath(EXPORT_DATEINAME);
    const QString entwurf = entwuerfe.fuer(pfad);
    QFile datei(entwurf);
    if (!datei.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        datei.write(text.data(), qint64(text.size())) != qint64(text.size()) || !datei.flush())
        dateifehler(pfad, datei.errorString());
    datei.close();
    ablage.emplace_back(entwurf, pfad);
    // Called once per folder with that folder's drafts, and before the transaction opens, so a
    // failure here comes before any audit entry.
    entwuerfe_sichern(dok_ordner, dok_entwuerfe);
    entwuerfe_sichern(ziel.absolutePath(), {entwurf});

    Transaktion tx(conn);
    audit(conn, QStringLiteral("website_export"),
          {.details = audit_details({{"ziel", json_text(pfad)},
                                     {"termine", termine.size()},
                                     {"news", news.size()},
                                     {"dokumente", dokumente.size()}})});
    // Every target is checked here, before the first rename; the data file comes last.
    for (const auto& [von, nach] : ablage) datei_vormerken(conn, von, nach);
    tx.commit();
    // Must follow the commit: from then on the planned renames need the drafts, so entwuerfe has
    // to let go of them.
    entwuerfe.behalten();
    ausstehende_dateien_uebernehmen(conn);
    return pfad;
}

// Reads leniently: a missing value, unparsable text or anything but an array gives an empty list,
// and an entry without a text "pfad" is skipped while the others are kept.
std::vector<Dokument> dokumentliste_lesen(Verbindung& conn) {
    std::vector<Dokument> liste;
    const std::optional<QString> text = wert_lesen(conn, LISTEN_SCHLUESSEL);
    if (!text) return liste;
    // With exceptions turned off, invalid text yields a discarded value, for which is_array is
    // false.
    const json daten = json::parse(text->toStdString(), nullptr, false);
    if (!daten.is_array()) return liste;
    // A missing key and a value that is not text both give nullopt, whereas "" stays a present,
    // empty text.
    auto feld = [](const json& o, const char* name) -> std::optional<QString> {
        const auto it = o.find(name);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    for (const json& o : daten) {
        if (!o.is_object()) continue;
        const std::optional<QString> pfad = feld(o, "pfad");
        if (!pfad) continue;
        liste.push_back({.pfad = *pfad,
                         .titel = feld(o, "titel"),
                         .kategorie = feld(o, "kategorie"),
                         .stand = feld(o, "stand")});
    }
    return liste;
}

// Writes the whole list in one value, so an empty vector stores "[]". Optional fields get a key
// only when set, which lets dokumentliste_lesen give back the same absent values.
void dokumentliste_speichern(Verbindung& conn, const std::vector<Dokument>& dokumente) {
    json liste = json::array();
    for (const Dokument& d : dokumente) {
        json o{{"pfad", u8(d.pfad)}};
        if (d.titel) o["titel"] = u8(*d.titel);
        if (d.kategorie) o["kategorie"] = u8(*d.kategorie);
        if (d.stand) o["stand"] = u8(*d.stand);
        liste.push_back(o);
    }
    wert_setzen(conn, LISTEN_SCHLUESSEL,
                QString::fromStdString(liste.dump(-1, ' ', false, json::error_handler_t::replace)));
}

}  // namespace kolmbar::website
