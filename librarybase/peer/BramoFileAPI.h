#pragma once
// The file-browsing face of the peer API: paths are internet paths
// (percent-encoded segments joined by "/"; the root is "/").
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/net/Http.h"
#include "base/storage/FileInfo.h"
#include "librarybase/peer/PeerRecords.h"
#include "librarybase/peer/PeerStream.h"

namespace quillo {

// The caller as the pairing store knows it (pairing floor).
struct AuthInfo;
// Percent-encoded segments joined by "/" (PeerValues.h).
struct InternetPath;

class BramoFileAPI {
public:
    static constexpr std::uint64_t wholeFile = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::uint64_t defaultMaxWaitMsecs = 60000;

    virtual ~BramoFileAPI() = default;

    virtual FileInfo getFileInfo(const InternetPath& path) = 0;
    virtual std::vector<FileInfo> listDirectory(const InternetPath& path) = 0;
    // size_limit bytes from offset; wholeFile: to the end.
    virtual PeerInputStream readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit) = 0;
    // Returns when changes are there, or empty after max_wait_msecs.
    virtual std::vector<FileChange> waitForChanges(std::uint64_t max_wait_msecs) = 0;

    virtual AuthInfo authenticate(const HttpRequest& request) = 0;
    virtual AuthInfo authenticate(const ConnectionInfo& rpcPeer) = 0;
};

} // namespace quillo
