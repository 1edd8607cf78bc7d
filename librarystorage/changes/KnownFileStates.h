#pragma once
// The last known size, modification time and weak checksum of the files of
// the catalog, against which a scan tells a changed or moved file.
#include <cstdint>
#include <optional>

#include "librarybase/schema/NodeData.h"

namespace quillo {

struct KnownFileState {
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const KnownFileState&) const = default;
};

class KnownFileStates {
public:
    virtual ~KnownFileStates() = default;
    // None when nothing is recorded for the file.
    virtual std::optional<KnownFileState> stateOf(Node<FileNodeData> file) const = 0;
    // The weak checksum last recorded for the file's content, also when the
    // file node has none yet; all zero when none is.
    virtual FixedBytes<16> weakChecksumOf(Node<FileNodeData>) const { return {}; }
};

} // namespace quillo
