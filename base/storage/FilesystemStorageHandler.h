#pragma once
// The handler of "file" URLs: the local file system. Blocking work runs on
// worker threads while the calling task waits. The streams it opens share
// two process-wide I/O slots, granted by priority.
#include <utility>

#include "base/storage/StorageHandler.h"
#include "base/storage/StorageNode.h"
#include "core/runtime/TaskSemaphore.h"

namespace quillo {

class FilesystemStorageHandler final : public StorageHandler {
public:
    std::string urlSchema() const override { return "file"; }
    bool canWrite() const override { return true; }
    StorageNode lookupNode(const URL& url) const override;
    // One folder (its parent must exist), synced in its parent, so that a
    // power loss cannot take what is then put into it.
    StorageNode createDirectory(const URL& url) const override;
    StorageNode createFile(const URL& url) const override;
    FileStream openFile(const URL& url, FileMode mode, IOPriority priority) const override;
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                              IOPriority priority) const override;
    std::string readBinary(const URL& url, IOPriority priority) const override;
    // Writes a temporary sibling and renames it onto the target, so the
    // target is never seen half-written.
    void writeBinary(const URL& url, std::string_view bytes, IOPriority priority) const override;
    // rename(2) and a sync of the target's folder.
    void rename(const URL& from, const URL& to) const override;
    bool remove(const URL& url) const override;
    void enumerateChildren(const URL& url, const std::function<bool(const StorageNode&)>& callable) const override;
    DirectoryWatcherRef watchDirectory(const URL& url, bool recursive) const override;
};

// The two I/O slots of the handler's streams.
TaskSemaphore& fileIOSlots();

// One of those slots, taken by a task and handed on with the worker job that
// does the I/O. It may be released, or kept for further work, on any thread.
class FileIOSlot {
public:
    FileIOSlot() = default;
    // Waits by priority; interruptible.
    static FileIOSlot acquire(IOPriority priority);
    // Never waits: empty when no slot is free or others wait for one.
    static FileIOSlot tryAcquire();

    ~FileIOSlot() { release(); }
    FileIOSlot(FileIOSlot&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}
    FileIOSlot& operator=(FileIOSlot&& other) noexcept;

    explicit operator bool() const { return m_held; }
    void release();
    // Hands the slot to whoever waits for one, else keeps it. False when
    // it was handed on (or not held).
    bool keepUnlessWanted();

private:
    explicit FileIOSlot(bool held) : m_held(held) {}

    bool m_held = false;
};

// The native path of a "file" URL as it is stored on disk (see resolveOnDisk).
// Blocking; throws URLError for paths that cannot be native.
std::filesystem::path diskPathOf(const URL& url);

} // namespace quillo
