/*
 * Maps path strings to shared File records, so a test that keeps the pointer from put or get sees
 * what streams write and can switch on failures while a stream is open. readBinary goes through
 * readFileStream and openFile to a Stream, so both kinds of read failure reach it. A test calls
 * fresh first and then puts its files. The mutex guards the map; the content of a File is read and
 * written without it.
 */
#pragma once
// A storage handler of the scheme "mem" that keeps files in memory and can
// be told to fail: reads past a given offset, whole-file read streams, removal.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/storage/Storage.h"

namespace quillo::test {

class MemoryStorage final : public StorageHandler {
public:
    struct File {
        std::string content;
        // A fixed time keeps results equal from run to run. The LL suffix makes the product,
        // 15,000,000,000,000,000, a 64-bit one; it would not fit a 32-bit int.
        FileTime modified = FileTime(FileTime::duration(1'500'000'000LL * 10'000'000));
        std::optional<std::size_t> failReadsFrom; // stream reads fail from this offset
        // Affects readBinary as well, which reads through readFileStream; openFile does not look
        // at it.
        bool failReadStream = false;              // readFileStream fails
        bool removable = true;
    };

    // Registered once for the process; every call starts with no files.
    static MemoryStorage& fresh()
    {
        // A static local is initialized once even if threads race for it, so the handler is
        // registered a single time. The raw pointer relies on the registration keeping the
        // shared_ptr, since made ends with the lambda.
        static MemoryStorage* instance = [] {
            auto made = std::make_shared<MemoryStorage>();
            addStorageHandler(made);
            return made.get();
        }();
        std::lock_guard lock(instance->m_mutex);
        // Drops the map's references only: a File still held by a test or an open stream lives on,
        // but no path leads to it.
        instance->m_files.clear();
        return *instance;
    }

    std::shared_ptr<File> put(const std::string& path, std::string content)
    {
        auto file = std::make_shared<File>();
        file->content = std::move(content);
        std::lock_guard lock(m_mutex);
        // An existing path gets a new File with default settings, so failures set on the old one
        // do not carry over, and streams open on the old one keep its bytes.
        m_files[path] = file;
        return file;
    }
    std::shared_ptr<File> get(const std::string& path) const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_files.find(path);
        return it == m_files.end() ? nullptr : it->second;
    }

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
    // Stores nothing: the path has no entry until writeBinary, or openFile with createTrunc, puts
    // one there.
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
            // put locks the mutex itself and the mutex is not recursive, so it must not be held
            // here; get has already released it.
            if (!file)
                file = const_cast<MemoryStorage*>(this)->put(path, "");
            // Emptied in place, unlike a put: the failure settings stay, and other streams on the
            // same File see it shrink.
            file->content.clear();
        }
        if (!file)
            return FileStream();
        return FileStream(CountedRef<Stream>::create(file));
    }
    FileStream readFileStream(const URL& url, std::uint64_t offset, std::uint64_t, IOPriority p) const override
    {
        auto file = get(url.path().toString());
        if (file && file->failReadStream)
            throw std::runtime_error("Simulated read stream failure");
        // openFile answers a missing path with a stream that is not open; here that becomes an
        // exception.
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
    void writeBinary(const URL& url, std::string_view bytes, IOPriority) const override
    {
        const_cast<MemoryStorage*>(this)->put(url.path().toString(), std::string(bytes));
    }
    bool remove(const URL& url) const override
    {
        std::lock_guard lock(m_mutex);
        auto it = m_files.find(url.path().toString());
        if (it == m_files.end() || !it->second->removable)
            return false;
        m_files.erase(it);
        return true;
    }
    void enumerateChildren(const URL&, const std::function<bool(const StorageNode&)>&) const override {}
    DirectoryWatcherRef watchDirectory(const URL&, bool) const override { return {}; }

private:
    class Stream final : public RandomAccessStream {
    public:
        explicit Stream(std::shared_ptr<File> file) : m_file(std::move(file)) {}
        bool isOpen() const override { return m_open; }
        bool readable() const override { return true; }
        bool writable() const override { return true; }
        std::size_t read(std::span<std::byte> buffer) override
        {
            // Reads stop short at the failing offset before they fail. With 10 bytes,
            // failReadsFrom 4 and a buffer of 8, the first read returns 4 bytes and the second
            // throws; an offset of 0 fails the very first read.
            if (m_file->failReadsFrom && m_position >= *m_file->failReadsFrom)
                throw std::runtime_error("Simulated read failure");
            std::size_t end = m_file->content.size();
            if (m_file->failReadsFrom)
                end = std::min(end, *m_file->failReadsFrom);
            // Compared before subtracting because the values are unsigned: position 12 with end 10
            // would wrap to a huge count instead of giving 0.
            std::size_t count = std::min(buffer.size(), end > m_position ? end - m_position : 0);
            std::memcpy(buffer.data(), m_file->content.data() + m_position, count);
            m_position += count;
            return count;
        }
        void write(std::span<const std::byte> bytes) override
        {
            // After a seek past the end the gap is filled with zero bytes: size 3, position 5 and
            // 2 new bytes give size 7, with bytes 3 and 4 zero.
            if (m_file->content.size() < m_position + bytes.size())
                m_file->content.resize(m_position + bytes.size());
            std::memcpy(m_file->content.data() + m_position, bytes.data(), bytes.size());
            m_position += bytes.size();
        }
        void seek(std::uint64_t offset) override { m_position = offset; }
        std::uint64_t tell() const override { return m_position; }
        std::uint64_t size() const override { return m_file->content.size(); }
        void truncate(std::uint64_t length) override { m_file->content.resize(length); }
        void flush() override {}
        void finalize() override {}
        void close() override { m_open = false; }

    private:
        std::shared_ptr<File> m_file;
        std::size_t m_position = 0;
        bool m_open = true;
    };

    mutable std::mutex m_mutex;
    // Mutable because remove, a const method, erases from it.
    mutable std::map<std::string, std::shared_ptr<File>> m_files;
};

} // namespace quillo::test
