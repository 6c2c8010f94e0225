#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

// Small pieces the reconciliation's modules share.
namespace kolmbar::camt::detail {

// At most n characters, never half a surrogate pair.
inline QString kuerzen(const QString& text, qsizetype n) {
    const QList<uint> zeichen = text.toUcs4();
    if (zeichen.size() <= n) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(zeichen.constData()), n);
}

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

}  // namespace kolmbar::camt::detail
