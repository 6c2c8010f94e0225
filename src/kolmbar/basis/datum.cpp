/*
 * Produces and checks dates as ISO text, with iso_datum building on iso_form before it lets QDate
 * judge the calendar.
 */
#include "kolmbar/basis/datum.h"

#include <QDateTime>
#include <QRegularExpression>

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

bool iso_form(const QString& text) {
    // The anchors demand a match to the very end; a plain "$" would also accept a trailing line
    // break.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}")));
    return form.match(text).hasMatch();
}

std::optional<QDate> iso_datum(const QString& text) {
    if (!iso_form(text)) return std::nullopt;
    // "2025-02-30" passes the form check but yields an invalid QDate.
    const QDate d = QDate::fromString(text, Qt::ISODate);
    if (!d.isValid() || d.year() < 1) return std::nullopt;
    return d;
}

}  // namespace kolmbar
