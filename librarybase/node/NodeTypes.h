#pragma once
// The twenty node data types: their type indices, kind words (the type name
// without "NodeData", first letter lower case; also the serialised type
// name) and current schema versions. Everything that is per node type and
// generic is derived from this one table.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include <boost/mp11/algorithm.hpp>
#include <boost/mp11/list.hpp>

namespace quillo {

// X(type index, data type, NodeType member, kind word, schema version)
#define QUILLO_NODE_TYPES(X)                                                                  \
    X(0, RootNodeData, root, "root", 6)                                                       \
    X(1, ShoeBoxNodeData, shoeBox, "shoeBox", 1)                                              \
    X(2, ShoeBoxFolderNodeData, shoeBoxFolder, "shoeBoxFolder", 1)                            \
    X(3, InstanceNodeData, instance, "instance", 2)                                           \
    X(4, DeviceNodeData, device, "device", 1)                                                 \
    X(5, TrashCanNodeData, trashCan, "trashCan", 1)                                           \
    X(6, FileNodeData, file, "file", 3)                                                       \
    X(7, FileFamilyNodeData, fileFamily, "fileFamily", 1)                                     \
    X(8, AutoImportNodeData, autoImport, "autoImport", 3)                                     \
    X(9, EventNodeData, event, "event", 2)                                                    \
    X(10, GroupNodeData, group, "group", 1)                                                   \
    X(11, CollectionNodeData, collection, "collection", 2)                                    \
    X(12, TaxonomyCollectionNodeData, taxonomyCollection, "taxonomyCollection", 1)            \
    X(13, ExportCollectionNodeData, exportCollection, "exportCollection", 1)                  \
    X(14, ExportedFileNodeData, exportedFile, "exportedFile", 1)                              \
    X(15, SearchResultNodeData, searchResult, "searchResult", 1)                              \
    X(16, FileRelationNodeData, fileRelation, "fileRelation", 2)                              \
    X(17, ImportNodeData, import_, "import", 2)                                               \
    X(18, KeywordNodeData, keyword, "keyword", 2)                                             \
    X(19, EditedFileNodeData, editedFile, "editedFile", 1)

#define QUILLO_DECLARE_NODE_DATA(index, Type, member, kind, version) struct Type;
QUILLO_NODE_TYPES(QUILLO_DECLARE_NODE_DATA)
#undef QUILLO_DECLARE_NODE_DATA

inline constexpr std::size_t nodeTypeCount = 20;

enum class NodeType : std::uint16_t {
#define QUILLO_NODE_TYPE_MEMBER(index, Type, member, kind, version) member = index,
    QUILLO_NODE_TYPES(QUILLO_NODE_TYPE_MEMBER)
#undef QUILLO_NODE_TYPE_MEMBER
};

#define QUILLO_NODE_TYPE_ITEM(index, Type, member, kind, version) , Type
using NodeDataTypes = boost::mp11::mp_rest<boost::mp11::mp_list<void QUILLO_NODE_TYPES(QUILLO_NODE_TYPE_ITEM)>>;
#undef QUILLO_NODE_TYPE_ITEM

template <std::size_t I>
using NodeDataAt = boost::mp11::mp_at_c<NodeDataTypes, I>;

template <class T>
concept NodeDataType = boost::mp11::mp_contains<NodeDataTypes, T>::value;

template <class T>
struct NodeTypeTraits;

#define QUILLO_NODE_TYPE_TRAITS(typeIndex, Type, member, kindWord, schemaVersion) \
    template <>                                                                  \
    struct NodeTypeTraits<Type> {                                                \
        static constexpr std::uint16_t index = typeIndex;                        \
        static constexpr NodeType nodeType = NodeType::member;                   \
        static constexpr std::string_view kind = kindWord;                       \
        static constexpr std::string_view typeName = #Type;                      \
        static constexpr std::uint32_t version = schemaVersion;                  \
    };
QUILLO_NODE_TYPES(QUILLO_NODE_TYPE_TRAITS)
#undef QUILLO_NODE_TYPE_TRAITS

template <class T>
inline constexpr std::uint16_t nodeTypeIndex = NodeTypeTraits<T>::index;

static_assert(boost::mp11::mp_size<NodeDataTypes>::value == nodeTypeCount);

// The kind word of a type index; empty for an index of no node type.
constexpr std::string_view nodeKindName(std::size_t typeIndex)
{
    constexpr std::array<std::string_view, nodeTypeCount> names = {
#define QUILLO_NODE_KIND_NAME(index, Type, member, kind, version) kind,
        QUILLO_NODE_TYPES(QUILLO_NODE_KIND_NAME)
#undef QUILLO_NODE_KIND_NAME
    };
    return typeIndex < nodeTypeCount ? names[typeIndex] : std::string_view();
}

// Calls f(std::type_identity<T>{}) for the node data type T of a type index
// below nodeTypeCount and returns its result.
template <class F>
decltype(auto) withNodeType(std::size_t typeIndex, F&& f)
{
    return boost::mp11::mp_with_index<nodeTypeCount>(
        typeIndex, [&](auto I) -> decltype(auto) { return f(std::type_identity<NodeDataAt<I>>{}); });
}

// Calls f(std::type_identity<T>{}) for each node data type, in type-index order.
template <class F>
void forEachNodeType(F&& f)
{
    boost::mp11::mp_for_each<boost::mp11::mp_transform<std::type_identity, NodeDataTypes>>(f);
}

} // namespace quillo
