#pragma once
// NodeBitFlags<T, I>: the accessor that the getter of flag field I of a node
// of type T returns. It holds only the node handle; every use reads the
// field from the node store. Besides the generic test and set it has a
// named test and setter per member of the field's flag enumeration. A
// setter writes (and announces a change) only when the bit changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/describe/enum_to_string.hpp>
#include <fmt/format.h>

#include "librarybase/schema/FlagMembers.h"
#include "librarybase/node/Node.h"

namespace quillo {

// The schema's descriptor of field I of T (its member Type is the field's
// FlagSet); complete wherever a node type's accessors are used.
template <class T, std::size_t I>
struct FieldInfo;

namespace detail {
// The field of the node's data record, read through the thread's library
// table with the checks of every node access. Valid until the next node of
// type T is created in that library.
template <class T, std::size_t I>
const typename FieldInfo<T, I>::Type& fieldRef(const Node<T>& node);
// The flag write: sets or clears one member's bit through the store's
// field modification, when the bit differs.
template <class T, std::size_t I, class E>
void setFlag(const Node<T>& node, E flag, bool value);

// The flag enumeration of flag field I of T.
template <class T, std::size_t I>
struct FlagEnumOf {
    using type = typename FieldInfo<T, I>::Type::Flag;
};
} // namespace detail

// "(a|b)": the members whose bits are set, lowest bit first; a set bit that
// names no member is written as its number. "()" for the empty set.
template <class Set>
std::string formatFlagSet(Set flags)
{
    using E = typename Set::Flag;
    using UInt = typename Set::Bits;
    std::string text = "(";
    bool first = true;
    for (unsigned bit = 0; bit < sizeof(UInt) * 8; ++bit) {
        const UInt mask = static_cast<UInt>(UInt{1} << bit);
        if (!(flags.bits() & mask))
            continue;
        if (!first)
            text += '|';
        first = false;
        if (const char* name = boost::describe::enum_to_string(static_cast<E>(mask), nullptr))
            text += name;
        else
            text += std::to_string(mask);
    }
    text += ')';
    return text;
}

template <class T, std::size_t I>
class NodeBitFlags : public FlagMemberAccessors<NodeBitFlags<T, I>, typename detail::FlagEnumOf<T, I>::type> {
public:
    using Flag = typename detail::FlagEnumOf<T, I>::type;
    using Set = typename FieldInfo<T, I>::Type;

    explicit NodeBitFlags(Node<T> node) : m_node(node) {}

    Node<T> node() const { return m_node; }
    // The field's current flag set.
    Set get() const { return detail::fieldRef<T, I>(m_node); }
    bool test(Flag flag) const { return get().has(flag); }
    // Sets the member's bit when "value" is true, clears it when false; no
    // write and no change record when the bit is as requested.
    void set(Flag flag, bool value) const { detail::setFlag<T, I>(m_node, flag, value); }

    std::string toString() const { return formatFlagSet(get()); }

    friend bool operator==(const NodeBitFlags& a, const NodeBitFlags& b) { return a.m_node == b.m_node; }
    std::uint64_t toHash() const { return m_node.toHash(); }

private:
    Node<T> m_node;
};

} // namespace quillo

template <class T, std::size_t I>
struct fmt::formatter<quillo::NodeBitFlags<T, I>> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const quillo::NodeBitFlags<T, I>& flags, Context& ctx) const
    {
        return fmt::formatter<std::string_view>::format(flags.toString(), ctx);
    }
};
