#pragma once
// Decoding of one serialised field value into a node data field: the
// inverse of FieldValueSerialization. Each decoder accepts the value kinds
// its field type is stored as and throws std::runtime_error with a plain
// message for anything else; node references are resolved by the graph
// being read, and URL texts are checked now but interned only when the
// record is applied.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/url/URL.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/node/DateTime.h"
#include "librarybase/node/LocalDateTime.h"
#include "librarybase/node/MultiTypes.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/node/NodeList.h"
#include "librarybase/node/NodeMultiMap.h"
#include "librarybase/node/NodeSet.h"
#include "librarybase/node/Text.h"
#include "librarybase/schema/FlagSet.h"
#include "librarybase/serialize/FieldValueSerialization.h"
#include "librarybase/serialize/SerializedValue.h"
#include "librarybase/store/NodeLocation.h"

namespace quillo {

class JsonString;
struct ExportSettings;

// What decoding needs from the graph being read.
class ValueDecodingContext {
public:
    // The node a stored reference names (through the remapper), among the
    // library's nodes and those the records before this one make. Throws
    // "Referencing undefined node <id as stored>".
    virtual RuntimeNodeID resolveReference(const NodeID& id) const = 0;
    // Keeps a checked URL until the record is applied, when it is interned
    // into the destination.
    virtual void deferURL(URLNode& destination, URL url) = 0;
    // Where node paths come from: this installation's catalogs or elsewhere.
    virtual NodePathOrigin pathOrigin() const = 0;

protected:
    ~ValueDecodingContext() = default;
};

namespace decoding {

// Letters, digits, "-._~!$&'()*+,;=:@/" and "%" with two hexadecimal digits;
// throws for anything else.
void checkInternetPath(std::string_view path);

void decodeValue(const SerializedValue& value, bool& dst, ValueDecodingContext&);
// The signed 64 bits taken as they are.
void decodeValue(const SerializedValue& value, std::uint64_t& dst, ValueDecodingContext&);
// From a boolean, an integer, a double or a decimal text, rounded to float.
void decodeValue(const SerializedValue& value, float& dst, ValueDecodingContext&);
void decodeValue(const SerializedValue& value, Text& dst, ValueDecodingContext&);
// A path in URL syntax, checked as an internet path and as a node path.
void decodeValue(const SerializedValue& value, NodePath& dst, ValueDecodingContext& context);
// A local (POSIX) path: any text without NUL.
void decodeValue(const SerializedValue& value, std::string& dst, ValueDecodingContext&);
void decodeValue(const SerializedValue& value, LocalDateTime& dst, ValueDecodingContext&);
void decodeValue(const SerializedValue& value, DateTime& dst, ValueDecodingContext&);
// null_ gives the null URL; a text is parsed and checked now, interned later.
void decodeValue(const SerializedValue& value, URLNode& dst, ValueDecodingContext& context);
// The first JSON value of the text; what follows it is ignored.
void decodeValue(const SerializedValue& value, JsonString& dst, ValueDecodingContext&);
void decodeValue(const SerializedValue& value, ExportSettings& dst, ValueDecodingContext&);

// Exactly dst.size() bytes: "Array length is <stored>, expected <size>."
void decodeBytes(const SerializedValue& value, std::span<std::uint8_t> dst);

template <std::size_t N>
void decodeValue(const SerializedValue& value, std::array<std::uint8_t, N>& dst, ValueDecodingContext&)
{
    decodeBytes(value, dst);
}

namespace detail {
// The member whose name is the longest that begins the text; throws
// "<Enum> does not have a member named '<text>'" or "Unexpected '<c>' when
// converting from type string to type <Enum>" for a text that goes on.
std::size_t matchMemberName(std::span<const Text> names, std::string_view text, std::string_view enumTypeName);
std::string_view enumTypeName(std::string_view qualifiedName);

template <class E>
struct MemberNames {
    using Members = quillo::detail::DescribedMembers<E>;
    static const std::array<Text, Members::size>& names()
    {
        static const auto result = [] {
            std::array<Text, Members::size> names;
            for (std::size_t i = 0; i < Members::size; ++i)
                names[i] = Members::all()[i].name;
            return names;
        }();
        return result;
    }
};

template <class E>
E enumFromName(std::string_view text);
} // namespace detail

template <class E>
    requires std::is_enum_v<E>
void decodeValue(const SerializedValue& value, E& dst, ValueDecodingContext&)
{
    dst = detail::enumFromName<E>(value.get<Text>().view());
}

// Every listed name's bit is set in dst; the 0 member sets nothing.
template <class E, class Bits>
void decodeValue(const SerializedValue& value, FlagSet<E, Bits>& dst, ValueDecodingContext&)
{
    for (const Text& name : value.get<SerializedValue::StringList>())
        dst.set(detail::enumFromName<E>(name.view()), true);
}

// The typed node of a resolved reference: "Unsupported type in collection"
// for a node of a type the field does not hold.
template <class... U>
ConcreteType<U...> resolveNode(const NodeID& id, ValueDecodingContext& context)
{
    return concreteType<U...>(context.resolveReference(id));
}

// null_ leaves the null handle.
template <class U>
void decodeValue(const SerializedValue& value, Node<U>& dst, ValueDecodingContext& context)
{
    if (!value.isNull())
        dst = resolveNode<U>(value.get<NodeID>(), context);
}

template <class... U>
void decodeValue(const SerializedValue& value, MultiTypes<U...>& dst, ValueDecodingContext& context)
{
    if (!value.isNull())
        dst = resolveNode<U...>(value.get<NodeID>(), context);
}

template <class Set, class U>
void addToSet(Set& set, Node<U> node)
{
    set.add(node);
}
template <class Set, class... U>
void addToSet(Set& set, const MultiTypes<U...>& item)
{
    item.visit([&set](auto node) { set.add(node); });
}

template <class... U>
void decodeValue(const SerializedValue& value, NodeSet<U...>& dst, ValueDecodingContext& context)
{
    for (const NodeID& id : value.get<SerializedValue::NodeList>())
        addToSet(dst, resolveNode<U...>(id, context));
}

template <class U>
void decodeValue(const SerializedValue& value, NodeList<U>& dst, ValueDecodingContext& context)
{
    for (const NodeID& id : value.get<SerializedValue::NodeList>())
        dst.append(resolveNode<U>(id, context));
}

// The key is kept as stored; only the node is resolved. An empty key is
// refused ("Empty key in a node map.").
void checkNodeMapKey(const NodeID& key);

template <class U>
void decodeValue(const SerializedValue& value, NodeMultiMap<U>& dst, ValueDecodingContext& context)
{
    for (const NodeIDPair& pair : value.get<SerializedValue::NodePairList>()) {
        checkNodeMapKey(pair.first);
        dst.add(pair.first, resolveNode<U>(pair.second, context));
    }
}

} // namespace decoding

} // namespace quillo

#include <boost/core/type_name.hpp>

template <class E>
E quillo::decoding::detail::enumFromName(std::string_view text)
{
    const auto& names = MemberNames<E>::names();
    const std::size_t index = matchMemberName(names, text, enumTypeName(boost::core::type_name<E>()));
    return quillo::detail::DescribedMembers<E>::all()[index].value;
}
