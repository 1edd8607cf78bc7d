/*
 * Shares colour lattices between threads and lets one caller at a time build a given key. The
 * first caller registers a pending entry, builds with the mutex released and publishes the
 * outcome; callers that arrive meanwhile wait on that entry.
 */
#include "base/image/colour/LatticeCache.h"

#include <exception>

namespace quillo {

std::size_t LatticeKeyHash::operator()(const LatticeKey& key) const noexcept
{
    const std::hash<std::string> text;
    return (text(key.sourceID) * 31 + text(key.targetID)) * 31 + key.intent;
}

LatticeCache::LatticeCache() { m_lattices.initialize(capacity, nullptr); }

LatticeCache& LatticeCache::shared()
{
    static LatticeCache cache;
    return cache;
}

ColorLattice LatticeCache::get(const LatticeKey& key, const std::function<ColorLattice()>& build)
{
    if (key.sourceID.empty() || key.targetID.empty())
        return build();

    std::unique_lock lock(m_mutex);
    if (auto found = m_building.find(key); found != m_building.end()) {
        // The waiter needs its own reference, because the builder erases the map entry before
        // waking it.
        const std::shared_ptr<Build> pending = found->second;
        ++m_waiting;
        while (!pending->done)
            m_built.waitUninterruptible(lock);
        --m_waiting;
        if (pending->error)
            std::rethrow_exception(pending->error);
        return pending->lattice;
    }
    if (ColorLattice* cached = m_lattices.getAndTouch(key))
        return *cached;

    auto pending = std::make_shared<Build>();
    m_building.emplace(key, pending);
    lock.unlock();
    ColorLattice lattice;
    std::exception_ptr error;
    try {
        // The build must not request the same key again, or it would wait for itself.
        lattice = build();
    } catch (...) {
        error = std::current_exception();
    }
    // Caching the lattice and erasing the pending entry happen under one lock, so no caller can
    // miss both and start a duplicate build.
    lock.lock();
    if (!error) {
        try {
            m_lattices.insert(key, lattice);
        } catch (...) {
            error = std::current_exception();
        }
    }
    pending->lattice = lattice;
    pending->error = error;
    pending->done = true;
    m_building.erase(key);
    lock.unlock();
    m_built.notifyAll();
    if (error)
        std::rethrow_exception(error);
    return lattice;
}

std::size_t LatticeCache::waiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

} // namespace quillo
