#pragma once
// The test peer as a desktop device: the library registry over a libraries
// folder with the peer server, composed as the server application composes
// them, and driven through the control endpoint.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/net/SocketAddress.h"
#include "librarybase/schema/SchemaEnums.h"
#include "librarystorage/jit/JITFileCache.h"

namespace quillo {

struct DesktopPeerOptions {
    std::filesystem::path identity;
    bool transient = false;
    DeviceType deviceType = DeviceType::pc;
    std::filesystem::path libraries;
    // Empty: ".global-cache" in the libraries folder.
    std::filesystem::path globalCache;
    bool acceptInvitations = false;
    // Empty: no "quillo-file" handler.
    std::filesystem::path jitCache;
    std::uint64_t jitCacheLimit = jit::defaultCacheSizeLimit;
    // Folders offered to paired devices (the browse feature); none: no browse feature.
    std::vector<std::filesystem::path> shares;
    SocketAddress control;
};

// Serves until the task is interrupted; then shuts down in order. Throws when it cannot start.
void runDesktopPeer(const DesktopPeerOptions& options);

} // namespace quillo
