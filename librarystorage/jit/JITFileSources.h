#pragma once
// What the "quillo-file" handler asks of this device's libraries: a local
// file with a checksum, and which loaded libraries hold a file node and on
// which devices their other instances live.
#include <optional>
#include <vector>

#include "base/url/URL.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/node/NodeID.h"
#include "librarybase/pairing/DeviceRecords.h"

namespace quillo::jit {

struct RemoteInstance {
    NodeID instance;
    HostID host{};
    bool operator==(const RemoteInstance&) const = default;
};

// A loaded library that has a file node of the asked id.
struct FileHolder {
    NodeID ownInstance;
    // The node is not marked missing here.
    bool presentHere = false;
    // The library's other instances, in the root's order.
    std::vector<RemoteInstance> otherInstances;
    bool operator==(const FileHolder&) const = default;
};

// Called on the thread that created the handler, in its tasks.
class JITFileSources {
public:
    virtual ~JITFileSources() = default;
    // The URL of a present file of a loaded library with that id and checksum. Never throws.
    virtual std::optional<URL> lookupAvailableFile(const NodeID& fileID, const StrongChecksum& checksum) = 0;
    // The loaded libraries holding a file node with the id, in the registry's order.
    virtual std::vector<FileHolder> holdersOf(const NodeID& fileID) = 0;
};

} // namespace quillo::jit
