/*
 * Walks the catalog graph from the root with a work list and edits file references on the way.
 * walkCatalog turns each node's runtime type number into a typed Node and hands it to a generic
 * lambda, which goes through the schema's fields at compile time and reports the nodes held there
 * through reach. Those reports carry the walk on: a visitor that did not call reach would end it
 * at the root.
 */
#include "librarystorage/changes/CatalogReferences.h"

#include <vector>

#include <boost/mp11/algorithm.hpp>

#include "librarybase/node/ForEachNode.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace quillo {
namespace {

// Every node reachable from the root once; file nodes are reached but
// never descended into.
template <class Visit>
void walkCatalog(Library& library, Visit&& visit)
{
    std::unordered_set<std::uint64_t> seen;
    std::vector<RuntimeNodeID> pending;
    auto reach = [&](RuntimeNodeID id) {
        // The seen set lets the walk end when nodes refer to each other in a cycle.
        if (id && seen.insert(id.asInteger()).second && id.type() != nodeTypeIndex<FileNodeData>)
            pending.push_back(id);
    };
    reach(library.rootNode().runtimeID());
    while (!pending.empty()) {
        const RuntimeNodeID id = pending.back();
        pending.pop_back();
        boost::mp11::mp_with_index<nodeTypeCount>(id.type(), [&](auto index) {
            using T = NodeDataAt<decltype(index)::value>;
            visit(Node<T>(id), reach);
        });
    }
}

template <class V>
constexpr bool isFileSet = std::is_same_v<V, NodeSet<FileNodeData>>;

} // namespace

void duplicateReferences(Node<FileNodeData> original, Node<FileNodeData> duplicate)
{
    Library& library = Library::forNode(original.runtimeID());
    walkCatalog(library, [&](auto node, auto& reach) {
        using T = typename std::remove_cvref_t<decltype(node)>::Data;
        const Node<T> handle = node;
        boost::mp11::mp_for_each<typename NodeSchema<T>::Fields>([&](auto field) {
            using F = decltype(field);
            if constexpr (isNodeRole(F::role)) {
                const auto value = detail::readField<T, F::index, typename F::Type>(handle);
                if constexpr (F::role == FieldRole::referenceContainer && isFileSet<typename F::Type>) {
                    // The second test makes a repeated call harmless, since a set that already
                    // holds the duplicate is not written again.
                    if (value.contains(original) && !value.contains(duplicate))
                        NodeContainer<T, F::index>(handle).add(duplicate);
                }
                forEachNodeIn(value, [&](auto held) { reach(held.runtimeID()); });
            }
        });
    });
}

void removeAllReferencesTo(Library& library, const std::unordered_set<std::uint64_t>& files)
{
    if (files.empty())
        return;
    walkCatalog(library, [&](auto node, auto& reach) {
        using T = typename std::remove_cvref_t<decltype(node)>::Data;
        const Node<T> handle = node;
        boost::mp11::mp_for_each<typename NodeSchema<T>::Fields>([&](auto field) {
            using F = decltype(field);
            if constexpr (isNodeRole(F::role)) {
                const auto value = detail::readField<T, F::index, typename F::Type>(handle);
                // Ids to drop are gathered first and removed afterwards, so the container is not
                // edited while forEachNodeIn goes over its value.
                std::vector<RuntimeNodeID> named;
                forEachNodeIn(value, [&](auto held) {
                    if (files.contains(held.runtimeID().asInteger()))
                        named.push_back(held.runtimeID());
                    else
                        reach(held.runtimeID());
                });
                // Leaves only the lambda for this field; the node's other fields are still
                // visited.
                if (named.empty())
                    return;
                if constexpr (isContainerRole(F::role)) {
                    for (const RuntimeNodeID id : named)
                        NodeContainer<T, F::index>(handle).remove(id);
                } else {
                    // A single reference is cleared by writing a default-constructed value of the
                    // field's type.
                    detail::writeField<T, F::index, typename F::Type>(handle, typename F::Type{});
                }
            }
        });
    });
}

} // namespace quillo
