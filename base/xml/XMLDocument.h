#pragma once
// A small mutable XML tree for XMP packets, sidecars and clip descriptions.
// It knows elements, attributes and text; comments, processing instructions,
// CDATA sections and document types are not kept.
#include <memory>
#include <string>
#include <string_view>

#include "base/xml/XMLNode.h"
#include "base/xml/XMLWriter.h"

namespace quillo {

class XMLDocument {
public:
    // Name of the root of a document that has not been given one yet.
    static constexpr std::string_view invalidRootName = "$invalid";

    XMLDocument();
    ~XMLDocument();
    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;
    // Moving hands the tree over; the moved-from document is left new.
    XMLDocument(XMLDocument&& other);
    XMLDocument& operator=(XMLDocument&& other);

    XMLNode& rootNode() { return *m_rootNode; }
    const XMLNode& rootNode() const { return *m_rootNode; }

    // The root when its "id" attribute (absent counting as empty) equals
    // `id`, else the first such descendant, else null.
    XMLNode* getElementById(std::string_view id) const;

    std::string toString() const;
    template <class Sink>
    void toString(Sink& sink) const
    {
        writeXML(*this, TextOutput(sink));
    }

private:
    void adoptTree();

    std::unique_ptr<XMLNode> m_rootNode;
};

} // namespace quillo
