/*
 * Turns integer cents into text and typed text back into cents without floating point. The
 * formatters share one split into sign, euros and cents, and differ only in separators, grouping
 * and currency.
 */
#include "kolmbar/basis/geld.h"

#include "kolmbar/basis/fehler.h"

#include <QRegularExpression>

#include <cstdlib>

namespace kolmbar {

namespace {

struct Teile {
    bool negativ;
    std::uint64_t euro;
    int cent;
};

// The sign is kept apart because the euro part cannot carry it below one euro: -5 becomes {true,
// 0, 5}.
Teile zerlegen(Cent cent) {
    bool negativ = cent < 0;
    // Unsigned arithmetic keeps INT64_MIN representable.
    std::uint64_t betrag = negativ ? std::uint64_t(0) - std::uint64_t(cent) : std::uint64_t(cent);
    return {negativ, betrag / 100, int(betrag % 100)};
}

QString zwei_stellen(int cent) {
    return QString::number(cent).rightJustified(2, QLatin1Char('0'));
}

}  // namespace

namespace detail {

QString betrag_str(Cent cent) {
    auto t = zerlegen(cent);
    return (t.negativ ? QStringLiteral("-") : QString()) + QString::number(t.euro) + "." +
           zwei_stellen(t.cent);
}

QString eur(Cent cent) {
    auto t = zerlegen(cent);
    QString ziffern = QString::number(t.euro);
    QString gruppiert;
    for (int i = 0; i < ziffern.size(); ++i) {
        // A dot goes in where the digits left are a multiple of three: "1234567" gets one at i = 1
        // (6 left) and i = 4 (3 left).
        if (i > 0 && (ziffern.size() - i) % 3 == 0) gruppiert += '.';
        gruppiert += ziffern[i];
    }
    return (t.negativ ? QStringLiteral("-") : QString()) + gruppiert + "," + zwei_stellen(t.cent);
}

QString tab_eur(Cent cent) {
    auto t = zerlegen(cent);
    return (t.negativ ? QStringLiteral("-") : QString()) + QString::number(t.euro) + "," +
           zwei_stellen(t.cent) + " EUR";
}

}  // namespace detail

Cent ganzzahl_cent(const QVariant& wert, const QString& meldung) {
    // Decides by the stored type, not by convertibility, so numeric text and an empty variant are
    // refused too.
    switch (wert.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Short:
        case QMetaType::UShort:
            return wert.toLongLong();
        default:
            throw UngueltigesArgument(meldung);
    }
}

std::optional<Cent> betrag_eingabe(const QString& text) {
    // "120.50" typed the English way must not become 12.050,00: a dot groups thousands only
    // before groups of exactly three digits, otherwise it is the decimal point. A first group
    // that begins with 0 groups nothing ("0.505" is no 505,00). More than two decimals are a
    // typing error, not something to round away.
    static const QRegularExpression mit_komma(QRegularExpression::anchoredPattern(
        QStringLiteral("([+-]?)([1-9][0-9]{0,2}(?:\\.[0-9]{3})+|[0-9]*),([0-9]{0,2})")));
    static const QRegularExpression tausender(QRegularExpression::anchoredPattern(
        QStringLiteral("([+-]?)([1-9][0-9]{0,2}(?:\\.[0-9]{3})+)")));
    static const QRegularExpression mit_punkt(
        QRegularExpression::anchoredPattern(QStringLiteral("([+-]?)([0-9]*)(?:\\.([0-9]{0,2}))?")));
    const QString s = text.trimmed();
    // No text fits two of the patterns: the first needs a comma, the second groups of three
    // digits, the third allows two decimals at most.
    QRegularExpressionMatch treffer = mit_komma.match(s);
    if (!treffer.hasMatch()) treffer = tausender.match(s);
    if (!treffer.hasMatch()) treffer = mit_punkt.match(s);
    if (!treffer.hasMatch()) return std::nullopt;
    const QString ganz = treffer.captured(2).remove(u'.');
    // Empty for the thousands pattern, which has no third group; the cents then become "00".
    const QString bruch = treffer.captured(3);
    // The patterns also match an empty text, a lone sign or a lone separator.
    if (ganz.isEmpty() && bruch.isEmpty()) return std::nullopt;
    // Fifteen digits times 100 stay well within 64 bits.
    if (ganz.size() > 15) return std::nullopt;
    // Padding on the right makes "5,5" 550 cents, not 505.
    Cent cent = (ganz.isEmpty() ? 0 : ganz.toLongLong()) * 100 +
                bruch.leftJustified(2, QLatin1Char('0')).toInt();
    if (treffer.captured(1) == u"-") cent = -cent;
    return cent;
}

}  // namespace kolmbar
