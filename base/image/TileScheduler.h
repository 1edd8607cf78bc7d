#pragma once
// Turns the need for a tile of a source into a computed, cached tile.
// Requests are queued, merged when equal, and processed one at a time in
// arrival order by a task of the thread that owns the scheduler; callers wait
// task-wise. The scheduler is made after that thread's event loop exists,
// never during static initialisation.
#include <cstdint>
#include <exception>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/image/ImageSource2D.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"

namespace quillo {

class ImageTileScheduler {
public:
    struct Dependency {
        ScheduledTile id;        // the consuming request
        std::uint64_t inputIndex = 0; // its input slot that receives this request's tile
    };

    struct RequestedTile2D {
        CountedRef<ImageSource2D> image;
        std::uint64_t revision = 0;
        Vector2i tile{-1, -1};
        Recti subRect = Recti::none;
        std::vector<CountedRef<ImageTile>> inputs;
        std::vector<Dependency> dependencies;
        // The failure of an input's computation, handed on to this request's waiters.
        std::exception_ptr failure;
    };

    // Starts the processing task on the calling thread's event loop.
    ImageTileScheduler();
    ~ImageTileScheduler();
    ImageTileScheduler(const ImageTileScheduler&) = delete;
    ImageTileScheduler& operator=(const ImageTileScheduler&) = delete;

    // Queues the computation of a tile (or, with tile (-1, -1), of the
    // rectangle) of the source at its current revision, unless an equal
    // request is pending. Never suspends the calling task.
    ScheduledTile schedule(const CountedRef<ImageSource2D>& image, Vector2i tile, const Recti& subRect,
                           std::span<const ComputeTileInput> inputs);
    // Suspends the calling task until the request has been processed; throws
    // the failure of its computation (or of one of its inputs).
    void wait(std::uint64_t requestId);
    RequestedTile2D& getRequest(std::uint64_t id);
    // Processes every pending request, then stops the processing task.
    void dispose();

    std::uint64_t requestsBase() const { return m_requestsBase; }
    std::size_t pendingCount() const { return m_count; }
    std::size_t capacity() const { return m_ring.size(); }

private:
    struct Waiting {
        int waiters = 0;
        std::exception_ptr failure;
    };

    void process();
    void processRequest(RequestedTile2D& request, std::uint64_t id);
    CountedRef<ImageTile> compute(RequestedTile2D& request);
    void push(RequestedTile2D request);
    RequestedTile2D takeFront();

    std::vector<RequestedTile2D> m_ring;
    std::size_t m_head = 0;
    std::size_t m_count = 0;
    std::uint64_t m_requestsBase = 0;
    // Requests whose processing has ended; waiters look at this, not at the
    // base, which moves on when processing starts.
    std::uint64_t m_requestsDone = 0;
    bool m_shutdown = false;
    ManualEvent m_scheduleEvent;
    ManualEvent m_computedEvent;
    std::unordered_map<std::uint64_t, Waiting> m_waiting;
    Task m_processTask;
};

// The calling thread's scheduler, or null.
ImageTileScheduler* tileScheduler();
// Makes the calling thread's scheduler; the thread's event loop must exist.
void installTileScheduler();
// Disposes of the calling thread's scheduler (tests).
void removeTileScheduler();

} // namespace quillo
