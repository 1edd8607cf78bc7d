/*
 * Gives unknown properties a private copy of their XML that values can share, compares such copies
 * by content, and translates value kinds into names.
 */
#include "base/metadata/XMPValue.h"

#include "base/xml/XMLDocument.h"

namespace quillo {

XMPUnknownNode XMPUnknownNode::copyOf(const XMLNode& node, std::string namespaceURL)
{
    auto document = std::make_shared<XMLDocument>();
    const XMLNode& copy = document->rootNode().addNode(node);
    XMPUnknownNode held;
    // The pointer addresses the copied node but owns the whole document, so the node stays valid
    // while any holder remains. Copying the holder shares this tree.
    held.m_node = std::shared_ptr<const XMLNode>(std::move(document), &copy);
    held.m_namespaceURL = std::move(namespaceURL);
    return held;
}

bool operator==(const XMPUnknownNode& a, const XMPUnknownNode& b)
{
    // Two empty holders are equal; an empty and a filled one are not.
    if (!a.m_node || !b.m_node)
        return !a.m_node && !b.m_node;
    return *a.m_node == *b.m_node;
}

std::string_view xmpValueKindName(XMPValueTypes kind)
{
    // Indexed by the kind's number, so the order must match XMPValueTypes.
    static constexpr std::string_view names[] = {
        "unset",          "unknown",          "boolean",         "dateTime",       "dateTimes",
        "integer",        "integers",         "real_",           "text",           "texts",
        "agentName",      "guid",             "languageAlternative", "locale",     "locales",
        "mimeType",       "properName",       "properNames",     "renditionClass", "resourceEvent",
        "resourceEvents", "resourceRef",      "resourceRefs",    "uri",            "url",
        "creatorContactInfo", "rational",     "gpsCoordinate",   "flash",          "time",
        "location",       "locations",        "copyrightOwners", "imageCreators",  "registryEntries",
        "imageSuppliers", "licensors",        "artworksOrObjects",
    };
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(names) ? names[index] : "invalid";
}

} // namespace quillo
