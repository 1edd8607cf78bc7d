/*
 * Answers a file's cached size and time, refined by the time on disk; without cached metadata, a
 * URL or a readable file there is no answer.
 */
#include "librarystorage/registry/CachedFileStates.h"

#include <sys/stat.h>

#include "librarybase/store/Library.h"

namespace quillo::registry {

namespace {

// 100-nanosecond ticks from 0001-01-01 to 1970-01-01.
constexpr std::int64_t unixEpochTicks = 621'355'968'000'000'000;

} // namespace

std::optional<KnownFileState> CachedFileStates::stateOf(Node<FileNodeData> file) const
{
    const ULID id = m_library.getNodeID(file.runtimeID()).id;
    if (!m_cache.hasMetadata(id))
        return std::nullopt;
    const Metadata cached = m_cache.getMetadata(id);
    const URLNode url = file.tryGetURL();
    if (!url)
        return std::nullopt;
    struct stat info {};
    if (::lstat(url.toNativePath().c_str(), &info) != 0)
        return std::nullopt;
    const std::int64_t nanoseconds =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    const std::int64_t cachedNanoseconds = (cached.modifiedStdTime - unixEpochTicks) * 100;
    KnownFileState state{cached.fileSize, cachedNanoseconds};
    // The cache holds whole ticks, so a disk time ending in 891 ns matches a cached 800 and is
    // returned in full; on a mismatch the cached time stays.
    if (nanoseconds / 100 * 100 == cachedNanoseconds)
        state.modifiedNanoseconds = nanoseconds;
    return state;
}

} // namespace quillo::registry
