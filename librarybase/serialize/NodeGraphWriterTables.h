#pragma once
// Generates the writer of a node type in a scope from its schema table:
// the fields of the scope (shared fields, and in the local scope the local
// ones too; runtime fields never), sorted by name at compile time, each
// optional field left out at its initial value. Include only in the source
// files that build the writer tables of a group of node types.
#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "librarybase/rules/SchemaVersions.h"
#include "librarybase/serialize/FieldValueSerialization.h"
#include "librarybase/serialize/NodeGraphWriters.h"
#include "librarybase/store/Library.h"

namespace quillo::graphwriter {

constexpr bool writtenIn(FieldScope fieldScope, NodeGraphScope scope)
{
    return fieldScope == FieldScope::shared || (fieldScope == FieldScope::local && scope == NodeGraphScope::local);
}

template <class T, NodeGraphScope Scope>
constexpr std::size_t writtenFieldCount()
{
    std::size_t count = 0;
    forEachField<T>([&](auto field) {
        if (writtenIn(field.scope, Scope))
            ++count;
    });
    return count;
}

// The indices of the written fields in ascending byte order of their names.
template <class T, NodeGraphScope Scope>
constexpr auto writtenFieldOrder()
{
    std::array<std::size_t, writtenFieldCount<T, Scope>()> order{};
    std::size_t count = 0;
    forEachField<T>([&](auto field) {
        static_assert(field.scope == FieldScope::runtime || field.read != FieldRead::notRead,
                      "a stored field is read back");
        if (writtenIn(field.scope, Scope))
            order[count++] = field.index;
    });
    // char_traits<char> compares as unsigned char: byte order.
    std::sort(order.begin(), order.end(),
              [](std::size_t a, std::size_t b) { return fieldName<T>(a) < fieldName<T>(b); });
    return order;
}

template <class V>
struct IsNodeSetValue : std::false_type {};
template <class... U>
struct IsNodeSetValue<NodeSet<U...>> : std::true_type {};

// Whether an optional field holds its initial value and is left out.
template <class V>
bool equalsInitial(const V& value, const V& initial)
{
    if constexpr (IsNodeSetValue<V>::value)
        return value.empty(); // an emptied set equals a new one whatever its binding
    else if constexpr (std::is_same_v<V, JsonString>)
        return serializeValue(value) == serializeValue(initial); // JSON null is written like no value
    else
        return value == initial;
}

template <class T>
const T& dataOf(const void* data)
{
    return *static_cast<const T*>(data);
}

template <class U>
void addTarget(Node<U> node, std::vector<NodeTarget>& out)
{
    out.push_back(NodeTarget{id(node), node.runtimeID()});
}

template <class U>
void collectTargets(const Node<U>& node, std::vector<NodeTarget>& out)
{
    if (node)
        addTarget(node, out);
}

template <class... U>
void collectTargets(const MultiTypes<U...>& node, std::vector<NodeTarget>& out)
{
    if (node)
        node.visit([&](auto held) { collectTargets(held, out); });
}

// Members of all types together, sorted by NodeID.
template <class... U>
void collectTargets(const NodeSet<U...>& set, std::vector<NodeTarget>& out)
{
    out.reserve(set.count());
    set.forEach([&](auto node) { addTarget(node, out); });
    std::sort(out.begin(), out.end(), [](const NodeTarget& a, const NodeTarget& b) { return a.id < b.id; });
}

template <class U>
void collectTargets(const NodeList<U>& list, std::vector<NodeTarget>& out)
{
    out.reserve(list.length());
    list.forEach([&](auto node) { addTarget(node, out); });
}

template <class V>
struct IsSingleNodeValue : std::false_type {};
template <class U>
struct IsSingleNodeValue<Node<U>> : std::true_type {};
template <class... U>
struct IsSingleNodeValue<MultiTypes<U...>> : std::true_type {};

template <class T, std::size_t I>
FieldWriter makeFieldWriter()
{
    using Field = FieldInfo<T, I>;
    using V = typename Field::Type;
    FieldWriter writer;
    writer.name = Text(Field::name);
    if constexpr (Field::read == FieldRead::optional) {
        writer.atDefault = [](const void* data) {
            static const V initial = Field::initialValue();
            return equalsInitial(dataOf<T>(data).*Field::member, initial);
        };
    }
    if constexpr (isNodeRole(Field::role)) {
        writer.targets = [](const void* data, std::vector<NodeTarget>& out) {
            collectTargets(dataOf<T>(data).*Field::member, out);
        };
        writer.singleNode = IsSingleNodeValue<V>::value;
    } else {
        writer.convert = [](const void* data) { return serializeValue(dataOf<T>(data).*Field::member); };
    }
    return writer;
}

template <class T>
class TypedDataCopy final : public NodeDataCopy {
public:
    explicit TypedDataCopy(const T& data) : m_data(data) {}
    const void* data() const noexcept override { return &m_data; }

private:
    T m_data;
};

template <class T>
std::unique_ptr<NodeDataCopy> copyNodeData(RuntimeNodeID node)
{
    return std::make_unique<TypedDataCopy<T>>(data(Node<T>(node)));
}

template <class T, NodeGraphScope Scope>
const NodeTypeWriter& nodeTypeWriter()
{
    static constexpr auto order = writtenFieldOrder<T, Scope>();
    static const auto fields = []<std::size_t... K>(std::index_sequence<K...>) {
        return std::array<FieldWriter, sizeof...(K)>{makeFieldWriter<T, order[K]>()...};
    }(std::make_index_sequence<order.size()>());
    static const NodeTypeWriter writer{Text(NodeTypeTraits<T>::kind), static_cast<std::int32_t>(currentSchemaVersion<T>),
                                       std::span<const FieldWriter>(fields), &copyNodeData<T>};
    return writer;
}

// Adds the writers of the types to the table.
template <class... T>
void addNodeWriters(NodeGraphScope scope, NodeTypeWriterTable& table)
{
    if (scope == NodeGraphScope::shared)
        ((table[nodeTypeIndex<T>] = &nodeTypeWriter<T, NodeGraphScope::shared>()), ...);
    else
        ((table[nodeTypeIndex<T>] = &nodeTypeWriter<T, NodeGraphScope::local>()), ...);
}

} // namespace quillo::graphwriter
