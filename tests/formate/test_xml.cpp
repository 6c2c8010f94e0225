/*
 * Tests reading XML, as a whole document and node by node, and writing a document built in memory.
 * Refusals run through both ways of reading from one table, so the two must agree to the letter on
 * the message. For writing, the expected text comes from libxml2 itself, which parses the produced
 * bytes and formats them again; cases that this detour would change are compared with literal
 * text.
 */
#include "kolmbar/formate/xml.h"

#include "kolmbar/basis/fehler.h"

#include <QBuffer>
#include <QStringEncoder>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <functional>

using namespace kolmbar;

namespace {

// From lol1 on, an entity holds ten of the one before, so lol9 stands for 10^9 times "lol", about
// 3 GB of text from under a kilobyte of input.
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

// If the entity were loaded, the file's text would become the content of Ustrd; the refusal test
// looks for "root:" in the message for that reason.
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
         // The node reader has to be drained, because an error deep in the input may show up only
         // when that node is reached.
         xml::Leser l(b, o);
         while (l.weiter()) {
         }
     }},
};

QByteArray utf16le(const QString& text) {
    // WriteBom puts the bytes FF FE in front, from which a parser can tell the encoding.
    QStringEncoder kodierer(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    return kodierer(text);
}

// UCS-4 big-endian without byte order mark, which libxml2 recognises by itself.
QByteArray ucs4(const QByteArray& ascii) {
    QByteArray bytes;
    // Four bytes per character, high byte first: '<' becomes 00 00 00 3C. This holds for ASCII
    // input only.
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
    // A missing attribute gives a result that tests as false, so it can be told from a present
    // one.
    EXPECT_FALSE(eintraege[1].attributwert("Ccy"));
    EXPECT_EQ(eintraege[0].kinder().at(0).text(), "12.50");
    // The predefined entity &amp; is resolved although declared entities are refused.
    EXPECT_EQ(eintraege[1].text(), QString::fromUtf8("Grün & Co"));

    xml::Leser leser(text, {.name = "auszug.xml"});
    QStringList texte;
    // Set between the start and end of Amt, so the text of the second Ntry is not collected.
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
        // Default for the cases that do not test the size, far above their length.
        qint64 max_bytes = 64LL * 1024 * 1024;
    };
    // The DTD cases expect one and the same message, whether the declaration follows a byte order
    // mark and a comment, is written in lower case or is encoded in UTF-16. The size case puts 2
    // MB of blanks before a small root element and sets a limit of 1 MB.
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
    // Two readers times the table of cases; the trace names both, since the messages do not tell
    // the readers apart.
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

namespace {

// libxml2's own formatting writer as the reference: the bytes read back without the indentation and
// written again as the library formats a tree.
QByteArray wie_libxml2(const QByteArray& bytes) {
    // NOBLANKS drops the indentation nodes; if they stayed in the tree, the formatting writer
    // would not indent those places anew.
    xmlDocPtr doc = xmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    // This text can never equal a serialised document, so unreadable output fails the comparison.
    if (!doc) return "(nicht lesbar)";
    xmlBufferPtr puffer = xmlBufferCreate();
    // The library writes its declaration with double quotes; it is left out here and added below
    // with the single quotes the tested writer uses.
    xmlSaveCtxtPtr ctx = xmlSaveToBuffer(puffer, "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL);
    xmlSaveDoc(ctx, doc);
    // Closing flushes the output into the buffer, so it has to come before the content is read.
    xmlSaveClose(ctx);
    QByteArray text("<?xml version='1.0' encoding='UTF-8'?>\n");
    text.append(reinterpret_cast<const char*>(xmlBufferContent(puffer)), xmlBufferLength(puffer));
    xmlBufferFree(puffer);
    xmlFreeDoc(doc);
    return text;
}

}  // namespace

TEST(Xml, GebautesDokumentWirdWieVonLibxml2Geschrieben) {
    xml::Dokument doc(
        QStringLiteral("Document"), QStringLiteral("urn:iso:test"),
        {{QStringLiteral("xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance")}});
    xml::Element wurzel = doc.wurzel();
    // Covers the reserved characters, line breaks and tab, letters outside ASCII, a character that
    // takes two UTF-16 units in a QString, and outer blanks.
    const QString texte[] = {
        QStringLiteral("schlicht"),
        QStringLiteral("a < b > c & d \"e\" 'f'"),
        QStringLiteral("Zeile\r\nzwei\tTab"),
        QStringLiteral("Grüße Dvořák Łukasz Şahin €"),
        QString::fromUtf8("\xF0\x9D\x94\x84 ausserhalb der BMP"),
        QStringLiteral("  Leerzeichen  "),
    };
    xml::Element liste = wurzel.kind("Liste");
    for (const QString& t : texte) {
        liste.kind("Text", t);
        // The same text goes into an attribute and into element content, because the two are
        // escaped by different rules.
        liste.kind("Mit").attribut("Wert", t).kind("Innen", t);
    }
    // Deeper than libxml2 indents (30 levels).
    xml::Element tief = wurzel.kind("Tief");
    // Each step goes one level down, so the leaf ends up 35 levels below Tief.
    for (int i = 0; i < 34; ++i) tief = tief.kind("E");
    tief.kind("Blatt", QStringLiteral("unten"));
    wurzel.kind("Leer");

    const QByteArray bytes = doc.serialisieren();
    // The reference is made from the tested bytes themselves, so this proves the formatting and
    // escaping, not that the right elements were added.
    EXPECT_EQ(bytes, wie_libxml2(bytes));
    EXPECT_TRUE(bytes.endsWith("</Document>\n"));

    // Written to a device the bytes are the same; a device that refuses makes it fail.
    QBuffer puffer;
    puffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(doc.schreiben(puffer));
    EXPECT_EQ(puffer.data(), bytes);
    QBuffer gesperrt;
    // A buffer opened for reading accepts no bytes, which stands in for a failing device.
    gesperrt.open(QIODevice::ReadOnly);
    EXPECT_FALSE(doc.schreiben(gesperrt));
}

TEST(Xml, LeererTextBleibtEinPaarAusStartUndEnde) {
    // Read back, an empty element has no text node any more, so the reference writer cannot show
    // this case.
    xml::Dokument doc(QStringLiteral("D"), QStringLiteral("urn:x"));
    // Passing a text, even an empty one, gives a start and end tag; leaving it out gives the short
    // form.
    doc.wurzel().kind("Nm", QString());
    doc.wurzel().kind("Ohne");
    EXPECT_EQ(doc.serialisieren(),
              "<?xml version='1.0' encoding='UTF-8'?>\n<D xmlns=\"urn:x\">\n  <Nm></Nm>\n"
              "  <Ohne/>\n</D>\n");
}

TEST(Xml, GelesenesDokumentBehaeltKommentarUndVerarbeitungsanweisung) {
    const QByteArray text =
        "<?xml version='1.0' encoding='UTF-8'?>\n<!-- vorne -->\n<a><?p "
        "x?><b>1</b><![CDATA[<c>]]></a>\n";
    // Nothing may be indented on writing here: the input has its elements side by side, and the
    // output has to match it byte for byte.
    EXPECT_EQ(xml::lesen(text, {.name = "a.xml"}).serialisieren(), text);
}
