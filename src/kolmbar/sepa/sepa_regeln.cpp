/*
 * Provides the rules that SEPA direct-debit files depend on: message versions, permitted text,
 * bank working days, collection dates and identifiers. The date functions build on each other,
 * from Easter to holidays, to TARGET days, to the lead time and finally to the collection date.
 * The version functions share one table; free input is first normalised to a key of that table,
 * then looked up. Apart from reading the lead times from the settings, nothing here touches the
 * database.
 */
#include "kolmbar/sepa/sepa_regeln.h"

#include "kolmbar/basis/fehler.h"
#include "kolmbar/speicher/vorgaben.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>

namespace kolmbar::sepa {

// Built on the first call and never changed afterwards, so the references that pain_version
// returns into it stay valid.
const std::vector<PainVersion>& PAIN_VERSIONEN() {
    static const std::vector<PainVersion> versionen = {
        {QStringLiteral("pain.008.001.02"), NAMESPACE_02,
         QStringLiteral(":/resources/pain.008.001.02.xsd"), QStringLiteral("BIC")},
        {QStringLiteral("pain.008.001.08"), NAMESPACE_08,
         QStringLiteral(":/resources/pain.008.001.08.xsd"), QStringLiteral("BICFI")},
    };
    return versionen;
}

namespace {

QString unterstuetzte_versionen() {
    QStringList namen;
    for (const auto& v : PAIN_VERSIONEN()) namen << v.schluessel;
    namen.sort();
    return namen.join(QStringLiteral(", "));
}

// Compares plain ASCII ranges on purpose: a Unicode letter test would also let through accented
// letters, which are outside the permitted set.
bool sepa_zeichen(char16_t c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '/':
        case '-':
        case '?':
        case ':':
        case '(':
        case ')':
        case '.':
        case ',':
        case '\'':
        case '+':
        case ' ':
            return true;
        default:
            return false;
    }
}

}  // namespace

// Matches the full key exactly. A short form such as "08" throws here and has to pass through
// pain_version_normalisieren first.
const PainVersion& pain_version(const QString& schluessel) {
    for (const auto& v : PAIN_VERSIONEN())
        if (v.schluessel == schluessel) return v;
    throw SepaFehler(QStringLiteral("Unbekannte pain.008-Version '%1' - unterstuetzt werden: %2")
                         .arg(schluessel, unterstuetzte_versionen()));
}

// Works in two passes, replacing first and collapsing blanks second, so that blanks created by the
// replacement collapse too. " Müller  & Söhne*" becomes "Mueller + Soehne.". The limit applies to
// the expanded text, where one umlaut counts as two characters.
QString text_bereinigen(const std::optional<QString>& text, int max_laenge) {
    if (!text) return {};
    QString ersetzt;
    ersetzt.reserve(text->size());
    for (QChar c : *text) {
        switch (c.unicode()) {
            case u'ä':
                ersetzt += QLatin1String("ae");
                break;
            case u'ö':
                ersetzt += QLatin1String("oe");
                break;
            case u'ü':
                ersetzt += QLatin1String("ue");
                break;
            case u'Ä':
                ersetzt += QLatin1String("Ae");
                break;
            case u'Ö':
                ersetzt += QLatin1String("Oe");
                break;
            case u'Ü':
                ersetzt += QLatin1String("Ue");
                break;
            case u'ß':
                ersetzt += QLatin1String("ss");
                break;
            case u'&':
                ersetzt += QLatin1Char('+');
                break;
            case u'*':
            case u'$':
            case u'%':
                ersetzt += QLatin1Char('.');
                break;
            default:
                // The loop sees UTF-16 units, so a character beyond the basic plane becomes two
                // blanks, which the second pass merges into one.
                ersetzt += sepa_zeichen(c.unicode()) ? c : QLatin1Char(' ');
        }
    }
    // Only blanks are left as white space, so collapsing them is enough.
    QString ergebnis;
    ergebnis.reserve(ersetzt.size());
    for (QChar c : ersetzt) {
        // Drops leading and repeated blanks, so at most one can remain at the end and a single
        // chop removes it.
        if (c == QLatin1Char(' ') && (ergebnis.isEmpty() || ergebnis.back() == QLatin1Char(' ')))
            continue;
        ergebnis += c;
    }
    if (ergebnis.endsWith(QLatin1Char(' '))) ergebnis.chop(1);
    // QString::left returns the whole string for a negative length; the max turns a negative limit
    // into an empty result instead.
    return ergebnis.left(std::max(0, max_laenge));
}

// Integer arithmetic throughout; the truncating divisions are part of the method. For 2024: a =
// 10, h = 4, l = 5, m = 0, so n = 123, and 123 / 31 = 3 with 123 % 31 + 1 = 31 gives 31 March.
QDate ostersonntag(int jahr) {
    // Anonymous Gregorian algorithm (Meeus/Jones/Butcher).
    int a = jahr % 19, b = jahr / 100, c = jahr % 100, d = b / 4, e = b % 4;
    int f = (b + 8) / 25, g = (b - f + 1) / 3;
    int h = (19 * a + b - d - g + 15) % 30;
    int i = c / 4, k = c % 4;
    int l = (32 + 2 * e + 2 * i - h - k) % 7;
    int m = (a + 11 * h + 22 * l) / 451;
    int n = h + l - 7 * m + 114;
    return QDate(jahr, n / 31, n % 31 + 1);
}

bool ist_target_feiertag(const QDate& tag) {
    int monat = tag.month(), t = tag.day();
    if ((monat == 1 && t == 1) || (monat == 5 && t == 1) || (monat == 12 && (t == 25 || t == 26)))
        return true;
    // Easter Sunday itself is not reported as a holiday; ist_target_tag excludes it as a weekend
    // day.
    QDate ostern = ostersonntag(tag.year());
    return tag == ostern.addDays(-2) || tag == ostern.addDays(1);
}

bool ist_target_tag(const QDate& tag) {
    return tag.dayOfWeek() <= 5 && !ist_target_feiertag(tag);
}

// The start day is never counted. From a Friday with a lead time of 2, Saturday and Sunday are
// passed over, Monday is 1 and Tuesday is the result, if neither is a holiday. A lead time of 0
// returns the start day unchanged, even on a weekend.
QDate naechster_einzugstermin(Sequenz sequenz, const EinzugsterminOptionen& opt) {
    int vorlauf = sequenz == Sequenz::FRST ? opt.vorlauf_frst : opt.vorlauf_rcur;
    QDate tag = opt.ab.value_or(QDate::currentDate());
    for (int gezaehlt = 0; gezaehlt < vorlauf;) {
        tag = tag.addDays(1);
        if (ist_target_tag(tag)) ++gezaehlt;
    }
    return tag;
}

Vorlaeufe vorlaeufe_lesen(Verbindung& conn) {
    return {frist_einstellung(conn, QStringLiteral("sepa_vorlauf_frst"), VORLAUF_FRST_STANDARD, 1),
            frist_einstellung(conn, QStringLiteral("sepa_vorlauf_rcur"), VORLAUF_RCUR_STANDARD, 1)};
}

QDate einzugstermin(Sequenz sequenz, const std::optional<QDate>& wunsch, const Vorlaeufe& vorlauf,
                    const std::optional<QDate>& ab) {
    QDate tag = naechster_einzugstermin(
        sequenz, {.ab = ab, .vorlauf_frst = vorlauf.frst, .vorlauf_rcur = vorlauf.rcur});
    // A wish before the earliest date is replaced without an error. The loop after it only moves
    // forward, so the lead time is still kept.
    if (wunsch && *wunsch > tag) tag = *wunsch;
    while (!ist_target_tag(tag)) tag = tag.addDays(1);
    return tag;
}

// The cut takes from the end, which is the random part. Separators, time and random digits need 26
// characters, so a prefix of up to 9 keeps all ten digits.
QString eindeutige_id(const QString& praefix) {
    QString zufall = QUuid::createUuid().toString(QUuid::Id128).left(10).toUpper();
    // Formatting the local time costs more than the rest; within one second the text is the same.
    thread_local qint64 sekunde = -1;
    // Each thread keeps its own cached second and text, so no lock is needed; the start value -1
    // forces formatting on the first call.
    thread_local QString zeit;
    if (const qint64 jetzt = QDateTime::currentSecsSinceEpoch(); jetzt != sekunde) {
        zeit = QDateTime::fromSecsSinceEpoch(jetzt).toString(QStringLiteral("yyyyMMddHHmmss"));
        sekunde = jetzt;
    }
    return QString(praefix + QLatin1Char('-') + zeit + QLatin1Char('-') + zufall).left(35);
}

// Case, outer blanks and leading dots do not matter: "08", ".08", "008.001.08" and the full key
// all give "pain.008.001.08". Text made of blanks only is not empty, so it throws instead of
// giving the default.
QString pain_version_normalisieren(const std::optional<QString>& version) {
    if (!version || version->isEmpty()) return PAIN_STANDARD_VERSION;
    QString v = version->trimmed().toLower();
    while (v.startsWith(QLatin1Char('.'))) v.remove(0, 1);
    for (const auto& bekannt : PAIN_VERSIONEN()) {
        QString kurz = bekannt.schluessel.right(2);
        if (v == kurz || v == bekannt.schluessel.mid(5) || v == bekannt.schluessel)
            return bekannt.schluessel;
    }
    throw SepaFehler(QStringLiteral("Unbekannte pain.008-Version '%1' - unterstuetzt werden: %2")
                         .arg(*version, unterstuetzte_versionen()));
}

}  // namespace kolmbar::sepa
