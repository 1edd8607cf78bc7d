#pragma once
// A remote file for the cache: an in-memory source stream that records each
// read it serves and can be told to fail from an offset on.
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/storage/FileStream.h"
#include "core/runtime/Task.h"
#include "support/Gate.h"
#include "filesystem/remote/FileCache.h"

namespace quillo::test {

struct RemoteFile {
    using Read = std::pair<std::uint64_t, std::uint64_t>; // offset, length

    std::string content;
    std::vector<Read> reads;
    std::optional<std::uint64_t> failFrom; // reads reaching this offset fail
    bool slow = false;         // each read lets other tasks run first, as a network read would
    test::Gate* gate = nullptr; // each read waits there first
    int opens = 0;
    bool closed = false;

    explicit RemoteFile(std::size_t size) : content(size, '\0')
    {
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 131 + (i >> 8) * 7) % 251);
    }

    FileCache::Opener opener();
};

class RecordingSource final : public RandomAccessStream {
public:
    explicit RecordingSource(RemoteFile& file) : m_file(file) {}

    bool isOpen() const override { return m_open; }
    bool readable() const override { return true; }
    bool writable() const override { return false; }
    std::size_t read(std::span<std::byte> buffer) override
    {
        if (m_file.slow)
            yield();
        if (m_file.gate)
            m_file.gate->pass();
        if (m_file.failFrom && m_position + buffer.size() > *m_file.failFrom)
            throw std::runtime_error("Simulated network failure");
        std::size_t left = m_position < m_file.content.size() ? m_file.content.size() - m_position : 0;
        std::size_t count = std::min<std::size_t>(buffer.size(), left);
        m_file.reads.emplace_back(m_position, count);
        std::memcpy(buffer.data(), m_file.content.data() + m_position, count);
        m_position += count;
        return count;
    }
    void write(std::span<const std::byte>) override { throw std::runtime_error("read-only"); }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::uint64_t tell() const override { return m_position; }
    std::uint64_t size() const override { return m_file.content.size(); }
    void truncate(std::uint64_t) override { throw std::runtime_error("read-only"); }
    void flush() override {}
    void finalize() override {}
    void close() override
    {
        m_open = false;
        m_file.closed = true;
    }

private:
    RemoteFile& m_file;
    std::uint64_t m_position = 0;
    bool m_open = true;
};

inline FileCache::Opener RemoteFile::opener()
{
    return [this] {
        ++opens;
        return FileStream(CountedRef<RandomAccessStream>(CountedRef<RecordingSource>::create(*this)));
    };
}

// The bytes of a buffer as text, for comparing with the content.
inline std::string textOf(const std::vector<std::byte>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace quillo::test
