#pragma once
// The process-wide cache of colour lattices, keyed by the ids of the two
// profiles and the library intent (32 lattices). Each lattice is built once
// outside the lock; whoever asks for a key being built waits for that build
// and gets its lattice, or its error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/containers/LruCache.h"
#include "base/image/colour/ColorLattice.h"
#include "core/runtime/TaskCondition.h"

namespace quillo {

struct LatticeKey {
    std::string sourceID;
    std::string targetID;
    std::uint32_t intent = 0;
    bool operator==(const LatticeKey&) const = default;
};

struct LatticeKeyHash {
    std::size_t operator()(const LatticeKey& key) const noexcept;
};

class LatticeCache {
public:
    static constexpr int capacity = 32;

    LatticeCache();
    LatticeCache(const LatticeCache&) = delete;
    LatticeCache& operator=(const LatticeCache&) = delete;

    // The process's cache.
    static LatticeCache& shared();

    // The cached lattice of "key", or the result of "build" (called on this
    // thread, outside the lock), which is then cached. A key with an empty id
    // is built and not cached. A failed build throws here and in every caller
    // that waited for it; nothing is cached then.
    ColorLattice get(const LatticeKey& key, const std::function<ColorLattice()>& build);

    // Callers now waiting for a build (for tests).
    std::size_t waiting() const;

private:
    struct Build {
        bool done = false;
        ColorLattice lattice;
        std::exception_ptr error;
    };

    mutable std::mutex m_mutex;
    TaskCondition m_built;
    LRUCache<LatticeKey, ColorLattice, LatticeKeyHash> m_lattices;
    std::unordered_map<LatticeKey, std::shared_ptr<Build>, LatticeKeyHash> m_building;
    std::size_t m_waiting = 0;
};

} // namespace quillo
