#include "librarystorage/storage/NodeReferences.h"

#include <utility>

#include "librarybase/node/ForEachNode.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace quillo {
namespace {

template <class V>
inline constexpr bool isNodeHandle = IsNodeHandle<V>::value;

class ReferenceRemoval {
public:
    explicit ReferenceRemoval(const std::vector<Node<FileNodeData>>& files)
    {
        for (const auto file : files)
            m_removed.add(file);
    }

    template <class T>
    void walk(Node<T> node)
    {
        if (m_visited.contains(node))
            return;
        m_visited.add(node);
        forEachField<T>([&](auto field) {
            using F = decltype(field);
            using V = typename F::Type;
            if constexpr (isNodeRole(F::role)) {
                const V value = detail::readField<T, F::index, V>(node);
                if constexpr (isNodeHandle<V>) {
                    if (!value)
                        return;
                    walk(value);
                    if constexpr (std::is_same_v<V, Node<FileNodeData>>)
                        if (m_removed.contains(value))
                            detail::writeField<T, F::index, V>(node, V{});
                } else if constexpr (IsNodeSet<V>::value) {
                    value.forEach([&](auto held) { walk(held); });
                    if constexpr (V::template isMember<FileNodeData>)
                        NodeContainer<T, F::index>(node).remove(m_removed.byItem());
                } else if constexpr (IsNodeList<V>::value) {
                    value.forEach([&](auto held) { walk(held); });
                    cleanList<T, F::index>(node);
                } else if constexpr (IsNodeMultiMap<V>::value) {
                    value.forEach([&](const NodeID&, auto held) { walk(held); });
                    cleanMultiMap<T, F::index>(node);
                }
                // Node unions are not followed.
            }
        });
    }

private:
    template <class T, std::size_t I>
    void cleanList(Node<T> node)
    {
        const NodeContainer<T, I> container(node);
        std::uint64_t position = 0;
        while (position < container.get().length()) {
            if (m_removed.contains(container.get()[position].runtimeID()))
                container.remove(position);
            else
                ++position;
        }
    }

    template <class T, std::size_t I>
    void cleanMultiMap(Node<T> node)
    {
        const NodeContainer<T, I> container(node);
        Library& library = Library::forNode(node.runtimeID());
        m_removed.forEach([&](Node<FileNodeData> file) {
            container.removeAll(library.getNodeID(file.runtimeID()));
        });
        using U = Node<boost::mp11::mp_front<HeldNodeTypes<FieldType<T, I>>>>;
        std::vector<std::pair<NodeID, U>> entries;
        container.get().forEach([&](const NodeID& key, U held) {
            if (m_removed.contains(held.runtimeID()))
                entries.emplace_back(key, held);
        });
        for (const auto& [key, held] : entries)
            container.remove(key, held);
    }

    NodeSet<FileNodeData> m_removed;
    AnyNodeSet m_visited;
};

template <class T>
void duplicateWalk(Node<T> node, Node<FileNodeData> source, Node<FileNodeData> target)
{
    forEachField<T>([&](auto field) {
        using F = decltype(field);
        using V = typename F::Type;
        if constexpr (isContainerRole(F::role)) {
            if constexpr (IsNodeSet<V>::value && !isOwningRole(F::role)) {
                if constexpr (V::template isMember<FileNodeData>)
                    if (detail::readField<T, F::index, V>(node).contains(source))
                        NodeContainer<T, F::index>(node).add(target);
            }
            const V value = detail::readField<T, F::index, V>(node);
            if constexpr (IsNodeMultiMap<V>::value)
                value.forEach([&](const NodeID&, auto held) { duplicateWalk(held, source, target); });
            else
                value.forEach([&](auto held) { duplicateWalk(held, source, target); });
        }
    });
}

} // namespace

void removeAllReferencesTo(Library& library, const std::vector<Node<FileNodeData>>& files)
{
    ReferenceRemoval removal(files);
    removal.walk(library.rootNode());
}

void duplicateAssociativeReferencesTo(Library& library, Node<FileNodeData> source, Node<FileNodeData> target)
{
    duplicateWalk(library.rootNode(), source, target);
}

} // namespace quillo
