#include "kolmbar/briefe/eml.h"

#include "kolmbar/basis/fehler.h"

#include <QStringList>

#include <QUrl>
#include <algorithm>

// GLib names a struct member "signals", which Qt defines as a keyword; this file has no signals.
#undef signals
#include <gmime/gmime.h>

#include <memory>
#include <mutex>

namespace kolmbar::eml {

namespace {

void gmime_starten() {
    static std::once_flag einmal;
    std::call_once(einmal, [] { g_mime_init(); });
}

// GLib strings and objects freed with their owner.
struct GFrei {
    void operator()(char* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFrei>;

QByteArray uebernehmen(char* p) {
    GText t(p);
    return t ? QByteArray(t.get()) : QByteArray();
}

bool hat_steuerzeichen(const QString& s) {
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            return true;
    return false;
}

bool ist_ascii(const QByteArray& b) {
    for (char c : b)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Characters of an unquoted local part (dot-atom of RFC 5322).
bool atom_zeichen(QChar c) {
    if (c.unicode() >= 0x80) return false;
    if (c.isLetterOrNumber()) return true;
    return QStringLiteral("!#$%&'*+/=?^_`{|}~-").contains(c);
}

bool domain_label_ok(const QString& label) {
    if (label.isEmpty() || label.size() > 63) return false;
    if (label.startsWith('-') || label.endsWith('-')) return false;
    for (QChar c : label)
        if (c.unicode() >= 0x80 || !(c.isLetterOrNumber() || c == '-')) return false;
    return true;
}

QByteArray kodieren(GMimeContentEncoding art, const QByteArray& daten) {
    GMimeEncoding zustand;
    g_mime_encoding_init_encode(&zustand, art);
    QByteArray aus(qsizetype(g_mime_encoding_outlen(&zustand, size_t(daten.size()))), '\0');
    const size_t n =
        g_mime_encoding_flush(&zustand, daten.constData(), size_t(daten.size()), aus.data());
    aus.truncate(qsizetype(n));
    return aus;
}

// The text as encoded words (UTF-8, base64), cut at character boundaries so that every word
// stays within 75 characters and the first fits the line after `vorspann` octets. Words are
// joined by a fold.
QByteArray kodierte_woerter(const QString& text, qsizetype vorspann) {
    QList<QByteArray> woerter;
    QByteArray stueck;
    // 45 octets give 60 base64 characters, 72 with the frame; the first line holds the header
    // name as well.
    qsizetype grenze = std::min<qsizetype>(45, (78 - vorspann - 12) / 4 * 3);
    const auto abschliessen = [&] {
        if (!stueck.isEmpty()) woerter << "=?utf-8?b?" + stueck.toBase64() + "?=";
        stueck.clear();
        grenze = 45;
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype laenge = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray zeichen = text.mid(i, laenge).toUtf8();
        if (!stueck.isEmpty() && stueck.size() + zeichen.size() > grenze) abschliessen();
        stueck += zeichen;
        i += laenge;
    }
    abschliessen();
    return woerter.join("\n ");
}

// Folds an ASCII header line at blanks so that no line exceeds 78 octets where a blank allows;
// unfolding gives the line back unchanged.
QByteArray falten(const QByteArray& zeile) {
    qsizetype zeilenanfang = 0;
    qsizetype letzter_blank = -1;
    QByteArray rest = zeile;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest.at(i) == ' ' && i > 0 && i + 1 < rest.size() && rest.at(i + 1) != ' ')
            letzter_blank = i;
        if (i - zeilenanfang >= 78 && letzter_blank > zeilenanfang) {
            rest.insert(letzter_blank, '\n');
            zeilenanfang = letzter_blank + 1;
            i = zeilenanfang;
            letzter_blank = -1;
        }
    }
    return rest;
}

// Text a mail program would not show as typed when left plain: non-ASCII, leading or trailing
// blanks (dropped when the header is unfolded) or something that looks like an encoded word
// itself (decoded by the reader).
bool braucht_kodierung(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return true;
    if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace())) return true;
    return text.contains(QStringLiteral("=?"));
}

QByteArray betreff_kopf(const QString& betreff) {
    if (braucht_kodierung(betreff)) return "Subject: " + kodierte_woerter(betreff, 9) + '\n';
    return falten("Subject: " + betreff.toLatin1()) + '\n';
}

// One mailbox. The display name is a quoted string when plain ASCII, else one encoded word
// (several for a very long name), never split at a blank: readers differ on the blank between
// encoded words of a name. The address itself is never encoded.
QByteArray adress_kopf(const char* kopf, const QString& name, const QString& adresse) {
    const QByteArray vorspann = QByteArray(kopf) + ": ";
    const QByteArray adr = adresse.toLatin1();
    const QString n = name.simplified();
    if (n.isEmpty()) return vorspann + adr + '\n';
    QByteArray zeile;
    if (braucht_kodierung(n)) {
        zeile = vorspann + kodierte_woerter(n, vorspann.size());
    } else {
        QByteArray zitiert = n.toLatin1();
        zitiert.replace("\\", "\\\\").replace("\"", "\\\"");
        zeile = falten(vorspann + '"' + zitiert + '"');
    }
    const qsizetype letzte = zeile.size() - zeile.lastIndexOf('\n') - 1;
    zeile += letzte + 3 + adr.size() > 78 ? "\n <" : " <";
    return zeile + adr + ">\n";
}

QByteArray datum_kopf(const QDateTime& zeitpunkt) {
    const QDateTime lokal = zeitpunkt.toLocalTime();
    GTimeZone* zone = g_time_zone_new_offset(lokal.offsetFromUtc());
    const QDate d = lokal.date();
    const QTime t = lokal.time();
    GDateTime* dt = g_date_time_new(zone, d.year(), d.month(), d.day(), t.hour(), t.minute(),
                                    double(t.second()));
    const QByteArray wert = uebernehmen(g_mime_utils_header_format_date(dt));
    g_date_time_unref(dt);
    g_time_zone_unref(zone);
    return "Date: " + wert + '\n';
}

}  // namespace

std::optional<QString> adresse_pruefen(const QString& adresse) {
    const QString a = adresse.trimmed();
    if (a.isEmpty() || hat_steuerzeichen(a)) return std::nullopt;
    const qsizetype at = a.indexOf('@');
    if (at <= 0 || at != a.lastIndexOf('@') || at == a.size() - 1) return std::nullopt;
    const QString lokal = a.left(at);
    if (lokal.startsWith('.') || lokal.endsWith('.') || lokal.contains(QStringLiteral("..")))
        return std::nullopt;
    for (QChar c : lokal)
        if (c != '.' && !atom_zeichen(c)) return std::nullopt;
    const QString domain = a.mid(at + 1);
    for (QChar c : domain)
        if (c.isSpace() || QStringLiteral(",;<>()[]\\\"@").contains(c)) return std::nullopt;
    const QString ace = QString::fromLatin1(QUrl::toAce(domain, QUrl::AceTransitionalProcessing));
    if (ace.isEmpty()) return std::nullopt;
    const QStringList labels = ace.split('.');
    if (labels.size() < 2) return std::nullopt;
    for (const QString& l : labels)
        if (!domain_label_ok(l)) return std::nullopt;
    return lokal + '@' + ace;
}

bool name_zulaessig(const QString& name) {
    return !hat_steuerzeichen(name);
}

QString transferkodierung(const QByteArray& koerper) {
    QList<QByteArray> zeilen = koerper.split('\n');
    if (koerper.endsWith('\n')) zeilen.removeLast();
    bool zu_lang = false;
    for (const QByteArray& z : zeilen)
        if (z.size() > 78) zu_lang = true;
    if (!zu_lang) return ist_ascii(koerper) ? QStringLiteral("7bit") : QStringLiteral("8bit");
    gmime_starten();
    const QByteArray probe = zeilen.mid(0, 10).join('\n') + '\n';
    const qsizetype qp = kodieren(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, probe).size();
    const qsizetype b64 = kodieren(GMIME_CONTENT_ENCODING_BASE64, probe).size();
    return qp > b64 ? QStringLiteral("base64") : QStringLiteral("quoted-printable");
}

QByteArray eml_bauen(const Nachricht& n, const QDateTime& zeitpunkt) {
    gmime_starten();
    const auto von = adresse_pruefen(n.von_adresse);
    const auto an = adresse_pruefen(n.an_adresse);
    if (!von || !an)
        throw UngueltigerWert(QStringLiteral("Ungueltige E-Mail-Adresse: '%1'")
                                  .arg(von ? n.an_adresse : n.von_adresse));
    if (!name_zulaessig(n.von_name) || !name_zulaessig(n.an_name))
        throw UngueltigerWert(QStringLiteral("Name mit Zeilenumbruch in einer E-Mail-Kopfzeile."));
    if (hat_steuerzeichen(n.betreff))
        throw UngueltigerWert(QStringLiteral("Der Betreff darf keinen Zeilenumbruch enthalten."));

    QString text = n.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace('\r', '\n');
    if (!text.endsWith('\n')) text += '\n';
    const QByteArray koerper = text.toUtf8();
    const QString kodierung = transferkodierung(koerper);

    QByteArray aus;
    aus += adress_kopf("From", n.von_name, *von);
    aus += adress_kopf("To", n.an_name, *an);
    aus += betreff_kopf(n.betreff);
    aus += datum_kopf(zeitpunkt);
    aus += "X-Kolmbar: " + X_KOLMBAR.toUtf8() + '\n';
    aus += "Content-Type: text/plain; charset=\"utf-8\"\n";
    aus += "Content-Transfer-Encoding: " + kodierung.toLatin1() + '\n';
    aus += "MIME-Version: 1.0\n";
    aus += '\n';
    if (kodierung == QLatin1String("base64"))
        aus += kodieren(GMIME_CONTENT_ENCODING_BASE64, koerper);
    else if (kodierung == QLatin1String("quoted-printable"))
        aus += kodieren(GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE, koerper);
    else
        aus += koerper;
    if (!aus.endsWith('\n')) aus += '\n';
    return aus;
}

}  // namespace kolmbar::eml
