/*
 * Reads and writes XML through libxml2: as a full document tree, as a compact tree filled from
 * parser events with schema validation in the same pass, or with a forward-only reader. The three
 * ways of reading begin with the same check of size and DOCTYPE and refuse a DTD again once the
 * parser runs. The full tree and the reader report a bad file by throwing DateiFehler, while the
 * compact tree mostly answers nullopt, so that the caller can turn to the full one. Documents
 * built here leave through a hand-written serialiser, parsed ones through libxml2's own. Loaded
 * schemas are shared by both kinds of tree.
 */
#include "kolmbar/formate/xml.h"

#include "kolmbar/basis/fehler.h"

#include <QFile>
#include <QHash>
#include <QIODevice>

#include <QStringDecoder>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace kolmbar::xml {

namespace {

// The pointer borrows the array's buffer. With a temporary, as in x(wert.toUtf8()), it holds until
// the end of the full expression, long enough for a libxml2 call that copies its string. An empty
// array gives an empty string, not null.
const xmlChar* x(const QByteArray& utf8) {
    return reinterpret_cast<const xmlChar*>(utf8.constData());
}

// Unlike unique_ptr, the shared_ptr in schema_laden() also calls its deleter for a null pointer,
// which is what a failed parse leaves; xmlSchemaFree accepts that.
struct SchemaFreigabe {
    void operator()(xmlSchema* s) const { xmlSchemaFree(s); }
};
struct ParserFreigabe {
    void operator()(xmlSchemaParserCtxt* c) const { xmlSchemaFreeParserCtxt(c); }
};
struct ValidFreigabe {
    void operator()(xmlSchemaValidCtxt* c) const { xmlSchemaFreeValidCtxt(c); }
};
struct SaveFreigabe {
    void operator()(xmlSaveCtxt* c) const { xmlSaveClose(c); }
};
struct BufferFreigabe {
    void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};
struct ReaderFreigabe {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};
// Unplugging puts back the SAX handler and user data that xmlSchemaSAXPlug replaced in the parser
// context, so it must happen while that context still exists.
struct PlugFreigabe {
    void operator()(xmlSchemaSAXPlugStruct* p) const { xmlSchemaSAXUnplug(p); }
};

// Error callback for both schema parsing and validation. `ziel` is the pointer given at
// registration and must be a QStringList that outlives the context. libxml2 ends its messages with
// a line break, hence the trimming.
void meldung_sammeln(void* ziel, xmlErrorPtr fehler) {
    if (fehler && fehler->message)
        static_cast<QStringList*>(ziel)->append(QString::fromUtf8(fehler->message).trimmed());
}

// Parsed schemas are kept: parsing an official XSD costs more than validating a large file.
xmlSchema* schema_laden(const QString& ressource) {
    // Entries are never removed, so the raw pointer handed out stays valid until the statics are
    // destroyed, and the caller does not own it. A failed load leaves no entry, and the next call
    // tries again.
    static QHash<QString, std::shared_ptr<xmlSchema>> geladen;
    if (auto it = geladen.constFind(ressource); it != geladen.constEnd()) return it->get();
    QFile datei(ressource);
    // A resource that cannot be opened gives nullptr, which validieren() passes on as nullopt. One
    // that opens but holds no usable schema throws instead.
    if (!datei.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray inhalt = datei.readAll();
    QStringList fehler;
    std::unique_ptr<xmlSchemaParserCtxt, ParserFreigabe> ctx(
        xmlSchemaNewMemParserCtxt(inhalt.constData(), int(inhalt.size())));
    if (!ctx)
        throw DateiFehler(
            QStringLiteral("XSD-Schema %1 kann nicht gelesen werden.").arg(ressource));
    // Has to be registered before xmlSchemaParse, or the reasons would be missing from the
    // exception below.
    xmlSchemaSetParserStructuredErrors(ctx.get(), meldung_sammeln, &fehler);
    std::shared_ptr<xmlSchema> schema(xmlSchemaParse(ctx.get()), SchemaFreigabe{});
    if (!schema)
        throw DateiFehler(QStringLiteral("XSD-Schema %1 kann nicht gelesen werden: %2")
                              .arg(ressource, fehler.join(QStringLiteral("; "))));
    geladen.insert(ressource, schema);
    return schema.get();
}

// Network off, and neither XML_PARSE_NOENT nor XML_PARSE_DTDLOAD: entities stay unexpanded and no
// external subset is fetched. The messages are collected instead of going to stderr.
constexpr int LESE_OPTIONEN = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Both values go into a single arg() call, so a file name that itself contains %1 is not taken for
// a placeholder.
QString bezeichnung(const LeseOptionen& opt) {
    return QStringLiteral("%1 '%2'").arg(opt.art, opt.name);
}

[[noreturn]] void dtd_fehler(const LeseOptionen& opt) {
    throw DateiFehler(
        QStringLiteral("%1 enthaelt eine DTD; das ist nicht erlaubt.").arg(bezeichnung(opt)));
}

// The message is empty when the parser failed without reporting an error; the text then falls back
// to "nicht lesbar".
[[noreturn]] void syntax_fehler(const LeseOptionen& opt, const QString& meldung) {
    throw DateiFehler(
        QStringLiteral("XML-Fehler in '%1': %2")
            .arg(opt.name, meldung.isEmpty() ? QStringLiteral("nicht lesbar") : meldung));
}

QString fehlertext(const xmlError* f) {
    return QStringLiteral("Zeile %1: %2")
        .arg(f->line)
        .arg(QString::fromUtf8(f->message ? f->message : "unbekannter Fehler").trimmed());
}

// Whether the prolog (before the first element) holds a document type declaration. Looked for in
// the bytes before libxml2 sees them, so not even the declarations of a DTD are parsed.
template <typename Zeichen>
bool prolog_mit_doctype(Zeichen zeichen, qsizetype n, qsizetype i) {
    // Small ASCII letters of the input are raised before comparing, so `text` has to be written in
    // capitals, and a doctype in small letters is found as well. Input that ends inside the
    // pattern does not match.
    auto beginnt = [&](const char* text) {
        for (qsizetype k = 0; text[k]; ++k) {
            if (i + k >= n) return false;
            char16_t c = zeichen(i + k);
            if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
            if (c != char16_t(text[k])) return false;
        }
        return true;
    };
    // Moves the shared position `i` just behind the next `ende`. If there is none, `i` ends at n
    // and the result is false.
    auto hinter = [&](const char* ende) {
        for (; i < n; ++i)
            if (beginnt(ende)) {
                i += qsizetype(std::strlen(ende));
                return true;
            }
        return false;
    };
    // Each pass skips white space and then one processing instruction or comment; the first thing
    // that is neither decides. The XML declaration counts as an instruction because it starts with
    // the same two characters. For a declaration, a comment and a DOCTYPE in a row, the third pass
    // returns true; with a root element in third place it returns false.
    for (;;) {
        while (i < n && (zeichen(i) == u' ' || zeichen(i) == u'\t' || zeichen(i) == u'\r' ||
                         zeichen(i) == u'\n'))
            ++i;
        if (beginnt("<?")) {
            // An instruction or comment that never ends hides nothing behind it that could be
            // parsed; the syntax error is left for the parser to report.
            if (!hinter("?>")) return false;
        } else if (beginnt("<!--")) {
            if (!hinter("-->")) return false;
        } else {
            return beginnt("<!DOCTYPE");
        }
    }
}

bool hat_doctype(const QByteArray& bytes) {
    // Plain char may be signed, and then a byte 0xFF would compare as -1 and the byte order marks
    // would not be recognised.
    const auto b = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const qsizetype n = bytes.size();
    // UTF-16, with or without byte order mark; every other encoding libxml2 reads by itself
    // writes the markup in ASCII.
    const bool le = n >= 2 && ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == '<' && b(1) == 0));
    const bool be = n >= 2 && ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0 && b(1) == '<'));
    if (le || be) {
        QStringDecoder dekodierer(le ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
        const QString text = dekodierer(bytes);
        // A byte order mark still in the text is neither white space nor markup. Starting on it
        // would end the scan at once with false, so it is stepped over.
        const qsizetype start = !text.isEmpty() && text[0] == QChar(0xFEFF) ? 1 : 0;
        return prolog_mit_doctype([&](qsizetype i) { return text[i].unicode(); }, text.size(),
                                  start);
    }
    // The same for the three bytes of the UTF-8 mark.
    const qsizetype start = n >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF ? 3 : 0;
    // UTF-8 need not be decoded here: bytes from 0x80 up are widened to values that match none of
    // the ASCII patterns.
    return prolog_mit_doctype([&](qsizetype i) { return char16_t(b(i)); }, n, start);
}

// The size comes first, so an oversized file is refused before it is scanned or decoded. A file of
// exactly max_bytes passes. The figure in the message is rounded down: a limit of 52428800 bytes
// reads "ueber 50 MB". The int casts of bytes.size() further down count on this limit staying
// within the range of int.
void vorpruefen(const QByteArray& bytes, const LeseOptionen& opt) {
    if (bytes.size() > opt.max_bytes)
        throw DateiFehler(QStringLiteral("%1 ist zu gross (ueber %2 MB).")
                              .arg(bezeichnung(opt))
                              .arg(opt.max_bytes / (1024 * 1024)));
    if (hat_doctype(bytes)) dtd_fehler(opt);
}

// Freeing a parser context does not free the document it built. lesen() therefore hands that
// document to a Dokument, and Baum::lesen() frees it by hand.
struct ParserFreigabeKontext {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

}  // namespace

// The child takes over its parent's namespace object, so the declaration is not repeated in the
// output. xmlNewTextChild stores the text as it is, so characters such as '&' are passed in
// unescaped and replaced only on writing. nullopt adds no text node at all, an empty string adds
// an empty one; the serialiser writes the two differently.
Element Element::kind(const char* name, const std::optional<QString>& text) {
    const QByteArray inhalt = text ? text->toUtf8() : QByteArray();
    return Element(
        xmlNewTextChild(knoten_, knoten_->ns, BAD_CAST name, text ? x(inhalt) : nullptr));
}

// xmlNewProp adds an attribute without looking for one of the same name, so each name may be set
// only once per element. The value is passed unescaped. Returning the element allows calls to be
// chained.
Element& Element::attribut(const char* name, const QString& wert) {
    xmlNewProp(knoten_, BAD_CAST name, x(wert.toUtf8()));
    return *this;
}

QString Element::name() const {
    return QString::fromUtf8(reinterpret_cast<const char*>(knoten_->name));
}

// Joins the text of the whole subtree in document order. For an element holding "x" and then a
// child with "y" the result is "xy", where eigener_text() gives "x".
QString Element::text() const {
    // Most elements hold a single text node: read in place, without libxml2's collecting copy.
    if (const xmlNode* k = knoten_->children;
        k && !k->next && k->type == XML_TEXT_NODE && k->content)
        return QString::fromUtf8(reinterpret_cast<const char*>(k->content));
    // This is a newly allocated copy that belongs to the caller and has to go back through
    // xmlFree.
    xmlChar* inhalt = xmlNodeGetContent(knoten_);
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(inhalt));
    xmlFree(inhalt);
    return text;
}

// Takes text and CDATA directly below this element and passes over child elements, comments and
// entity references.
QString Element::eigener_text() const {
    QByteArray text;
    for (const xmlNode* k = knoten_->children; k; k = k->next)
        if ((k->type == XML_TEXT_NODE || k->type == XML_CDATA_SECTION_NODE) && k->content)
            text += reinterpret_cast<const char*>(k->content);
    return QString::fromUtf8(text);
}

// Looks only at attributes without a namespace, so a prefixed attribute is not found by its local
// name. A missing attribute gives nullopt, an empty one an empty string.
std::optional<QString> Element::attributwert(const char* name) const {
    xmlChar* wert = xmlGetNoNsProp(knoten_, BAD_CAST name);
    if (!wert) return std::nullopt;
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(wert));
    xmlFree(wert);
    return text;
}

std::vector<Element> Element::kinder() const {
    std::vector<Element> kinder;
    for (xmlNode* k = knoten_->children; k; k = k->next)
        if (k->type == XML_ELEMENT_NODE) kinder.push_back(Element(k));
    return kinder;
}

namespace {
// Called for every child on every path of a large statement: plain C string comparisons (a
// QByteArray is terminated), no length counted first.
bool passt(const xmlNode* k, const QByteArray& lokal, const QByteArray& ns) {
    // The type test is needed besides the name: libxml2 names its text nodes "text", so a search
    // for an element of that name without a namespace would otherwise hit them.
    if (k->type != XML_ELEMENT_NODE ||
        std::strcmp(lokal.constData(), reinterpret_cast<const char*>(k->name)) != 0)
        return false;
    // An element without a namespace counts as having an empty one, so callers find it by passing
    // an empty `ns`.
    const char* uri = k->ns && k->ns->href ? reinterpret_cast<const char*>(k->ns->href) : "";
    return std::strcmp(ns.constData(), uri) == 0;
}
}  // namespace

QString Element::namespace_uri() const {
    if (!knoten_->ns || !knoten_->ns->href) return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(knoten_->ns->href));
}

// Searches direct children only and returns the first match in document order.
std::optional<Element> Element::kind_suchen(const QByteArray& lokal, const QByteArray& ns) const {
    for (xmlNode* k = knoten_->children; k; k = k->next)
        if (passt(k, lokal, ns)) return Element(k);
    return std::nullopt;
}

std::vector<Element> Element::kinder_suchen(const QByteArray& lokal, const QByteArray& ns) const {
    std::vector<Element> kinder;
    for (xmlNode* k = knoten_->children; k; k = k->next)
        if (passt(k, lokal, ns)) kinder.push_back(Element(k));
    return kinder;
}

// Frees the nodes along with the document, so no Element may be used after its Dokument is gone.
void Dokument::Freigabe::operator()(_xmlDoc* doc) const {
    xmlFreeDoc(doc);
}

Dokument::Dokument(const QString& wurzel, const QString& namespace_uri,
                   const std::vector<std::pair<QString, QString>>& praefixe)
    : doc_(xmlNewDoc(BAD_CAST "1.0")), gebaut_(true) {
    // Element names come from a dictionary owned by the document instead of one copy per element.
    doc_->dict = xmlDictCreate();
    // The dictionary must already be in place here: xmlNewDocNode takes the name from it if there
    // is one, and on release libxml2 asks the same dictionary which names it must not free one by
    // one.
    xmlNodePtr knoten = xmlNewDocNode(doc_.get(), nullptr, x(wurzel.toUtf8()), nullptr);
    xmlDocSetRootElement(doc_.get(), knoten);
    // A namespace declaration hangs on an element, so the root is created without one and gets it
    // afterwards. With a null prefix it is the default namespace, which the children made by
    // kind() then inherit.
    xmlSetNs(knoten, xmlNewNs(knoten, x(namespace_uri.toUtf8()), nullptr));
    // These prefixes are only declared on the root; its own namespace does not change.
    for (const auto& [praefix, uri] : praefixe)
        xmlNewNs(knoten, x(uri.toUtf8()), x(praefix.toUtf8()));
}

Element Dokument::wurzel() {
    return Element(xmlDocGetRootElement(doc_.get()));
}

namespace {

// Collects the output in one fixed block and hands it on block by block, so a large document never
// exists twice in memory and is not copied while it grows.
class Ausgabe {
  public:
    using Abgabe = std::function<bool(const char*, qsizetype)>;
    explicit Ausgabe(Abgabe abgabe) : abgabe_(std::move(abgabe)) {}

    // Compares with the space left. With 65000 of 65536 bytes filled, a piece of 1000 exceeds the
    // remaining 536: the 65000 are handed on and the piece starts the block anew. A piece larger
    // than the whole block goes straight to the receiver, but only after the block has been
    // emptied, which keeps the order.
    void append(const char* daten, qsizetype n) {
        if (n > KAPAZITAET - fuellung_) {
            leeren();
            if (n > KAPAZITAET) {
                abgeben(daten, n);
                return;
            }
        }
        std::memcpy(puffer_.get() + fuellung_, daten, std::size_t(n));
        fuellung_ += n;
    }
    void append(const char* text) { append(text, qsizetype(std::strlen(text))); }
    void append(const xmlChar* text) { append(reinterpret_cast<const char*>(text)); }
    void append(QLatin1String text) { append(text.data(), text.size()); }
    void append(char c) {
        // Emptying before the write keeps the index below the capacity.
        if (fuellung_ == KAPAZITAET) leeren();
        puffer_[std::size_t(fuellung_++)] = c;
    }
    void leerzeichen(qsizetype n) {
        for (qsizetype i = 0; i < n; ++i) append(' ');
    }

    // Hands on the rest; false when the receiver refused a block.
    bool abschliessen() {
        // Has to be the last call: nothing else hands on the final, partly filled block, and this
        // is where a refusal becomes visible.
        leeren();
        return ok_;
    }

  private:
    static constexpr qsizetype KAPAZITAET = qsizetype(1) << 16;

    // After the first refusal `ok_` stays false and later blocks are dropped without calling the
    // receiver. The writer runs on to its end unaware of it.
    void abgeben(const char* daten, qsizetype n) {
        if (ok_) ok_ = abgabe_(daten, n);
    }
    void leeren() {
        if (fuellung_ > 0) abgeben(puffer_.get(), fuellung_);
        fuellung_ = 0;
    }

    Abgabe abgabe_;
    std::unique_ptr<char[]> puffer_{new char[std::size_t(KAPAZITAET)]};
    qsizetype fuellung_ = 0;
    bool ok_ = true;
};

// Writes the nodes a built document consists of (elements with their namespace declarations and
// attributes, text) byte for byte as libxml2's formatting writer does with an UTF-8 output: one
// element per line, two spaces per level (at most 30 levels), an element with text kept on its
// line. For an export of tens of thousands of items this is several times faster than libxml2's
// output chain, which copies every piece through its encoder and a growing buffer. Refuses any
// other kind of node.
class Schreiber {
  public:
    explicit Schreiber(Ausgabe& ziel) : ziel_(ziel) {}

    // Takes nothing but elements at the top level. When it returns false, blocks already handed on
    // have reached the receiver, so that output is incomplete.
    bool dokument(const xmlDoc* doc) {
        ziel_.append("<?xml version='1.0' encoding='UTF-8'?>\n");
        for (const xmlNode* k = doc->children; k; k = k->next) {
            if (k->type != XML_ELEMENT_NODE || !element(k, true, 0, true)) return false;
            ziel_.append('\n');
        }
        return true;
    }

  private:
    // Writes an element and, by recursion, everything below it. The caller writes the line break
    // after it; the element writes its own indentation. A root "a" with a child "b" holding "1"
    // takes three lines: the opening tag of a, then b with its text indented by two spaces, then
    // the closing tag of a. `wurzel` suppresses the indentation of the outermost element.
    bool element(const xmlNode* e, bool formatiert, int ebene, bool wurzel) {
        if (formatiert && !wurzel) ziel_.leerzeichen(2 * std::min(ebene, 30));
        ziel_.append('<');
        name(e);
        for (const xmlNs* ns = e->nsDef; ns; ns = ns->next) namespace_deklaration(ns);
        for (const xmlAttr* a = e->properties; a; a = a->next)
            if (!attribut(a)) return false;
        // Applies only without any child node. An element given an empty string by kind() holds an
        // empty text node and is written with an opening and a closing tag.
        if (!e->children) {
            ziel_.append("/>", 2);
            return true;
        }
        // Line breaks and spaces added beside text would become part of the content. One text
        // child therefore switches formatting off for this element, and through the recursion for
        // everything below it.
        bool innen_formatiert = formatiert;
        for (const xmlNode* k = e->children; k && innen_formatiert; k = k->next)
            if (k->type == XML_TEXT_NODE || k->type == XML_CDATA_SECTION_NODE ||
                k->type == XML_ENTITY_REF_NODE)
                innen_formatiert = false;
        ziel_.append('>');
        if (innen_formatiert) ziel_.append('\n');
        for (const xmlNode* k = e->children; k; k = k->next) {
            if (k->type == XML_ELEMENT_NODE) {
                if (!element(k, innen_formatiert, ebene + 1, false)) return false;
            } else if (k->type == XML_TEXT_NODE && k->name != xmlStringTextNoenc) {
                text(k->content);
            } else {
                // Ends up here for CDATA, comments and entity references, and also for text
                // carrying the name xmlStringTextNoenc, which libxml2 writes without escaping and
                // text() would alter.
                return false;
            }
            if (innen_formatiert) ziel_.append('\n');
        }
        if (innen_formatiert) ziel_.leerzeichen(2 * std::min(ebene, 30));
        ziel_.append("</", 2);
        name(e);
        ziel_.append('>');
        return true;
    }

    void name(const xmlNode* e) {
        if (e->ns && e->ns->prefix) {
            ziel_.append(e->ns->prefix);
            ziel_.append(':');
        }
        ziel_.append(e->name);
    }

    void namespace_deklaration(const xmlNs* ns) {
        if (ns->type != XML_LOCAL_NAMESPACE || !ns->href) return;
        // The prefix xml is bound by the XML standard itself and needs no declaration.
        if (ns->prefix && xmlStrEqual(ns->prefix, BAD_CAST "xml")) return;
        ziel_.append(" xmlns", 6);
        if (ns->prefix) {
            ziel_.append(':');
            ziel_.append(ns->prefix);
        }
        ziel_.append('=');
        // libxml2 quotes a namespace name as it is, in single quotes if it holds a double one.
        const char* href = reinterpret_cast<const char*>(ns->href);
        // The name urn:a is put in double quotes, a name holding a double quote in single ones.
        // With both kinds inside, `zeichen` is 0, and the loop below writes double quotes around
        // it and replaces the inner ones.
        const char zeichen = !std::strchr(href, '"') ? '"' : !std::strchr(href, '\'') ? '\'' : 0;
        if (zeichen) {
            ziel_.append(zeichen);
            ziel_.append(href);
            ziel_.append(zeichen);
            return;
        }
        ziel_.append('"');
        for (const char* c = href; *c; ++c)
            *c == '"' ? ziel_.append(QLatin1String("&quot;")) : ziel_.append(*c);
        ziel_.append('"');
    }

    bool attribut(const xmlAttr* a) {
        ziel_.append(' ');
        if (a->ns && a->ns->prefix) {
            ziel_.append(a->ns->prefix);
            ziel_.append(':');
        }
        ziel_.append(a->name);
        ziel_.append("=\"", 2);
        // An attribute value is a list of nodes in libxml2. Those set through Element::attribut()
        // are plain text; an entity reference among them makes the document one this writer
        // refuses.
        for (const xmlNode* k = a->children; k; k = k->next) {
            if (k->type != XML_TEXT_NODE) return false;
            attributtext(k->content);
        }
        ziel_.append('"');
        return true;
    }

    // Runs of plain bytes are copied whole; only the few marked characters are replaced.
    template <typename Ersatz>
    void maskiert(const xmlChar* text, Ersatz ersatz) {
        if (!text) return;
        // `lauf` marks the start of the bytes not yet copied. For "a<b" in text(), the '<' makes
        // it append "a" and then the replacement, and `lauf` moves to "b", which the append after
        // the loop writes.
        const char* lauf = reinterpret_cast<const char*>(text);
        const char* c = lauf;
        for (; *c; ++c) {
            const QLatin1String r = ersatz(*c);
            // An empty result means "keep this character", so a replacement function cannot be
            // used to delete one.
            if (r.isEmpty()) continue;
            ziel_.append(lauf, c - lauf);
            ziel_.append(r);
            lauf = c + 1;
        }
        ziel_.append(lauf, c - lauf);
    }

    // A carriage return is written as a character reference because XML parsers turn a bare one
    // into a line feed when they read the text back.
    void text(const xmlChar* t) {
        maskiert(t, [](char c) {
            switch (c) {
                case '<':
                    return QLatin1String("&lt;");
                case '>':
                    return QLatin1String("&gt;");
                case '&':
                    return QLatin1String("&amp;");
                case '\r':
                    return QLatin1String("&#13;");
                default:
                    return QLatin1String();
            }
        });
    }

    // Tabs and line breaks need references here, since parsers turn them into spaces when they
    // normalise an attribute value. The double quote is replaced because attribut() encloses the
    // value in double quotes.
    void attributtext(const xmlChar* t) {
        maskiert(t, [](char c) {
            switch (c) {
                case '\n':
                    return QLatin1String("&#10;");
                case '\r':
                    return QLatin1String("&#13;");
                case '\t':
                    return QLatin1String("&#9;");
                case '"':
                    return QLatin1String("&quot;");
                case '<':
                    return QLatin1String("&lt;");
                case '>':
                    return QLatin1String("&gt;");
                case '&':
                    return QLatin1String("&amp;");
                default:
                    return QLatin1String();
            }
        });
    }

    Ausgabe& ziel_;
};

}  // namespace

bool Dokument::schreiben(const std::function<bool(const char*, qsizetype)>& abgabe) const {
    // A parsed document may hold comments, CDATA or processing instructions, which Schreiber
    // refuses, so it goes through libxml2 and reaches the receiver as one block.
    if (!gebaut_) {
        const QByteArray text = mit_libxml2_serialisieren();
        return abgabe(text.constData(), text.size());
    }
    Ausgabe ausgabe(abgabe);
    // The building functions create no other kinds of node than the writer knows.
    if (!Schreiber(ausgabe).dokument(doc_.get()))
        throw Fehler(QStringLiteral("XML-Dokument kann nicht serialisiert werden."));
    return ausgabe.abschliessen();
}

QByteArray Dokument::serialisieren() const {
    QByteArray text;
    // The result can be ignored because this receiver accepts every block.
    schreiben([&text](const char* daten, qsizetype n) {
        text.append(daten, n);
        return true;
    });
    return text;
}

// A short write counts as a refusal, just like an error, and no further block is written after it.
bool Dokument::schreiben(QIODevice& ziel) const {
    return schreiben([&ziel](const char* daten, qsizetype n) { return ziel.write(daten, n) == n; });
}

QByteArray Dokument::mit_libxml2_serialisieren() const {
    std::unique_ptr<xmlBuffer, BufferFreigabe> puffer(xmlBufferCreate());
    // Large files: grow by doubling instead of reallocating for every piece.
    xmlBufferSetAllocationScheme(puffer.get(), XML_BUFFER_ALLOC_DOUBLEIT);
    {
        // The declaration is left out here and put in front by hand below, so that it has the same
        // form as the one Schreiber writes.
        std::unique_ptr<xmlSaveCtxt, SaveFreigabe> ctx(
            xmlSaveToBuffer(puffer.get(), "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL));
        if (!ctx || xmlSaveDoc(ctx.get(), doc_.get()) < 0)
            throw Fehler(QStringLiteral("XML-Dokument kann nicht serialisiert werden."));
    }  // closing the context flushes into the buffer
    QByteArray text("<?xml version='1.0' encoding='UTF-8'?>\n");
    text.append(reinterpret_cast<const char*>(xmlBufferContent(puffer.get())),
                xmlBufferLength(puffer.get()));
    // Makes the text end with a line break, as the output of Schreiber does.
    if (!text.endsWith('\n')) text.append('\n');
    return text;
}

// nullopt means that the schema could not be opened, an empty list that the document is valid;
// otherwise the list holds the messages.
std::optional<QStringList> Dokument::validieren(const QString& xsd_ressource) const {
    xmlSchema* schema = schema_laden(xsd_ressource);
    if (!schema) return std::nullopt;
    QStringList fehler;
    std::unique_ptr<xmlSchemaValidCtxt, ValidFreigabe> ctx(xmlSchemaNewValidCtxt(schema));
    xmlSchemaSetValidStructuredErrors(ctx.get(), meldung_sammeln, &fehler);
    int ergebnis = xmlSchemaValidateDoc(ctx.get(), doc_.get());
    // Without this entry a validation that broke off without a message would return an empty list
    // and pass for a valid document.
    if (ergebnis != 0 && fehler.isEmpty())
        fehler << QStringLiteral("Validierung abgebrochen (Fehlercode %1)").arg(ergebnis);
    return fehler;
}

Dokument lesen(const QByteArray& bytes, const LeseOptionen& opt) {
    vorpruefen(bytes, opt);
    std::unique_ptr<xmlParserCtxt, ParserFreigabeKontext> ctx(xmlNewParserCtxt());
    if (!ctx) throw Fehler(QStringLiteral("XML-Parser kann nicht angelegt werden."));
    // Second line behind the byte check: a declaration the check missed stops the parser before
    // the internal subset is read.
    static thread_local bool dtd = false;
    static thread_local QString meldung;
    // The two variables are static so that the lambdas, which must be capture-free to serve as C
    // callbacks, can reach them. They still hold the values of the previous call on this thread
    // and have to be reset.
    dtd = false;
    meldung.clear();
    ctx->sax->internalSubset = [](void* c, const xmlChar*, const xmlChar*, const xmlChar*) {
        dtd = true;
        xmlStopParser(static_cast<xmlParserCtxt*>(c));
    };
    // The first error names the fault; later ones are often its consequences.
    ctx->sax->serror = [](void*, xmlErrorPtr f) {
        if (f && f->level >= XML_ERR_ERROR && meldung.isEmpty()) meldung = fehlertext(f);
    };
    xmlDoc* doc = xmlCtxtReadMemory(ctx.get(), bytes.constData(), int(bytes.size()), nullptr,
                                    nullptr, LESE_OPTIONEN);
    // Takes ownership before the checks, so the tree is freed when one of them throws.
    Dokument dokument(doc);
    // Comes before the syntax check: stopping the parser at a DTD also leaves the document
    // unfinished, and the user would be told of a syntax error instead of the DTD.
    if (dtd || (doc && doc->intSubset)) dtd_fehler(opt);
    if (!doc || !ctx->wellFormed) syntax_fehler(opt, meldung);
    return dokument;
}

// ---------------------------------------------------------------- Baum

struct Baum::Daten {
    // An element or a run of text. Elements keep their attributes in `attribute`[anfang, +laenge),
    // text its bytes in `texte`[anfang, +laenge).
    struct Eintrag {
        qint32 name = -1;  // index into `namen`; -1 for text
        qint32 ns = -1;    // index into `namen`; -1 without namespace
        // First child, last child and next sibling as indices into `knoten`, -1 for none. Indices
        // survive the moves of a growing vector, pointers would not.
        qint32 erstes = -1, letztes = -1, naechstes = -1;
        qint32 anfang = 0, laenge = 0;
        // Set when the first child element starts; from then on a run of white space in this
        // element counts as indentation.
        bool mit_elementen = false;
        // White space between child elements was not kept (see Baum::LeerraumFehlt).
        bool leerraum_weg = false;
    };
    struct Attribut {
        qint32 name, anfang, laenge;
    };
    // Stands in document order of the starts, with the root element first.
    std::vector<Eintrag> knoten;
    std::vector<Attribut> attribute;
    // Holds both text and attribute values. A text run still being gathered always reaches to the
    // end of this string, so it must be closed before anything else is appended.
    std::string texte;
    // Element names, attribute names and namespace URIs together, each different string once.
    std::vector<QByteArray> namen;

    // While reading: the parser hands out names from its dictionary, so most are found by address.
    QHash<const void*, qint32> nach_zeiger;
    // Catches a name that arrives under a second address, so that equal names share one number.
    QHash<QByteArray, qint32> nach_text;
    std::array<std::pair<const void*, qint32>, 256> zuletzt{};
    // The path from the root to the current element, as indices into `knoten`; empty before the
    // root starts and after it ends.
    std::vector<qint32> offen;
    // Where the text not yet placed in the open element begins in `texte`; -1 for none.
    qint64 offener_text = -1;
    // Set when this tree cannot represent the document; Baum::lesen() then returns nullopt.
    bool aufgeben = false;
    bool dtd = false;

    qint32 name_nr(const xmlChar* name) {
        // A file has a few dozen names, each met thousands of times: most are found at once.
        auto& schnell = zuletzt[(reinterpret_cast<std::uintptr_t>(name) >> 4) % zuletzt.size()];
        // The slot comes from the address without its lowest four bits: 0x1230 falls into slot
        // 0x23. If two names share a slot, the later one replaces the earlier, which costs another
        // lookup but never gives a wrong number, because the full address is compared.
        if (schnell.first == name) return schnell.second;
        schnell = {name, name_nr_suchen(name)};
        return schnell.second;
    }

    qint32 name_nr_suchen(const xmlChar* name) {
        if (auto it = nach_zeiger.constFind(name); it != nach_zeiger.constEnd()) return *it;
        const QByteArray text(reinterpret_cast<const char*>(name));
        auto it = nach_text.constFind(text);
        const qint32 nr = it != nach_text.constEnd() ? *it : qint32(namen.size());
        // Numbers already given out are all below namen.size(), so equality means that the name is
        // new.
        if (nr == qint32(namen.size())) {
            namen.push_back(text);
            nach_text.insert(text, nr);
        }
        nach_zeiger.insert(name, nr);
        return nr;
    }

    // Links an entry as the last child of the innermost open element, without walking its
    // siblings. The entry must already be in `knoten`, and a new element must not yet be in
    // `offen`, or it would become its own child. The root has no parent and is left alone.
    void anhaengen(qint32 nr) {
        if (offen.empty()) return;
        Eintrag& eltern = knoten[std::size_t(offen.back())];
        if (eltern.letztes < 0)
            eltern.erstes = nr;
        else
            knoten[std::size_t(eltern.letztes)].naechstes = nr;
        eltern.letztes = nr;
    }

    // The parser hands text over in pieces; they gather until an element starts or ends.
    void text(const xmlChar* zeichen, int n) {
        // Text outside the root element has no entry it could belong to and is dropped.
        if (offen.empty() || n <= 0) return;
        if (offener_text < 0) offener_text = qint64(texte.size());
        texte.append(reinterpret_cast<const char*>(zeichen), std::size_t(n));
    }

    // Places the gathered text in the open element, before an element starts or ends in it. A
    // run of nothing but white space beside a child element is dropped: it is the indentation of
    // a pretty-printed file, and half its nodes.
    void text_abschliessen(bool vor_element) {
        if (offener_text < 0) return;
        // This reference must not be used after the push_back below, which may move the entries.
        Eintrag& eltern = knoten[std::size_t(offen.back())];
        const bool leer = std::all_of(texte.begin() + offener_text, texte.end(), [](char c) {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r';
        });
        // In an indented file the run before a child element is dropped by `vor_element`, and the
        // run before the parent's closing tag by `mit_elementen`. An element holding nothing but a
        // space meets neither condition and keeps it. The flag set here makes later requests for
        // the joined text fail instead of returning a shortened one.
        if (leer && (vor_element || eltern.mit_elementen)) {
            texte.resize(std::size_t(offener_text));
            eltern.leerraum_weg = true;
        } else {
            Eintrag t;
            t.anfang = qint32(offener_text);
            t.laenge = qint32(qint64(texte.size()) - offener_text);
            knoten.push_back(t);
            anhaengen(qint32(knoten.size() - 1));
        }
        offener_text = -1;
    }

    // Appends the text of the subtree in document order. The test runs at each level of the
    // recursion, so dropped white space anywhere below ends it with LeerraumFehlt.
    void text_von(qint32 nr, std::string& ziel) const {
        if (knoten[std::size_t(nr)].leerraum_weg) throw Baum::LeerraumFehlt();
        for (qint32 k = knoten[std::size_t(nr)].erstes; k >= 0;
             k = knoten[std::size_t(k)].naechstes) {
            const Eintrag& e = knoten[std::size_t(k)];
            if (e.name < 0)
                ziel.append(texte, std::size_t(e.anfang), std::size_t(e.laenge));
            else
                text_von(k, ziel);
        }
    }

    bool passt(const Eintrag& e, const QByteArray& lokal, const QByteArray& ns_text) const {
        if (e.name < 0 || namen[std::size_t(e.name)] != lokal) return false;
        // Follows the same rule as the function for libxml2 nodes: no namespace matches only an
        // empty `ns_text`.
        return e.ns < 0 ? ns_text.isEmpty() : namen[std::size_t(e.ns)] == ns_text;
    }
};

namespace {

// Relies on the parser passing its own context as user data. That also holds with a schema plugged
// in, because the plug calls the original handlers with the user data it found.
Baum::Daten& daten(void* ctx) {
    return *static_cast<Baum::Daten*>(static_cast<xmlParserCtxt*>(ctx)->_private);
}

// No exception may cross libxml2's C frames: a failure gives the tree up and stops the parser.
template <typename F>
void sicher(void* ctx, F&& f) {
    try {
        f(daten(ctx));
    } catch (...) {
        daten(ctx).aufgeben = true;
        xmlStopParser(static_cast<xmlParserCtxt*>(ctx));
    }
}

void baum_anfang(void* ctx, const xmlChar* lokal, const xmlChar*, const xmlChar* uri, int,
                 const xmlChar**, int n_attribute, int, const xmlChar** attribute) {
    sicher(ctx, [&](Baum::Daten& d) {
        // Only the root may stand outside another element.
        if (d.offen.empty() && !d.knoten.empty()) {
            d.aufgeben = true;
            return;
        }
        if (!d.offen.empty()) {
            // The gathered text stands before this element and must be placed first. It also has
            // to leave the end of `texte` free for the attribute values that follow.
            d.text_abschliessen(true);
            d.knoten[std::size_t(d.offen.back())].mit_elementen = true;
        }
        Baum::Daten::Eintrag e;
        e.name = d.name_nr(lokal);
        e.ns = uri ? d.name_nr(uri) : -1;
        e.anfang = qint32(d.attribute.size());
        for (int i = 0; i < n_attribute; ++i) {
            // libxml2 passes five pointers per attribute: local name, prefix, namespace URI, start
            // and end of the value. The second attribute thus begins at index 5. The value is not
            // terminated, so its length comes from the last two.
            const xmlChar* const* a = attribute + 5 * i;
            if (a[2]) continue;  // attributwert() reads attributes without namespace only
            const auto* wert = reinterpret_cast<const char*>(a[3]);
            const auto laenge = qint32(a[4] - a[3]);
            // Without entity substitution the parser hands '&' on as a reference for the tree
            // builder to resolve: such a value is left to lesen().
            if (std::memchr(wert, '&', std::size_t(laenge))) {
                d.aufgeben = true;
                return;
            }
            d.attribute.push_back({d.name_nr(a[0]), qint32(d.texte.size()), laenge});
            d.texte.append(wert, std::size_t(laenge));
        }
        // Counts the attributes kept, which can be fewer than n_attribute.
        e.laenge = qint32(d.attribute.size()) - e.anfang;
        d.knoten.push_back(e);
        const auto nr = qint32(d.knoten.size() - 1);
        // Must run before the push onto `offen`, while the parent is still the innermost open
        // element.
        d.anhaengen(nr);
        d.offen.push_back(nr);
    });
}

void baum_ende(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    sicher(ctx, [](Baum::Daten& d) {
        if (d.offen.empty()) return;
        // Before the pop, so that the text goes to the element that is ending and not to its
        // parent.
        d.text_abschliessen(false);
        d.offen.pop_back();
    });
}

void baum_text(void* ctx, const xmlChar* zeichen, int n) {
    sicher(ctx, [&](Baum::Daten& d) { d.text(zeichen, n); });
}

// The root element from the start of the document, before the schema is chosen by it.
std::optional<std::pair<QString, QString>> wurzel_vorab(const QByteArray& bytes) {
    // The reader works step by step, so the loop stops at the first element without going through
    // the rest of the document.
    std::unique_ptr<xmlTextReader, ReaderFreigabe> r(
        xmlReaderForMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr, LESE_OPTIONEN));
    if (!r) return std::nullopt;
    // Errors are silenced here: a document without a readable root simply gives nullopt.
    xmlTextReaderSetStructuredErrorHandler(
        r.get(), [](void*, xmlErrorPtr) {}, nullptr);
    while (xmlTextReaderRead(r.get()) == 1) {
        const int typ = xmlTextReaderNodeType(r.get());
        if (typ == XML_READER_TYPE_DOCUMENT_TYPE) return std::nullopt;
        if (typ != XML_READER_TYPE_ELEMENT) continue;
        const xmlChar* name = xmlTextReaderConstLocalName(r.get());
        const xmlChar* ns = xmlTextReaderConstNamespaceUri(r.get());
        return std::pair{QString::fromUtf8(reinterpret_cast<const char*>(name)),
                         ns ? QString::fromUtf8(reinterpret_cast<const char*>(ns)) : QString()};
    }
    return std::nullopt;
}

}  // namespace

// The special members are defined here because unique_ptr needs the complete type Daten to destroy
// it. A Knoten reaches the data through its Baum object, so one obtained before a move must not be
// used after it.
Baum::Baum() : d_(std::make_unique<Daten>()) {}
Baum::Baum(Baum&&) noexcept = default;
Baum& Baum::operator=(Baum&&) noexcept = default;
Baum::~Baum() = default;

std::optional<Baum> Baum::lesen(
    const QByteArray& bytes, const LeseOptionen& opt,
    const std::function<std::optional<QString>(const QString&, const QString&)>& schema_waehlen) {
    vorpruefen(bytes, opt);
    const auto wurzel = wurzel_vorab(bytes);
    if (!wurzel) return std::nullopt;
    // The caller chooses by root name and namespace: nullopt declines the document, an empty
    // string reads it without validation, and anything else names the schema resource.
    const std::optional<QString> xsd = schema_waehlen(wurzel->first, wurzel->second);
    if (!xsd) return std::nullopt;
    xmlSchema* schema = xsd->isEmpty() ? nullptr : schema_laden(*xsd);

    std::unique_ptr<xmlParserCtxt, ParserFreigabeKontext> ctx(
        xmlCreateMemoryParserCtxt(bytes.constData(), int(bytes.size())));
    if (!ctx) return std::nullopt;
    xmlCtxtUseOptions(ctx.get(), LESE_OPTIONEN);
    Baum baum;
    Daten& d = *baum.d_;
    // A statement holds an element or a value in every twenty bytes or so.
    d.knoten.reserve(std::size_t(bytes.size() / 20));
    // Both figures are estimates that spare reallocations: 2000000 bytes reserve 100000 entries
    // and 500000 bytes of text. A denser file just makes the containers grow.
    d.texte.reserve(std::size_t(bytes.size() / 4));
    ctx->_private = &d;
    xmlSAXHandler* sax = ctx->sax;
    // The handlers are set after xmlCtxtUseOptions, which may change some itself, and before the
    // schema is plugged in, which takes them over.
    sax->startElementNs = baum_anfang;
    sax->endElementNs = baum_ende;
    sax->characters = baum_text;
    sax->ignorableWhitespace = baum_text;
    // CDATA goes the same way as ordinary text, so both merge into one run when they adjoin.
    sax->cdataBlock = baum_text;
    // Without a handler, comments leave no trace, and the text on both sides of one gathers into a
    // single run.
    sax->comment = nullptr;
    sax->processingInstruction = nullptr;
    // An entity reference in the content stays unexpanded and has no place in this tree. The
    // predefined ones, such as the ampersand, arrive as ordinary characters.
    sax->reference = [](void* c, const xmlChar*) { daten(c).aufgeben = true; };
    sax->internalSubset = [](void* c, const xmlChar*, const xmlChar*, const xmlChar*) {
        daten(c).dtd = true;
        xmlStopParser(static_cast<xmlParserCtxt*>(c));
    };
    sax->serror = [](void*, xmlErrorPtr) {};

    bool gueltig = true;
    std::unique_ptr<xmlSchemaValidCtxt, ValidFreigabe> pruefer;
    // Declared after `ctx` and `pruefer` and so destroyed before them: on an early return the plug
    // is removed while both still exist.
    std::unique_ptr<xmlSchemaSAXPlugStruct, PlugFreigabe> stecker;
    if (schema) {
        pruefer.reset(xmlSchemaNewValidCtxt(schema));
        if (!pruefer) return std::nullopt;
        xmlSchemaSetValidStructuredErrors(
            pruefer.get(), [](void* g, xmlErrorPtr) { *static_cast<bool*>(g) = false; }, &gueltig);
        // Puts the validator between the parser and the handlers set above: each event is checked
        // and also passed on to them, so one pass both validates and builds the tree.
        stecker.reset(xmlSchemaSAXPlug(pruefer.get(), &ctx->sax, &ctx->userData));
        if (!stecker) return std::nullopt;
    }
    const int rc = xmlParseDocument(ctx.get());
    // The function returns 0 for an invalid document and -1 for an internal error; neither counts
    // as valid.
    if (pruefer && xmlSchemaIsValid(pruefer.get()) != 1) gueltig = false;
    // Until this point ctx->sax belongs to the plug. The parser context frees its SAX handler on
    // release, so the original has to be back in place first.
    stecker.reset();
    // The start-of-document handler was not replaced and still creates an empty document, which
    // the release of the context would leave behind.
    if (ctx->myDoc) {
        xmlFreeDoc(ctx->myDoc);
        ctx->myDoc = nullptr;
    }
    // The parser's result alone is not enough: a callback that meets an entity reference sets
    // `aufgeben` without stopping the parse, so rc can still be 0. An element left in `offen`
    // means that its end was never seen.
    if (rc != 0 || !ctx->wellFormed || !ctx->nsWellFormed || d.dtd || d.aufgeben || !gueltig ||
        d.knoten.empty() || !d.offen.empty())
        return std::nullopt;
    // The schema was chosen by the root found in advance, so the tree counts only if it has the
    // same root.
    const Daten::Eintrag& w = d.knoten.front();
    if (QString::fromUtf8(d.namen[std::size_t(w.name)]) != wurzel->first ||
        (w.ns < 0 ? QString() : QString::fromUtf8(d.namen[std::size_t(w.ns)])) != wurzel->second)
        return std::nullopt;
    // The keys are addresses in the parser's dictionary, which goes away with `ctx`. Both maps
    // serve only while reading.
    d.nach_zeiger = {};
    d.nach_text = {};
    return baum;
}

// Requires an element, since a text entry has no name index. The search functions below hand out
// nothing but elements.
QString Knoten::name() const {
    const auto& d = *baum_->d_;
    return QString::fromUtf8(d.namen[std::size_t(d.knoten[std::size_t(nr_)].name)]);
}

QString Knoten::namespace_uri() const {
    const auto& d = *baum_->d_;
    const qint32 ns = d.knoten[std::size_t(nr_)].ns;
    return ns < 0 ? QString() : QString::fromUtf8(d.namen[std::size_t(ns)]);
}

QString Knoten::text() const {
    const auto& d = *baum_->d_;
    const auto& e = d.knoten[std::size_t(nr_)];
    // A single text child is decoded directly from the shared buffer. An empty element or one with
    // several children takes the way through text_von().
    if (e.erstes >= 0 && e.erstes == e.letztes && d.knoten[std::size_t(e.erstes)].name < 0 &&
        !e.leerraum_weg) {
        const auto& t = d.knoten[std::size_t(e.erstes)];
        return QString::fromUtf8(d.texte.data() + t.anfang, t.laenge);
    }
    std::string text;
    d.text_von(nr_, text);
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Refuses an element whose white space was dropped, even if other text is left, because that white
// space would have been part of the result.
QString Knoten::eigener_text() const {
    const auto& d = *baum_->d_;
    if (d.knoten[std::size_t(nr_)].leerraum_weg) throw Baum::LeerraumFehlt();
    std::string text;
    for (qint32 k = d.knoten[std::size_t(nr_)].erstes; k >= 0;
         k = d.knoten[std::size_t(k)].naechstes) {
        const auto& e = d.knoten[std::size_t(k)];
        if (e.name < 0) text.append(d.texte, std::size_t(e.anfang), std::size_t(e.laenge));
    }
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Goes through the element's own range of `attribute`. Attributes with a namespace were not stored
// while reading and so are not found here.
std::optional<QString> Knoten::attributwert(const char* name) const {
    const auto& d = *baum_->d_;
    const auto& e = d.knoten[std::size_t(nr_)];
    for (qint32 i = e.anfang; i < e.anfang + e.laenge; ++i) {
        const auto& a = d.attribute[std::size_t(i)];
        if (d.namen[std::size_t(a.name)] == name)
            return QString::fromUtf8(d.texte.data() + a.anfang, a.laenge);
    }
    return std::nullopt;
}

std::optional<Knoten> Knoten::kind_suchen(const QByteArray& lokal, const QByteArray& ns) const {
    const auto& d = *baum_->d_;
    for (qint32 k = d.knoten[std::size_t(nr_)].erstes; k >= 0;
         k = d.knoten[std::size_t(k)].naechstes)
        if (d.passt(d.knoten[std::size_t(k)], lokal, ns)) return Knoten(baum_, k);
    return std::nullopt;
}

std::vector<Knoten> Knoten::kinder_suchen(const QByteArray& lokal, const QByteArray& ns) const {
    const auto& d = *baum_->d_;
    std::vector<Knoten> kinder;
    for (qint32 k = d.knoten[std::size_t(nr_)].erstes; k >= 0;
         k = d.knoten[std::size_t(k)].naechstes)
        if (d.passt(d.knoten[std::size_t(k)], lokal, ns)) kinder.push_back(Knoten(baum_, k));
    return kinder;
}

void Leser::Freigabe::operator()(_xmlTextReader* r) const {
    xmlFreeTextReader(r);
}

Leser::Leser(const QByteArray& bytes, const LeseOptionen& opt) : opt_(opt) {
    vorpruefen(bytes, opt_);
    leser_.reset(
        xmlReaderForMemory(bytes.constData(), int(bytes.size()), nullptr, nullptr, LESE_OPTIONEN));
    if (!leser_) throw DateiFehler(QStringLiteral("%1 ist kein XML.").arg(bezeichnung(opt_)));
    // The reader keeps `this` for its callbacks, so the object must stay at its address for as
    // long as the reader lives.
    xmlTextReaderSetStructuredErrorHandler(
        leser_.get(),
        [](void* arg, xmlErrorPtr f) {
            // Only notes the first error. Throwing would send an exception through libxml2's C
            // frames, so weiter() does that once the call has returned.
            auto* self = static_cast<Leser*>(arg);
            if (f && f->level >= XML_ERR_ERROR && self->meldung_.isEmpty())
                self->meldung_ = fehlertext(f);
        },
        this);
}

Leser::~Leser() = default;

bool Leser::weiter() {
    const int rc = xmlTextReaderRead(leser_.get());
    // An error noted by the callback counts even when the read itself delivered a node.
    if (rc < 0 || !meldung_.isEmpty()) syntax_fehler(opt_, meldung_);
    if (rc == 0) return false;
    if (typ() == XML_READER_TYPE_DOCUMENT_TYPE) dtd_fehler(opt_);
    return true;
}

int Leser::typ() const {
    return xmlTextReaderNodeType(leser_.get());
}

// Compares the local name and ignores prefix and namespace, so x:row and row both match "row".
// Before the first weiter() there is no node, and the name is null.
bool Leser::ist(const char* name) const {
    const xmlChar* lokal = xmlTextReaderConstLocalName(leser_.get());
    return lokal && std::strcmp(reinterpret_cast<const char*>(lokal), name) == 0;
}

bool Leser::start(const char* name) const {
    return typ() == XML_READER_TYPE_ELEMENT && ist(name);
}

bool Leser::ende(const char* name) const {
    return typ() == XML_READER_TYPE_END_ELEMENT && ist(name);
}

// An element closed in its own tag is not followed by an end node. Code that reads on until ende()
// has to ask this first, or it runs past the element. One with separate opening and closing tags
// is not empty in this sense, even with nothing between them.
bool Leser::leer() const {
    return xmlTextReaderIsEmptyElement(leser_.get()) == 1;
}

// The two white space types are included so that content made only of blanks is not lost. Text
// beside a CDATA section arrives as separate nodes, so a caller has to join the pieces.
bool Leser::ist_text() const {
    const int t = typ();
    return t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_CDATA ||
           t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE || t == XML_READER_TYPE_WHITESPACE;
}

// libxml2 lends this string only until the reader moves on; the QString is a copy and stays valid.
QString Leser::wert() const {
    return QString::fromUtf8(reinterpret_cast<const char*>(xmlTextReaderConstValue(leser_.get())));
}

// Takes the name as written in the file, with its prefix if it has one.
std::optional<QString> Leser::attribut(const char* name) const {
    xmlChar* w = xmlTextReaderGetAttribute(leser_.get(), BAD_CAST name);
    if (!w) return std::nullopt;
    QString s = QString::fromUtf8(reinterpret_cast<const char*>(w));
    xmlFree(w);
    return s;
}

// Finds an attribute by local name in whatever namespace, independent of the prefix the file uses.
// With id="1" and r:id="rId3" on the element, "id" gives "rId3", because an unprefixed attribute
// has no namespace.
std::optional<QString> Leser::attribut_mit_namespace(const char* lokal) const {
    std::optional<QString> gefunden;
    if (xmlTextReaderMoveToFirstAttribute(leser_.get()) != 1) return gefunden;
    do {
        const xmlChar* ns = xmlTextReaderConstNamespaceUri(leser_.get());
        const xmlChar* name = xmlTextReaderConstLocalName(leser_.get());
        if (ns && name && std::strcmp(reinterpret_cast<const char*>(name), lokal) == 0)
            gefunden = wert();
    } while (!gefunden && xmlTextReaderMoveToNextAttribute(leser_.get()) == 1);
    // The loop leaves the reader standing on an attribute. Without the way back, typ(), ist() and
    // leer() would describe that attribute instead of the element.
    xmlTextReaderMoveToElement(leser_.get());
    return gefunden;
}

}  // namespace kolmbar::xml
