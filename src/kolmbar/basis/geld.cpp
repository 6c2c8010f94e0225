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
    QString s = text.trimmed();
    s.remove('.');
    s.replace(',', '.');
    static const QRegularExpression muster(QStringLiteral("^([+-]?)(\\d*)(?:\\.(\\d*))?$"));
    auto treffer = muster.match(s);
    if (!treffer.hasMatch()) return std::nullopt;
    QString ganz = treffer.captured(2);
    QString bruch = treffer.captured(3);
    if (ganz.isEmpty() && bruch.isEmpty()) return std::nullopt;
    if (ganz.size() > 15) return std::nullopt;
    Cent cent = ganz.isEmpty() ? 0 : ganz.toLongLong() * 100;
    QString rest = bruch.mid(2);
    QString zwei = bruch.left(2).leftJustified(2, QLatin1Char('0'));
    cent += zwei.toInt();
    // Exact decimal rounding: compare the dropped digits with one half.
    bool ueber_halb = false, genau_halb = false;
    if (!rest.isEmpty()) {
        QChar erste = rest[0];
        bool rest_null = true;
        for (int i = 1; i < rest.size(); ++i)
            if (rest[i] != '0') rest_null = false;
        if (erste > '5' || (erste == '5' && !rest_null))
            ueber_halb = true;
        else if (erste == '5')
            genau_halb = true;
    }
    if (ueber_halb || (genau_halb && cent % 2 == 1)) cent += 1;
    if (treffer.captured(1) == "-") cent = -cent;
    return cent;
}

}  // namespace kolmbar
