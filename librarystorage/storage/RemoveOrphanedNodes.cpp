#include "librarystorage/storage/RemoveOrphanedNodes.h"

#include <vector>

#include <boost/mp11/algorithm.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "core/log/Log.h"
#include "librarybase/node/ForEachNode.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.librarystoragefolder");

class OrphanWalk {
public:
    explicit OrphanWalk(Library& library) : m_library(library)
    {
        // Sized once for every node: growing it in steps rehashes the whole
        // set in one turn.
        std::size_t nodes = 0;
        boost::mp11::mp_for_each<boost::mp11::mp_iota_c<nodeTypeCount>>(
            [&](auto index) { nodes += library.nodeCount<NodeDataAt<decltype(index)::value>>(); });
        m_visited.reserve(nodes);
    }

    void run(Node<RootNodeData> root, AutoYielder* yielder)
    {
        push(root);
        while (!m_pending.empty()) {
            if (yielder)
                yielder->checkpoint();
            const RuntimeNodeID id = m_pending.back();
            m_pending.pop_back();
            boost::mp11::mp_with_index<nodeTypeCount>(id.type(), [&](auto index) {
                using T = NodeDataAt<decltype(index)::value>;
                visit(Node<T>(id));
            });
        }
    }

private:
    template <class U>
    void push(Node<U> node)
    {
        if (node && m_visited.insert(node.runtimeID().asInteger()).second)
            m_pending.push_back(node.runtimeID());
    }

    template <class U>
    static bool isOrphan(Node<U> node)
    {
        if constexpr (std::is_same_v<U, RootNodeData>)
            return false;
        else
            return !ownerID(node);
    }

    // Owned nodes are walked; references are walked and tested.
    template <class T>
    void visit(Node<T> node)
    {
        boost::mp11::mp_for_each<typename NodeSchema<T>::Fields>([&](auto field) {
            using F = decltype(field);
            if constexpr (isNodeRole(F::role)) {
                const auto value = detail::readField<T, F::index, typename F::Type>(node);
                std::vector<RuntimeNodeID> orphans;
                forEachNodeIn(value, [&](auto held) {
                    push(held);
                    if constexpr (!isOwningRole(F::role)) {
                        if (isOrphan(held)) {
                            using U = typename decltype(held)::Data;
                            logger.warn("Removing reference to orphan {} node in {}: {}", NodeTypeTraits<U>::kind,
                                NodeTypeTraits<T>::kind, m_library.getNodeID(held.runtimeID()).toString());
                            orphans.push_back(held.runtimeID());
                        }
                    }
                });
                if constexpr (!isOwningRole(F::role)) {
                    if constexpr (isContainerRole(F::role)) {
                        for (const RuntimeNodeID orphan : orphans)
                            NodeContainer<T, F::index>(node).remove(orphan);
                    } else if (!orphans.empty()) {
                        detail::writeField<T, F::index, typename F::Type>(node, typename F::Type{});
                    }
                }
            }
        });
    }

    Library& m_library;
    boost::unordered_flat_set<std::uint64_t> m_visited;
    std::vector<RuntimeNodeID> m_pending;
};

} // namespace

void removeOrphanedNodes(Node<RootNodeData> root, AutoYielder* yielder)
{
    OrphanWalk walk(Library::forNode(root.runtimeID()));
    walk.run(root, yielder);
}

} // namespace quillo
