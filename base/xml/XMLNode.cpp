/*
 * Builds, copies, compares, searches and frees the element tree. A parent's child list holds raw
 * pointers that the parent owns: nodes enter it through appendChild and leave through removeNode
 * or the destructor. The deep walks keep their own vector of nodes still to visit, and addNode and
 * addTextNode build on the same append step.
 */
#include "base/xml/XMLNode.h"

#include <utility>
#include <vector>

#include "core/Assert.h"

namespace quillo {

XMLNode::XMLNode(XMLDocument& document, std::string_view name) : m_name(name), m_document(&document) {}

XMLNode::~XMLNode()
{
    // Frees the subtree without recursion: every node is emptied before it
    // is deleted, so no destructor below this one has children to free.
    std::vector<XMLNode*> pending;
    while (!m_children.empty())
        pending.push_back(m_children.removeFront());
    while (!pending.empty()) {
        XMLNode* node = pending.back();
        pending.pop_back();
        while (!node->m_children.empty())
            pending.push_back(node->m_children.removeFront());
        // The node's children were moved to `pending` just above, so its own destructor finds an
        // empty list and the nesting stops at one level.
        delete node;
    }
}

std::string_view XMLNode::getAttribute(std::string_view name, std::string_view defaultValue) const
{
    // The result is a view of the stored string or of the caller's default, so it must not outlive
    // either of them.
    const std::string* value = m_attributes.find(name);
    return value ? std::string_view(*value) : defaultValue;
}

XMLNode& XMLNode::appendChild(std::unique_ptr<XMLNode> child)
{
    XMLNode* raw = child.release();
    m_children.insertBack(raw);
    raw->m_parent = this;
    return *raw;
}

XMLNode& XMLNode::addNode(std::string_view name) { return appendChild(std::make_unique<XMLNode>(*m_document, name)); }

XMLNode& XMLNode::addNode(const XMLNode& source)
{
    // The copy is built detached and linked last, so copying an ancestor of
    // this node does not copy the copy.
    auto copy = std::make_unique<XMLNode>(*m_document, source.m_name);
    copy->m_attributes = source.m_attributes;
    // Each pair is a source node and its copy, whose name and attributes are already set and whose
    // children are still missing.
    std::vector<std::pair<const XMLNode*, XMLNode*>> pending{{&source, copy.get()}};
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        // All children of one node are appended in order before any of them is expanded, so taking
        // pairs from the back does not disturb sibling order.
        for (const XMLNode* child = from->firstChild(); child; child = child->next()) {
            XMLNode& added = to->addNode(child->m_name);
            added.m_attributes = child->m_attributes;
            pending.emplace_back(child, &added);
        }
    }
    return appendChild(std::move(copy));
}

XMLNode& XMLNode::addTextNode(std::string_view text)
{
    XMLNode& node = addNode(textNodeName);
    node.setAttribute(textAttribute, text);
    return node;
}

std::unique_ptr<XMLNode> XMLNode::removeNode(XMLNode& child)
{
    QUILLO_ASSERT(child.m_parent == this, "XMLNode::removeNode: not a child of this node");
    m_children.remove(&child);
    child.m_parent = nullptr;
    return std::unique_ptr<XMLNode>(&child);
}

XMLNode* XMLNode::findId(std::string_view id) const
{
    std::vector<const XMLNode*> pending;
    // Children are pushed last to first so that the first is popped first. For children a (holding
    // b) and c, the visits run a, b, c.
    for (const XMLNode* child = lastChild(); child; child = child->prev())
        pending.push_back(child);
    while (!pending.empty()) {
        const XMLNode* node = pending.back();
        pending.pop_back();
        if (node->getAttribute("id") == id)
            return const_cast<XMLNode*>(node);
        for (const XMLNode* child = node->lastChild(); child; child = child->prev())
            pending.push_back(child);
    }
    return nullptr;
}

bool operator==(const XMLNode& a, const XMLNode& b)
{
    std::vector<std::pair<const XMLNode*, const XMLNode*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->m_name != y->m_name || x->childCount() != y->childCount() || !(x->m_attributes == y->m_attributes))
            return false;
        // The child counts were found equal above, so testing `cx` alone also keeps `cy` from
        // running out.
        for (const XMLNode *cx = x->firstChild(), *cy = y->firstChild(); cx; cx = cx->next(), cy = cy->next())
            pending.emplace_back(cx, cy);
    }
    return true;
}

std::string XMLNode::toString() const
{
    std::string result;
    toString(result);
    return result;
}

} // namespace quillo
