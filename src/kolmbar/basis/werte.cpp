#include "kolmbar/basis/werte.h"

namespace kolmbar::detail {

void unbekanntes_wort(const char* meldung, const QString& wort) {
    const QString text = QString::fromLatin1(meldung);
    // Some messages name the allowed words instead of the refused one.
    throw UngueltigerWert(text.contains(QLatin1String("%1")) ? text.arg(wort) : text);
}

}  // namespace kolmbar::detail
