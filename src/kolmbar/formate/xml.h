#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

// The program's one door to libxml2: documents are built, serialised and validated here, and the
// raw handles never leave this module.
namespace kolmbar::xml {

// A handle to an element of a Dokument; valid as long as the document lives.
class Element {
  public:
    // Appends a child element (name in UTF-8) in this element's namespace; `text` is escaped as
    // needed.
    Element kind(const char* name, const std::optional<QString>& text = std::nullopt);
    Element& attribut(const char* name, const QString& wert);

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

    // The validator's messages against a compiled-in XSD (Qt resource path); empty when the
    // document is valid, absent when there is no such resource. An unreadable schema is a
    // DateiFehler.
    std::optional<QStringList> validieren(const QString& xsd_ressource) const;

  private:
    struct Freigabe {
        void operator()(_xmlDoc* doc) const;
    };
    std::unique_ptr<_xmlDoc, Freigabe> doc_;
};

}  // namespace kolmbar::xml
