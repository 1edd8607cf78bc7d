/*
 * Checks BSON bytes before they are read and gives typed access to single elements. A BsonView
 * checks size, then libbson's framing, then the structure, and throws at the first fault; the
 * functions below it return nothing for an element of another type.
 */
#include "base/bson/BsonReader.h"

#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "base/bson/BsonStructure.h"

namespace quillo {

void checkBsonDocumentSize(std::span<const std::uint8_t> bytes)
{
    // The smallest document is the empty one: four length bytes and the closing 0, as in 05 00 00
    // 00 00.
    if (bytes.size() < 5)
        throw std::runtime_error(fmt::format("BSON document too short: {} bytes.", bytes.size()));
    if (bytes.size() > std::numeric_limits<std::int32_t>::max())
        throw std::runtime_error("BSON document too large.");
    std::uint32_t declared = 0;
    // Copied because the bytes need not be aligned for a 32-bit read; BSON stores the length
    // little-endian.
    std::memcpy(&declared, bytes.data(), 4);
    declared = BSON_UINT32_FROM_LE(declared);
    if (declared != bytes.size())
        throw std::runtime_error(
            fmt::format("BSON document declares {} bytes but {} are given.", declared, bytes.size()));
    if (bytes.back() != 0)
        throw std::runtime_error("BSON document does not end with a 0 byte.");
}

BsonView::BsonView(std::span<const std::uint8_t> bytes)
{
    checkBsonDocumentSize(bytes);
    // Does not copy: the bytes must outlive the view and what is read from it.
    if (!bson_init_static(&m_document, bytes.data(), bytes.size()))
        throw std::runtime_error("Malformed BSON data");
    if (auto fault = bsonStructureFault(bytes.data(), bytes.size()))
        throw std::runtime_error(*fault);
}

bson_iter_t BsonView::begin() const
{
    bson_iter_t iterator;
    if (!bson_iter_init(&iterator, &m_document))
        throw std::runtime_error("Malformed BSON data");
    return iterator;
}

std::optional<BsonBinary> bsonBinaryOf(const bson_iter_t* element)
{
    if (bson_iter_type(element) != BSON_TYPE_BINARY)
        return std::nullopt;
    BsonBinary binary{};
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_binary(element, &binary.subtype, &length, &data);
    // Points into the document's own bytes.
    binary.bytes = {data, length};
    return binary;
}

std::optional<std::string_view> bsonTextOf(const bson_iter_t* element)
{
    // For another type libbson returns null, which a string_view must not be built from.
    if (bson_iter_type(element) != BSON_TYPE_UTF8)
        return std::nullopt;
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(element, &length);
    return std::string_view(text, length);
}

std::optional<std::int32_t> bsonInt32Of(const bson_iter_t* element)
{
    if (bson_iter_type(element) != BSON_TYPE_INT32)
        return std::nullopt;
    return bson_iter_int32(element);
}

std::optional<std::int64_t> bsonInt64Of(const bson_iter_t* element)
{
    // No widening: an int32 element gives nothing here.
    if (bson_iter_type(element) != BSON_TYPE_INT64)
        return std::nullopt;
    return bson_iter_int64(element);
}

} // namespace quillo
