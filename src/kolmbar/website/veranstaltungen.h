#pragma once

#include "kolmbar/speicher/db.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kolmbar::website {

struct Termin {
    std::int64_t id = 0;
    QString datum;  // ISO
    QString uhrzeit;
    QString titel;
    QString ort;
    std::optional<QString> hinweis;
    QString geaendert_am;
};

struct News {
    std::int64_t id = 0;
    QString datum;  // the user's display text
    QString kategorie;
    QString titel;
    QString text;
    QString geaendert_am;
};

// Fields to change by their column name; an absent value stands for null. Names arrive as text,
// so unknown ones are refused.
using Felder = std::map<QString, std::optional<QString>>;

// TT.MM.JJJJ or JJJJ-MM-TT (trimmed) to ISO; UngueltigerWert for another shape or no real date.
QString datum_zu_iso(const QString& wert);
// ISO to TT.MM.JJJJ.
QString iso_zu_deutsch(const QString& iso);

std::int64_t termin_anlegen(Verbindung& conn, const QString& datum, const QString& uhrzeit,
                            const QString& titel, const QString& ort = {},
                            const std::optional<QString>& hinweis = std::nullopt);
// Fields: datum, uhrzeit, titel, ort, hinweis. No fields: nothing happens.
void termin_aendern(Verbindung& conn, std::int64_t termin_id, const Felder& felder);
void termin_loeschen(Verbindung& conn, std::int64_t termin_id);
std::optional<Termin> termin_lesen(Verbindung& conn, std::int64_t termin_id);
// By date, time and id; with `ab_datum` only events on or after that day.
std::vector<Termin> termine_auflisten(Verbindung& conn,
                                      const std::optional<QString>& ab_datum = std::nullopt);

std::int64_t news_anlegen(Verbindung& conn, const QString& datum, const QString& kategorie,
                          const QString& titel, const QString& text = {});
// Fields: datum, kategorie, titel, text.
void news_aendern(Verbindung& conn, std::int64_t news_id, const Felder& felder);
void news_loeschen(Verbindung& conn, std::int64_t news_id);
std::optional<News> news_lesen(Verbindung& conn, std::int64_t news_id);
// Newest entered first; the display date plays no part.
std::vector<News> news_auflisten(Verbindung& conn);

namespace detail {
// The audit log's form of details: {"key": value, ...}, keys in the given order, non-ASCII kept.
QString details(const std::vector<std::pair<QString, QString>>& felder);
}  // namespace detail

}  // namespace kolmbar::website
