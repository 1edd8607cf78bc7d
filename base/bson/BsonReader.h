#pragma once
// Reading BSON from outside: one whole document checked before it is
// walked, and typed reads of single elements. An element read gives nothing
// when the element has another type or size, so each format keeps its own
// failure (an exception, or ignoring a datagram).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include <bson/bson.h>

namespace quillo {

// Throws std::runtime_error unless the bytes are exactly one document: at
// least 5 bytes, the length it declares equal to their number, a final 0.
void checkBsonDocumentSize(std::span<const std::uint8_t> bytes);

// One whole document from outside: sized as above, nesting bounded, the
// structure and text checked (BsonStructure.h); throws std::runtime_error otherwise. The
// bytes must outlive the view.
class BsonView {
public:
    explicit BsonView(std::span<const std::uint8_t> bytes);
    BsonView(const BsonView&) = delete;
    BsonView& operator=(const BsonView&) = delete;

    const bson_t* get() const { return &m_document; }
    // An iterator placed before the first element.
    bson_iter_t begin() const;

private:
    bson_t m_document;
};

// The little-endian 32-bit number at "bytes": a length, an int32.
inline std::uint32_t bsonUint32At(const std::uint8_t* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return BSON_UINT32_FROM_LE(value);
}

struct BsonBinary {
    bson_subtype_t subtype;
    std::span<const std::uint8_t> bytes;
};

std::optional<BsonBinary> bsonBinaryOf(const bson_iter_t* element);
std::optional<std::string_view> bsonTextOf(const bson_iter_t* element);
std::optional<std::int32_t> bsonInt32Of(const bson_iter_t* element);
std::optional<std::int64_t> bsonInt64Of(const bson_iter_t* element);

// Binary data of exactly N bytes, of the given subtype when one is given.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> bsonFixedBytesOf(const bson_iter_t* element,
                                                            std::optional<bson_subtype_t> subtype = std::nullopt)
{
    const auto binary = bsonBinaryOf(element);
    if (!binary || binary->bytes.size() != N || (subtype && binary->subtype != *subtype))
        return std::nullopt;
    std::array<std::uint8_t, N> bytes;
    std::memcpy(bytes.data(), binary->bytes.data(), N);
    return bytes;
}

} // namespace quillo
