#pragma once

#include "kolmbar/basis/text.h"
#include "kolmbar/sepa/beitraege.h"
#include "kolmbar/speicher/audit_details.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// Small pieces the reconciliation's modules share.
namespace kolmbar::camt::detail {

using kolmbar::kuerzen;

// The first live record of a bank entry with this fingerprint: when, from which file, with what
// result. An entry known here is booked already.
inline const QString BEKANNTER_UMSATZ_SQL = QStringLiteral(
    "SELECT erstellt_am, datei, ergebnis FROM camt_umsaetze WHERE fingerprint = ? AND "
    "aufgehoben = 0 ORDER BY id LIMIT 1");

using beitraege::GUTGESCHRIEBEN_SQL;

// An IBAN as the reconciliation compares it: without blanks, upper case; empty when absent.
inline QString iban_form(const std::optional<QString>& iban) {
    return iban ? QString(*iban).remove(QLatin1Char(' ')).toUpper() : QString();
}

inline std::string j(const QString& s) {
    return s.toStdString();
}

inline QString details(const nlohmann::ordered_json& objekt) {
    return audit_details(objekt);
}

// The same text as details() for the audit entries written per statement record, without a JSON
// object built first: integer and string values, the strings escaped as the JSON library does
// (quote, backslash and control characters; everything else as it is), and a half of a surrogate
// pair without its other half as "?", which the conversion to UTF-8 makes of it.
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
        for (qsizetype i = 0; i < wert.size(); ++i) {
            const QChar c = wert[i];
            if (c.isSurrogate()) {
                if (c.isHighSurrogate() && i + 1 < wert.size() && wert[i + 1].isLowSurrogate()) {
                    text_ += c;
                    text_ += wert[++i];
                } else {
                    text_ += QLatin1Char('?');
                }
                continue;
            }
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
