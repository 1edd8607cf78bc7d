#include "librarystorage/sync/CachedFileInfoFetcher.h"

#include <stdexcept>

namespace quillo::sync {

CachedFileInfoFetcher::CachedFileInfoFetcher(registry::PeerAPIGetter source, NodeID sourceInstance)
    : m_source(std::move(source)), m_sourceInstance(sourceInstance)
{
}

FileInformation CachedFileInfoFetcher::getFileInformation(const StrongChecksum&, int)
{
    throw std::runtime_error("Not implemented yet");
}

CachedFileInfoFetcher::Info CachedFileInfoFetcher::getBasicFileInformation(const StrongChecksum&)
{
    throw std::runtime_error("Not implemented yet");
}

} // namespace quillo::sync
