#pragma once
// Building BSON documents with libbson: the owned top-level document and the
// element keys "0", "1", ... of an array.
#include <charconv>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <bson/bson.h>

namespace quillo {

class BsonDocument {
public:
    BsonDocument() { bson_init(&m_document); }
    ~BsonDocument() { bson_destroy(&m_document); }
    BsonDocument(const BsonDocument&) = delete;
    BsonDocument& operator=(const BsonDocument&) = delete;

    bson_t* get() { return &m_document; }
    std::span<const std::uint8_t> data() const { return {bson_get_data(&m_document), m_document.len}; }
    std::vector<std::uint8_t> bytes() const
    {
        const auto d = data();
        return {d.begin(), d.end()};
    }

private:
    bson_t m_document;
};

// The keys stay valid until the next call; they end with a NUL.
class BsonArrayKeys {
public:
    std::string_view next()
    {
        // libbson formats keys from 1000 up with snprintf; to_chars writes the same digits.
        char* end = std::to_chars(m_buffer, m_buffer + sizeof m_buffer - 1, m_index++).ptr;
        *end = '\0';
        return {m_buffer, static_cast<std::size_t>(end - m_buffer)};
    }

private:
    std::uint32_t m_index = 0;
    char m_buffer[16];
};

} // namespace quillo
