/*
 * Maps "file" URLs to blocking system calls and runs those on workers while the calling task
 * waits. URLs become disk paths inside the worker jobs, since resolving a path blocks too. Stream
 * reads and writes, like writeBinary, also hold one of two shared slots; lookups, opens, listings,
 * renames and removals take none. Lookups, opens and watches report failure by an empty result,
 * while reads, writes and renames throw.
 */
#include "base/storage/FilesystemStorageHandler.h"

#include <cerrno>
#include <dirent.h>
#include <stdexcept>
#include <type_traits>

#include "base/storage/InotifyWatcher.h"
#include "base/storage/NativeFiles.h"
#include "base/storage/Normalize.h"
#include "base/storage/PosixFileStream.h"
#include "core/log/Log.h"
#include "core/runtime/WorkerPool.h"

namespace quillo {
namespace {

constexpr LogChannel logger("nurvel.io.storagehandlers.filesystem");

// Holds one I/O slot for the length of one operation.
class IOSlot {
public:
    // When the lock throws, no object exists and the destructor does not run, so a slot never
    // taken is not given back.
    explicit IOSlot(IOPriority priority) { fileIOSlots().lock(priority.value); }
    ~IOSlot() { fileIOSlots().unlock(); }
    IOSlot(const IOSlot&) = delete;
    IOSlot& operator=(const IOSlot&) = delete;
};

// A file stream whose blocking operations each take a slot and run on a worker.
class GuardedFileStream final : public RandomAccessStream {
public:
    GuardedFileStream(std::unique_ptr<PosixFileStream> file, IOPriority priority)
        : m_file(std::move(file)), m_priority(priority)
    {
    }

    bool isOpen() const override { return m_file->isOpen(); }
    bool readable() const override { return m_file->readable(); }
    bool writable() const override { return m_file->writable(); }
    std::uint64_t tell() const override { return m_file->tell(); }
    std::uint64_t size() const override { return m_file->size(); }
    int nativeDescriptor() const override { return m_file->nativeDescriptor(); }

    std::size_t read(std::span<std::byte> buffer) override
    {
        // The job refers to the caller's buffer, which stays alive because the calling task waits
        // for the worker to finish.
        return guarded([&] { return m_file->read(buffer); });
    }
    void write(std::span<const std::byte> bytes) override
    {
        guarded([&] { m_file->write(bytes); });
    }
    void seek(std::uint64_t offset) override
    {
        IOSlot slot(m_priority);
        m_file->seek(offset);
    }
    void truncate(std::uint64_t length) override
    {
        guarded([&] { m_file->truncate(length); });
    }
    void flush() override
    {
        IOSlot slot(m_priority);
        m_file->flush();
    }
    void finalize() override
    {
        guarded([&] { m_file->finalize(); });
    }
    void close() override
    {
        guarded([&] { m_file->close(); });
    }

private:
    template <class F>
    auto guarded(F&& operation) -> std::invoke_result_t<F>
    {
        // The slot comes first, so a task waiting its turn does not occupy a worker; it is freed
        // once the operation has ended.
        IOSlot slot(m_priority);
        return runInWorker(std::forward<F>(operation));
    }

    std::unique_ptr<PosixFileStream> m_file;
    IOPriority m_priority;
};

std::string lastSegmentName(const URL& url) { return normalizeOS(url.name()); }

} // namespace

TaskSemaphore& fileIOSlots()
{
    // Never deleted, so slots can still be released while static objects are destroyed at exit.
    // With two slots, a third operation waits until one of the first two ends.
    static TaskSemaphore* slots = new TaskSemaphore(2);
    return *slots;
}

// Made at process start, before any handler operation.
[[maybe_unused]] static TaskSemaphore& g_ioSemaphore = fileIOSlots();

FileIOSlot FileIOSlot::acquire(IOPriority priority)
{
    fileIOSlots().lock(priority.value);
    return FileIOSlot(true);
}

FileIOSlot FileIOSlot::tryAcquire() { return FileIOSlot(fileIOSlots().tryLock()); }

FileIOSlot& FileIOSlot::operator=(FileIOSlot&& other) noexcept
{
    if (this != &other) {
        // Gives up its own slot before taking over the other's; otherwise that slot would never
        // return to the pool.
        release();
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void FileIOSlot::release()
{
    if (std::exchange(m_held, false))
        fileIOSlots().unlock();
}

bool FileIOSlot::keepUnlessWanted()
{
    if (!m_held)
        return false;
    TaskSemaphore& slots = fileIOSlots();
    // The slot is offered first and then requested again. tryLock fails when others wait, so with
    // one task queued the slot goes to it and this returns false; with nobody queued it can be
    // taken straight back.
    slots.unlock();
    m_held = slots.tryLock();
    return m_held;
}

std::filesystem::path diskPathOf(const URL& url) { return resolveOnDisk(url.nativePath()); }

StorageNode FilesystemStorageHandler::lookupNode(const URL& url) const
{
    // A std::exception ends as an empty node, so callers can tell a failed lookup from a missing
    // item by the log alone.
    try {
        // Names the kernel holds in its caches are looked up on the calling
        // thread; everything else (and every miss) on a worker.
        if (auto cached = cachedNativeFileInfo(url.nativePath()))
            return StorageNode(this, std::move(*cached), url);
        auto info = runInWorker([&] { return nativeFileInfo(diskPathOf(url)); });
        if (!info)
            return StorageNode();
        return StorageNode(this, std::move(*info), url);
    } catch (const std::exception& e) {
        logger.failure(LogLevel::diagnostic, "Failed too look up node " + url.toString(), e);
        return StorageNode();
    }
}

StorageNode FilesystemStorageHandler::createDirectory(const URL& url) const
{
    StorageNode existing = lookupNode(url);
    if (existing) {
        if (!existing.isDirectory())
            throw std::runtime_error("A non-directory of the same name already exists.");
        return existing;
    }
    runInWorker([&] {
        const std::filesystem::path path = diskPathOf(url);
        // Durable in its parent before anything is put into it.
        if (std::filesystem::create_directory(path))
            syncDirectory(path.parent_path());
    });
    FileInfo info;
    info.name = lastSegmentName(url);
    info.isDirectory = true;
    return StorageNode(this, std::move(info), url);
}

// Touches no disk: the node just names a file, which comes into being when it is opened in a
// creating mode or written. Its isFile flag is false.
StorageNode FilesystemStorageHandler::createFile(const URL& url) const
{
    FileInfo info;
    info.name = lastSegmentName(url);
    return StorageNode(this, std::move(info), url);
}

FileStream FilesystemStorageHandler::openFile(const URL& url, FileMode mode, IOPriority priority) const
{
    try {
        // Opening takes no slot; the priority is kept in the stream and used for its later
        // operations.
        auto file = runInWorker([&] { return std::make_unique<PosixFileStream>(diskPathOf(url), mode); });
        if (!file->isOpen())
            return FileStream();
        return FileStream(CountedRef<GuardedFileStream>::create(std::move(file), priority));
    } catch (const std::exception&) {
        return FileStream();
    }
}

FileStream FilesystemStorageHandler::readFileStream(const URL& url, std::uint64_t offset, std::uint64_t /*length*/,
                                                    IOPriority priority) const
{
    FileStream stream = openFile(url, FileMode::read, priority);
    if (!stream.isOpen())
        throw std::runtime_error("Failed to open file for reading");
    // The length is not used: the stream starts at the offset and can be read to the end of the
    // file.
    stream.seek(offset);
    return stream;
}

std::string FilesystemStorageHandler::readBinary(const URL& url, IOPriority priority) const
{
    FileStream stream = openFile(url, FileMode::read, priority);
    if (!stream.isOpen())
        throw std::runtime_error("Failed to open file for reading");
    // Each piece that readAll reads takes a slot of its own, so other I/O can get in between the
    // pieces of a large file.
    std::string content = stream.readAll();
    stream.close();
    return content;
}

void FilesystemStorageHandler::writeBinary(const URL& url, std::string_view bytes, IOPriority priority) const
{
    std::filesystem::path path;
    try {
        // Resolved before the slot is taken, so a bad path fails without queueing, and with one
        // fixed message. Errors of the write itself pass through unchanged.
        path = runInWorker([&] { return diskPathOf(url); });
    } catch (const std::exception&) {
        throw std::runtime_error("Failed to create file for writing");
    }
    IOSlot slot(priority);
    runInWorker([&] { writeFileReplacing(path, bytes); });
}

void FilesystemStorageHandler::rename(const URL& from, const URL& to) const
{
    runInWorker([&] { renameReplacing(diskPathOf(from), diskPathOf(to)); });
}

bool FilesystemStorageHandler::remove(const URL& url) const
{
    try {
        return runInWorker([&] { return ::remove(diskPathOf(url).c_str()) == 0; });
    } catch (const std::exception&) {
        return false;
    }
}

void FilesystemStorageHandler::enumerateChildren(const URL& url,
                                                 const std::function<bool(const StorageNode&)>& callable) const
{
    std::vector<FileInfo> entries;
    try {
        // The whole listing is gathered first, so the callback runs on the calling task with the
        // folder already closed.
        entries = runInWorker([&] {
            std::filesystem::path directory = diskPathOf(url);
            DIR* dir = ::opendir(directory.c_str());
            if (!dir)
                throwSystemError("Failed to open directory " + directory.string(), errno);
            std::vector<FileInfo> found;
            try {
                // readdir returns null both at the end and on failure; errno tells them apart, so
                // it must be zero before each call that matters.
                errno = 0;
                while (dirent* entry = ::readdir(dir)) {
                    std::string_view name(entry->d_name);
                    if (name == "." || name == "..")
                        continue;
                    // An entry removed since the listing is left out.
                    if (auto info = nativeFileInfo(directory / entry->d_name))
                        found.push_back(std::move(*info));
                    errno = 0;
                }
                if (errno != 0)
                    throwSystemError("Failed to list directory " + directory.string(), errno);
            } catch (...) {
                ::closedir(dir);
                throw;
            }
            ::closedir(dir);
            return found;
        });
    } catch (const std::exception& e) {
        logger.failure(LogLevel::diagnostic, "Failed to read directory entries", e);
        return;
    }
    for (auto& info : entries) {
        URL child = url.withSegment(normalizeInternal(info.name));
        if (!callable(StorageNode(this, std::move(info), std::move(child))))
            break;
    }
}

DirectoryWatcherRef FilesystemStorageHandler::watchDirectory(const URL& url, bool recursive) const
{
    try {
        // The path is resolved on a worker, but the watcher is made on the calling thread because
        // it needs that thread's event loop.
        std::filesystem::path path = runInWorker([&] { return diskPathOf(url); });
        return CountedRef<InotifyWatcher>::create(std::move(path), recursive);
    } catch (const std::exception& e) {
        logger.debug("Failed to watch {}: {}", url.toString(), e.what());
        return DirectoryWatcherRef();
    }
}

} // namespace quillo
