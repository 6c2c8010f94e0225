/*
 * Builds the text of one INSERT for several rows, numbering the placeholders across them: columns
 * "?1" and "?" with two rows from 2 on give (?1, ?2), (?1, ?3).
 */
#include "kolmbar/speicher/mehrzeilig.h"

namespace kolmbar::mehrzeilig {

QString values(const QString& kopf, const QStringList& spalten, int zeilen, int erster) {
    QStringList teile;
    int nr = erster;
    for (int k = 0; k < zeilen; ++k) {
        QStringList werte;
        for (const QString& s : spalten)
            werte << (s == QLatin1String("?") ? QStringLiteral("?%1").arg(nr++) : s);
        teile << QLatin1Char('(') + werte.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return kopf + QStringLiteral(" VALUES ") + teile.join(QStringLiteral(", "));
}

}  // namespace kolmbar::mehrzeilig
