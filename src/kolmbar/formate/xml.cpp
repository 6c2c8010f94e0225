#include "kolmbar/formate/xml.h"

#include "kolmbar/basis/fehler.h"

#include <QFile>
#include <QHash>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>

namespace kolmbar::xml {

namespace {

const xmlChar* x(const QByteArray& utf8) {
    return reinterpret_cast<const xmlChar*>(utf8.constData());
}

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

void meldung_sammeln(void* ziel, xmlErrorPtr fehler) {
    if (fehler && fehler->message)
        static_cast<QStringList*>(ziel)->append(QString::fromUtf8(fehler->message).trimmed());
}

// Parsed schemas are kept: parsing an official XSD costs more than validating a large file.
xmlSchema* schema_laden(const QString& ressource) {
    static QHash<QString, std::shared_ptr<xmlSchema>> geladen;
    if (auto it = geladen.constFind(ressource); it != geladen.constEnd()) return it->get();
    QFile datei(ressource);
    if (!datei.open(QIODevice::ReadOnly)) return nullptr;
    const QByteArray inhalt = datei.readAll();
    QStringList fehler;
    std::unique_ptr<xmlSchemaParserCtxt, ParserFreigabe> ctx(
        xmlSchemaNewMemParserCtxt(inhalt.constData(), int(inhalt.size())));
    if (!ctx)
        throw DateiFehler(
            QStringLiteral("XSD-Schema %1 kann nicht gelesen werden.").arg(ressource));
    xmlSchemaSetParserStructuredErrors(ctx.get(), meldung_sammeln, &fehler);
    std::shared_ptr<xmlSchema> schema(xmlSchemaParse(ctx.get()), SchemaFreigabe{});
    if (!schema)
        throw DateiFehler(QStringLiteral("XSD-Schema %1 kann nicht gelesen werden: %2")
                              .arg(ressource, fehler.join(QStringLiteral("; "))));
    geladen.insert(ressource, schema);
    return schema.get();
}

}  // namespace

Element Element::kind(const char* name, const std::optional<QString>& text) {
    const QByteArray inhalt = text ? text->toUtf8() : QByteArray();
    return Element(
        xmlNewTextChild(knoten_, knoten_->ns, BAD_CAST name, text ? x(inhalt) : nullptr));
}

Element& Element::attribut(const char* name, const QString& wert) {
    xmlNewProp(knoten_, BAD_CAST name, x(wert.toUtf8()));
    return *this;
}

void Dokument::Freigabe::operator()(_xmlDoc* doc) const {
    xmlFreeDoc(doc);
}

Dokument::Dokument(const QString& wurzel, const QString& namespace_uri,
                   const std::vector<std::pair<QString, QString>>& praefixe)
    : doc_(xmlNewDoc(BAD_CAST "1.0")) {
    // Element names come from a dictionary owned by the document instead of one copy per element.
    doc_->dict = xmlDictCreate();
    xmlNodePtr knoten = xmlNewDocNode(doc_.get(), nullptr, x(wurzel.toUtf8()), nullptr);
    xmlDocSetRootElement(doc_.get(), knoten);
    xmlSetNs(knoten, xmlNewNs(knoten, x(namespace_uri.toUtf8()), nullptr));
    for (const auto& [praefix, uri] : praefixe)
        xmlNewNs(knoten, x(uri.toUtf8()), x(praefix.toUtf8()));
}

Element Dokument::wurzel() {
    return Element(xmlDocGetRootElement(doc_.get()));
}

QByteArray Dokument::serialisieren() const {
    std::unique_ptr<xmlBuffer, BufferFreigabe> puffer(xmlBufferCreate());
    // Large files: grow by doubling instead of reallocating for every piece.
    xmlBufferSetAllocationScheme(puffer.get(), XML_BUFFER_ALLOC_DOUBLEIT);
    {
        std::unique_ptr<xmlSaveCtxt, SaveFreigabe> ctx(
            xmlSaveToBuffer(puffer.get(), "UTF-8", XML_SAVE_FORMAT | XML_SAVE_NO_DECL));
        if (!ctx || xmlSaveDoc(ctx.get(), doc_.get()) < 0)
            throw Fehler(QStringLiteral("XML-Dokument kann nicht serialisiert werden."));
    }  // closing the context flushes into the buffer
    QByteArray text("<?xml version='1.0' encoding='UTF-8'?>\n");
    text.append(reinterpret_cast<const char*>(xmlBufferContent(puffer.get())),
                xmlBufferLength(puffer.get()));
    if (!text.endsWith('\n')) text.append('\n');
    return text;
}

std::optional<QStringList> Dokument::validieren(const QString& xsd_ressource) const {
    xmlSchema* schema = schema_laden(xsd_ressource);
    if (!schema) return std::nullopt;
    QStringList fehler;
    std::unique_ptr<xmlSchemaValidCtxt, ValidFreigabe> ctx(xmlSchemaNewValidCtxt(schema));
    xmlSchemaSetValidStructuredErrors(ctx.get(), meldung_sammeln, &fehler);
    int ergebnis = xmlSchemaValidateDoc(ctx.get(), doc_.get());
    if (ergebnis != 0 && fehler.isEmpty())
        fehler << QStringLiteral("Validierung abgebrochen (Fehlercode %1)").arg(ergebnis);
    return fehler;
}

}  // namespace kolmbar::xml
