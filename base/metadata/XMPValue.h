#pragma once
// One XMP property value: a kind (XMPValueTypes) and the payload of that
// kind. Several kinds share a payload type; the kind tells them apart.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/metadata/XMPDateTime.h"
#include "base/metadata/XMPRecords.h"
#include "base/metadata/XMPValueTypes.h"
#include "core/Assert.h"

namespace quillo {

class XMLNode;

// A property the table does not know, held as XML. The node (with its
// subtree) lives as long as any value refers to it, independently of the
// document it was read from.
class XMPUnknownNode {
public:
    XMPUnknownNode() = default;
    // Keeps a deep copy of the node, and the namespace name that the
    // property's prefix was declared with where it was read (empty when
    // unknown). The namespace name is not compared.
    static XMPUnknownNode copyOf(const XMLNode& node, std::string namespaceURL = {});

    const XMLNode* node() const { return m_node.get(); }
    const std::string& namespaceURL() const { return m_namespaceURL; }

    // Compared as XML: name, attributes and children, recursively.
    friend bool operator==(const XMPUnknownNode& a, const XMPUnknownNode& b);

private:
    std::shared_ptr<const XMLNode> m_node;
    std::string m_namespaceURL;
};

class XMPValue {
public:
    using Kind = XMPValueTypes;
    using Texts = std::vector<std::string>;

    // Alternative i is the payload of kind i.
    using Payload = std::variant<std::monostate, XMPUnknownNode, bool, XMPDateTime, std::vector<XMPDateTime>,
                                 std::int64_t, std::vector<std::int64_t>, double, std::string, Texts, XMPAgentName,
                                 std::string, XMPAltLang, std::string, Texts, std::string, std::string, Texts,
                                 std::string, XMPResourceEvent, std::vector<XMPResourceEvent>, XMPResourceRef,
                                 std::vector<XMPResourceRef>, std::string, std::string, XMPCreatorContactInfo,
                                 XMPRational, XMPGPSCoord, XMPFlash, XMPTime, std::optional<XMPLocation>,
                                 std::vector<XMPLocation>, std::vector<XMPCopyrightOwner>,
                                 std::vector<XMPImageCreator>, std::vector<XMPRegistryEntry>,
                                 std::vector<XMPImageSupplier>, std::vector<XMPLicensor>,
                                 std::vector<XMPArtworkOrObject>>;
    static_assert(std::variant_size_v<Payload> == xmpValueKindCount);

    template <Kind K>
    using Type = std::variant_alternative_t<static_cast<std::size_t>(K), Payload>;

    XMPValue() = default;

    template <Kind K>
    static XMPValue of(Type<K> payload)
    {
        XMPValue v;
        v.m_payload.template emplace<static_cast<std::size_t>(K)>(std::move(payload));
        return v;
    }

    // The kind is the payload's alternative.
    static XMPValue fromPayload(Payload payload)
    {
        XMPValue v;
        v.m_payload = std::move(payload);
        return v;
    }

    // Payloads that belong to one kind only convert directly.
    XMPValue(std::int64_t v) : XMPValue(of<Kind::integer>(v)) {}
    XMPValue(double v) : XMPValue(of<Kind::real_>(v)) {}
    XMPValue(XMPDateTime v) : XMPValue(of<Kind::dateTime>(v)) {}
    XMPValue(XMPRational v) : XMPValue(of<Kind::rational>(v)) {}
    XMPValue(XMPGPSCoord v) : XMPValue(of<Kind::gpsCoordinate>(v)) {}
    XMPValue(XMPFlash v) : XMPValue(of<Kind::flash>(v)) {}
    XMPValue(XMPTime v) : XMPValue(of<Kind::time>(v)) {}
    XMPValue(XMPAltLang v) : XMPValue(of<Kind::languageAlternative>(std::move(v))) {}

    static XMPValue text(std::string v) { return of<Kind::text>(std::move(v)); }
    static XMPValue texts(Texts v) { return of<Kind::texts>(std::move(v)); }
    static XMPValue properName(std::string v) { return of<Kind::properName>(std::move(v)); }
    static XMPValue properNames(Texts v) { return of<Kind::properNames>(std::move(v)); }
    static XMPValue guid(std::string v) { return of<Kind::guid>(std::move(v)); }
    static XMPValue uri(std::string v) { return of<Kind::uri>(std::move(v)); }
    static XMPValue url(std::string v) { return of<Kind::url>(std::move(v)); }
    static XMPValue renditionClass(std::string v) { return of<Kind::renditionClass>(std::move(v)); }
    static XMPValue boolean(bool v) { return of<Kind::boolean>(v); }
    static XMPValue integer(std::int64_t v) { return of<Kind::integer>(v); }
    static XMPValue integers(std::vector<std::int64_t> v) { return of<Kind::integers>(std::move(v)); }
    static XMPValue real(double v) { return of<Kind::real_>(v); }
    static XMPValue unknown(const XMLNode& node) { return of<Kind::unknown>(XMPUnknownNode::copyOf(node)); }
    static XMPValue location(std::optional<XMPLocation> v) { return of<Kind::location>(std::move(v)); }

    Kind kind() const { return static_cast<Kind>(m_payload.index()); }
    bool isUnset() const { return kind() == Kind::unset; }
    template <Kind K>
    bool is() const
    {
        return kind() == K;
    }

    // The payload of the held kind; asking for another kind is a programming error.
    template <Kind K>
    const Type<K>& get() const
    {
        QUILLO_ASSERT(kind() == K, "XMPValue: payload of another kind asked for");
        return *std::get_if<static_cast<std::size_t>(K)>(&m_payload);
    }

    const Payload& payload() const { return m_payload; }

    friend bool operator==(const XMPValue&, const XMPValue&) = default;

private:
    Payload m_payload;
};

// The name of a kind ("languageAlternative").
std::string_view xmpValueKindName(XMPValueTypes kind);

} // namespace quillo
