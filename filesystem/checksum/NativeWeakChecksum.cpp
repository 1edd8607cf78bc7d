#include "filesystem/checksum/NativeWeakChecksum.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

#include "base/storage/FilesystemStorageHandler.h"
#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "core/runtime/TaskCondition.h"
#include "core/runtime/WorkerPool.h"

namespace quillo {
namespace {

// A file that cannot be opened fails as a lookup followed by an open would:
// "find" when nothing (or a folder) is there, "open" otherwise.
[[noreturn]] void throwOpenFailure(const URL& url)
{
    bool found = false;
    try {
        auto info = nativeFileInfo(diskPathOf(url));
        found = info && !info->isDirectory;
    } catch (const std::exception&) {
    }
    throw std::runtime_error(std::string(found ? "Could not open" : "Could not find") +
                             " file for weak checksum computation at " + url.toString());
}


int openNative(const URL& url)
{
    std::filesystem::path path;
    try {
        path = url.nativePath();
    } catch (const std::exception&) {
        throwOpenFailure(url);
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        // The name may be stored in another normal form.
        std::filesystem::path onDisk;
        try {
            onDisk = resolveOnDisk(path);
        } catch (const std::exception&) {
        }
        if (!onDisk.empty() && onDisk != path)
            fd = ::open(onDisk.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0)
        throwOpenFailure(url);
    return fd;
}

void readExactlyAt(int fd, std::span<std::byte> buffer, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t count = ::pread(fd, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystemError("Failed to read file", errno);
        }
        if (count == 0)
            throw EndOfStreamError();
        done += static_cast<std::size_t>(count);
    }
}

// Cleared once the kernel refuses a cached-only open or read of any kind
// (an old kernel, a filter of system calls): every file goes to a worker then.
std::atomic<bool> cachedReadsWork{true};

bool refusedOutright(int error) { return error == ENOSYS || error == EPERM || error == EINVAL; }

// The file opened only through names the kernel holds in its caches; -1
// when that cannot be done without waiting for the disk.
int openCached(const std::filesystem::path& path)
{
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_CACHED;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0 && refusedOutright(errno))
        cachedReadsWork = false;
    return static_cast<int>(fd);
}

// The whole range from the page cache, or false without waiting for the disk.
bool readCachedAt(int fd, std::span<std::byte> buffer, std::uint64_t offset)
{
    iovec part{buffer.data(), buffer.size()};
    ssize_t count;
    do
        count = ::preadv2(fd, &part, 1, static_cast<off_t>(offset), RWF_NOWAIT);
    while (count < 0 && errno == EINTR);
    if (count < 0 && errno == ENOSYS)
        cachedReadsWork = false;
    return count == static_cast<ssize_t>(buffer.size());
}

// What the checksum hashes when the file's name and the bytes it needs are
// all in the kernel's caches; empty otherwise, and for anything unusual
// (a failure, a folder, a short read), which the worker path then reports.
std::optional<WeakChecksumInput> readCachedWeakChecksumInput(const URL& url)
{
    if (!cachedReadsWork.load(std::memory_order_relaxed))
        return std::nullopt;
    std::filesystem::path path;
    try {
        path = url.nativePath();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const int opened = openCached(path);
    if (opened < 0)
        return std::nullopt;
    Descriptor fd(opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::optional<WeakChecksumInput> input(std::in_place, static_cast<std::uint64_t>(st.st_size));
    auto ranges = input->ranges();
    for (std::size_t i = 0; i < ranges.size(); ++i)
        if (!readCachedAt(fd.get(), input->bufferOf(i), ranges[i].offset))
            return std::nullopt;
    return input;
}

// The files of one batch. Each job holds a slot for its I/O, then passes it
// on to the batch's next file (a new job) unless another party waits for a
// slot, and hashes its own file meanwhile. The task starts a job whenever
// none is running and files are left.
class Batch : public std::enable_shared_from_this<Batch> {
public:
    explicit Batch(std::vector<URL> urls) : m_urls(std::move(urls)), m_results(m_urls.size()) {}

    std::vector<WeakChecksumResult> run(IOPriority priority)
    {
        std::unique_lock lock(m_mutex);
        try {
            while (m_finished < m_urls.size()) {
                if (m_running > 0) {
                    m_changed.wait(lock);
                    continue;
                }
                lock.unlock();
                startJob(FileIOSlot::acquire(priority));
                while (hasWork()) {
                    FileIOSlot extra = FileIOSlot::tryAcquire();
                    if (!extra || !startJob(std::move(extra)))
                        break;
                }
                lock.lock();
            }
        } catch (...) {
            if (!lock.owns_lock())
                lock.lock();
            m_abandoned = true;
            throw;
        }
        return std::move(m_results);
    }

private:
    bool hasWork()
    {
        std::lock_guard lock(m_mutex);
        return !m_abandoned && m_next < m_urls.size();
    }

    // False when no file is left for it; the slot is released then.
    bool startJob(FileIOSlot slot)
    {
        std::size_t index;
        {
            std::lock_guard lock(m_mutex);
            if (m_abandoned || m_next >= m_urls.size())
                return false;
            index = m_next++;
            ++m_running;
        }
        // Job functions are copied, the slot is not.
        auto held = std::make_shared<FileIOSlot>(std::move(slot));
        WorkerPool::shared().post([self = shared_from_this(), index, held] { self->runJob(index, std::move(*held)); });
        return true;
    }

    void runJob(std::size_t index, FileIOSlot slot)
    {
        WeakChecksumResult result;
        std::optional<WeakChecksumInput> input;
        try {
            input.emplace(readNativeWeakChecksumInput(m_urls[index]));
        } catch (const std::exception& e) {
            result.error = e.what();
        }
        if (hasWork() && slot.keepUnlessWanted() && startJob(std::move(slot)) && hasWork()) {
            if (FileIOSlot extra = FileIOSlot::tryAcquire())
                startJob(std::move(extra));
        }
        slot.release();
        if (input) {
            try {
                result.checksum = input->digest();
            } catch (const std::exception& e) {
                result.error = e.what();
            }
        }
        std::lock_guard lock(m_mutex);
        m_results[index] = std::move(result);
        ++m_finished;
        if (--m_running == 0)
            m_changed.notify();
    }

    const std::vector<URL> m_urls;
    std::mutex m_mutex;
    TaskCondition m_changed;
    std::vector<WeakChecksumResult> m_results;
    std::size_t m_next = 0;
    std::size_t m_finished = 0;
    std::size_t m_running = 0;
    bool m_abandoned = false;
};

} // namespace

bool isNativeFileURL(const URL& url)
{
    return dynamic_cast<const FilesystemStorageHandler*>(storageHandlerFor(url.scheme())) != nullptr;
}

WeakChecksumInput readNativeWeakChecksumInput(const URL& url)
{
    Descriptor fd(openNative(url));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode))
        throwOpenFailure(url);
    WeakChecksumInput input(static_cast<std::uint64_t>(st.st_size));
    auto ranges = input.ranges();
    for (std::size_t i = 0; i < ranges.size(); ++i)
        readExactlyAt(fd.get(), input.bufferOf(i), ranges[i].offset);
    fd.close();
    return input;
}

WeakChecksum nativeWeakChecksum(const URL& url, IOPriority priority)
{
    // A file in the caches costs less to read here than a worker job's
    // handoff; the read holds a slot all the same, when one is free.
    if (FileIOSlot free = FileIOSlot::tryAcquire()) {
        std::optional<WeakChecksumInput> cached = readCachedWeakChecksumInput(url);
        free.release();
        if (cached)
            return cached->digest();
    }
    FileIOSlot slot = FileIOSlot::acquire(priority);
    return runInWorker([&] {
        std::optional<WeakChecksumInput> input;
        {
            FileIOSlot held = std::move(slot);
            input.emplace(readNativeWeakChecksumInput(url));
        }
        return input->digest();
    });
}

std::vector<WeakChecksumResult> nativeWeakChecksums(std::vector<URL> urls, IOPriority priority)
{
    if (urls.empty())
        return {};
    return std::make_shared<Batch>(std::move(urls))->run(priority);
}

} // namespace quillo
