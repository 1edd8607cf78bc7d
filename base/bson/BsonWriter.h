#pragma once
// Writes BSON straight into a byte string, for the many small elements of
// large replies, where libbson's appends cost several times more. Documents
// and arrays get their length when they end. Keys must not hold a NUL.
// The string is used as a buffer while the writer lives (it may look longer
// than what was written) and gets its right length when the writer ends.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillo {

class BsonWriter {
public:
    static_assert(std::endian::native == std::endian::little, "BSON is written as it lies in memory");

    // Where an open document or array begins.
    using Open = std::size_t;

    explicit BsonWriter(std::string& out) : m_out(out), m_size(out.size()) { m_out.resize(m_out.capacity()); }
    ~BsonWriter() { m_out.resize(m_size); }
    BsonWriter(const BsonWriter&) = delete;
    BsonWriter& operator=(const BsonWriter&) = delete;

    // A document not inside another: its length, its elements, its end.
    Open beginDocument()
    {
        const Open at = m_size;
        room(4);
        return at;
    }
    Open beginDocument(std::string_view key)
    {
        element(0x03, key);
        return beginDocument();
    }
    Open beginArray(std::string_view key)
    {
        element(0x04, key);
        return beginDocument();
    }
    void end(Open at)
    {
        *room(1) = '\0';
        const std::size_t length = m_size - at;
        if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw std::runtime_error("The BSON document is too large.");
        const auto value = static_cast<std::uint32_t>(length);
        std::memcpy(m_out.data() + at, &value, 4);
    }

    void text(std::string_view key, std::string_view value)
    {
        if (value.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw std::runtime_error("The BSON document is too large.");
        element(0x02, key);
        raw(static_cast<std::uint32_t>(value.size() + 1));
        char* at = room(value.size() + 1);
        if (!value.empty())
            std::memcpy(at, value.data(), value.size());
        at[value.size()] = '\0';
    }
    void real(std::string_view key, double value)
    {
        element(0x01, key);
        raw(value);
    }
    void boolean(std::string_view key, bool value)
    {
        element(0x08, key);
        *room(1) = value ? '\1' : '\0';
    }
    void null(std::string_view key) { element(0x0a, key); }
    void int32(std::string_view key, std::int32_t value)
    {
        element(0x10, key);
        raw(value);
    }
    void int64(std::string_view key, std::int64_t value)
    {
        element(0x12, key);
        raw(value);
    }

    // Bytes already in BSON form (the elements of another document, say).
    void append(std::string_view bytes)
    {
        if (!bytes.empty())
            std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    }

private:
    // The next "count" bytes, to be written at once.
    char* room(std::size_t count)
    {
        if (m_out.size() - m_size < count)
            m_out.resize(std::max(m_out.size() * 2, m_size + count + 256));
        char* at = m_out.data() + m_size;
        m_size += count;
        return at;
    }
    void element(char type, std::string_view key)
    {
        char* at = room(key.size() + 2);
        at[0] = type;
        std::memcpy(at + 1, key.data(), key.size());
        at[key.size() + 1] = '\0';
    }
    template <class T>
    void raw(T value)
    {
        std::memcpy(room(sizeof value), &value, sizeof value);
    }

    std::string& m_out;
    std::size_t m_size; // what was written
};

} // namespace quillo
