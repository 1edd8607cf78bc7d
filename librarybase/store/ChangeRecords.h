#pragma once
// The records a library emits when its node graph changes: NodeChange on the
// change signal of the changed node's type, GenericNodeChange on the
// library-wide change signal, NodeOwnerChange on the owner-change signal of
// the moved node's type.
//
// A field change record names the node and the field (its index in the node
// type's declaration order) and carries a reader of the field's previous
// value, shared by both records of one change. The reader stays usable as
// long as any copy of either record lives.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/Assert.h"
#include "librarybase/node/Node.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/schema/FieldSchema.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

// A node moved to another owner: exactly one of the owners is null, as a
// node is always released before it is adopted again.
struct NodeOwnerChange {
    RuntimeNodeID oldOwner;
    RuntimeNodeID newOwner;
    RuntimeNodeID node;

    friend bool operator==(const NodeOwnerChange&, const NodeOwnerChange&) = default;
};

namespace detail {
// What a change keeps of a field's previous value.
class ChangeClosure {
public:
    virtual ~ChangeClosure() = default;
};
// The closure of a field of type V.
template <class V>
class PreviousValueSource : public ChangeClosure {
public:
    virtual V previous() const = 0;
};

// The node data type and field index of a Field enumerator.
template <auto F>
struct FieldEnumInfo {
    using Data = typename DataOfFieldEnum<decltype(F)>::type;
    static constexpr std::size_t index = static_cast<std::size_t>(F);
    using Type = FieldType<Data, index>;
};

[[noreturn]] void failPreviousValueOfOtherField();
} // namespace detail

// The reader of a field's previous value; empty in a default record.
using PreviousValueReader = std::shared_ptr<const detail::ChangeClosure>;

// previousValue of both field change records. Record provides m_prevValue
// and containsField<F>().
template <class Record>
class PreviousFieldValue {
public:
    // The field's value before the change; empty for a default record.
    // Asking for another field than the one changed is an internal error.
    template <auto F>
    std::optional<typename detail::FieldEnumInfo<F>::Type> previousValue() const
    {
        using V = typename detail::FieldEnumInfo<F>::Type;
        const Record& record = static_cast<const Record&>(*this);
        if (!record.m_prevValue)
            return std::nullopt;
        if (!record.template containsField<F>())
            detail::failPreviousValueOfOtherField();
        return static_cast<const detail::PreviousValueSource<V>&>(*record.m_prevValue).previous();
    }
};

// A field of a node of type T changed (H is Node<T>). Fields are addressed
// by their Field enumerator: containsField<FileNodeData::Field::path>().
template <class H>
struct NodeChange : PreviousFieldValue<NodeChange<H>> {
    static_assert(IsNodeHandle<H>::value, "NodeChange takes a node handle type: NodeChange<Node<FileNodeData>>");
    using Data = typename H::Data;

    H m_node;
    std::uint64_t m_field = 0;
    PreviousValueReader m_prevValue;

    NodeChange() = default;
    NodeChange(H node, std::uint64_t field, PreviousValueReader reader)
        : m_node(node), m_field(field), m_prevValue(std::move(reader))
    {
    }

    H node() const { return m_node; }
    std::uint64_t field() const { return m_field; }

    template <auto F>
    bool containsField() const
    {
        static_assert(std::is_same_v<typename detail::FieldEnumInfo<F>::Data, Data>, "a field of another node type");
        return m_field == detail::FieldEnumInfo<F>::index;
    }
};

// A field of a node of any type changed.
struct GenericNodeChange : PreviousFieldValue<GenericNodeChange> {
    RuntimeNodeID m_node;
    std::uint64_t m_field = 0;
    PreviousValueReader m_prevValue;

    GenericNodeChange() = default;
    GenericNodeChange(RuntimeNodeID node, std::uint64_t field, PreviousValueReader reader)
        : m_node(node), m_field(field), m_prevValue(std::move(reader))
    {
    }

    RuntimeNodeID node() const { return m_node; }
    std::uint64_t field() const { return m_field; }

    // The node is not null, of the field's node type, and the field is the one changed.
    template <auto F>
    bool containsField() const
    {
        using Info = detail::FieldEnumInfo<F>;
        return m_node && m_node.type() == nodeTypeIndex<typename Info::Data> && m_field == Info::index;
    }
};

} // namespace quillo
