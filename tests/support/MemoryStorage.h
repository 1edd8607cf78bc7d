#pragma once
// A storage handler of the scheme "mem" that keeps files in memory, for tests
// of code that reads and writes through storage handlers.
//
// It can be told to fail like the "file" handler fails on a bad disk: each
// step (read, write, sync, rename, removal) from a given call on, or once a
// given number of bytes went through it. Failures are sticky, as a full or
// broken disk stays so, and raise what the "file" handler raises:
// std::system_error "Failed to read file", "Failed to write file" (after
// writing what still fitted), "Failed to sync file", "Failed to rename A to B";
// a removal returns false. Streams opened to append start at the end.
// writeBinary replaces a file the way the "file" handler does: a hidden
// temporary sibling, written, synced and renamed onto the target, so every
// one of those steps can fail. rename, as a handler operation, is that same
// renaming step.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "base/storage/Storage.h"

namespace quillo::test {

enum class StorageStep { read, write, sync, rename, remove };

class MemoryStorage final : public StorageHandler {
public:
    struct File {
        std::string content;
        FileTime modified = FileTime(FileTime::duration(1'500'000'000LL * 10'000'000));
        std::optional<std::size_t> failReadsFrom; // stream reads of this file fail from this offset
        bool failReadStream = false;              // readFileStream fails
        bool removable = true;
    };

    // Registered once for the process; every call starts with no files and no faults.
    static MemoryStorage& fresh()
    {
        static MemoryStorage* instance = [] {
            auto made = std::make_shared<MemoryStorage>();
            addStorageHandler(made);
            return made.get();
        }();
        std::lock_guard lock(instance->m_mutex);
        instance->m_files.clear();
        instance->m_steps = {};
        return *instance;
    }

    // --- Faults --------------------------------------------------------------

    // The step fails from its call number "calls" on (counted from 0 since fresh()).
    void failAfterCalls(StorageStep step, std::size_t calls, int error = EIO)
    {
        std::lock_guard lock(m_mutex);
        auto& s = m_steps[index(step)];
        s.failAfterCalls = calls;
        s.error = error;
    }
    // Reads and writes fail once "bytes" bytes went through them in all
    // (counted since fresh()); a write that crosses the limit writes what fits first.
    void failAfterBytes(StorageStep step, std::uint64_t bytes, int error = ENOSPC)
    {
        std::lock_guard lock(m_mutex);
        auto& s = m_steps[index(step)];
        s.failAfterBytes = bytes;
        s.error = error;
    }
    // What the steps did so far, failed calls included: a fault-free run tells
    // the failure points a test can then try one by one.
    std::size_t calls(StorageStep step) const
    {
        std::lock_guard lock(m_mutex);
        return m_steps[index(step)].calls;
    }
    std::uint64_t bytes(StorageStep step) const
    {
        std::lock_guard lock(m_mutex);
        return m_steps[index(step)].bytes;
    }

    // --- Files ---------------------------------------------------------------

    std::shared_ptr<File> put(const std::string& path, std::string content)
    {
        auto file = std::make_shared<File>();
        file->content = std::move(content);
        std::lock_guard lock(m_mutex);
        m_files[path] = file;
        return file;
    }
    std::shared_ptr<File> get(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_files.find(path);
        return it == m_files.end() ? nullptr : it->second;
    }
    std::vector<std::string> paths() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> all;
        for (const auto& [path, file] : m_files)
            all.push_back(path);
        return all;
    }
    // Puts the file "from" in place of "to" in one step.
    void rename(const std::string& from, const std::string& to) const
    {
        std::lock_guard lock(m_mutex);
        admit(StorageStep::rename, 0, [&] { return "Failed to rename " + from + " to " + to; });
        auto it = m_files.find(from);
        if (it == m_files.end())
            throw std::system_error(ENOENT, std::generic_category(), "Failed to rename " + from + " to " + to);
        auto file = it->second;
        m_files.erase(it);
        m_files[to] = std::move(file);
    }

    // --- StorageHandler ------------------------------------------------------

    std::string urlSchema() const override { return "mem"; }
    bool canWrite() const override { return true; }

    StorageNode lookupNode(const URL& url) const override
    {
        auto file = get(url.path().toString());
        if (!file)
            return StorageNode();
        FileInfo info;
        info.name = url.name();
        info.size = file->content.size();
        info.timeModified = file->modified;
        info.isFile = true;
        return StorageNode(this, info, url);
    }
    StorageNode createDirectory(const URL&) const override { throw std::runtime_error("No folders in memory"); }
    StorageNode createFile(const URL& url) const override
    {
        FileInfo info;
        info.name = url.name();
        return StorageNode(this, info, url);
    }
    FileStream openFile(const URL& url, FileMode mode, IOPriority) const override
    {
        std::string path = url.path().toString();
        auto file = get(path);
        if (mode == FileMode::createTrunc) {
            if (!file)
                file = const_cast<MemoryStorage*>(this)->put(path, "");
            file->content.clear();
        }
        if (!file && mode == FileMode::append)
            file = const_cast<MemoryStorage*>(this)->put(path, "");
        if (!file)
            return FileStream();
        auto stream = CountedRef<Stream>::create(this, file);
        if (mode == FileMode::append)
            stream->seek(file->content.size());
        return FileStream(std::move(stream));
    }
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t, IOPriority p) const override
    {
        auto file = get(url.path().toString());
        if (file && file->failReadStream)
            throw std::runtime_error("Simulated read stream failure");
        FileStream stream = openFile(url, FileMode::read, p);
        if (!stream.isOpen())
            throw std::runtime_error("Failed to open file for reading");
        stream.seek(offset);
        return stream;
    }
    std::string readBinary(const URL& url, IOPriority p) const override
    {
        return readFileStream(url, 0, toEndOfFile, p).readAll();
    }
    void writeBinary(const URL& url, std::string_view bytes, IOPriority p) const override
    {
        std::string target = url.path().toString();
        URL temporaryURL = url.parent().withSegment("." + url.name() + ".tmp");
        std::string temporary = temporaryURL.path().toString();
        try {
            FileStream stream = openFile(temporaryURL, FileMode::createTrunc, p);
            stream.write(bytes);
            stream.finalize();
            stream.close();
            rename(temporary, target);
        } catch (...) {
            std::lock_guard lock(m_mutex);
            m_files.erase(temporary);
            throw;
        }
    }
    void rename(const URL& from, const URL& to) const override
    {
        rename(from.path().toString(), to.path().toString());
    }
    bool remove(const URL& url) const override
    {
        std::lock_guard lock(m_mutex);
        try {
            admit(StorageStep::remove, 0, [] { return std::string(); });
        } catch (const std::system_error&) {
            return false;
        }
        auto it = m_files.find(url.path().toString());
        if (it == m_files.end() || !it->second->removable)
            return false;
        m_files.erase(it);
        return true;
    }
    void enumerateChildren(const URL&, const std::function<bool(const StorageNode&)>&) const override {}
    DirectoryWatcherRef watchDirectory(const URL&, bool) const override { return {}; }

private:
    struct Step {
        std::size_t calls = 0;
        std::uint64_t bytes = 0;
        std::optional<std::size_t> failAfterCalls;
        std::optional<std::uint64_t> failAfterBytes;
        int error = 0;
    };

    static std::size_t index(StorageStep step) { return static_cast<std::size_t>(step); }

    // Counts a call of the step that wants to move "wanted" bytes; returns how
    // many it may move, or throws the step's error when it may move none.
    // The caller holds m_mutex.
    template <class Message>
    std::uint64_t admit(StorageStep step, std::uint64_t wanted, const Message& message) const
    {
        Step& s = m_steps[index(step)];
        std::size_t call = s.calls++;
        if (s.failAfterCalls && call >= *s.failAfterCalls)
            throw std::system_error(s.error, std::generic_category(), message());
        std::uint64_t allowed = wanted;
        if (s.failAfterBytes) {
            std::uint64_t left = *s.failAfterBytes > s.bytes ? *s.failAfterBytes - s.bytes : 0;
            if (wanted > 0 && left == 0)
                throw std::system_error(s.error, std::generic_category(), message());
            allowed = std::min(wanted, left);
        }
        s.bytes += allowed;
        return allowed;
    }

    class Stream final : public RandomAccessStream {
    public:
        Stream(const MemoryStorage* storage, std::shared_ptr<File> file) : m_storage(storage), m_file(std::move(file))
        {
        }
        bool isOpen() const override { return m_open; }
        bool readable() const override { return true; }
        bool writable() const override { return true; }
        std::size_t read(std::span<std::byte> buffer) override
        {
            if (m_file->failReadsFrom && m_position >= *m_file->failReadsFrom)
                throw std::runtime_error("Simulated read failure");
            std::size_t end = m_file->content.size();
            if (m_file->failReadsFrom)
                end = std::min(end, *m_file->failReadsFrom);
            std::size_t count = std::min(buffer.size(), end > m_position ? end - m_position : 0);
            {
                std::lock_guard lock(m_storage->m_mutex);
                count = m_storage->admit(StorageStep::read, count, [] { return std::string("Failed to read file"); });
            }
            std::memcpy(buffer.data(), m_file->content.data() + m_position, count);
            m_position += count;
            return count;
        }
        void write(std::span<const std::byte> bytes) override
        {
            std::size_t count;
            {
                std::lock_guard lock(m_storage->m_mutex);
                count = m_storage->admit(StorageStep::write, bytes.size(),
                                         [] { return std::string("Failed to write file"); });
            }
            if (m_file->content.size() < m_position + count)
                m_file->content.resize(m_position + count);
            std::memcpy(m_file->content.data() + m_position, bytes.data(), count);
            m_position += count;
            if (count < bytes.size()) {
                std::lock_guard lock(m_storage->m_mutex);
                throw std::system_error(m_storage->m_steps[index(StorageStep::write)].error, std::generic_category(),
                                        "Failed to write file");
            }
        }
        void seek(std::uint64_t offset) override { m_position = offset; }
        std::uint64_t tell() const override { return m_position; }
        std::uint64_t size() const override { return m_file->content.size(); }
        void truncate(std::uint64_t length) override { m_file->content.resize(length); }
        void flush() override {}
        void finalize() override
        {
            std::lock_guard lock(m_storage->m_mutex);
            m_storage->admit(StorageStep::sync, 0, [] { return std::string("Failed to sync file"); });
        }
        void close() override { m_open = false; }

    private:
        const MemoryStorage* m_storage;
        std::shared_ptr<File> m_file;
        std::size_t m_position = 0;
        bool m_open = true;
    };

    mutable std::mutex m_mutex;
    mutable std::map<std::string, std::shared_ptr<File>> m_files;
    mutable std::array<Step, 5> m_steps{};
};

} // namespace quillo::test
