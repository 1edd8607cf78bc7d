#pragma once
// A revision's BSON document read while its bytes arrive: the nodes of its
// "nodes" array are cut into batches of whole elements as they come, and
// each batch is checked and read on the worker pool while the rest is on
// its way. What the quick path does not follow (another layout, a repeated
// "nodes", a fault anywhere) gives no result, and the caller reads the whole
// bytes with revisionFromBson, so results and failures are exactly its own.
// Loop thread only; waits run in a task. Dropping it mid-way is fine:
// batches still being read are dropped when done.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/runtime/Task.h"
#include "librarybase/revision/LibraryRevision.h"

namespace quillo {

class RevisionBsonArrival {
public:
    // About this many bytes of node elements go to the pool at once; without
    // "onWorkers" each batch is read at once, on the calling thread.
    explicit RevisionBsonArrival(std::size_t batchBytes = 256 * 1024, bool onWorkers = true);
    RevisionBsonArrival(const RevisionBsonArrival&) = delete;
    RevisionBsonArrival& operator=(const RevisionBsonArrival&) = delete;
    ~RevisionBsonArrival();

    // The document's bytes so far: each call sees the earlier ones
    // unchanged, followed by any new ones. May wait for the pool when
    // too many batches are being read.
    void arrived(std::span<const std::uint8_t> bytes);

    // After the last bytes: the revision revisionFromBson would read from
    // "document", or nothing when it must be read whole.
    std::optional<LibraryRevision> finish(std::span<const std::uint8_t> document);

private:
    struct Batch;
    enum class Stage { length, elements, nodes, end, left };

    // The end (its NUL) of the key after the type byte at m_position;
    // nothing while it has not all arrived, or when it is too long to
    // follow (the stage is then "left").
    std::optional<std::size_t> keyAfterType(std::span<const std::uint8_t> bytes);
    void scanElements(std::span<const std::uint8_t> bytes);
    void scanNodes(std::span<const std::uint8_t> bytes);
    void startBatch(std::span<const std::uint8_t> bytes, std::size_t end);
    static void readBatch(Batch& batch);

    std::size_t m_batchBytes;
    bool m_onWorkers;
    Stage m_stage = Stage::length;
    std::size_t m_position = 0; // the next byte to look at
    std::size_t m_nodesValue = 0; // where the nodes array's length is
    std::size_t m_nodesEnd = 0; // where its closing 0 is
    std::size_t m_batchStart = 0; // the first node element not yet in a batch
    std::size_t m_batchNodes = 0; // how many elements follow it
    bool m_sawNodes = false;
    std::vector<std::shared_ptr<Batch>> m_batches;
    std::vector<Task> m_tasks;
    std::size_t m_joined = 0; // tasks before this one have ended
    std::vector<std::vector<std::uint8_t>> m_spare; // buffers of batches read
};

} // namespace quillo
