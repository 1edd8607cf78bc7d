#pragma once
// DuplicateMap<K>: the index from a key (a checksum or a weak image ID) to
// the file nodes of one library that carry it. Up to 50 nodes per key are
// listed; the 51st distinct node moves them all into a NodeSet in a second
// map, and the key's entry keeps only the overflow marker (the null node).
// A key never returns from the overflow state to the listed one; it
// becomes absent when its last node is removed.
//
// The zero key (all bytes zero, or 0) stands for a value not computed yet:
// it is never stored, adding or removing under it changes nothing and
// looking it up finds nothing.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/containers/RangeIterator.h"
#include "core/Assert.h"
#include "core/hash/KeyedHash.h"
#include "librarybase/store/Library.h"

namespace quillo {

namespace detail {

template <std::size_t N>
bool isZeroKey(const std::array<std::uint8_t, N>& key)
{
    return std::all_of(key.begin(), key.end(), [](std::uint8_t byte) { return byte == 0; });
}
inline bool isZeroKey(std::uint32_t key) { return key == 0; }

// Keyed: checksums and image IDs come from catalogs and peers.
struct DuplicateKeyHash {
    template <std::size_t N>
    std::size_t operator()(const std::array<std::uint8_t, N>& key) const noexcept
    {
        return KeyedHash{}(key);
    }
    std::size_t operator()(std::uint32_t key) const noexcept
    {
        return static_cast<std::size_t>(keyedHash(&key, sizeof key));
    }
};

} // namespace detail

// The file nodes under one key: a live view of a listed key's nodes (valid
// until the map changes), or a copy of an overflowed key's node set (in
// ascending slot order). A forward range.
class DuplicateRange : public IterableRange<DuplicateRange, Node<FileNodeData>> {
public:
    using FileNode = Node<FileNodeData>;

    DuplicateRange() = default;
    explicit DuplicateRange(FileNode single) : m_single(single), m_begin(&m_single), m_end(&m_single + 1) {}
    DuplicateRange(const FileNode* begin, const FileNode* end) : m_begin(begin), m_end(end) {}
    explicit DuplicateRange(const NodeSet<FileNodeData>& set)
        : m_slots(set.slots<FileNodeData>().byValue()), m_library(set.libraryIndex()), m_fromSet(true)
    {
    }
    DuplicateRange(const DuplicateRange& other) { *this = other; }
    DuplicateRange& operator=(const DuplicateRange& other)
    {
        m_single = other.m_single;
        const bool ownSingle = other.m_begin == &other.m_single;
        m_begin = ownSingle ? &m_single + (other.m_begin - &other.m_single) : other.m_begin;
        m_end = ownSingle ? &m_single + (other.m_end - &other.m_single) : other.m_end;
        m_slots = other.m_slots;
        m_library = other.m_library;
        m_fromSet = other.m_fromSet;
        return *this;
    }

    bool empty() const { return m_fromSet ? m_slots.empty() : m_begin == m_end; }
    FileNode front() const
    {
        QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
        return m_fromSet ? FileNode(RuntimeNodeID(m_library, nodeTypeIndex<FileNodeData>, m_slots.front())) : *m_begin;
    }
    void popFront()
    {
        QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
        if (m_fromSet)
            m_slots.popFront();
        else
            ++m_begin;
    }
    DuplicateRange save() const { return *this; }

private:
    FileNode m_single;
    const FileNode* m_begin = nullptr;
    const FileNode* m_end = nullptr;
    SmallIntegerSet::ByValueRange m_slots;
    std::uint16_t m_library = 0;
    bool m_fromSet = false;
};

template <class K>
class DuplicateMap {
public:
    using FileNode = Node<FileNodeData>;
    // The most nodes a key lists before it overflows into a node set.
    static constexpr std::size_t listLimit = 50;

    DuplicateMap() = default;
    DuplicateMap(const DuplicateMap&) = delete;
    DuplicateMap& operator=(const DuplicateMap&) = delete;

    // True when the pair was added, false when it was held already (or the
    // key is zero). A null item is an internal error.
    bool addItem(const K& key, FileNode item)
    {
        QUILLO_ASSERT(item, "Adding null node to duplicate map.");
        if (detail::isZeroKey(key))
            return false;
        const auto [entry, added] = m_map.try_emplace(key, item.runtimeID());
        if (added) {
            ++m_length;
            return true;
        }
        const RuntimeNodeID held = entry->second;
        if (held == overflowMarker) {
            NodeSet<FileNodeData>& set = overflowSet(key);
            if (set.contains(item))
                return false;
            set.add(item);
            return true;
        }
        if (held != listMarker) {
            if (held == item.runtimeID())
                return false;
            m_lists.try_emplace(key, List{FileNode(held), item});
            entry->second = listMarker;
            ++m_length;
            return true;
        }
        List& list = listOf(key);
        if (std::find(list.begin(), list.end(), item) != list.end())
            return false;
        if (list.size() < listLimit) {
            list.push_back(item);
            ++m_length;
            return true;
        }
        NodeSet<FileNodeData> set;
        for (const FileNode node : list)
            set.add(node);
        set.add(item);
        m_overflowMap.insert_or_assign(key, std::move(set));
        m_length -= list.size() - 1;
        m_lists.erase(key);
        entry->second = overflowMarker;
        return true;
    }

    // Removes the pair when held. An overflowed key stays overflowed until
    // its last node goes; then it becomes absent.
    void removeItem(const K& key, FileNode item)
    {
        if (detail::isZeroKey(key))
            return;
        const auto entry = m_map.find(key);
        if (entry == m_map.end())
            return;
        const RuntimeNodeID held = entry->second;
        if (held == overflowMarker) {
            NodeSet<FileNodeData>& set = overflowSet(key);
            set.remove(item);
            if (set.empty()) {
                m_overflowMap.erase(key);
                m_map.erase(entry);
                --m_length;
            }
            return;
        }
        if (held != listMarker) {
            if (held == item.runtimeID()) {
                m_map.erase(entry);
                --m_length;
            }
            return;
        }
        List& list = listOf(key);
        const auto found = std::find(list.begin(), list.end(), item);
        if (found == list.end())
            return;
        list.erase(found);
        --m_length;
        if (list.size() == 1) {
            entry->second = list.front().runtimeID();
            m_lists.erase(key);
        }
    }

    // Every node held under the key; nothing for an absent or zero key.
    DuplicateRange getDuplicates(const K& key) const
    {
        if (detail::isZeroKey(key))
            return DuplicateRange();
        const auto entry = m_map.find(key);
        if (entry == m_map.end())
            return DuplicateRange();
        if (entry->second == overflowMarker)
            return DuplicateRange(overflowSet(key));
        if (entry->second != listMarker)
            return DuplicateRange(FileNode(entry->second));
        const List& list = listOf(key);
        return DuplicateRange(list.data(), list.data() + list.size());
    }

    // The nodes of the listed keys plus one per overflowed key.
    std::uint64_t length() const { return m_length; }

    // Room for count keys without further growth.
    void reserve(std::uint64_t count) { m_map.reserve(count); }

    // Empties the maps and releases their tables.
    void dispose()
    {
        Map().swap(m_map);
        Lists().swap(m_lists);
        for (auto& [key, set] : m_overflowMap)
            set = NodeSet<FileNodeData>();
        m_overflowMap.clear();
        m_length = 0;
    }

private:
    // An entry of m_map holds the only node of a key, listMarker for a key
    // of 2 to 50 nodes (listed in m_lists), or the null ID (the overflow
    // marker) for a key whose nodes are in m_overflowMap. Most keys have one
    // node, which so costs no more than its ID.
    static constexpr RuntimeNodeID overflowMarker = RuntimeNodeID();
    static constexpr RuntimeNodeID listMarker = RuntimeNodeID::fromInteger(RuntimeNodeID::nullValue - 1);

    using Map = boost::unordered_flat_map<K, RuntimeNodeID, detail::DuplicateKeyHash>;
    using List = std::vector<FileNode>;
    using Lists = boost::unordered_flat_map<K, List, detail::DuplicateKeyHash>;

    List& listOf(const K& key) { return const_cast<List&>(std::as_const(*this).listOf(key)); }
    const List& listOf(const K& key) const
    {
        const auto found = m_lists.find(key);
        QUILLO_ASSERT(found != m_lists.end(), "Duplicate list entry missing!?");
        return found->second;
    }
    NodeSet<FileNodeData>& overflowSet(const K& key)
    {
        return const_cast<NodeSet<FileNodeData>&>(std::as_const(*this).overflowSet(key));
    }
    const NodeSet<FileNodeData>& overflowSet(const K& key) const
    {
        const auto found = m_overflowMap.find(key);
        QUILLO_ASSERT(found != m_overflowMap.end(), "Overflow map entry missing!?");
        return found->second;
    }

    Map m_map;
    Lists m_lists;
    boost::unordered_flat_map<K, NodeSet<FileNodeData>, detail::DuplicateKeyHash> m_overflowMap;
    std::uint64_t m_length = 0;
};

} // namespace quillo
