/*
 * Hands out colour transforms by key and makes a missing one through the caller's function. The
 * state belongs to one thread and takes no lock; m_generating lists the keys being made, so a task
 * that asks while generate is still running waits for that result.
 */
#include "base/image/colour/TransformCache.h"

#include <exception>

#include "base/image/colour/LittleCms.h"

namespace quillo {

std::size_t TransformKeyHash::operator()(const TransformKey& key) const noexcept
{
    std::size_t h = std::hash<const void*>()(key.from);
    h = h * 31 + std::hash<const void*>()(key.to);
    h = h * 31 + static_cast<std::size_t>(key.fromFormat);
    h = h * 31 + static_cast<std::size_t>(key.toFormat);
    return h * 31 + static_cast<std::size_t>(key.intent);
}

TransformCache::TransformCache() { m_transforms.initialize(capacity, nullptr); }

TransformCache& TransformCache::current()
{
    // Made after the thread's context, so its transforms go first.
    detail::ensureLCMSContext();
    thread_local TransformCache cache;
    return cache;
}

ColorTransform TransformCache::getTransform(const TransformKey& key, const std::function<ColorTransform()>& generate)
{
    if (auto found = m_generating.find(key); found != m_generating.end()) {
        // A reference of its own, as the maker erases the map entry before this task goes on.
        const std::shared_ptr<Pending> pending = found->second;
        // The event serves all keys, so each wake-up has to check its own entry again.
        while (!pending->done)
            m_generated.waitFor(durationMax, m_generated.emitCount(), false);
        if (pending->error)
            std::rethrow_exception(pending->error);
        return pending->result;
    }
    if (ColorTransform* cached = m_transforms.getAndTouch(key))
        return *cached;

    auto pending = std::make_shared<Pending>();
    m_generating.emplace(key, pending);
    try {
        pending->result = generate();
        m_transforms.insert(key, pending->result);
    } catch (...) {
        // The error reaches the waiters too; with the entry erased below, a later call generates
        // anew.
        pending->error = std::current_exception();
    }
    // Set before the emit, so that woken tasks find the finished state.
    pending->done = true;
    m_generating.erase(key);
    m_generated.emit();
    if (pending->error)
        std::rethrow_exception(pending->error);
    return pending->result;
}

} // namespace quillo
