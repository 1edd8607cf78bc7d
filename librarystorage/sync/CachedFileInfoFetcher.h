#pragma once
// The source's file information for one synchronisation run, asked once per
// checksum for the basic answer (accessible, modification time).
#include <unordered_map>
#include "core/hash/KeyedHash.h"
#include "librarybase/peer/PeerRecords.h"
#include "librarystorage/sync/SyncRunTypes.h"

namespace quillo::sync {

class CachedFileInfoFetcher {
public:
    struct Info {
        bool accessible = false;
        FileTime timeModified{};
    };

    CachedFileInfoFetcher(registry::PeerAPIGetter source, NodeID sourceInstance);

    // Always asks the source and refreshes the cached entry.
    FileInformation getFileInformation(const StrongChecksum& checksum, int thumbnailResolution);
    // From the cache; asks the source on a miss.
    Info getBasicFileInformation(const StrongChecksum& checksum);

private:
    registry::PeerAPIGetter m_source;
    NodeID m_sourceInstance;
    std::unordered_map<StrongChecksum, Info, KeyedHash> m_cache;
};

} // namespace quillo::sync
