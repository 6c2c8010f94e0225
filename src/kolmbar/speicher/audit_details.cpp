/*
 * Turns an ordered JSON value into one line of text by walking it recursively. Brackets, commas
 * and colons are written here, while keys and scalar values go through the JSON library's dump.
 */
#include "kolmbar/speicher/audit_details.h"

namespace kolmbar {

namespace {

// A value {"a":[1,2]} is appended as {"a": [1, 2]}.
void anhaengen(const nlohmann::ordered_json& wert, std::string& text) {
    const auto einzeln = [&text](const nlohmann::ordered_json& w) {
        // The default strict handler would throw on bytes that are not UTF-8.
        text += w.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    };
    if (wert.is_object()) {
        text += '{';
        for (auto it = wert.begin(); it != wert.end(); ++it) {
            if (it != wert.begin()) text += ", ";
            einzeln(it.key());
            text += ": ";
            anhaengen(it.value(), text);
        }
        text += '}';
    } else if (wert.is_array()) {
        text += '[';
        for (auto it = wert.begin(); it != wert.end(); ++it) {
            if (it != wert.begin()) text += ", ";
            anhaengen(*it, text);
        }
        text += ']';
    } else {
        einzeln(wert);
    }
}

}  // namespace

QString audit_details(const nlohmann::ordered_json& objekt) {
    std::string text;
    anhaengen(objekt, text);
    return QString::fromStdString(text);
}

}  // namespace kolmbar
