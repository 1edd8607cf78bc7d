#pragma once
// Calls a generic operation with every node a node-valued field holds: a
// single handle when it is not null, the members of a node set in their
// iteration order, the items of a list in list order, the values of a
// multi-map in its order, and the handle in a node union.
#include <utility>

#include <boost/mp11/list.hpp>

#include "librarybase/node/MultiTypes.h"
#include "librarybase/node/Node.h"
#include "librarybase/node/NodeList.h"
#include "librarybase/node/NodeMultiMap.h"
#include "librarybase/node/NodeSet.h"

namespace quillo {

// The node data types a node-valued field type can hold.
template <class V>
struct HeldNodeTypesImpl {
    using type = boost::mp11::mp_list<>;
};
template <class U>
struct HeldNodeTypesImpl<Node<U>> {
    using type = boost::mp11::mp_list<U>;
};
template <class... U>
struct HeldNodeTypesImpl<MultiTypes<U...>> {
    using type = boost::mp11::mp_list<U...>;
};
template <class... U>
struct HeldNodeTypesImpl<NodeSet<U...>> {
    using type = boost::mp11::mp_list<U...>;
};
template <class U>
struct HeldNodeTypesImpl<NodeList<U>> {
    using type = boost::mp11::mp_list<U>;
};
template <class U>
struct HeldNodeTypesImpl<NodeMultiMap<U>> {
    using type = boost::mp11::mp_list<U>;
};
template <class V>
using HeldNodeTypes = typename HeldNodeTypesImpl<V>::type;

template <class U, class F>
void forEachNodeIn(const Node<U>& node, F&& f)
{
    if (node)
        f(node);
}

template <class... U, class F>
void forEachNodeIn(const MultiTypes<U...>& node, F&& f)
{
    if (node)
        node.visit([&](auto held) { f(held); });
}

template <class... U, class F>
void forEachNodeIn(const NodeSet<U...>& set, F&& f)
{
    set.forEach(std::forward<F>(f));
}

template <class U, class F>
void forEachNodeIn(const NodeList<U>& list, F&& f)
{
    list.forEach(std::forward<F>(f));
}

template <class U, class F>
void forEachNodeIn(const NodeMultiMap<U>& map, F&& f)
{
    map.forEach([&](const NodeID&, Node<U> node) { f(node); });
}

} // namespace quillo
