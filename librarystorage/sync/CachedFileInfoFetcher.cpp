/*
 * Asks the source instance for file information by strong checksum and remembers accessibility and
 * modification time from each reply; the basic query reads that memory and falls back on the full
 * request to fill it.
 */
#include "librarystorage/sync/CachedFileInfoFetcher.h"

#include <algorithm>

#include "librarybase/peer/BramoAPI.h"
#include "librarystorage/jit/SourceFileTime.h"

namespace quillo::sync {

namespace {

bool lacksStrongChecksum(const StrongChecksum& checksum)
{
    return std::all_of(checksum.begin(), checksum.end(), [](std::uint8_t byte) { return byte == 0; });
}

} // namespace

CachedFileInfoFetcher::CachedFileInfoFetcher(registry::PeerAPIGetter source, NodeID sourceInstance)
    : m_source(std::move(source)), m_sourceInstance(sourceInstance)
{}

FileInformation CachedFileInfoFetcher::getFileInformation(const StrongChecksum& checksum, int thumbnailResolution)
{
    // A file without a strong checksum cannot be asked for.
    if (lacksStrongChecksum(checksum))
        return {};
    const std::shared_ptr<BramoAPI> api = m_source();
    FileInformation reply = api->libraries()[m_sourceInstance].getFileInformation(
        PeerBytes(checksum.begin(), checksum.end()), thumbnailResolution, FileAccessMode::default_, false);
    // Metadata alone counts as accessible: a reply with accessible false but some XMP text is
    // cached as true. A request that throws never gets here, so an earlier entry stays.
    m_cache[checksum] = Info{reply.accessible || !reply.xmpMetadata.empty(), jit::sourceModificationTime(reply)};
    return reply;
}

CachedFileInfoFetcher::Info CachedFileInfoFetcher::getBasicFileInformation(const StrongChecksum& checksum)
{
    if (lacksStrongChecksum(checksum))
        return {};
    if (auto found = m_cache.find(checksum); found != m_cache.end())
        return found->second;
    getFileInformation(checksum, 0);
    // The entry exists here, as the call above either stored it or threw.
    return m_cache.at(checksum);
}

} // namespace quillo::sync
