#include "base/xml/XMLDocument.h"

#include <utility>
#include <vector>

namespace quillo {

XMLDocument::XMLDocument() : m_rootNode(std::make_unique<XMLNode>(*this, invalidRootName)) {}

XMLDocument::~XMLDocument() = default;

XMLDocument::XMLDocument(XMLDocument&& other) : m_rootNode(std::exchange(other.m_rootNode, nullptr))
{
    other.m_rootNode = std::make_unique<XMLNode>(other, invalidRootName);
    adoptTree();
}

XMLDocument& XMLDocument::operator=(XMLDocument&& other)
{
    if (this != &other) {
        m_rootNode = std::exchange(other.m_rootNode, std::make_unique<XMLNode>(other, invalidRootName));
        adoptTree();
    }
    return *this;
}

// Points every node of the tree at this document.
void XMLDocument::adoptTree()
{
    std::vector<XMLNode*> pending{m_rootNode.get()};
    while (!pending.empty()) {
        XMLNode* node = pending.back();
        pending.pop_back();
        node->m_document = this;
        for (XMLNode* child = node->firstChild(); child; child = child->next())
            pending.push_back(child);
    }
}

XMLNode* XMLDocument::getElementById(std::string_view id) const
{
    if (m_rootNode->getAttribute("id") == id)
        return m_rootNode.get();
    return m_rootNode->findId(id);
}

std::string XMLDocument::toString() const
{
    std::string result;
    toString(result);
    return result;
}

} // namespace quillo
