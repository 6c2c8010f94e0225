#include "kolmbar/gui/einstellungen/datum_text.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/einstellungen.h"

#include <QStringList>

namespace kolmbar::gui {

namespace {

bool nur_ziffern(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

}  // namespace

std::optional<QString> datum_nach_iso(const QString& text) {
    QString iso = text.trimmed();
    if (iso.isEmpty()) return std::nullopt;
    if (iso.contains(u'.')) {
        QStringList teile = iso.split(u'.');
        for (QString& teil : teile) teil = teil.trimmed();
        // Day and month with more than two digits would reach the calendar check as an ISO text
        // the user never typed; they are refused in the form the user did type.
        const bool lesbar = teile.size() == 3 && nur_ziffern(teile[0]) && teile[0].size() <= 2 &&
                            nur_ziffern(teile[1]) && teile[1].size() <= 2 &&
                            nur_ziffern(teile[2]) && teile[2].size() == 4;
        if (!lesbar)
            throw UngueltigerWert(
                QStringLiteral("Datum bitte als TT.MM.JJJJ eingeben: '%1'").arg(iso));
        iso = teile[2] + u'-' + teile[1].rightJustified(2, u'0') + u'-' +
              teile[0].rightJustified(2, u'0');
    }
    return iso_datum_pruefen(iso, QStringLiteral("Datum"));
}

QString iso_nach_deutsch(const std::optional<QString>& iso) {
    if (!iso) return QString();
    if (iso->size() != 10 || iso->at(4) != u'-') return *iso;
    return iso->mid(8, 2) + u'.' + iso->mid(5, 2) + u'.' + iso->left(4);
}

}  // namespace kolmbar::gui
