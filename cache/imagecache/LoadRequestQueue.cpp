/*
 * Merges simultaneous requests for the same id into one decode and gives each requester the tile
 * of its size. addRequest creates or joins the id's context and queues the id; a worker in
 * consumeRequest runs the work and stores the response; consumeResponse then waits for it. Under
 * m_mutex a context moves through pending, processing, processed, finishing and finished. All
 * waits share m_changed, so each one checks its condition again after waking.
 */
#include "cache/imagecache/LoadRequestQueue.h"

#include <algorithm>

#include "core/Assert.h"

namespace quillo {

// Counts the caller as a requester, so each call needs one consumeResponse for the same id;
// otherwise the context is never erased. The fill callback runs with the lock held and must not
// call back into the queue.
void LoadRequestQueue::addRequest(const ULID& id, const URL& url, Vector2i size, const Fill& fill)
{
    std::unique_lock lock(m_mutex);
    while (true) {
        auto found = m_contexts.find(id);
        if (found == m_contexts.end())
            break;
        Context& context = found->second;
        if (context.stage == Stage::pending) {
            const auto& sizes = context.request->requestedResolutions;
            bool listed = std::find(sizes.begin(), sizes.end(), size) != sizes.end();
            // A size already listed joins even a full request. A new size waits, then looks the id
            // up again, because the context may have moved on or gone.
            if (!listed && sizes.size() >= maxSizesPerRequest) {
                m_changed.waitUninterruptible(lock);
                continue;
            }
            ++context.requesterCount;
            context.request->url = url;
            fill(*context.request);
            return;
        }
        // With a limit of 1024 x 1024, a 256 x 256 request joins, while 2048 x 512 waits because
        // its width is over.
        if (context.stage == Stage::processing && size.x() <= context.joinLimit.x() &&
            size.y() <= context.joinLimit.y()) {
            // The picture being decoded is large enough for this size too.
            auto& sizes = context.request->requestedResolutions;
            if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
                sizes.push_back(size);
            ++context.requesterCount;
            return;
        }
        // Past merging: wait for the request to end, then start afresh.
        m_changed.waitUninterruptible(lock);
    }
    Context context;
    context.requesterCount = 1;
    context.request = std::make_unique<ImageLoadRequest>();
    context.request->id = id;
    context.request->url = url;
    fill(*context.request);
    // Stored before waiting for room in the channel, so that others can already merge into it.
    m_contexts.emplace(id, std::move(context));
    while (m_channel.size() >= channelCapacity && !m_closed)
        m_changed.waitUninterruptible(lock);
    m_channel.push_back(id);
    lock.unlock();
    m_changed.notifyAll();
}

bool LoadRequestQueue::consumeRequest(const std::function<void(const ImageLoadRequest&, ImageLoadResponse&)>& work)
{
    std::unique_ptr<ImageLoadRequest> request;
    {
        std::unique_lock lock(m_mutex);
        while (m_channel.empty() && !m_closed)
            m_changed.waitUninterruptible(lock);
        // Ids queued before the close are still served; false comes only once the channel is
        // closed and empty.
        if (m_channel.empty())
            return false;
        ULID id = m_channel.front();
        m_channel.pop_front();
        auto found = m_contexts.find(id);
        QUILLO_ASSERT(found != m_contexts.end(), "Got load request ID with no associated load request!?");
        found->second.stage = Stage::processing;
        // The worker gets a copy, because joining requesters may extend the size list while the
        // work runs unlocked. Sizes added later reach it through closeJoining.
        request = std::make_unique<ImageLoadRequest>(*found->second.request);
    }
    m_changed.notifyAll(); // room in the channel
    auto response = std::make_unique<ImageLoadResponse>();
    work(*request, *response);
    {
        std::lock_guard lock(m_mutex);
        auto found = m_contexts.find(request->id);
        QUILLO_ASSERT(found != m_contexts.end(), "Got load request ID with no associated load request after processing!?");
        found->second.stage = Stage::processed;
        found->second.response = std::move(response);
    }
    m_changed.notifyAll();
    return true;
}

CountedRef<ImageTile> LoadRequestQueue::consumeResponse(const ULID& id, Vector2i size,
                                                        const std::function<void(ImageLoadResponse&)>& finish)
{
    std::unique_lock lock(m_mutex);
    bool finished = false;
    while (true) {
        auto found = m_contexts.find(id);
        QUILLO_ASSERT(found != m_contexts.end(), "Missing load request context for consumeResponse");
        Context& context = found->second;
        if (context.stage == Stage::finished)
            break;
        if (context.stage == Stage::processed) {
            // Only one requester runs the finish callback; the others see this stage and keep
            // waiting. Its own count, not yet given back, keeps the context and response alive
            // while unlocked.
            context.stage = Stage::finishing;
            ImageLoadResponse* response = context.response.get();
            lock.unlock();
            finish(*response); // never throws
            lock.lock();
            m_contexts.find(id)->second.stage = Stage::finished;
            finished = true;
            break;
        }
        m_changed.waitUninterruptible(lock);
    }
    auto found = m_contexts.find(id);
    Context& context = found->second;
    CountedRef<ImageTile> result;
    for (const auto& tile : context.response->results) {
        // Only an exact size matches; without one the result stays empty.
        if (tile && tile->size() == size) {
            result = tile;
            break;
        }
    }
    bool last = --context.requesterCount == 0;
    if (last)
        m_contexts.erase(found);
    lock.unlock();
    // Finishing wakes the other requesters of this id, and erasing wakes addRequest calls waiting
    // to start afresh.
    if (finished || last)
        m_changed.notifyAll();
    return result;
}

void LoadRequestQueue::allowJoining(const ULID& id, Vector2i limit)
{
    std::lock_guard lock(m_mutex);
    auto found = m_contexts.find(id);
    if (found != m_contexts.end() && found->second.stage == Stage::processing)
        found->second.joinLimit = limit;
}

// Resets the limit and copies the list under one lock, so every size that joined before is
// returned.
std::vector<Vector2i> LoadRequestQueue::closeJoining(const ULID& id)
{
    std::lock_guard lock(m_mutex);
    auto found = m_contexts.find(id);
    QUILLO_ASSERT(found != m_contexts.end(), "Missing load request context while processing");
    found->second.joinLimit = {};
    return found->second.request->requestedResolutions;
}

void LoadRequestQueue::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    // Wakes idle workers, and requesters waiting for room in the channel.
    m_changed.notifyAll();
}

std::size_t LoadRequestQueue::contextCount()
{
    std::lock_guard lock(m_mutex);
    return m_contexts.size();
}

} // namespace quillo
