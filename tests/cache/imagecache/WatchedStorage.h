/*
 * Serves in-memory strings through the storage interface and refuses writes. A test calls fresh(),
 * puts its files and perhaps installs a hook, then reads them through URLs of the scheme. Lookups
 * and opens resolve the URL path in one map, and an open stream keeps just the path and a
 * position, so each read fetches the current content again. One mutex guards the files, the counts
 * and the hook, for the handler and its streams alike.
 */
#pragma once
// A storage handler of the scheme "watched" that keeps files in memory,
// counts the lookups, opens and bytes read, and calls a hook before each
// read of a stream, so that a test can change a file between two reads.
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "base/storage/Storage.h"

namespace quillo::test {

class WatchedStorage final : public StorageHandler {
public:
    struct Counts {
        int lookups = 0;
        int opens = 0;
        std::uint64_t bytesRead = 0;
    };
    // Called with the path and the offset before each stream read.
    using ReadHook = std::function<void(const std::string& path, std::uint64_t offset)>;

    // Registered once for the process; every call starts with no files, counts or hook.
    static WatchedStorage& fresh()
    {
        // The registry has to hold on to the shared pointer it is given, since the lambda's own
        // copy ends with the lambda and the static keeps a bare pointer.
        static WatchedStorage* instance = [] {
            auto made = std::make_shared<WatchedStorage>();
            addStorageHandler(made);
            return made.get();
        }();
        std::lock_guard lock(instance->m_mutex);
        instance->m_files.clear();
        instance->m_counts = {};
        instance->m_hook = {};
        return *instance;
    }

    // A new version of the file: the content with a modification time one second later.
    void put(const std::string& path, std::string content)
    {
        std::lock_guard lock(m_mutex);
        File& file = m_files[path];
        // A new string replaces the old one instead of changing it in place. The first put of a
        // path starts from the default time and so gets second 1'600'000'001, the next one
        // 1'600'000'002; after fresh() the times start over.
        file.content = std::make_shared<std::string>(std::move(content));
        file.modified += FileTime::duration(10'000'000);
    }
    void onRead(ReadHook hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
    }
    Counts counts() const
    {
        std::lock_guard lock(m_mutex);
        return m_counts;
    }
    void resetCounts()
    {
        std::lock_guard lock(m_mutex);
        m_counts = {};
    }

    std::string urlSchema() const override { return "watched"; }
    bool canWrite() const override { return false; }
    StorageNode lookupNode(const URL& url) const override
    {
        std::lock_guard lock(m_mutex);
        // Counted before the search, so a lookup of a missing file counts too.
        ++m_counts.lookups;
        auto found = m_files.find(url.path().toString());
        if (found == m_files.end())
            return StorageNode();
        FileInfo info;
        info.name = url.name();
        // Size and time are taken at the moment of the lookup; a later put does not change the
        // info handed over here.
        info.size = found->second.content->size();
        info.timeModified = found->second.modified;
        info.isFile = true;
        return StorageNode(this, info, url);
    }
    StorageNode createDirectory(const URL&) const override { throw std::runtime_error("Read-only storage"); }
    StorageNode createFile(const URL&) const override { throw std::runtime_error("Read-only storage"); }
    FileStream openFile(const URL& url, FileMode mode, IOPriority) const override
    {
        std::lock_guard lock(m_mutex);
        // Opens that are refused, for a missing file or a mode other than read, raise the count as
        // well.
        ++m_counts.opens;
        auto found = m_files.find(url.path().toString());
        if (mode != FileMode::read || found == m_files.end())
            return FileStream();
        return FileStream(CountedRef<Stream>::create(this, found->first));
    }
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t, IOPriority priority) const override
    {
        // openFile takes the mutex itself, and a std::mutex must not be locked twice by one
        // thread, so it is not held here. The length asked for is not applied: the stream runs
        // from the offset to the end of the file.
        FileStream stream = openFile(url, FileMode::read, priority);
        if (!stream.isOpen())
            throw std::runtime_error("Failed to open file for reading");
        stream.seek(offset);
        return stream;
    }
    std::string readBinary(const URL& url, IOPriority priority) const override
    {
        return readFileStream(url, 0, toEndOfFile, priority).readAll();
    }
    void writeBinary(const URL&, std::string_view, IOPriority) const override
    {
        throw std::runtime_error("Read-only storage");
    }
    void rename(const URL&, const URL&) const override { throw std::runtime_error("Read-only storage"); }
    bool remove(const URL&) const override { return false; }
    void enumerateChildren(const URL&, const std::function<bool(const StorageNode&)>&) const override {}
    DirectoryWatcherRef watchDirectory(const URL&, bool) const override { return {}; }

private:
    struct File {
        std::shared_ptr<std::string> content;
        FileTime modified = FileTime(FileTime::duration(1'600'000'000LL * 10'000'000));
    };

    // Reads what the path holds at each read, as a file written in place is seen.
    class Stream final : public RandomAccessStream {
    public:
        Stream(const WatchedStorage* storage, std::string path) : m_storage(storage), m_path(std::move(path)) {}
        bool isOpen() const override { return m_open; }
        bool readable() const override { return true; }
        bool writable() const override { return false; }
        std::size_t read(std::span<std::byte> buffer) override
        {
            ReadHook hook;
            {
                std::lock_guard lock(m_storage->m_mutex);
                // The hook is copied under the lock and called after its release, so it may itself
                // call put() or counts(), which lock the same mutex.
                hook = m_storage->m_hook;
            }
            if (hook)
                hook(m_path, m_position);
            std::lock_guard lock(m_storage->m_mutex);
            const std::string& content = *m_storage->m_files.at(m_path).content;
            // Uses the content as the hook left it. With 10 bytes, position 8 and a buffer of 4,
            // count is 2. If the hook has cut the file to 5 bytes, the position lies past the end
            // and count is 0, where the bare subtraction would wrap around.
            const std::size_t count =
                m_position < content.size() ? std::min<std::size_t>(buffer.size(), content.size() - m_position) : 0;
            std::memcpy(buffer.data(), content.data() + m_position, count);
            m_position += count;
            m_storage->m_counts.bytesRead += count;
            return count;
        }
        void write(std::span<const std::byte>) override { throw std::runtime_error("Read-only storage"); }
        void seek(std::uint64_t offset) override { m_position = offset; }
        std::uint64_t tell() const override { return m_position; }
        std::uint64_t size() const override
        {
            std::lock_guard lock(m_storage->m_mutex);
            return m_storage->m_files.at(m_path).content->size();
        }
        void truncate(std::uint64_t) override { throw std::runtime_error("Read-only storage"); }
        void flush() override {}
        void finalize() override {}
        void close() override { m_open = false; }

    private:
        const WatchedStorage* m_storage;
        std::string m_path;
        // seek() and tell() use the position without the lock, so one stream belongs to one thread
        // at a time.
        std::uint64_t m_position = 0;
        bool m_open = true;
    };

    mutable std::mutex m_mutex;
    std::map<std::string, File> m_files;
    // Mutable because the const lookups, opens and reads do the counting.
    mutable Counts m_counts;
    ReadHook m_hook;
};

} // namespace quillo::test
