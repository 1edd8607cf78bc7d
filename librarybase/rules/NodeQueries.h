#pragma once
// Queries over a library's node graph shared by several subsystems: every
// file node, direct collection membership, and the walk over the tree of
// group items. They change nothing.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "base/containers/RangeIterator.h"
#include "base/containers/SmallIntegerSet.h"
#include "librarybase/store/Library.h"

namespace quillo {

// Every file owned by a shoe-box folder or an event: the files of each
// folder of the shoe box, then those of each event, all in node-set order,
// whatever their flags. Lazy: the sets are read while the range is walked,
// so the walker does not add or remove files of these containers meanwhile.
// A forward range: empty(), front(), popFront(), save().
class AllFilesRange : public IterableRange<AllFilesRange, Node<FileNodeData>> {
public:
    AllFilesRange() = default;
    explicit AllFilesRange(Library& library);

    bool empty() const { return m_files.empty(); }
    Node<FileNodeData> front() const;
    void popFront();
    AllFilesRange save() const { return *this; }

private:
    // Moves on to the next container with files while the current one is done.
    void settle();

    std::uint16_t m_library = 0;
    SmallIntegerSet::ByValueRange m_folders;
    SmallIntegerSet::ByValueRange m_events;
    SmallIntegerSet::ByValueRange m_files;
};

inline AllFilesRange allFiles(Library& library) { return AllFilesRange(library); }

// A collection of any of the three kinds.
using AnyCollection = MultiTypes<CollectionNodeData, TaxonomyCollectionNodeData, ExportCollectionNodeData>;

// Whether the file is in the collection's items; sub-collections are not
// consulted. The collection must not be null.
template <class T>
    requires std::is_same_v<T, CollectionNodeData> || std::is_same_v<T, TaxonomyCollectionNodeData> ||
             std::is_same_v<T, ExportCollectionNodeData>
bool inCollection(Node<FileNodeData> file, Node<T> collection)
{
    return data(collection).items.contains(file);
}

inline bool inCollection(Node<FileNodeData> file, const AnyCollection& collection)
{
    return collection.visit([&](auto node) { return inCollection(file, node); });
}

// Walks the root's group items depth first and pre-order: each item is
// passed to callback(GroupItem) before a group's own items; the
// sub-collections of collections are not visited. A callback that returns
// true ends the walk; then the result is false, otherwise true. Iterative,
// so deep trees need no stack.
template <class Callback>
bool iterateAllGroupItems(Callback&& callback, Node<RootNodeData> root)
{
    std::vector<GroupItem> pending;
    std::vector<GroupItem> children;
    const auto pushReversed = [&](const GroupItemSet& items) {
        children.clear();
        items.forEach([&](auto node) { children.push_back(GroupItem(node)); });
        pending.insert(pending.end(), children.rbegin(), children.rend());
    };
    pushReversed(data(root).groupItems);
    while (!pending.empty()) {
        const GroupItem item = pending.back();
        pending.pop_back();
        if constexpr (std::is_same_v<std::invoke_result_t<Callback&, const GroupItem&>, bool>) {
            if (callback(item))
                return false;
        } else {
            callback(item);
        }
        if (item.holds<GroupNodeData>())
            pushReversed(data(item.get<GroupNodeData>()).items);
    }
    return true;
}

} // namespace quillo
