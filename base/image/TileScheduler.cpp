/*
 * Runs tile computations one after another from a ring buffer of requests. Scheduling appends a
 * request and registers it with the pending requests whose tiles it needs; the processing task
 * takes the oldest, computes and caches its tile, then hands the tile or the failure to those
 * consumers. Ids are consecutive, so the request at ring position i behind the head has id
 * m_requestsBase + i. Waiters sleep on one shared event and compare their id with m_requestsDone.
 * The state has no lock and relies on staying with the thread that installed the scheduler.
 */
#include "base/image/TileScheduler.h"

#include <algorithm>

#include "base/image/TileCache.h"
#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"

namespace quillo {

namespace {

constexpr LogChannel logger("nurvel.imaging.image2d");

thread_local ImageTileScheduler* t_scheduler = nullptr;

} // namespace

ImageTileScheduler::ImageTileScheduler()
{
    QUILLO_ASSERT(EventLoop::current(), "The tile scheduler needs the thread's event loop");
    m_processTask = runTask([this] { process(); });
}

ImageTileScheduler::~ImageTileScheduler()
{
    if (m_processTask.running())
        dispose();
}

void ImageTileScheduler::push(RequestedTile2D request)
{
    // The ring is empty until the first push, which makes 256 slots; the modulo below therefore
    // never divides by zero.
    if (m_count == m_ring.size()) {
        std::vector<RequestedTile2D> grown(std::max<std::size_t>(m_ring.size() * 2, 256));
        // Unrolls the ring so that the oldest request lands in slot 0. With 256 slots and the head
        // at 200, i = 56 reads old slot 0.
        for (std::size_t i = 0; i < m_count; ++i)
            grown[i] = std::move(m_ring[(m_head + i) % m_ring.size()]);
        m_ring = std::move(grown);
        m_head = 0;
    }
    m_ring[(m_head + m_count) % m_ring.size()] = std::move(request);
    ++m_count;
}

// Needs a pending request. Moving the head and m_requestsBase together keeps the ids of the
// remaining requests valid.
ImageTileScheduler::RequestedTile2D ImageTileScheduler::takeFront()
{
    RequestedTile2D front = std::move(m_ring[m_head]);
    m_ring[m_head] = RequestedTile2D{};
    m_head = (m_head + 1) % m_ring.size();
    --m_count;
    ++m_requestsBase;
    return front;
}

ImageTileScheduler::RequestedTile2D& ImageTileScheduler::getRequest(std::uint64_t id)
{
    // With base 10 and 3 pending requests, ids 10 to 12 pass. The first test also keeps the
    // unsigned subtraction from wrapping.
    QUILLO_ASSERT(id >= m_requestsBase && id - m_requestsBase < m_count, "Tile request is not pending");
    return m_ring[(m_head + (id - m_requestsBase)) % m_ring.size()];
}

ScheduledTile ImageTileScheduler::schedule(const CountedRef<ImageSource2D>& image, Vector2i tile,
                                           const Recti& subRect, std::span<const ComputeTileInput> inputs)
{
    const std::uint64_t revision = image->revision();
    for (std::size_t i = 0; i < m_count; ++i) {
        const RequestedTile2D& pending = m_ring[(m_head + i) % m_ring.size()];
        // The inputs take no part in the comparison: a match returns the pending request's id and
        // ignores the new inputs.
        if (pending.image == image && pending.revision == revision && pending.tile == tile
            && pending.subRect == subRect)
            return {m_requestsBase + i, image, revision, tile, subRect};
    }

    RequestedTile2D request{image, revision, tile, subRect, {}, {}, {}};
    request.inputs.resize(inputs.size());
    // This is the id the request receives from push(), so nothing may be queued or taken between
    // here and there.
    ScheduledTile id{m_requestsBase + m_count, image, revision, tile, subRect};
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (const auto* ready = std::get_if<CountedRef<ImageTile>>(&inputs[i]))
            request.inputs[i] = *ready;
        else
            getRequest(std::get<ScheduledTile>(inputs[i]).id).dependencies.push_back(Dependency{id, i});
    }
    // The processing task sleeps only while the queue is empty, so only the first request has to
    // wake it.
    const bool wasEmpty = m_count == 0;
    push(std::move(request));
    if (wasEmpty)
        m_scheduleEvent.emit();
    return id;
}

void ImageTileScheduler::wait(std::uint64_t requestId)
{
    if (m_requestsDone > requestId)
        return;
    ++m_waiting[requestId].waiters;
    // The event fires after each processed request, not just this one, hence the loop.
    while (m_requestsDone <= requestId)
        m_computedEvent.waitUninterruptible();
    // Read the failure only once this request's processing has ended.
    auto found = m_waiting.find(requestId);
    // Copied out before the last waiter erases the entry. The entry is looked up again after
    // sleeping because other waiters may have rehashed the map meanwhile.
    std::exception_ptr failure = found->second.failure;
    if (--found->second.waiters == 0)
        m_waiting.erase(found);
    if (failure)
        std::rethrow_exception(failure);
}

void ImageTileScheduler::dispose()
{
    m_shutdown = true;
    m_scheduleEvent.emit();
    m_processTask.joinUninterruptible();
}

void ImageTileScheduler::process()
{
    for (;;) {
        // Shutdown is checked only with an empty queue, which is what lets dispose() drain the
        // pending requests first.
        while (m_count == 0) {
            if (m_shutdown)
                return;
            m_scheduleEvent.waitUninterruptible();
        }
        // Read before takeFront(), which advances the base. The request then lives in a local, so
        // a growing ring cannot invalidate the reference used during processing.
        const std::uint64_t id = m_requestsBase;
        RequestedTile2D request = takeFront();
        processRequest(request, id);
    }
}

CountedRef<ImageTile> ImageTileScheduler::compute(RequestedTile2D& request)
{
    const CountedRef<ImageSource2D>& source = request.image;
    if (request.tile != Vector2i{-1, -1}) {
        CountedRef<ImageTile> tile = source->computeTile(request.tile, request.inputs);
        cacheTile(source, request.tile, request.revision, tile);
        return tile;
    }
    const TileLayout sublayout = source->tileLayout().getSubLayout(request.subRect);
    const Vector2i count = sublayout.tileCount();
    QUILLO_ASSERT(!request.inputs.empty() && request.inputs.size() == std::size_t(count.x()) * std::size_t(count.y()),
                  "Rectangle request inputs do not match its tiles");
    CountedRef<ImageTile> result = request.inputs.front()->createTile(request.subRect.extents());
    std::size_t input = 0;
    for (int y = 0; y < count.y(); ++y) {
        for (int x = 0; x < count.x(); ++x, ++input) {
            const Vector2i grid = Vector2i{x, y} + sublayout.firstGridTile();
            const Recti trect = source->tileLayout().getTileRect(grid);
            // The part of the tile inside the rectangle. For 256-pixel tiles starting at 0 and a
            // rectangle from 200 to 600, the first tile gives 200 to 256: 56 pixels, read at
            // offset 200 and written at 0.
            const Recti irect{max_v(trect.mins, request.subRect.mins), min_v(trect.maxs, request.subRect.maxs)};
            result->copyFrom(request.inputs[input], irect.mins - trect.mins, irect.mins - request.subRect.mins,
                             irect.extents());
        }
    }
    cacheTile(source, request.subRect, request.revision, result);
    return result;
}

void ImageTileScheduler::processRequest(RequestedTile2D& request, std::uint64_t id)
{
    CountedRef<ImageTile> tile;
    std::exception_ptr failure = request.failure;
    // An outdated request yields no tile and no new failure, so its consumers keep an empty input
    // and are skipped in turn.
    if (request.image->revision() != request.revision) {
        logger.debug("Scheduled tile out of date - skipping.");
    } else if (failure || std::any_of(request.inputs.begin(), request.inputs.end(),
                                      [](const CountedRef<ImageTile>& input) { return !input; })) {
        logger.debug("Not all inputs for tile available - skipping.");
    } else {
        try {
            tile = compute(request);
        } catch (const std::exception& error) {
            logger.failure(LogLevel::error, "Failed to compute image tile", error);
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    for (const Dependency& dependency : request.dependencies) {
        // Consumers were queued after this request and are processed in order, so they are still
        // pending here. The first failure to reach a consumer is kept.
        RequestedTile2D& consumer = getRequest(dependency.id.id);
        if (tile)
            consumer.inputs[dependency.inputIndex] = tile;
        else if (failure && !consumer.failure)
            consumer.failure = failure;
    }
    if (failure) {
        if (auto waiting = m_waiting.find(id); waiting != m_waiting.end())
            waiting->second.failure = failure;
    }
    request.image->tileComputedSignal().emit(TileRequestResult{tile, request.tile, request.revision});
    request.image->changeSignal().emit();
    // Set after the failure is stored and the signals are emitted, so a woken waiter finds both
    // done.
    m_requestsDone = id + 1;
    m_computedEvent.emit();
}

ImageTileScheduler* tileScheduler() { return t_scheduler; }

void installTileScheduler()
{
    QUILLO_ASSERT(!t_scheduler, "The thread already has a tile scheduler");
    t_scheduler = new ImageTileScheduler();
}

void removeTileScheduler()
{
    ImageTileScheduler* scheduler = t_scheduler;
    if (!scheduler)
        return;
    // The pointer stays set while pending requests drain, so tileScheduler() still finds the
    // scheduler during that work.
    scheduler->dispose();
    t_scheduler = nullptr;
    delete scheduler;
}

} // namespace quillo
