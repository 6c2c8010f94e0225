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

// Format options of every header: line feeds, lines folded at 78 characters.
GMimeFormatOptions* format() {
    static GMimeFormatOptions* optionen = [] {
        GMimeFormatOptions* o = g_mime_format_options_new();
        g_mime_format_options_set_newline_format(o, GMIME_NEWLINE_FORMAT_UNIX);
        return o;
    }();
    return optionen;
}

// Text that GMime's encoder would not carry as typed: blanks at either end (dropped when the
// header is unfolded), something that reads as an encoded word itself (decoded by the reader),
// or a word too long for a header line (left overlong, or made one overlong encoded word).
bool ganz_kodieren(const QString& text) {
    if (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace())) return true;
    if (text.contains(QStringLiteral("=?"))) return true;
    qsizetype wort = 0;
    for (QChar c : text) {
        wort = c.isSpace() ? 0 : wort + (c.unicode() < 0x80 ? 1 : 3);
        if (wort > 60) return true;
    }
    return false;
}

bool nur_ascii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

// The whole text as encoded words (UTF-8, base64 by GMime), cut at character boundaries into
// words of at most 68 characters, blank-separated for GMime's folding.
QByteArray kodierte_woerter(const QString& text) {
    QList<QByteArray> woerter;
    QByteArray stueck;
    const auto abschliessen = [&] {
        if (stueck.isEmpty()) return;
        QByteArray b64 = kodieren(GMIME_CONTENT_ENCODING_BASE64, stueck);
        b64.replace('\n', QByteArray());
        woerter << "=?utf-8?b?" + b64 + "?=";
        stueck.clear();
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype laenge = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray zeichen = text.mid(i, laenge).toUtf8();
        // 42 octets give 56 base64 characters, 68 with the frame: a word fits beside the
        // header's name.
        if (stueck.size() + zeichen.size() > 42) abschliessen();
        stueck += zeichen;
        i += laenge;
    }
    abschliessen();
    return woerter.join(' ');
}

QByteArray betreff_kopf(const QString& betreff) {
    const QByteArray utf8 = betreff.toUtf8();
    const QByteArray wert =
        ganz_kodieren(betreff)
            ? kodierte_woerter(betreff)
            : uebernehmen(g_mime_utils_header_encode_text(format(), utf8.constData(), "utf-8"));
    const QByteArray zeile = "Subject: " + wert;
    return uebernehmen(g_mime_utils_unstructured_header_fold(nullptr, format(), zeile.constData()));
}

// One mailbox, composed and folded by GMime; the address itself is never encoded. A name that
// needs encoding becomes one encoded word as long as it fits (GMime would cut it at its blanks,
// and readers differ on the blank between encoded words of a name).
QByteArray adress_kopf(const char* kopf, const QString& name, const QString& adresse) {
    const QString n = name.simplified();
    const QByteArray anzeige = nur_ascii(n) && !ganz_kodieren(n) ? n.toUtf8() : kodierte_woerter(n);
    InternetAddressList* liste = internet_address_list_new();
    InternetAddress* postfach =
        internet_address_mailbox_new(anzeige.constData(), adresse.toLatin1().constData());
    internet_address_list_add(liste, postfach);
    g_object_unref(postfach);
    GString* zeile = g_string_new(kopf);
    g_string_append(zeile, ": ");
    internet_address_list_encode(liste, format(), zeile);
    g_object_unref(liste);
    return uebernehmen(g_string_free(zeile, FALSE));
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
    // A tab is space in a header; any other control character is not text.
    if (hat_steuerzeichen(QString(n.betreff).remove(QLatin1Char('\t'))))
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
