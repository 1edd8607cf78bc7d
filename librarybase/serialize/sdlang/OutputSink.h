#pragma once
// Where writers of text formats put their bytes: a buffer (64 KiB unless the
// destination asks for more) that the writer fills directly and that is
// handed to the destination whenever it is full and on flush(). Destinations
// throw when they cannot take the bytes.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace quillo {

class OutputSink {
public:
    // The least buffer, and the most that reserve() gives.
    static constexpr std::size_t bufferSize = 65'536;

    OutputSink(const OutputSink&) = delete;
    OutputSink& operator=(const OutputSink&) = delete;
    virtual ~OutputSink() = default;

    void write(std::string_view bytes)
    {
        if (bytes.empty())
            return; // an empty view may hold no pointer at all
        if (bytes.size() <= m_capacity - m_used) {
            std::memcpy(m_buffer.get() + m_used, bytes.data(), bytes.size());
            m_used += bytes.size();
        } else {
            writeLarge(bytes);
        }
    }

    void put(char c)
    {
        if (m_used == m_capacity)
            flushBuffer();
        m_buffer[m_used++] = c;
    }

    // Room for at least `bytes` (at most bufferSize) characters; commit() the
    // number actually written.
    char* reserve(std::size_t bytes)
    {
        if (bytes > m_capacity - m_used)
            flushBuffer();
        return m_buffer.get() + m_used;
    }
    void commit(std::size_t bytes) { m_used += bytes; }

    // Hands every buffered byte to the destination. The owner calls it when
    // the writing is done; the destructor does not.
    void flush()
    {
        if (m_used)
            flushBuffer();
    }

protected:
    OutputSink();
    // A buffer of `capacity` bytes, at least bufferSize.
    explicit OutputSink(std::size_t capacity);
    // Takes the bytes or throws.
    virtual void deliver(std::string_view bytes) = 0;

private:
    void flushBuffer();
    void writeLarge(std::string_view bytes);

    std::size_t m_capacity;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
};

// Collects everything written into one string.
class StringOutputSink final : public OutputSink {
public:
    StringOutputSink() = default;

    // Everything written so far.
    const std::string& text()
    {
        flush();
        return m_text;
    }
    std::string take()
    {
        flush();
        return std::move(m_text);
    }

protected:
    void deliver(std::string_view bytes) override { m_text.append(bytes); }

private:
    std::string m_text;
};

} // namespace quillo
