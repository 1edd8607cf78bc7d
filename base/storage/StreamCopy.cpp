/*
 * Copies a stream into a sink with two buffers that swap roles: while a task hands one to the
 * sink, the caller fills the other. At most one sink call runs at a time, so chunks arrive in
 * stream order. Outside a task a single buffer is read and written in turn.
 */
#include "base/storage/StreamCopy.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "core/runtime/Task.h"

namespace quillo {
namespace {

constexpr std::size_t minCopyChunk = 1024 * 1024;

std::size_t chunkSizeFor(std::uint64_t expected)
{
    // An eighth of the expected size, held between 1 and 4 MiB: 2 MiB gives 1 MiB, 16 MiB gives 2
    // MiB, and 100 MiB gives 4 MiB.
    if (expected >= minCopyChunk)
        return std::min<std::uint64_t>(maxCopyChunk, std::max<std::uint64_t>(minCopyChunk, expected / 8));
    // Small streams: one read for the data, one for the end.
    return static_cast<std::size_t>(std::max<std::uint64_t>(expected, 4096));
}

} // namespace

std::uint64_t copyStreamConcurrent(FileStream& source, const ChunkSink& sink)
{
    std::size_t chunk = chunkSizeFor(source.leastSize());
    std::uint64_t total = 0;
    if (!inTask()) {
        auto buffer = std::make_unique_for_overwrite<std::byte[]>(chunk);
        while (std::size_t count = source.read(std::span(buffer.get(), chunk))) {
            sink(std::span<const std::byte>(buffer.get(), count));
            total += count;
        }
        return total;
    }

    std::unique_ptr<std::byte[]> buffers[2] = {std::make_unique_for_overwrite<std::byte[]>(chunk),
                                                std::make_unique_for_overwrite<std::byte[]>(chunk)};
    Task writer;
    std::exception_ptr writeFailure;
    // The writer uses a buffer of this frame: it must end before we leave.
    struct JoinGuard {
        // Declared after the buffers, the task and writeFailure, so it is destroyed first. If
        // read() throws, the running sink is still waited for before the memory it uses goes away.
        Task& task;
        ~JoinGuard() { task.joinUninterruptible(); }
    } guard{writer};

    int current = 0;
    for (;;) {
        std::size_t count = source.read(std::span(buffers[current].get(), chunk));
        // Must come before writeFailure is looked at, since the task may still be setting it, and
        // before the other buffer is filled again. It also precedes the end check, so a failure on
        // the last chunk is not lost.
        writer.joinUninterruptible();
        if (writeFailure)
            std::rethrow_exception(writeFailure);
        if (count == 0)
            break;
        total += count;
        std::span<const std::byte> data(buffers[current].get(), count);
        // The span is captured by value because the local variable ends with this round; the bytes
        // stay in their buffer until the next join.
        writer = runTask([&sink, &writeFailure, data] {
            try {
                sink(data);
            } catch (...) {
                writeFailure = std::current_exception();
            }
        });
        current ^= 1;
    }
    return total;
}

} // namespace quillo
