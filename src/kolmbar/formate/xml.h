#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QIODevice;
struct _xmlDoc;
struct _xmlNode;
struct _xmlTextReader;

// The program's one door to libxml2: documents are built, serialised, validated and read here, and
// the raw handles never leave this module. Everything read comes from outside (workbook parts,
// bank statements), so reading is hardened in one place: no network, no DTD, no entity expansion,
// a size cap.
namespace kolmbar::xml {

struct LeseOptionen {
    // The document in messages: "{art} '{name}' ...", e.g. "Teil 'xl/workbook.xml'".
    QString name;
    QString art = QStringLiteral("XML-Dokument");
    // Larger input is refused before it is parsed.
    qint64 max_bytes = 64LL * 1024 * 1024;
};

// A handle to an element of a Dokument; valid as long as the document lives.
class Element {
  public:
    // Appends a child element (name in UTF-8) in this element's namespace; `text` is escaped as
    // needed.
    Element kind(const char* name, const std::optional<QString>& text = std::nullopt);
    Element& attribut(const char* name, const QString& wert);

    // Local name, without prefix.
    QString name() const;
    // The text of the element and everything below it.
    QString text() const;
    // Only the element's own text, without that of its child elements.
    QString eigener_text() const;
    // An attribute without namespace; absent when the element has none of that name.
    std::optional<QString> attributwert(const char* name) const;
    // The child elements in document order.
    std::vector<Element> kinder() const;

    // The element's namespace URI; empty without one.
    QString namespace_uri() const;
    // The first child element with this local name in namespace `ns` (UTF-8; empty: none).
    std::optional<Element> kind_suchen(const QByteArray& lokal, const QByteArray& ns) const;
    // Every such child element, in document order.
    std::vector<Element> kinder_suchen(const QByteArray& lokal, const QByteArray& ns) const;

  private:
    friend class Dokument;
    explicit Element(_xmlNode* knoten) : knoten_(knoten) {}
    _xmlNode* knoten_;
};

class Dokument {
  public:
    // A new document whose root element declares `namespace_uri` as default namespace, plus the
    // given (prefix, uri) declarations.
    Dokument(const QString& wurzel, const QString& namespace_uri,
             const std::vector<std::pair<QString, QString>>& praefixe = {});
    Dokument(Dokument&&) noexcept = default;
    Dokument& operator=(Dokument&&) noexcept = default;

    Element wurzel();

    // UTF-8 bytes: the declaration <?xml version='1.0' encoding='UTF-8'?>, then one element per
    // line, indented by two spaces per level, ending with a line break.
    QByteArray serialisieren() const;
    // The same bytes written to `ziel` piece by piece, without holding them all in memory; false
    // when the device refuses a write.
    bool schreiben(QIODevice& ziel) const;

    // The validator's messages against a compiled-in XSD (Qt resource path); empty when the
    // document is valid, absent when there is no such resource. An unreadable schema is a
    // DateiFehler.
    std::optional<QStringList> validieren(const QString& xsd_ressource) const;

  private:
    friend Dokument lesen(const QByteArray& bytes, const LeseOptionen& opt);
    // libxml2's own writer, for nodes that serialisieren does not write itself (comments,
    // processing instructions, CDATA, entity references of a read document).
    QByteArray mit_libxml2_serialisieren() const;
    struct Freigabe {
        void operator()(_xmlDoc* doc) const;
    };
    explicit Dokument(_xmlDoc* doc) : doc_(doc) {}
    bool schreiben(const std::function<bool(const char*, qsizetype)>& abgabe) const;
    std::unique_ptr<_xmlDoc, Freigabe> doc_;
    // Built through Element only, so it holds just elements, attributes, namespaces and text.
    bool gebaut_ = false;
};

class Baum;

// An element of a Baum, with the reading half of Element's interface; valid as long as the tree.
class Knoten {
  public:
    QString name() const;
    QString text() const;
    QString eigener_text() const;
    std::optional<QString> attributwert(const char* name) const;
    QString namespace_uri() const;
    std::optional<Knoten> kind_suchen(const QByteArray& lokal, const QByteArray& ns) const;
    std::vector<Knoten> kinder_suchen(const QByteArray& lokal, const QByteArray& ns) const;

  private:
    friend class Baum;
    Knoten(const Baum* baum, qint32 nr) : baum_(baum), nr_(nr) {}
    const Baum* baum_;
    qint32 nr_;
};

// A document from outside read into a few flat arrays while the parser streams, and validated in
// the same pass: for large files read only once (bank statements). A Dokument costs an allocation
// per node, to build and again to free; this costs neither, nor a second walk for the schema.
// Holds elements, their text and their attributes without namespace; comments and processing
// instructions are dropped, as text() of an Element skips them too, and so is white space beside
// child elements.
class Baum {
  public:
    Baum(Baum&&) noexcept;
    Baum& operator=(Baum&&) noexcept;
    ~Baum();

    Knoten wurzel() const { return Knoten(this, 0); }

    struct Daten;  // defined in the source

    // Thrown by Knoten::text() and eigener_text() for an element whose text would take in white
    // space beside its child elements: the tree does not keep that (it is most of the nodes of a
    // pretty-printed file, and nothing reads it from a valid statement). Read such a document with
    // lesen().
    struct LeerraumFehlt {};

    // Reads `bytes` with lesen()'s refusals; the root element's local name and namespace choose
    // the schema (a compiled-in XSD, empty for none), or return nullopt to give up. Absent for
    // anything lesen() or the validation would refuse or report, and for the rare forms the tree
    // does not hold (an attribute with an entity reference): the caller then reads the document
    // with lesen() for the message or the result. Throws only for the size cap and a DTD in the
    // prolog, with lesen()'s messages.
    static std::optional<Baum> lesen(
        const QByteArray& bytes, const LeseOptionen& opt,
        const std::function<std::optional<QString>(const QString& name, const QString& ns)>&
            schema_waehlen);

  private:
    friend class Knoten;
    Baum();
    std::unique_ptr<Daten> d_;
};

// Parses a whole document from outside. Refused with DateiFehler and a German message, before
// anything is expanded: input above the size cap, a document type declaration (so neither an
// entity bomb nor an external entity such as SYSTEM "file:///etc/passwd" is ever read), and
// anything that is not well-formed XML.
Dokument lesen(const QByteArray& bytes, const LeseOptionen& opt);

// The same reading node by node, for large documents such as worksheets: memory stays flat
// however many rows there are. The bytes must outlive the reader.
class Leser {
  public:
    Leser(const QByteArray& bytes, const LeseOptionen& opt);
    ~Leser();
    Leser(const Leser&) = delete;
    Leser& operator=(const Leser&) = delete;

    // Moves to the next node; false at the end. DateiFehler for malformed XML.
    bool weiter();

    bool start(const char* name) const;  // an element start with this local name
    bool ende(const char* name) const;   // an element end with this local name
    // The current element is written <x/> (no end node follows).
    bool leer() const;
    bool ist_text() const;  // text, CDATA or white space
    QString wert() const;   // the current text node's content
    // An attribute of the current element without namespace.
    std::optional<QString> attribut(const char* name) const;
    // The first attribute with this local name in any namespace (r:id, whatever the prefix).
    std::optional<QString> attribut_mit_namespace(const char* lokal) const;

  private:
    struct Freigabe {
        void operator()(_xmlTextReader* r) const;
    };
    int typ() const;
    bool ist(const char* name) const;

    LeseOptionen opt_;
    QString meldung_;
    std::unique_ptr<_xmlTextReader, Freigabe> leser_;
};

}  // namespace kolmbar::xml
