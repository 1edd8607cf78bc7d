/*
 * Keeps an index of checksum-named files on disk in step with the files themselves. Construction
 * scans the folder, rebuilds the index from oldest to newest and evicts down to the limit. An
 * addition reserves its size, streams into a temporary file while hashing, then renames the file
 * into place and indexes it. m_files gives size and queue key by checksum, and m_queue gives the
 * eviction order; the two change together under m_mutex, with m_totalSize. The helpers release,
 * freeEntries, index and enqueue rely on the caller holding that mutex and do not take it
 * themselves.
 */
#include "librarystorage/jit/JITFileCache.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/storage/FilesystemStorageHandler.h"
#include "base/storage/NativeFiles.h"
#include "base/storage/StreamCopy.h"
#include "core/log/Log.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "filesystem/checksum/StrongChecksumStream.h"
#include "librarystorage/jit/CacheEntryNames.h"
#include "librarystorage/jit/PeerStreamSource.h"

namespace quillo::jit {
namespace {

constexpr LogChannel cacheLogger("bramo.sync.jitcache");
constexpr int temporaryNameAttempts = 100;

namespace fs = std::filesystem;

// Looks at the entry itself without following a symbolic link, so a link to a directory is not
// scanned. A failed status query gives a type other than directory and thus false.
bool isRealDirectory(const fs::directory_entry& entry)
{
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::directory;
}

bool isRegularFile(const fs::directory_entry& entry)
{
    std::error_code error;
    return entry.symlink_status(error).type() == fs::file_type::regular;
}

FileTime modificationTimeOf(const struct stat& st)
{
    // Both parts are added before the cast, so fractions of a second still order files: 5 s and
    // 250,000,000 ns become 5.25 s, as far as FileTime can resolve it.
    const auto sinceEpoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return FileTime(std::chrono::duration_cast<FileTime::duration>(sinceEpoch));
}

// Removes a file; one that is gone already counts as removed.
bool removeFile(const fs::path& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// A download's temporary file, created exclusively under a random decimal name.
struct DownloadFile {
    int fd = -1;
    fs::path path;
};

DownloadFile createDownloadFile(const fs::path& folder)
{
    // One generator per thread needs no lock and is seeded once, on the thread's first download.
    thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
        fs::path path = folder / downloadTemporaryName(static_cast<std::uint32_t>(random()));
        // O_EXCL makes the open fail when the name exists, so two downloads can't share a file.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            return DownloadFile{fd, std::move(path)};
        // Only a taken name is worth another attempt; other errors, such as a full disk, would
        // recur and are thrown at once.
        if (errno != EEXIST)
            throwSystemError("Failed to create temporary file for download in " + folder.string(), errno);
    }
    throw std::runtime_error("Failed to find a free temporary file name in " + folder.string());
}

std::string checksumValues(const StrongChecksum& checksum) { return fmt::format("[{}]", fmt::join(checksum, ", ")); }

} // namespace

JITFileCache::JITFileCache(fs::path folder, std::uint64_t sizeLimit) : m_folder(std::move(folder)), m_sizeLimit(sizeLimit)
{
    std::vector<FoundFile> found = runInWorker([this] {
        fs::create_directories(m_folder);
        return collectFiles();
    });
    // Indexing hands out rising order numbers, so sorting by time first makes the oldest file the
    // first to be evicted.
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundFile& a, const FoundFile& b) { return a.timeModified < b.timeModified; });
    std::lock_guard lock(m_mutex);
    for (const FoundFile& file : found)
        index(file.checksum, file.size);
    if (m_totalSize > m_sizeLimit)
        freeEntries(m_totalSize - m_sizeLimit);
}

std::vector<JITFileCache::FoundFile> JITFileCache::collectFiles()
{
    std::vector<FoundFile> found;
    std::error_code error;
    fs::directory_iterator top(m_folder, error);
    if (error) {
        cacheLogger.error("Failed to list JIT cache base directory: {}", error.message());
        return found;
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // is logged after it. Files found up to then are kept.
    for (; top != fs::directory_iterator(); top.increment(error)) {
        const fs::directory_entry& entry = *top;
        const std::string name = entry.path().filename().string();
        if (isRegularFile(entry) && isDownloadTemporaryName(name)) {
            if (removeFile(entry.path()))
                cacheLogger.diagnostic("Deleted unfinished download {}", entry.path().string());
            else
                cacheLogger.error("Failed to delete unfinished download {}", entry.path().string());
            continue;
        }
        if (!isRealDirectory(entry))
            continue;
        // A separate error code lets a sub-folder that can't be listed be logged while the scan
        // goes on with the next one.
        std::error_code subError;
        fs::directory_iterator sub(entry.path(), subError);
        for (; !subError && sub != fs::directory_iterator(); sub.increment(subError)) {
            auto checksum = cachedFileChecksum(name, sub->path().filename().string());
            struct stat st {};
            if (!checksum || !isRegularFile(*sub) || ::lstat(sub->path().c_str(), &st) != 0)
                continue;
            found.push_back(FoundFile{*checksum, static_cast<std::uint64_t>(st.st_size), modificationTimeOf(st)});
        }
        if (subError)
            cacheLogger.error("Failed to list JIT cache sub directory {}: {}", entry.path().string(), subError.message());
    }
    if (error)
        cacheLogger.error("Failed to list JIT cache base directory: {}", error.message());
    return found;
}

std::optional<URL> JITFileCache::getFile(const StrongChecksum& checksum)
{
    std::lock_guard lock(m_mutex);
    if (!m_files.contains(checksum))
        return std::nullopt;
    // A lookup leaves the eviction order as it is, and the URL does not hold the copy: a later
    // eviction may delete the file.
    return URL::fromNativePath(pathOf(checksum));
}

void JITFileCache::addFile(const StrongChecksum& checksum, std::uint64_t size, FileTime timeModified,
                           const PeerInputStream& input)
{
    // Room is made before the temporary file exists. From here the reservation object owns the
    // counted bytes, so a failure to create that file gives them back too.
    reserve(size);
    // Given back when the download fails; a copy takes it over as it is indexed.
    struct Reservation {
        JITFileCache& cache;
        std::uint64_t size;
        ~Reservation()
        {
            if (size != 0) {
                std::lock_guard lock(cache.m_mutex);
                cache.release(size);
            }
        }
    } reservation{*this, size};

    const DownloadFile file = runInWorker([this] { return createDownloadFile(m_folder); });
    Descriptor descriptor(file.fd);
    try {
        StrongChecksumStream hash = createStrongChecksumStream();
        FileStream source(CountedRef<PeerStreamSource>::create(input, size));
        const int fd = file.fd;
        std::uint64_t written = 0;
        const std::uint64_t received = copyStreamConcurrent(source, [&](std::span<const std::byte> piece) {
            FileIOSlot slot = FileIOSlot::acquire(IOPriority{0});
            // The checksum and the write read the same piece, on two workers at once.
            std::exception_ptr hashFailure;
            // An exception from the hashing is stored here and rethrown by the copying task after
            // the join, so it reaches the cleanup below.
            Task hashing = runTask([&] {
                try {
                    runInWorker([&] { hash.write(piece); });
                } catch (...) {
                    hashFailure = std::current_exception();
                }
            });
            // If the write throws, this destructor still waits for the hashing, which uses
            // references to the piece and to locals of this call. It is declared after them and
            // therefore runs before they are destroyed.
            struct JoinHashing {
                Task& task;
                ~JoinHashing() { task.joinUninterruptible(); }
            } joinHashing{hashing};
            runInWorker([&] {
                writeAll(fd, std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
                // The disk starts on it now rather than at the sync below.
                ::sync_file_range(fd, static_cast<off64_t>(written), static_cast<off64_t>(piece.size()),
                                  SYNC_FILE_RANGE_WRITE);
            });
            hashing.joinUninterruptible();
            if (hashFailure)
                std::rethrow_exception(hashFailure);
            // Also the file offset at which the next piece's write-back begins.
            written += piece.size();
        });
        runInWorker([&] { hash.finalize(); });
        if (received != size)
            throw std::runtime_error(fmt::format("Downloaded file size mismatch ({} got {}, should be {})",
                                                 checksumValues(checksum), received, size));
        if (hash.checksum() != checksum)
            throw std::runtime_error("Downloaded file checksum mismatch");
        // The time is set before the sync so that it reaches the disk with the data; after a
        // restart it decides the copy's place in the eviction order.
        runInWorker([&] {
            const struct timespec times[2] = {toTimespec(timeModified), toTimespec(timeModified)};
            if (::futimens(fd, times) != 0)
                throwSystemError("Failed to set the time of " + file.path.string(), errno);
            syncDescriptor(fd);
            descriptor.close();
        });
        // Held from the rename until the copy is indexed, so no other task can look up, drop or
        // evict this checksum between the two steps.
        std::lock_guard lock(m_mutex);
        runInWorker([&] {
            const fs::path target = pathOf(checksum);
            // True only when the sub-folder is new; its entry in the cache folder is then synced
            // as well.
            if (fs::create_directory(target.parent_path()))
                syncDirectory(m_folder);
            renameReplacing(file.path, target);
        });
        index(checksum, size);
        // The exchange sets the reservation to zero, so its destructor won't subtract the size
        // again. Indexing and release share one lock, so other tasks never see the bytes counted
        // twice.
        release(std::exchange(reservation.size, 0));
    } catch (...) {
        // The mutex is already free here, as unwinding left the try block. The descriptor is still
        // open unless the failure came after its close.
        runInWorker([&] {
            if (descriptor.get() >= 0)
                ::close(descriptor.release());
            if (!removeFile(file.path))
                cacheLogger.error("Failed to delete temporary file after download failure: {}", file.path.string());
        });
        throw;
    }
}

bool JITFileCache::dropFile(const StrongChecksum& checksum)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_files.find(checksum);
    if (found == m_files.end())
        return false;
    const fs::path path = pathOf(checksum);
    // The file goes first and the index follows only on success, so a copy left on disk still
    // counts toward the total.
    if (!runInWorker([&] { return removeFile(path); })) {
        cacheLogger.error("Failed to delete JIT cache file: {}", path.string());
        return false;
    }
    m_queue.erase(found->second.order);
    m_totalSize -= found->second.size;
    m_files.erase(found);
    return true;
}

std::uint64_t JITFileCache::totalSize()
{
    std::lock_guard lock(m_mutex);
    return m_totalSize;
}

std::uint64_t JITFileCache::inFlightSize()
{
    std::lock_guard lock(m_mutex);
    return m_reserved;
}

std::vector<StrongChecksum> JITFileCache::evictionOrder()
{
    std::lock_guard lock(m_mutex);
    std::vector<StrongChecksum> order;
    for (const auto& [key, checksum] : m_queue)
        order.push_back(checksum);
    return order;
}

// Evicts as an addition of that size would, counting the downloads in flight.
void JITFileCache::reserve(std::uint64_t size)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t used = m_totalSize + m_reserved;
    // With a limit of 400, copies of 300, downloads of 50 and a new size of 100, the excess is 450
    // - 400 = 50 bytes. When nothing is counted there is nothing to evict, and a file above the
    // limit is let through.
    if (used != 0 && used + size > m_sizeLimit)
        freeEntries(used + size - m_sizeLimit);
    m_reserved += size;
}

// Called with the lock held.
void JITFileCache::release(std::uint64_t size) { m_reserved -= size; }

// Called with the lock held.
void JITFileCache::freeEntries(std::uint64_t bytes)
{
    // The count is fixed at the start, so each entry is tried at most once and files that can't be
    // deleted don't loop forever. To free 50 bytes from copies of 30 and 40, both go: 20 remain
    // after the first, and min stops the second from wrapping below zero.
    for (std::size_t count = m_queue.size(); bytes > 0 && count > 0; --count) {
        auto first = m_queue.begin();
        const StrongChecksum checksum = first->second;
        m_queue.erase(first);
        CachedFileInfo& info = m_files.at(checksum);
        const fs::path path = pathOf(checksum);
        if (runInWorker([&] { return removeFile(path); })) {
            m_totalSize -= info.size;
            bytes -= std::min(bytes, info.size);
            m_files.erase(checksum);
        } else {
            cacheLogger.error("Failed to delete JIT cache file: {}", path.string());
            // Goes to the back of the queue under a new number, still counted in the total, so the
            // next eviction tries other copies first.
            enqueue(checksum, info);
        }
    }
}

// Called with the lock held. A checksum added again replaces its entry.
void JITFileCache::index(const StrongChecksum& checksum, std::uint64_t size)
{
    auto [it, added] = m_files.try_emplace(checksum);
    // The old size and queue key are taken out first, so replacing 10 bytes by 12 raises the total
    // by 2 and leaves one queue entry, now the newest.
    if (!added) {
        m_totalSize -= it->second.size;
        m_queue.erase(it->second.order);
    }
    it->second.size = size;
    enqueue(checksum, it->second);
    m_totalSize += size;
}

void JITFileCache::enqueue(const StrongChecksum& checksum, CachedFileInfo& info)
{
    // Numbers only grow, so the smallest key in m_queue is the entry queued longest ago.
    info.order = m_nextOrder++;
    m_queue.emplace(info.order, checksum);
}

fs::path JITFileCache::pathOf(const StrongChecksum& checksum) const { return m_folder / cachedFilePath(checksum); }

} // namespace quillo::jit
