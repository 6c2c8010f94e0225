#include "kolmbar/basis/datum.h"

#include <QDateTime>

namespace kolmbar {

QString heute_iso() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

QString jetzt_zeitstempel() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString de_datum(const QString& iso) {
    const QStringList teile = iso.split('-');
    if (teile.size() != 3) return iso;
    return teile[2] + "." + teile[1] + "." + teile[0];
}

}  // namespace kolmbar
