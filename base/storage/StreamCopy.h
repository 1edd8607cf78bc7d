#pragma once
// Copies a stream to its end, chunk by chunk, reading the next chunk while
// the sink works on the previous one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/storage/FileStream.h"

namespace quillo {

using ChunkSink = std::function<void(std::span<const std::byte>)>;

inline constexpr std::size_t maxCopyChunk = 4 * 1024 * 1024;

// Returns the number of bytes copied. Reading and the sink overlap when
// called in a task; elsewhere they take turns. Chunks are up to 4 MiB (at
// least 1 MiB unless the stream is smaller).
std::uint64_t copyStreamConcurrent(FileStream& source, const ChunkSink& sink);

} // namespace quillo
