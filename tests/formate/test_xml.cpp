#include "kolmbar/formate/xml.h"

#include "kolmbar/basis/fehler.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <functional>

using namespace kolmbar;

namespace {

const QByteArray MILLIARDE_LACHER =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE lolz [\n"
    " <!ENTITY lol \"lol\">\n"
    " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
    " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
    " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
    " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
    " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
    " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
    " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
    " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
    " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
    "]>\n"
    "<lolz>&lol9;</lolz>\n";

const QByteArray PASSWD =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE Document [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"
    "<Document><Ustrd>&x;</Ustrd></Document>\n";

// Both ways of reading, so every refusal is checked for the whole document and the node reader.
using Lesen = std::function<void(const QByteArray&, const xml::LeseOptionen&)>;
const std::pair<const char*, Lesen> LESER[] = {
    {"Dokument", [](const QByteArray& b, const xml::LeseOptionen& o) { xml::lesen(b, o); }},
    {"Leser",
     [](const QByteArray& b, const xml::LeseOptionen& o) {
         xml::Leser l(b, o);
         while (l.weiter()) {
         }
     }},
};

QByteArray utf16le(const QString& text) {
    QStringEncoder kodierer(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return kodierer(text);
}

// UCS-4 big-endian without byte order mark, which libxml2 recognises by itself.
QByteArray ucs4(const QByteArray& ascii) {
    QByteArray bytes;
    for (char c : ascii) bytes.append(QByteArray(3, '\0')).append(c);
    return bytes;
}

}  // namespace

TEST(Xml, WohlgeformtesDokumentWirdGelesen) {
    const QByteArray text =
        "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\n<!-- Auszug -->\n"
        "<Document xmlns='urn:x'><Ntry Ccy='EUR'><Amt>12.50</Amt></Ntry><Ntry>Gr\xC3\xBC"
        "n &amp; Co</Ntry></Document>";
    xml::Dokument doc = xml::lesen(text, {.name = "auszug.xml"});
    xml::Element wurzel = doc.wurzel();
    EXPECT_EQ(wurzel.name(), "Document");
    const auto eintraege = wurzel.kinder();
    ASSERT_EQ(eintraege.size(), 2u);
    EXPECT_EQ(eintraege[0].attributwert("Ccy"), "EUR");
    EXPECT_FALSE(eintraege[1].attributwert("Ccy"));
    EXPECT_EQ(eintraege[0].kinder().at(0).text(), "12.50");
    EXPECT_EQ(eintraege[1].text(), QString::fromUtf8("Grün & Co"));

    xml::Leser leser(text, {.name = "auszug.xml"});
    QStringList texte;
    bool im_betrag = false;
    while (leser.weiter()) {
        if (leser.start("Amt")) im_betrag = true;
        if (leser.ende("Amt")) im_betrag = false;
        if (im_betrag && leser.ist_text()) texte << leser.wert();
    }
    EXPECT_EQ(texte, QStringList{"12.50"});
}

TEST(Xml, DtdEntitaetenUndUebergrosseEingabenWerdenAbgelehnt) {
    const QString dtd = QStringLiteral(
        "XML-Dokument 'auszug.xml' enthaelt eine DTD; das ist nicht "
        "erlaubt.");
    struct Fall {
        const char* name;
        QByteArray bytes;
        QString meldung;
        qint64 max_bytes = 64LL * 1024 * 1024;
    };
    const Fall faelle[] = {
        {"Milliarde Lacher", MILLIARDE_LACHER, dtd},
        {"externe Entitaet", PASSWD, dtd},
        {"hinter BOM, Kommentar und Verarbeitungsanweisung",
         "\xEF\xBB\xBF<?xml version='1.0'?><!-- a --><?p x?>\n <!doctype a SYSTEM "
         "\"http://example.org/a.dtd\"><a/>",
         dtd},
        {"UTF-16",
         utf16le(QString::fromLatin1(PASSWD).replace("version=\"1.0\"",
                                                     "version=\"1.0\" encoding=\"UTF-16\"")),
         dtd},
        // Hidden from the check of the bytes; the parser stops at the declaration itself.
        {"UCS-4", ucs4(PASSWD), dtd},
        // An entity without declaration is never looked up anywhere.
        {"unbekannte Entitaet", "<a>&x;</a>",
         "XML-Fehler in 'auszug.xml': Zeile 1: Entity 'x' not defined"},
        {"kaputt", "<a><b></a>",
         "XML-Fehler in 'auszug.xml': Zeile 1: Opening and ending tag mismatch: b line 1 and a"},
        {"zu gross", QByteArray(2 * 1024 * 1024, ' ') + "<a/>",
         "XML-Dokument 'auszug.xml' ist zu gross (ueber 1 MB).", 1024 * 1024},
    };
    for (const auto& [art, lesen] : LESER) {
        for (const Fall& f : faelle) {
            SCOPED_TRACE(std::string(art) + ": " + f.name);
            try {
                lesen(f.bytes, {.name = "auszug.xml", .max_bytes = f.max_bytes});
                ADD_FAILURE() << "nicht abgelehnt";
            } catch (const DateiFehler& e) {
                EXPECT_EQ(e.nachricht(), f.meldung) << e.what();
                EXPECT_FALSE(e.nachricht().contains("root:")) << "Datei gelesen";
            }
        }
    }
}
