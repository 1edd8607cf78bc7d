#pragma once
// The twenty node data records and everything generated from their schema
// tables (NodeFieldTables.h): the records with their initial values, a
// Field enumeration per record, the compile-time field descriptors and owner
// lists (NodeSchema<T>), and the typed getters and setters of Node<T>.
//
// The accessors' bodies go through detail::readField and detail::writeField,
// which the node store defines (librarybase/store/NodeAccess.h); include
// "librarybase/store/Library.h" to use them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>

#include "filesystem/url/URLNode.h"
#include "librarybase/node/DateTime.h"
#include "librarybase/node/LocalDateTime.h"
#include "librarybase/node/MultiTypes.h"
#include "librarybase/node/Node.h"
#include "librarybase/schema/NodeContainer.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/node/NodeList.h"
#include "librarybase/node/NodeMultiMap.h"
#include "librarybase/node/NodeSet.h"
#include "librarybase/node/NodeTypes.h"
#include "librarybase/node/Text.h"
#include "librarybase/schema/ExportSettings.h"
#include "librarybase/schema/FieldSchema.h"
#include "librarybase/schema/JsonString.h"
#include "librarybase/schema/NodeFieldTables.h"
#include "librarybase/schema/SchemaEnums.h"
#include "librarybase/schema/ViewState.h"

namespace quillo {

// The five types of the organisation tree, in iteration order.
using GroupItemSet = NodeSet<GroupNodeData, CollectionNodeData, TaxonomyCollectionNodeData, ExportCollectionNodeData,
                             SearchResultNodeData>;
using GroupItem = MultiTypes<GroupNodeData, CollectionNodeData, TaxonomyCollectionNodeData, ExportCollectionNodeData,
                             SearchResultNodeData>;
// The container of a file: its owner, or the target of an exported file.
using EventOrShoeBoxFolder = MultiTypes<EventNodeData, ShoeBoxFolderNodeData>;

namespace detail {
// A copy of field I of the node's record (V is the field's type).
template <class T, std::size_t I, class V>
V readField(const Node<T>& node);
// Stores the value in field I, keeping owners right for single-node fields.
template <class T, std::size_t I, class V>
void writeField(const Node<T>& node, V value);
} // namespace detail

// The node's URL as the node store keeps it (root, event, shoe-box folder
// and file nodes).
template <class T>
class SlotURLAccessors {
public:
    // The URL in the node's slot; null when it has none.
    URLNode tryGetURL() const;
    // As tryGetURL, but throws std::runtime_error when there is none
    // ("Accessing URL of file without URL.", with the type's kind word).
    URLNode url() const;
};

// Accessors a node type has besides its field accessors.
template <class T>
class NodeExtraAccessors {};
template <>
class NodeExtraAccessors<RootNodeData> : public SlotURLAccessors<RootNodeData> {};
template <>
class NodeExtraAccessors<ShoeBoxFolderNodeData> : public SlotURLAccessors<ShoeBoxFolderNodeData> {};
template <>
class NodeExtraAccessors<FileNodeData> : public SlotURLAccessors<FileNodeData> {};
template <>
class NodeExtraAccessors<EventNodeData> : public SlotURLAccessors<EventNodeData> {};

// ---- Node<T> field accessors --------------------------------------------

namespace detail {
// T, named so that it depends on Self.
template <class Self, class T>
struct Deferred {
    using type = T;
};
} // namespace detail

// The accessors are templates, and their value types depend on the template
// parameter, only so that they are compiled once every node type is
// complete; they are called as plain functions.
#define QUILLO_ACCESSOR(index, name, Type, role, scope, read, init) QUILLO_ACCESSOR_##role(index, name, Type)
#define QUILLO_ACCESSOR_value(index, name, Type)                                                    \
    template <class Self = Node<Data>>                                                              \
    typename detail::Deferred<Self, Type>::type name() const                                        \
    {                                                                                               \
        return detail::readField<Data, index, Type>(static_cast<const Self&>(*this));               \
    }                                                                                               \
    template <class Self = Node<Data>>                                                              \
    void name(typename detail::Deferred<Self, Type>::type value) const                              \
    {                                                                                               \
        detail::writeField<Data, index, Type>(static_cast<const Self&>(*this), std::move(value));   \
    }
#define QUILLO_ACCESSOR_ownedNode(index, name, Type) QUILLO_ACCESSOR_value(index, name, Type)
#define QUILLO_ACCESSOR_reference(index, name, Type) QUILLO_ACCESSOR_value(index, name, Type)
#define QUILLO_ACCESSOR_flags(index, name, Type)                                                    \
    template <class Self = Node<Data>>                                                              \
    typename detail::Deferred<Self, NodeBitFlags<Data, index>>::type name() const                   \
    {                                                                                               \
        return typename detail::Deferred<Self, NodeBitFlags<Data, index>>::type(                    \
            static_cast<const Self&>(*this));                                                       \
    }                                                                                               \
    template <class Self = Node<Data>>                                                              \
    void name(typename detail::Deferred<Self, Type>::type value) const                              \
    {                                                                                               \
        detail::writeField<Data, index, Type>(static_cast<const Self&>(*this), std::move(value));   \
    }
#define QUILLO_ACCESSOR_ownedContainer(index, name, Type)                                           \
    template <class Self = Node<Data>>                                                              \
    NodeContainer<Data, index> name() const                                                         \
    {                                                                                               \
        return NodeContainer<Data, index>(static_cast<const Self&>(*this));                         \
    }
#define QUILLO_ACCESSOR_referenceContainer(index, name, Type) QUILLO_ACCESSOR_ownedContainer(index, name, Type)

#define QUILLO_NODE_ACCESSORS(typeIndex, Type, member, kind, version) \
    template <>                                                       \
    class NodeAccessors<Type> : public NodeExtraAccessors<Type> {     \
        using Data = Type;                                            \
                                                                      \
    public:                                                           \
        QUILLO_FIELDS_##Type(QUILLO_ACCESSOR)                         \
    };
QUILLO_NODE_TYPES(QUILLO_NODE_ACCESSORS)

#undef QUILLO_NODE_ACCESSORS
#undef QUILLO_ACCESSOR_referenceContainer
#undef QUILLO_ACCESSOR_ownedContainer
#undef QUILLO_ACCESSOR_flags
#undef QUILLO_ACCESSOR_reference
#undef QUILLO_ACCESSOR_ownedNode
#undef QUILLO_ACCESSOR_value
#undef QUILLO_ACCESSOR

// ---- the records ----------------------------------------------------------

#define QUILLO_DATA_MEMBER(index, name, Type, role, scope, read, init) Type name = init;
#define QUILLO_FIELD_ENUMERATOR(index, name, Type, role, scope, read, init) name = index,
#define QUILLO_NODE_DATA(typeIndex, Type, member, kind, version)                 \
    struct Type {                                                                \
        /* The field indices, as change records carry them. */                  \
        enum class Field : std::size_t { QUILLO_FIELDS_##Type(QUILLO_FIELD_ENUMERATOR) }; \
        QUILLO_FIELDS_##Type(QUILLO_DATA_MEMBER)                                 \
    };
QUILLO_NODE_TYPES(QUILLO_NODE_DATA)
#undef QUILLO_NODE_DATA
#undef QUILLO_FIELD_ENUMERATOR
#undef QUILLO_DATA_MEMBER

// ---- field descriptors and owner lists -------------------------------------

namespace detail {
// Whether the index column of a table counts 0, 1, 2, ... (the first entry is a placeholder).
template <std::size_t N>
constexpr bool indicesInOrder(const std::array<std::size_t, N>& indices)
{
    for (std::size_t i = 1; i < N; ++i)
        if (indices[i] != i - 1)
            return false;
    return true;
}
} // namespace detail

#define QUILLO_FIELD_DESCRIPTOR(fieldIndex, fieldName, FieldValueType, fieldRole, fieldScope, fieldRead, init) \
    struct Field_##fieldName {                                                                                  \
        using Data = SchemaData;                                                                                \
        using Type = FieldValueType;                                                                            \
        static constexpr std::size_t index = fieldIndex;                                                        \
        static constexpr std::string_view name = #fieldName;                                                    \
        static constexpr FieldRole role = FieldRole::fieldRole;                                                 \
        static constexpr FieldScope scope = FieldScope::fieldScope;                                             \
        static constexpr FieldRead read = FieldRead::fieldRead;                                                 \
        static constexpr auto member = &SchemaData::fieldName;                                                  \
        static Type initialValue() { return init; }                                                             \
    };
#define QUILLO_FIELD_DESCRIPTOR_NAME(index, name, Type, role, scope, read, init) , Field_##name
#define QUILLO_FIELD_INDEX_ITEM(index, name, Type, role, scope, read, init) , std::size_t{index}

#define QUILLO_NODE_SCHEMA(typeIndex, Type, member, kind, version)                                            \
    template <>                                                                                               \
    struct NodeSchema<Type> {                                                                                 \
        using SchemaData = Type;                                                                              \
        QUILLO_FIELDS_##Type(QUILLO_FIELD_DESCRIPTOR)                                                         \
        using Fields = boost::mp11::mp_rest<boost::mp11::mp_list<void QUILLO_FIELDS_##Type(QUILLO_FIELD_DESCRIPTOR_NAME)>>; \
        static constexpr std::size_t fieldCount = boost::mp11::mp_size<Fields>::value;                        \
        using Owners = boost::mp11::mp_list<QUILLO_OWNERS_##Type>;                                            \
        static_assert(detail::indicesInOrder(std::array{std::size_t{0} QUILLO_FIELDS_##Type(QUILLO_FIELD_INDEX_ITEM)}), \
                      "the index column of " #Type " must count the rows from 0");                            \
    };
QUILLO_NODE_TYPES(QUILLO_NODE_SCHEMA)
#undef QUILLO_NODE_SCHEMA
#undef QUILLO_FIELD_INDEX_ITEM
#undef QUILLO_FIELD_DESCRIPTOR_NAME
#undef QUILLO_FIELD_DESCRIPTOR

// The record type of a Field enumeration.
template <class E>
struct DataOfFieldEnum;
#define QUILLO_DATA_OF_FIELD_ENUM(typeIndex, Type, member, kind, version) \
    template <>                                                          \
    struct DataOfFieldEnum<Type::Field> {                                \
        using type = Type;                                               \
    };
QUILLO_NODE_TYPES(QUILLO_DATA_OF_FIELD_ENUM)
#undef QUILLO_DATA_OF_FIELD_ENUM

// The field descriptor of a Field enumerator: FieldOf<EventNodeData::Field::caption>.
template <auto F>
using FieldOf = FieldInfo<typename DataOfFieldEnum<decltype(F)>::type, static_cast<std::size_t>(F)>;

static_assert(sizeof(Node<FileNodeData>) == 8, "a node handle is one word");
static_assert(sizeof(GroupItem) <= 16);

// Node types whose slot holds a URL kept by the node store, and the fields
// whose every write re-derives it, named by their Field enumerators.
template <auto... LocationFields>
struct NodeURLFields {
    static constexpr bool ownURL = sizeof...(LocationFields) > 0;
    static constexpr bool isLocationField(std::size_t i) { return ((i == static_cast<std::size_t>(LocationFields)) || ...); }
};
template <class T>
struct NodeURLTraits : NodeURLFields<> {};
template <>
struct NodeURLTraits<RootNodeData> : NodeURLFields<RootNodeData::Field::loadURL> {};
template <>
struct NodeURLTraits<ShoeBoxFolderNodeData> : NodeURLFields<ShoeBoxFolderNodeData::Field::localPath> {};
template <>
struct NodeURLTraits<EventNodeData> : NodeURLFields<EventNodeData::Field::localPath> {};
template <>
struct NodeURLTraits<FileNodeData> : NodeURLFields<FileNodeData::Field::flags, FileNodeData::Field::path> {};

// The typed owner of a node of type T: the handle for one owner type, the
// union for several.
template <class T>
using OwnerOf = boost::mp11::mp_apply<ConcreteType, OwnerTypes<T>>;

} // namespace quillo
