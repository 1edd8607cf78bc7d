#include "librarystorage/import/FileTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "base/storage/FileStream.h"
#include "base/storage/NativeFiles.h"
#include "base/storage/Storage.h"
#include "core/log/Log.h"
#include "filesystem/io/FileCopy.h"
#include "filesystem/checksum/StrongChecksumStream.h"
#include "librarystorage/storage/Placement.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.import");

constexpr std::size_t chunkSize = 4 << 20;

// Writes chunks on a thread of its own, so that hashing one chunk and
// reading the next overlap with writing the previous one.
class ChunkWriter {
public:
    explicit ChunkWriter(int fd) : m_fd(fd), m_thread([this] { run(); }) {}
    ~ChunkWriter()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // Waits until the previous chunk is written; its failure is thrown here.
    void write(const std::byte* data, std::size_t size)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_data == nullptr; });
        rethrow();
        m_data = data;
        m_size = size;
        m_changed.notify_all();
    }
    // Waits until everything handed over is written.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_data == nullptr; });
        rethrow();
    }

private:
    void rethrow()
    {
        if (m_failure)
            std::rethrow_exception(std::exchange(m_failure, nullptr));
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_data != nullptr || m_closing; });
            if (m_data == nullptr)
                return;
            const auto* data = m_data;
            const std::size_t size = m_size;
            lock.unlock();
            std::exception_ptr failure;
            try {
                writeAll(m_fd, std::string_view(reinterpret_cast<const char*>(data), size));
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure && !m_failure)
                m_failure = failure;
            m_data = nullptr;
            m_changed.notify_all();
        }
    }

    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::byte* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_closing = false;
    std::exception_ptr m_failure;
    std::thread m_thread;
};

} // namespace

StagedCopy stageCopy(const URL& source, const std::filesystem::path& target, bool durable)
{
    const StorageNode node = lookupFileNode(source);
    if (!node)
        throw std::runtime_error("File not found: " + source.toString());
    FileStream input = node.readStream();
    if (!input.isOpen())
        throw std::runtime_error("Failed to open " + source.toString());
    TemporaryFile temporary = createTemporarySibling(target);
    Descriptor output(temporary.fd);
    StagedCopy staged{temporary.path, {}};
    try {
        StrongChecksumStream hash = createStrongChecksumStream();
        // Buffers no larger than the file, left uninitialised: small files are common.
        const std::size_t capacity = std::clamp<std::uint64_t>(node.size() + 1, 64 << 10, chunkSize);
        // A file larger than one buffer gets two: one being written while
        // the other is read and hashed.
        const bool overlap = node.size() >= capacity;
        const auto first = std::make_unique_for_overwrite<std::byte[]>(capacity);
        const auto second = overlap ? std::make_unique_for_overwrite<std::byte[]>(capacity) : nullptr;
        std::byte* const buffers[2] = {first.get(), overlap ? second.get() : first.get()};
        std::optional<ChunkWriter> writer; // declared after the buffers: joins before they go
        if (overlap)
            writer.emplace(output.get());
        for (int current = 0;; current ^= 1) {
            std::byte* buffer = buffers[current];
            const std::size_t count = input.read(std::span(buffer, capacity));
            if (count == 0)
                break;
            hash.write(std::span(buffer, count));
            if (writer)
                writer->write(buffer, count);
            else
                writeAll(output.get(), std::string_view(reinterpret_cast<const char*>(buffer), count));
        }
        if (writer)
            writer->finish();
        // The copy keeps the source's time: a file without a date inside is
        // dated by it.
        const FileTime modified = node.info().timeModified;
        if (modified != FileTime{} && !setModificationTime(temporary.path, modified))
            logger.warn("Could not give {} the modification time of {}", target.string(), source.toString());
        hash.finalize();
        staged.checksum = hash.checksum();
        if (durable)
            syncDescriptor(output.get());
        else // start the writing back; the batch's sync then finds it done
            ::sync_file_range(output.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        output.close();
    } catch (...) {
        removeQuietly(temporary.path);
        throw;
    }
    return staged;
}

PlaceResult placeStagedCopy(const StagedCopy& copy, const std::filesystem::path& target, bool durable)
{
    // The bytes reach the disk before the name does, so that a power loss
    // never leaves a file cut short under the target's name; only the
    // folder's sync waits for the batch.
    if (!durable)
        syncPath(copy.temporary);
    const int error = renameNoReplace(copy.temporary, target);
    if (error == 0) {
        if (durable)
            syncDirectory(target.parent_path());
        return PlaceResult::placed;
    }
    if (error != EEXIST)
        throwSystemError("Failed to place " + target.string(), error);
    if (fileChecksum(target) != copy.checksum)
        return PlaceResult::occupied;
    if (durable)
        syncPath(target);
    removeQuietly(copy.temporary);
    return PlaceResult::sameContent;
}

MoveResult renameWithoutReplacing(const std::filesystem::path& source, const std::filesystem::path& target, bool durable)
{
    const int error = renameNoReplace(source, target);
    if (error == EXDEV)
        return MoveResult::otherFileSystem;
    if (error == EEXIST)
        return MoveResult::occupied;
    if (error != 0)
        throwSystemError("Failed to move " + source.string() + " to " + target.string(), error);
    if (!durable)
        return MoveResult::moved;
    syncDirectory(target.parent_path());
    if (source.parent_path() != target.parent_path())
        syncDirectory(source.parent_path());
    return MoveResult::moved;
}

void removeAndSync(const std::filesystem::path& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throwSystemError("Failed to remove " + path.string(), errno);
    syncDirectory(path.parent_path());
}

void syncFilesAndFolders(const std::vector<std::filesystem::path>& files)
{
    std::vector<std::filesystem::path> folders;
    for (const auto& file : files) {
        if (!syncPath(file, IfMissing::skip))
            continue;
        if (std::find(folders.begin(), folders.end(), file.parent_path()) == folders.end())
            folders.push_back(file.parent_path());
    }
    for (const auto& folder : folders)
        syncDirectory(folder);
}

void removeQuietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

StrongChecksum fileChecksum(const std::filesystem::path& path)
{
    return calculateChecksumNoThread(URL::fromNativePath(path));
}

} // namespace quillo
