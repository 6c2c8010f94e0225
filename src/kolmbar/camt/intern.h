#pragma once

#include "kolmbar/basis/text.h"

#include <QString>

#include <nlohmann/json.hpp>

// Small pieces the reconciliation's modules share.
namespace kolmbar::camt::detail {

using kolmbar::kuerzen;

// The first live record of a bank entry with this fingerprint: when, from which file, with what
// result. An entry known here is booked already.
inline const QString BEKANNTER_UMSATZ_SQL = QStringLiteral(
    "SELECT erstellt_am, datei, ergebnis FROM camt_umsaetze WHERE fingerprint = ? AND "
    "aufgehoben = 0 ORDER BY id LIMIT 1");

inline std::string j(const QString& s) {
    return s.toStdString();
}

// The audit log's form of details: {"key": value, "key2": value}, keys in the given order,
// other characters than ASCII as they are.
inline QString details(const nlohmann::ordered_json& objekt) {
    std::string text = "{";
    for (auto it = objekt.begin(); it != objekt.end(); ++it) {
        if (it != objekt.begin()) text += ", ";
        text += nlohmann::json(it.key()).dump() + ": " + it.value().dump();
    }
    return QString::fromStdString(text + "}");
}

// The same text as details() for the audit entries written per statement record, without a JSON
// object built first: integer and string values, the strings escaped as the JSON library does
// (quote, backslash and control characters; everything else as it is).
class DetailText {
  public:
    DetailText() {
        text_.reserve(160);
        text_ += QLatin1Char('{');
    }
    DetailText& zahl(QLatin1String schluessel, long long wert) {
        feld(schluessel);
        text_ += QString::number(wert);
        return *this;
    }
    DetailText& text(QLatin1String schluessel, const QString& wert) {
        feld(schluessel);
        text_ += QLatin1Char('"');
        for (const QChar c : wert) {
            switch (c.unicode()) {
                case u'"':
                    text_ += QLatin1String("\\\"");
                    break;
                case u'\\':
                    text_ += QLatin1String("\\\\");
                    break;
                case u'\b':
                    text_ += QLatin1String("\\b");
                    break;
                case u'\f':
                    text_ += QLatin1String("\\f");
                    break;
                case u'\n':
                    text_ += QLatin1String("\\n");
                    break;
                case u'\r':
                    text_ += QLatin1String("\\r");
                    break;
                case u'\t':
                    text_ += QLatin1String("\\t");
                    break;
                default:
                    if (c.unicode() < 0x20)
                        text_ += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
                    else
                        text_ += c;
            }
        }
        text_ += QLatin1Char('"');
        return *this;
    }
    QString fertig() const { return text_ + QLatin1Char('}'); }

  private:
    void feld(QLatin1String schluessel) {
        if (text_.size() > 1) text_ += QLatin1String(", ");
        text_ += QLatin1Char('"') + schluessel + QLatin1String("\": ");
    }
    QString text_;
};

}  // namespace kolmbar::camt::detail
