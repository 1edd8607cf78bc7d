#pragma once
// One file's data from a peer into its place: written beside the target
// under a temporary name, checked, then renamed onto the target. Whatever
// fails, the temporary file goes and the target is never half-written.
#include <cstdint>
#include <functional>
#include <optional>

#include "base/storage/FileInfo.h"
#include "filesystem/checksum/Checksum.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/peer/PeerStream.h"

namespace quillo::sync {

struct TransferTarget {
    URLNode url;
    StrongChecksum checksum{};
    // The content's size when known elsewhere.
    std::optional<std::uint64_t> size;
    FileTime timeModified{};
};

// Both run under a write lock on the target's folder: the first before the
// move (throw to keep the target as it is), the second after it.
struct TransferPlacing {
    std::function<void()> check;
    std::function<void()> placed;
    // A file at the target whose bytes are neither the received content nor
    // `replaceable` (an earlier version of the file known here) is set aside
    // to this place in "remotely-deleted" first (see SetAside.h). Null:
    // whatever lies at the target is replaced.
    URLNode asideTarget;
    std::optional<StrongChecksum> replaceable;
};

void transferFile(const PeerInputStream& input, const TransferTarget& target, const TransferPlacing& placing = {});

} // namespace quillo::sync
