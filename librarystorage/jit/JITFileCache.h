#pragma once
// Copies of files fetched from other library instances, named by their
// strong checksum, kept within a byte limit. A download is checked against
// the announced size and checksum and synced before it takes its name;
// the oldest copies are deleted first when room is needed (in the order
// they were added, after a restart in the order of their modification
// times). Downloads left by a crash are deleted at start.
//
// A download counts toward the limit from its start: room is made for its
// announced size before anything is written, and that size stays counted
// until the copy is indexed or the download fails, so the copies and the
// downloads in flight together stay within the limit (a file larger than
// the whole limit is still stored once every other copy is gone).
//
// Thread-safe: a task mutex guards the index; a download is read, hashed
// and written outside it, and holds it only to make room and to put the
// finished copy in place. Blocking disk work runs on worker threads.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "base/storage/FileInfo.h"
#include "base/url/URL.h"
#include "core/runtime/TaskMutex.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/peer/PeerStream.h"

namespace quillo::jit {

inline constexpr std::uint64_t defaultCacheSizeLimit = 400'000'000;

class JITFileCache {
public:
    // Creates the folder with missing parents and reads what it holds.
    JITFileCache(std::filesystem::path folder, std::uint64_t sizeLimit);
    JITFileCache(const JITFileCache&) = delete;
    JITFileCache& operator=(const JITFileCache&) = delete;

    // The "file" URL of the copy, or none.
    std::optional<URL> getFile(const StrongChecksum& checksum);
    // Reads the stream to its end into a new copy, replacing an earlier copy
    // of the checksum. Throws "Downloaded file size mismatch (…)",
    // "Downloaded file checksum mismatch", or the failure of the stream or
    // the disk; nothing is then indexed and no temporary file is left.
    void addFile(const StrongChecksum& checksum, std::uint64_t size, FileTime timeModified,
                 const PeerInputStream& input);

    // Deletes the copy of the checksum, for a file that now lies in its
    // library. False when there was none or it could not be deleted (it then
    // stays indexed).
    bool dropFile(const StrongChecksum& checksum);

    const std::filesystem::path& folder() const { return m_folder; }
    std::uint64_t sizeLimit() const { return m_sizeLimit; }
    // The sum of the sizes of the indexed copies.
    std::uint64_t totalSize();
    // The announced sizes of the downloads in flight.
    std::uint64_t inFlightSize();
    // The indexed copies, the next to be deleted first.
    std::vector<StrongChecksum> evictionOrder();

private:
    struct CachedFileInfo {
        std::uint64_t size = 0;
        std::uint64_t order = 0; // key in m_queue
    };
    struct FoundFile {
        StrongChecksum checksum;
        std::uint64_t size;
        FileTime timeModified;
    };

    std::vector<FoundFile> collectFiles();
    // Makes room for a download of `size` bytes and counts it as in progress.
    void reserve(std::uint64_t size);
    void release(std::uint64_t size);
    void freeEntries(std::uint64_t bytes);
    void index(const StrongChecksum& checksum, std::uint64_t size);
    void enqueue(const StrongChecksum& checksum, CachedFileInfo& info);
    std::filesystem::path pathOf(const StrongChecksum& checksum) const;

    const std::filesystem::path m_folder;
    const std::uint64_t m_sizeLimit;
    TaskMutex m_mutex;
    std::map<StrongChecksum, CachedFileInfo> m_files;
    std::map<std::uint64_t, StrongChecksum> m_queue; // eviction order: first = next to delete
    std::uint64_t m_nextOrder = 0;
    std::uint64_t m_totalSize = 0;
    std::uint64_t m_reserved = 0; // downloads in progress
};

} // namespace quillo::jit
