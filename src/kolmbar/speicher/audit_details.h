#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <string>

namespace kolmbar {

// The details text of an audit entry: {"key": value, "key2": value}, keys in the given order,
// ": " and ", " between the parts at every depth, characters other than ASCII as they are. Every
// text is escaped by the JSON library; bytes that are no UTF-8 become U+FFFD.
QString audit_details(const nlohmann::ordered_json& objekt);

// A text as a JSON value (UTF-8).
inline std::string json_text(const QString& text) {
    return text.toStdString();
}

}  // namespace kolmbar
