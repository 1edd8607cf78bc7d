#pragma once
// The stream operations the codec libraries' callbacks use, behind one
// interface so that the adapters are compiled once for every stream kind.
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillo {

class ByteStream {
public:
    virtual ~ByteStream() = default;

    // Reads up to buffer.size() bytes at the position; the count read, 0 at
    // the end. May throw.
    virtual std::size_t read(std::span<std::byte> buffer) = 0;
    // Writes every byte or throws.
    virtual void write(std::span<const std::byte> bytes) = 0;
    virtual void seek(std::uint64_t offset) = 0;
    virtual std::uint64_t tell() = 0;
    virtual std::uint64_t size() = 0;
};

// A ByteStream over any stream offering read(span) -> count, write(span),
// seek, tell and size with those meanings.
template <class Stream>
class ByteStreamOver final : public ByteStream {
public:
    explicit ByteStreamOver(Stream& stream) : m_stream(stream) {}

    std::size_t read(std::span<std::byte> buffer) override { return m_stream.read(buffer); }
    void write(std::span<const std::byte> bytes) override { m_stream.write(bytes); }
    void seek(std::uint64_t offset) override { m_stream.seek(offset); }
    std::uint64_t tell() override { return m_stream.tell(); }
    std::uint64_t size() override { return m_stream.size(); }

private:
    Stream& m_stream;
};

} // namespace quillo
