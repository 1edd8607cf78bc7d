#pragma once
// Snapshots of node sets, for loops that change the set while they run.
#include <vector>

#include "librarybase/node/Node.h"

namespace quillo {

// The members of a node set field, in its order.
template <class T, class Field>
std::vector<Node<T>> members(const Field& field)
{
    std::vector<Node<T>> nodes;
    field.get().forEach([&](Node<T> node) { nodes.push_back(node); });
    return nodes;
}

// The files of an event or shoe-box folder, in their order.
template <class C>
std::vector<Node<FileNodeData>> filesOf(C container)
{
    return members<FileNodeData>(container.files());
}

} // namespace quillo
