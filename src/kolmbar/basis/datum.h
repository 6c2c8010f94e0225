#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace kolmbar {

// Today as ISO text 'YYYY-MM-DD' (local date).
QString heute_iso();

// Local time stamp 'YYYY-MM-DD HH:MM:SS', the form the database writes.
QString jetzt_zeitstempel();

// 'YYYY-MM-DD' -> 'TT.MM.JJJJ' by rearranging the three parts, without a locale. Text of another
// shape is returned unchanged.
QString de_datum(const QString& iso);

// Whether the text is of the form 'YYYY-MM-DD', as a whole (no blank or line break around it).
bool iso_form(const QString& text);

// The day 'YYYY-MM-DD' text names, when it is of that form and a real day from the year 1 on.
std::optional<QDate> iso_datum(const QString& text);

}  // namespace kolmbar
