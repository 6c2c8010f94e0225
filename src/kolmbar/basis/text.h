#pragma once

#include <QList>
#include <QString>

namespace kolmbar {

// At most n characters (code points), never half a surrogate pair.
inline QString kuerzen(const QString& text, qsizetype n) {
    if (text.size() <= n) return text;  // never more code points than UTF-16 units
    const QList<uint> zeichen = text.toUcs4();
    if (zeichen.size() <= n) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(zeichen.constData()), n);
}

}  // namespace kolmbar
