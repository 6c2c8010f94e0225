#include "kolmbar/formate/export.h"

#include "kolmbar/basis/datum.h"
#include "kolmbar/basis/fehler.h"
#include "kolmbar/formate/csv.h"
#include "kolmbar/speicher/dateiablage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <cmath>
#include <utility>

namespace kolmbar {

namespace {

struct Tabelle {
    QStringList spalten;
    std::vector<Zeile> zeilen;
};

Tabelle tabelle_lesen(Verbindung& conn, const QString& name) {
    if (!EXPORT_TABELLEN.contains(name))
        throw UngueltigerWert(QStringLiteral("Unbekannte Tabelle: '%1'").arg(name));
    Tabelle t;
    // Column names from the table definition, so an empty table still has its header.
    for (const Zeile& z :
         conn.alle(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"), {name}))
        t.spalten << z.text(QStringLiteral("name"));
    // The name is one of the fixed list above, never user text.
    t.zeilen = conn.alle(QStringLiteral("SELECT * FROM ") + name);
    return t;
}

QString feld_text(const QVariant& wert) {
    if (wert.isNull()) return {};
    switch (wert.typeId()) {
        case QMetaType::Double:
            return real_text(wert.toDouble());
        case QMetaType::QByteArray:
            return QString::fromUtf8(wert.toByteArray());
        default:
            return wert.toString();
    }
}

nlohmann::ordered_json json_wert(const QVariant& wert) {
    if (wert.isNull()) return nullptr;
    switch (wert.typeId()) {
        case QMetaType::LongLong:
            return wert.toLongLong();
        case QMetaType::Double:
            return wert.toDouble();
        case QMetaType::QByteArray:
            return wert.toByteArray().toStdString();
        default:
            return wert.toString().toStdString();
    }
}

QByteArray datei_lesen(const QString& pfad) {
    QFile datei(pfad);
    if (!datei.open(QIODevice::ReadOnly))
        throw DateiFehler(QStringLiteral("Datei '%1' kann nicht gelesen werden: %2")
                              .arg(pfad, datei.errorString()));
    return datei.readAll();
}

}  // namespace

QString real_text(double wert) {
    if (std::isnan(wert)) return QStringLiteral("nan");
    if (std::isinf(wert)) return wert > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The JSON writer's own form, so that both export forms show a real identically.
    return QString::fromStdString(nlohmann::json(wert).dump());
}

QStringList csv_export(Verbindung& conn, const QString& zielordner, const QStringList& tabellen) {
    if (!QDir().mkpath(zielordner))
        throw DateiFehler(
            QStringLiteral("Ordner '%1' kann nicht angelegt werden.").arg(zielordner));
    // Every file is written whole under a draft name first; then the renames are noted in one
    // commit and carried out. A crash or an error on the way must not leave new tables beside
    // those of an earlier export in the folder: before the commit the old export stays, after it
    // the next start finishes the renames.
    Entwuerfe entwuerfe;
    std::vector<std::pair<QString, QString>> ablage;
    QStringList pfade;
    for (const QString& name : tabellen) {
        const Tabelle t = tabelle_lesen(conn, name);
        const QString ziel = QDir(zielordner).filePath(name + QStringLiteral(".csv"));
        csv::CsvSchreiber schreiber(entwuerfe.fuer(ziel));
        schreiber.zeile(t.spalten);
        QStringList felder;
        for (const Zeile& z : t.zeilen) {
            felder.clear();
            for (const QVariant& w : z.werte()) felder << feld_text(w);
            schreiber.zeile(felder);
        }
        ablage.emplace_back(schreiber.abschliessen(), ziel);
        pfade << ziel;
    }
    {
        Transaktion t(conn);
        for (const auto& [entwurf, ziel] : ablage) datei_vormerken(conn, entwurf, ziel);
        t.commit();
    }
    entwuerfe.behalten();
    ausstehende_dateien_uebernehmen(conn);
    return pfade;
}

QString json_export(Verbindung& conn, const QString& zieldatei, const QStringList& tabellen) {
    ziel_pruefen(zieldatei);
    nlohmann::ordered_json wurzel = nlohmann::ordered_json::object();
    wurzel["programm"] = "Kolmbar (Murnfeld)";
    wurzel["exportiert_am"] = jetzt_zeitstempel().replace(u' ', u'T').toStdString();
    auto& alle = wurzel["tabellen"] = nlohmann::ordered_json::object();
    for (const QString& name : tabellen) {
        const Tabelle t = tabelle_lesen(conn, name);
        auto& zeilen = alle[name.toStdString()] = nlohmann::ordered_json::array();
        std::vector<std::string> schluessel;
        for (const QString& s : t.spalten) schluessel.push_back(s.toStdString());
        for (const Zeile& z : t.zeilen) {
            nlohmann::ordered_json objekt = nlohmann::ordered_json::object();
            for (std::size_t i = 0; i < schluessel.size(); ++i)
                objekt[schluessel[i]] = json_wert(z.werte()[i]);
            zeilen.push_back(std::move(objekt));
        }
    }
    const std::string text =
        wurzel.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

    const QString ordner = QFileInfo(zieldatei).absolutePath();
    if (!QDir().mkpath(ordner))
        throw DateiFehler(QStringLiteral("Ordner '%1' kann nicht angelegt werden.").arg(ordner));
    QSaveFile datei(zieldatei);
    if (!datei.open(QIODevice::WriteOnly) ||
        datei.write(text.data(), qint64(text.size())) != qint64(text.size()) || !datei.commit())
        throw DateiFehler(QStringLiteral("Datei '%1' kann nicht geschrieben werden: %2")
                              .arg(zieldatei, datei.errorString()));
    return zieldatei;
}

nlohmann::ordered_json json_import_lesen(const QString& pfad) {
    using json = nlohmann::ordered_json;
    // An export nests four levels (file, tables, rows, values). Much deeper nesting only serves to
    // exhaust the stack: copying and writing a JSON value recurse once per level.
    constexpr int MAX_TIEFE = 64;
    struct ZuTief {};
    const QByteArray daten = datei_lesen(pfad);
    json wurzel;
    try {
        wurzel = json::parse(
            daten.begin(), daten.end(),
            [](int tiefe, json::parse_event_t, json&) {
                if (tiefe > MAX_TIEFE) throw ZuTief{};
                return true;
            },
            false);
    } catch (const ZuTief&) {
        throw UngueltigerWert(
            QStringLiteral("Kein gueltiger Kolmbar-JSON-Export: zu tief verschachtelt (mehr als "
                           "%1 Ebenen).")
                .arg(MAX_TIEFE));
    }
    if (wurzel.is_discarded() || !wurzel.is_object() || !wurzel.contains("tabellen") ||
        !wurzel["tabellen"].is_object())
        throw UngueltigerWert(QStringLiteral("Kein gueltiger Kolmbar-JSON-Export."));
    return std::move(wurzel["tabellen"]);
}

std::vector<QMap<QString, QString>> csv_import_lesen(const QString& pfad) {
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(datei_lesen(pfad));
    if (utf8.hasError())
        throw UngueltigerWert(QStringLiteral("Datei '%1' ist nicht UTF-8-kodiert.").arg(pfad));
    const std::vector<QStringList> datensaetze = csv::csv_parsen(text, u';');
    std::vector<QMap<QString, QString>> zeilen;
    if (datensaetze.empty()) return zeilen;
    const QStringList& kopf = datensaetze.front();
    for (std::size_t i = 1; i < datensaetze.size(); ++i) {
        const QStringList& felder = datensaetze[i];
        // A record that does not fit the header would lose or shift values without a word.
        if (felder.size() != kopf.size())
            throw UngueltigerWert(
                QStringLiteral("Datei '%1': Datensatz %2 hat %3 Felder, die Kopfzeile %4.")
                    .arg(pfad, QString::number(i + 1), QString::number(felder.size()),
                         QString::number(kopf.size())));
        QMap<QString, QString> zeile;
        for (qsizetype k = 0; k < kopf.size(); ++k) zeile.insert(kopf[k], felder[k]);
        zeilen.push_back(std::move(zeile));
    }
    return zeilen;
}

}  // namespace kolmbar
