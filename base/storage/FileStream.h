#pragma once
// Random-access file streams of the storage handlers.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/handles/CountedRef.h"

namespace quillo {

// A read that could not deliver the bytes it was asked for.
class EndOfStreamError : public std::runtime_error {
public:
    EndOfStreamError() : std::runtime_error("Reached end of stream before reading all requested bytes") {}
};

// What a handler implements. Operations other than isOpen need an open stream.
class RandomAccessStream {
public:
    using RefCountPolicy = ExternalSharedRefCounter;

    virtual ~RandomAccessStream() = default;

    virtual bool isOpen() const = 0;
    virtual bool readable() const = 0;
    virtual bool writable() const = 0;

    // Reads at the position until the buffer is full or the end is reached;
    // returns the count (0 at the end).
    virtual std::size_t read(std::span<std::byte> buffer) = 0;
    // Writes every byte at the position (at the end in append mode).
    virtual void write(std::span<const std::byte> bytes) = 0;
    virtual void seek(std::uint64_t offset) = 0;
    virtual std::uint64_t tell() const = 0;
    virtual std::uint64_t size() const = 0;
    // Sets the length of the file.
    virtual void truncate(std::uint64_t length) = 0;
    virtual void flush() = 0;
    // Flushes and makes the content durable on the storage.
    virtual void finalize() = 0;
    virtual void close() = 0;
    // The descriptor of the opened local file, for handing it to another
    // process; -1 when the stream has none.
    virtual int nativeDescriptor() const { return -1; }
};

// A shared handle of an opened stream; copies use the same stream, and the
// last copy closes it. An empty handle is a stream that is not open.
class FileStream {
public:
    FileStream() = default;
    explicit FileStream(CountedRef<RandomAccessStream> stream) : m_stream(std::move(stream)) {}

    bool isOpen() const { return m_stream && m_stream->isOpen(); }
    bool readable() const { return isOpen() && m_stream->readable(); }
    bool writable() const { return isOpen() && m_stream->writable(); }

    std::size_t read(std::span<std::byte> buffer) { return open().read(buffer); }
    // Fills the whole buffer or throws EndOfStreamError.
    void readExactly(std::span<std::byte> buffer);
    // Everything from the position to the end; of more than `limit` bytes
    // only the first limit + 1, so that callers can tell and refuse them.
    std::string readAll(std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

    void write(std::span<const std::byte> bytes) { open().write(bytes); }
    void write(std::string_view bytes) { write(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

    void seek(std::uint64_t offset) { open().seek(offset); }
    std::uint64_t tell() const { return open().tell(); }
    std::uint64_t size() const { return open().size(); }
    // Bytes from the position to the end.
    std::uint64_t leastSize() const;
    bool empty() const { return leastSize() == 0; }
    void truncate(std::uint64_t length) { open().truncate(length); }
    void flush() { open().flush(); }
    void finalize() { open().finalize(); }
    // Closes the stream for every copy; closing a stream that is not open does nothing.
    void close();

    const CountedRef<RandomAccessStream>& impl() const { return m_stream; }

private:
    RandomAccessStream& open() const;

    CountedRef<RandomAccessStream> m_stream;
};

} // namespace quillo
