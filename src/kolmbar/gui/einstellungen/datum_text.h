#pragma once

#include <QString>

#include <optional>

namespace kolmbar::gui {

// A date typed on the settings page as ISO text; absent for an empty entry. German entries need a
// four-digit year, so "1.2.24" is refused instead of landing in the year 24. Refusals are
// UngueltigerWert.
std::optional<QString> datum_nach_iso(const QString& text);

// A stored ISO date as TT.MM.JJJJ; text of another shape unchanged, absent as empty text.
QString iso_nach_deutsch(const std::optional<QString>& iso);

}  // namespace kolmbar::gui
