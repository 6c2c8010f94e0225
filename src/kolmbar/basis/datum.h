#pragma once

#include <QString>

namespace kolmbar {

// Today as ISO text 'YYYY-MM-DD' (local date).
QString heute_iso();

// Local time stamp 'YYYY-MM-DD HH:MM:SS', the form the database writes.
QString jetzt_zeitstempel();

// 'YYYY-MM-DD' -> 'TT.MM.JJJJ' by rearranging the three parts, without a locale. Text of another
// shape is returned unchanged.
QString de_datum(const QString& iso);

}  // namespace kolmbar
