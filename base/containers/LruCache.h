#pragma once
// Key-value cache bounded by a total cost: every entry carries a cost computed
// at insertion, and the least recently used entries are evicted first when a
// new entry would push the total above the limit. Every entry that leaves the
// cache (eviction, replacement, removal) is reported through a signal; the
// destruction of the cache reports nothing.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/containers/VirtualLinkedList.h"
#include "core/Assert.h"
#include "core/signal/Signal.h"

namespace quillo {

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class LRUCache {
public:
    // Must not throw.
    using CostFunction = std::function<double(const K&, const V&)>;
    // Receives a copy of the key and a pointer to the value, valid during the call.
    using EvictSignal = Signal<K, V*>;

    LRUCache() = default;
    LRUCache(const LRUCache&) = delete;
    LRUCache& operator=(const LRUCache&) = delete;

    ~LRUCache()
    {
        m_map.clear();
        while (!m_lru.empty())
            delete m_lru.removeFront();
        while (!m_unused.empty())
            delete m_unused.removeFront();
    }

    // Sets the limit and the cost function (none: every entry costs 1).
    // Evicts nothing.
    void initialize(double maxCosts, CostFunction costFunction)
    {
        m_maxCosts = maxCosts;
        m_costFunction = std::move(costFunction);
    }

    // A cost function that makes the limit count entries.
    static double fixedCosts(const K&, const V&) { return 1.0; }

    EvictSignal& itemEvictSignal() { return m_onItemEvicted; }

    double costs() const { return m_costs; }

    // Adds or replaces the entry of `key`. A replaced entry is reported like
    // an evicted one. An entry whose cost alone exceeds the limit empties the
    // cache of the others and is held all the same.
    void insert(K key, V value)
    {
        const double cost = m_costFunction ? m_costFunction(key, value) : 1.0;
        for (;;) {
            if (auto found = m_map.find(key); found != m_map.end())
                evict(found->second);
            freeCapacity(cost);
            // an eviction handler may have put the key back
            if (m_map.find(key) == m_map.end())
                break;
        }

        CacheItem* item = m_unused.empty() ? new CacheItem : m_unused.removeBack();
        try {
            item->costs = cost;
            item->key.emplace(key);
            item->value.emplace(std::move(value));
            m_map.emplace(std::move(key), item);
        } catch (...) {
            recycle(item);
            throw;
        }
        m_lru.insertFront(item);
        m_costs += cost;
    }

    // Index assignment: cache[key] = value is insert(key, value).
    class Assignment {
    public:
        Assignment(LRUCache& cache, K key) : m_cache(cache), m_key(std::move(key)) {}
        void operator=(V value) { m_cache.insert(std::move(m_key), std::move(value)); }

    private:
        LRUCache& m_cache;
        K m_key;
    };
    Assignment operator[](K key) { return Assignment(*this, std::move(key)); }

    // The value of `key`, or null; the recency order is not changed.
    V* get(const K& key)
    {
        auto found = m_map.find(key);
        return found == m_map.end() ? nullptr : &*found->second->value;
    }
    const V* get(const K& key) const
    {
        auto found = m_map.find(key);
        return found == m_map.end() ? nullptr : &*found->second->value;
    }
    bool contains(const K& key) const { return get(key) != nullptr; }

    // The value of `key`, or null; a found entry becomes the most recently used.
    V* getAndTouch(const K& key)
    {
        auto found = m_map.find(key);
        if (found == m_map.end())
            return nullptr;
        moveToFront(found->second);
        return &*found->second->value;
    }

    void touch(const K& key)
    {
        auto found = m_map.find(key);
        QUILLO_ASSERT(found != m_map.end(), "Touching item that is not in LRU cache.");
        moveToFront(found->second);
    }

    // Removes the entry of `key`, when present: the callback sees the value
    // first (it must not throw), then the eviction signal is emitted.
    template <class F>
    void remove(const K& key, F&& valueCallback)
    {
        auto found = m_map.find(key);
        if (found == m_map.end())
            return;
        CacheItem* item = found->second;
        valueCallback(&*item->value);
        evict(item);
    }
    void remove(const K& key)
    {
        remove(key, [](V*) {});
    }

private:
    struct CacheItem {
        CacheItem* m_prev = nullptr;
        CacheItem* m_next = nullptr;
        double costs = std::numeric_limits<double>::quiet_NaN();
        std::optional<K> key;
        std::optional<V> value;
    };

    void freeCapacity(double cost)
    {
        // with an unset (NaN) limit the comparison is false
        while (!m_lru.empty() && m_maxCosts < m_costs + cost)
            evict(m_lru.back());
    }

    void evict(CacheItem* item)
    {
        m_lru.remove(item);
        m_map.erase(*item->key);
        m_costs -= item->costs;
        try {
            m_onItemEvicted.emit(*item->key, &*item->value);
        } catch (...) {
            recycle(item);
            throw;
        }
        recycle(item);
    }

    // Resets a record that left the cache and keeps it for reuse.
    void recycle(CacheItem* item)
    {
        item->costs = std::numeric_limits<double>::quiet_NaN();
        item->key.reset();
        item->value.reset();
        m_unused.insertBack(item);
    }

    void moveToFront(CacheItem* item)
    {
        if (m_lru.front() == item)
            return;
        m_lru.remove(item);
        m_lru.insertFront(item);
    }

    std::unordered_map<K, CacheItem*, Hash, KeyEqual> m_map;
    VirtualLinkedList<CacheItem> m_lru;
    VirtualLinkedList<CacheItem> m_unused;
    double m_costs = 0.0;
    double m_maxCosts = std::numeric_limits<double>::quiet_NaN();
    CostFunction m_costFunction;
    EvictSignal m_onItemEvicted;
};

} // namespace quillo
