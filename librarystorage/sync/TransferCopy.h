#pragma once
// Copies a peer's file stream into a file in one pass: the next piece is
// read from the peer while the last one is written and hashed on the
// worker pool.
#include <cstddef>
#include <cstdint>

#include "base/storage/FileStream.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/peer/PeerStream.h"

namespace quillo::sync {

inline constexpr std::size_t transferPieceSize = 524'288;

struct CopiedContent {
    std::uint64_t size = 0;
    StrongChecksum checksum{};
    bool operator==(const CopiedContent&) const = default;
};

// Writes the stream to the output from its position on, in pieces of
// transferPieceSize bytes (the last one shorter). A failure of the stream
// or of the output is raised once both sides have stopped.
CopiedContent copyAndHash(const PeerInputStream& input, FileStream& output);

} // namespace quillo::sync
