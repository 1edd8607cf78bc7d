/*
 * Turns a beacon into one BSON document and back. The writer puts "proto" first because the reader
 * checks the first element before it looks at the others, so a foreign document is refused early.
 * After that the reader takes keys in whatever order they come, checks each value as it meets it,
 * and returns a beacon only if all seven required keys were seen. Both directions share the name
 * limit and the protocol name.
 */
#include "librarybase/discovery/Beacon.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include <bson/bson.h>

#include "base/bson/BsonDocument.h"
#include "base/bson/BsonReader.h"

namespace quillo {

namespace {

constexpr char protocolName[] = "quillo-discovery";

// The longest prefix of at most "limit" bytes that ends at a character boundary.
std::string_view cutAtCharacter(std::string_view text, std::size_t limit)
{
    // With a limit of 4, a text of three ASCII letters followed by a three-byte character has a
    // continuation byte at index 4. The loop steps back to index 3, the character's lead byte, and
    // the three letters remain.
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

} // namespace

std::string encodeBeacon(const Beacon& beacon)
{
    std::string_view name = cutAtCharacter(beacon.name, maxBeaconNameBytes);
    BsonDocument document;
    bson_t* d = document.get();
    BSON_APPEND_UTF8(d, "proto", protocolName);
    BSON_APPEND_INT32(d, "version", 1);
    BSON_APPEND_BINARY(d, "hostID", BSON_SUBTYPE_BINARY, beacon.hostID.data(),
                       static_cast<std::uint32_t>(beacon.hostID.size()));
    BSON_APPEND_INT64(d, "seq", beacon.sequence);
    BSON_APPEND_INT32(d, "httpsPort", beacon.httpsPort);
    BSON_APPEND_INT32(d, "deviceType", static_cast<std::int32_t>(beacon.deviceType));
    BSON_APPEND_INT64(d, "features", static_cast<std::int64_t>(deviceFeatureBits(beacon.features)));
    // The view need not end in a zero byte at the cut, so the length is passed explicitly; 4 is
    // the length of the key.
    bson_append_utf8(d, "name", 4, name.data(), static_cast<int>(name.size()));
    const auto bytes = document.data();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::optional<Beacon> parseBeacon(std::span<const std::uint8_t> datagram)
{
    // Five bytes is the smallest BSON document: a four-byte length and the closing zero.
    if (datagram.size() < 5 || datagram.size() > maxDatagramBytes)
        return std::nullopt;
    // BSON stores its length in little-endian order, and the datagram need not be aligned for a
    // 32-bit read, hence the copy and the conversion. Requiring equality refuses both truncated
    // datagrams and trailing bytes.
    std::uint32_t declared = 0;
    std::memcpy(&declared, datagram.data(), 4);
    declared = BSON_UINT32_FROM_LE(declared);
    if (declared != datagram.size())
        return std::nullopt;
    // At most 1,024 bytes bound how deeply bson_validate can recurse.
    bson_t document;
    // The document is a view of the datagram, not a copy, so the bytes must outlive the iteration.
    // The returned beacon holds copies only.
    if (!bson_init_static(&document, datagram.data(), datagram.size()))
        return std::nullopt;
    std::size_t offset = 0;
    if (!bson_validate(&document, BSON_VALIDATE_UTF8, &offset))
        return std::nullopt;

    bson_iter_t iter;
    if (!bson_iter_init(&iter, &document) || !bson_iter_next(&iter))
        return std::nullopt;
    // The first element names the protocol.
    if (std::strcmp(bson_iter_key(&iter), "proto") != 0 || !BSON_ITER_HOLDS_UTF8(&iter))
        return std::nullopt;
    std::uint32_t length = 0;
    const char* proto = bson_iter_utf8(&iter, &length);
    // The array size counts the terminating zero, the BSON length does not: 17 - 1 = 16 bytes are
    // compared.
    if (length != sizeof protocolName - 1 || std::memcmp(proto, protocolName, length) != 0)
        return std::nullopt;

    Beacon beacon;
    // One flag for each required key. A repeated key passes the same checks again and the last
    // value wins.
    bool version = false, hostID = false, sequence = false, port = false, type = false, features = false, name = false;
    while (bson_iter_next(&iter)) {
        std::string_view key = bson_iter_key(&iter);
        if (key == "version") {
            if (!BSON_ITER_HOLDS_INT32(&iter) || bson_iter_int32(&iter) != 1)
                return std::nullopt;
            version = true;
        } else if (key == "hostID") {
            const auto bytes = bsonFixedBytesOf<std::tuple_size_v<decltype(beacon.hostID)>>(&iter, BSON_SUBTYPE_BINARY);
            if (!bytes || isAllZero(*bytes))
                return std::nullopt;
            std::copy(bytes->begin(), bytes->end(), beacon.hostID.begin());
            hostID = true;
        } else if (key == "seq") {
            const auto value = bsonInt64Of(&iter);
            if (!value)
                return std::nullopt;
            beacon.sequence = *value;
            sequence = true;
        } else if (key == "httpsPort") {
            if (!BSON_ITER_HOLDS_INT32(&iter))
                return std::nullopt;
            std::int32_t value = bson_iter_int32(&iter);
            // Checked while still 32 bits wide: after the cast, 65537 would pass for port 1.
            if (value < 1 || value > 65535)
                return std::nullopt;
            beacon.httpsPort = static_cast<std::uint16_t>(value);
            port = true;
        } else if (key == "deviceType") {
            if (!BSON_ITER_HOLDS_INT32(&iter))
                return std::nullopt;
            std::int32_t value = bson_iter_int32(&iter);
            if (value < 0 || value > 4)
                return std::nullopt;
            beacon.deviceType = static_cast<DeviceType>(value);
            type = true;
        } else if (key == "features") {
            if (!BSON_ITER_HOLDS_INT64(&iter))
                return std::nullopt;
            beacon.features = deviceFeaturesFromBits(static_cast<std::uint64_t>(bson_iter_int64(&iter)));
            features = true;
        } else if (key == "name") {
            if (!BSON_ITER_HOLDS_UTF8(&iter))
                return std::nullopt;
            std::uint32_t size = 0;
            const char* text = bson_iter_utf8(&iter, &size);
            // An empty name is refused, and the false argument also refuses a zero byte inside the
            // text.
            if (size < 1 || size > maxBeaconNameBytes || !bson_utf8_validate(text, size, false))
                return std::nullopt;
            beacon.name.assign(text, size);
            name = true;
        }
    }
    if (!(version && hostID && sequence && port && type && features && name))
        return std::nullopt;
    return beacon;
}

} // namespace quillo
