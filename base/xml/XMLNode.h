#pragma once
// One node of an XML document: an element with attributes and children, or
// a text node (named "$text", its text in the attribute "content").
//
// Every node owns its children; a node belongs to exactly one document. The
// walks over a tree (writing, copying, comparing, searching, freeing) are
// iterative, so deeply nested outside documents cannot exhaust the stack.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/containers/VirtualLinkedList.h"
#include "base/xml/XMLAttributes.h"
#include "base/xml/XMLWriter.h"

namespace quillo {

class XMLDocument;

namespace detail {
struct XMLTreeBuilder;
}

class XMLNode : public VirtualLinkedListItem<XMLNode> {
public:
    static constexpr std::string_view textNodeName = "$text";
    static constexpr std::string_view textAttribute = "content";

    XMLNode(XMLDocument& document, std::string_view name);
    ~XMLNode();
    XMLNode(const XMLNode&) = delete;
    XMLNode& operator=(const XMLNode&) = delete;

    const std::string& name() const { return m_name; }
    void name(std::string_view value) { m_name = std::string(value); }
    XMLDocument& document() const { return *m_document; }
    bool isText() const { return m_name == textNodeName; }

    XMLAttributes& attributes() { return m_attributes; }
    const XMLAttributes& attributes() const { return m_attributes; }
    // The attribute's value, or `defaultValue` when it is absent.
    std::string_view getAttribute(std::string_view name, std::string_view defaultValue = {}) const;
    void setAttribute(std::string_view name, std::string_view value) { m_attributes.set(name, value); }

    // Appends a new element as the last child.
    XMLNode& addNode(std::string_view name);
    // Appends a deep copy of `source` (which may belong to another document,
    // or even contain this node) as the last child.
    XMLNode& addNode(const XMLNode& source);
    // Appends a text node as the last child.
    XMLNode& addTextNode(std::string_view text);
    // Unlinks a child of this node and hands it to the caller.
    std::unique_ptr<XMLNode> removeNode(XMLNode& child);

    XMLNode* firstChild() const { return m_children.front(); }
    XMLNode* lastChild() const { return m_children.back(); }
    std::uint64_t childCount() const { return m_children.length(); }

    // The first descendant in depth-first pre-order (this node excluded)
    // whose "id" attribute, absent counting as empty, equals `id`.
    XMLNode* findId(std::string_view id) const;

    // Calls `body` with each child in order; a non-zero result stops the walk
    // and is returned. The next child is taken before `body` runs, so `body`
    // may remove the child it is given.
    template <class F>
    int opApply(F&& body)
    {
        return walkChildren<XMLNode>(body);
    }
    template <class F>
    int opApply(F&& body) const
    {
        return walkChildren<const XMLNode>(body);
    }

    // Same name, same attributes (in any order) and pairwise equal children
    // in order; the documents are not compared.
    friend bool operator==(const XMLNode& a, const XMLNode& b);

    std::string toString() const;
    template <class Sink>
    void toString(Sink& sink) const
    {
        writeXML(*this, TextOutput(sink));
    }

private:
    friend struct detail::XMLTreeBuilder;
    friend class XMLDocument;

    XMLNode& appendChild(std::unique_ptr<XMLNode> child);

    template <class Node, class F>
    int walkChildren(F& body) const
    {
        for (XMLNode* child = m_children.front(); child;) {
            XMLNode* next = child->next();
            if constexpr (std::is_void_v<std::invoke_result_t<F&, Node&>>) {
                body(static_cast<Node&>(*child));
            } else if (int result = static_cast<int>(body(static_cast<Node&>(*child)))) {
                return result;
            }
            child = next;
        }
        return 0;
    }

    std::string m_name;
    XMLDocument* m_document;
    XMLNode* m_parent = nullptr;
    VirtualLinkedList<XMLNode> m_children;
    XMLAttributes m_attributes;
};

} // namespace quillo
