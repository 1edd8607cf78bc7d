#pragma once
// NodeMultiMap<T>: nodes of one type filed under NodeID keys (the root's file
// relations and edited files). Every copy refers to the same map, which is
// made on the first add, getItems, remove or removeAll; the same pair may be
// stored twice. Iteration follows the map's own order, which a change may
// reorder; ranges read the live map and must not outlive a change.
//
// A change record keeps the map as it was before a change without copying
// it: it registers as a pending snapshot and is handed the map's content
// just before the next change of the map, unless it has gone by then.
#include <cstdint>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/containers/RangeIterator.h"
#include "core/Assert.h"
#include "librarybase/node/Node.h"
#include "librarybase/node/NodeList.h"

namespace quillo {

namespace detail {
inline void checkMultiMapKey(const NodeID& key)
{
    QUILLO_ASSERT(!key.empty(), "Empty NodeID used as node multi-map key.");
}
} // namespace detail

// Told the map's content before it changes.
class NodeMultiMapSnapshot {
public:
    using Map = std::unordered_multimap<NodeID, RuntimeNodeID>;
    virtual ~NodeMultiMapSnapshot() = default;
    virtual void capture(const Map& current) = 0;
};

template <class T>
class NodeMultiMap {
public:
    using Map = NodeMultiMapSnapshot::Map;

    // The shared map and the snapshots waiting for its next change.
    struct Cell {
        Map map;
        std::vector<std::weak_ptr<NodeMultiMapSnapshot>> pending;

        void beforeChange()
        {
            if (pending.empty())
                return;
            auto waiting = std::move(pending);
            pending.clear();
            for (const auto& snapshot : waiting)
                if (auto live = snapshot.lock())
                    live->capture(map);
        }
    };

    // Walks entries of the live map, yielding Node<T>, NodeID or KeyValue.
    template <class Value, class Project>
    class EntryRange : public IterableRange<EntryRange<Value, Project>, Value> {
    public:
        using Iterator = typename Map::const_iterator;

        EntryRange() = default;
        EntryRange(std::shared_ptr<const Cell> cell, Iterator first, Iterator last)
            : m_cell(std::move(cell)), m_current(first), m_end(last)
        {
        }

        bool empty() const { return m_current == m_end; }
        Value front() const
        {
            QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
            return Project{}(*m_current);
        }
        void popFront()
        {
            QUILLO_ASSERT(!empty(), "Reading past the end of a range.");
            ++m_current;
        }
        EntryRange save() const { return *this; }
        // Counts the entries still ahead.
        std::uint64_t size() const { return static_cast<std::uint64_t>(std::distance(m_current, m_end)); }

    private:
        std::shared_ptr<const Cell> m_cell;
        Iterator m_current{};
        Iterator m_end{};
    };

    struct KeyValue {
        NodeID key;
        Node<T> value;
    };

    struct ItemOf {
        Node<T> operator()(const typename Map::value_type& entry) const { return detail::listItem<T>(entry.second); }
    };
    struct KeyOf {
        NodeID operator()(const typename Map::value_type& entry) const { return entry.first; }
    };
    struct KeyValueOf {
        KeyValue operator()(const typename Map::value_type& entry) const
        {
            return {entry.first, detail::listItem<T>(entry.second)};
        }
    };
    using ItemRange = EntryRange<Node<T>, ItemOf>;
    using KeyRange = EntryRange<NodeID, KeyOf>;
    using KeyValueRange = EntryRange<KeyValue, KeyValueOf>;

    NodeMultiMap() = default;

    // Stores the pair, also when it is stored already.
    void add(const NodeID& key, Node<T> node)
    {
        detail::checkMultiMapKey(key);
        Cell& cell = ensureCell();
        cell.beforeChange();
        cell.map.emplace(key, node.runtimeID());
    }

    // The nodes under the key, empty for an unknown key.
    ItemRange getItems(const NodeID& key)
    {
        detail::checkMultiMapKey(key);
        Cell& cell = ensureCell();
        auto [first, last] = cell.map.equal_range(key);
        return ItemRange(m_cell, first, last);
    }

    // Removes one stored pair (key, node); true when there was one.
    bool remove(const NodeID& key, Node<T> node)
    {
        detail::checkMultiMapKey(key);
        Cell& cell = ensureCell();
        auto [first, last] = cell.map.equal_range(key);
        for (; first != last; ++first) {
            if (first->second == node.runtimeID()) {
                cell.beforeChange();
                cell.map.erase(first);
                return true;
            }
        }
        return false;
    }

    // Removes every pair of the key; returns how many there were.
    std::uint64_t removeAll(const NodeID& key)
    {
        detail::checkMultiMapKey(key);
        Cell& cell = ensureCell();
        if (cell.map.count(key) == 0)
            return 0;
        cell.beforeChange();
        return cell.map.erase(key);
    }

    // The whole-map views; a value without map stays without one.
    ItemRange byItem() const { return m_cell ? ItemRange(m_cell, m_cell->map.begin(), m_cell->map.end()) : ItemRange(); }
    KeyRange byKey() const { return m_cell ? KeyRange(m_cell, m_cell->map.begin(), m_cell->map.end()) : KeyRange(); }
    KeyValueRange byKeyValue() const
    {
        return m_cell ? KeyValueRange(m_cell, m_cell->map.begin(), m_cell->map.end()) : KeyValueRange();
    }

    std::uint64_t count() const { return m_cell ? m_cell->map.size() : 0; }
    bool empty() const { return count() == 0; }
    // Whether a map was made for this value (or a copy it came from).
    bool hasMap() const { return m_cell != nullptr; }

    // Calls f(key, Node<T>) for every pair, in the map's order.
    template <class F>
    void forEach(F&& f) const
    {
        if (m_cell)
            for (const auto& [key, id] : m_cell->map)
                f(key, detail::listItem<T>(id));
    }

    // Both refer to the same map (or to none).
    bool sharesWith(const NodeMultiMap& other) const { return m_cell == other.m_cell; }

    // A value with its own map holding these pairs.
    static NodeMultiMap fromMap(Map map)
    {
        NodeMultiMap result;
        result.m_cell = std::make_shared<Cell>();
        result.m_cell->map = std::move(map);
        return result;
    }

    // Hands the snapshot the map's content before its next change.
    void addPendingSnapshot(std::weak_ptr<NodeMultiMapSnapshot> snapshot)
    {
        ensureCell().pending.push_back(std::move(snapshot));
    }
    // The map as it is now; null without map.
    const Map* map() const { return m_cell ? &m_cell->map : nullptr; }

private:
    Cell& ensureCell()
    {
        if (!m_cell)
            m_cell = std::make_shared<Cell>();
        return *m_cell;
    }

    std::shared_ptr<Cell> m_cell;
};

template <class H>
struct IsNodeMultiMap : std::false_type {};
template <class T>
struct IsNodeMultiMap<NodeMultiMap<T>> : std::true_type {};

} // namespace quillo
