/*
 * Converts single values of the peer API to and from JSON text, query text and BSON elements. Most
 * conversions are short and lean on the checking helpers at the top, on the codecs in wire, or on
 * the revision functions that produce whole documents. A JSON reader takes one value from the
 * caller's JsonPullReader and leaves the reader behind it, so readers can be chained; a BSON
 * reader looks at the element its iterator stands on and does not move it. Nothing is kept between
 * calls, and a reader returns a full value or throws.
 */
#include "librarybase/peer/PeerValues.h"

#include <charconv>
#include <limits>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "librarybase/deserialize/ValueDecoding.h"
#include "librarybase/revision/RevisionWire.h"
#include "librarybase/revision/RevisionWireErrors.h"

namespace quillo {

// The qualifier is needed: an unqualified call would find this function itself and recurse.
void checkInternetPath(std::string_view path) { decoding::checkInternetPath(path); }

namespace peer_values {

void throwMissingMember(std::string_view member, std::string_view record)
{
    revision_wire::throwMissing(member, record);
}

void throwBsonType(std::string_view expected)
{
    throw std::runtime_error(fmt::format("BSON value: expected {}.", expected));
}

void throwQueryValue(std::string_view expected, std::string_view text)
{
    // Counted in bytes. A text of exactly 80 bytes is quoted whole, one of 200 bytes as its first
    // 80 followed by the ellipsis.
    constexpr std::size_t shown = 80;
    throw std::runtime_error(fmt::format("Query value \"{}{}\": expected {}.", text.substr(0, shown),
                                         text.size() > shown ? "…" : "", expected));
}

std::span<const std::uint8_t> bsonBinaryView(const bson_iter_t* element)
{
    // For another type libbson hands back a null pointer and length 0, which would pass for empty
    // binary data without this check.
    if (bson_iter_type(element) != BSON_TYPE_BINARY)
        throwBsonType("binary data");
    // The subtype is fetched but not compared, so binary data of any subtype is accepted.
    bson_subtype_t subtype;
    std::uint32_t length = 0;
    const std::uint8_t* bytes = nullptr;
    bson_iter_binary(element, &subtype, &length, &bytes);
    return {bytes, length};
}

ByteString bsonBinary(const bson_iter_t* element)
{
    const std::span<const std::uint8_t> bytes = bsonBinaryView(element);
    return ByteString(bytes.begin(), bytes.end());
}

std::string bsonText(const bson_iter_t* element)
{
    if (bson_iter_type(element) != BSON_TYPE_UTF8)
        throwBsonType("a string");
    std::uint32_t length = 0;
    const char* text = bson_iter_utf8(element, &length);
    // The explicit length keeps zero bytes inside the text; a conversion from the bare pointer
    // would stop at the first one.
    return std::string(text, length);
}

namespace {

std::uint8_t readByte(JsonPullReader& in)
{
    const std::size_t at = in.offset();
    const std::uint64_t value = in.readUInt64();
    // 255 passes and 256 fails; without the test the cast below would turn 256 into 0.
    if (value > 255)
        throw std::runtime_error(fmt::format("JSON value at byte {}: a byte must be an integer from 0 to 255.", at));
    return static_cast<std::uint8_t>(value);
}

} // namespace

// Fills the caller's buffer in place. Bytes behind the last number read are not touched, so a
// caller that passes exact as false must hand in a zeroed buffer to get trailing zeros. After a
// failure the buffer may hold the numbers read so far.
void readJsonBytes(JsonPullReader& in, std::uint8_t* bytes, std::size_t size, bool exact)
{
    in.beginArray();
    std::size_t count = 0;
    while (in.nextElement()) {
        // Tested before the write, so bytes[size] is never reached: with size 4, a fifth element
        // fails while count is 4.
        if (count == size)
            throw std::runtime_error(fmt::format("JSON value at byte {}: more than {} bytes.", in.offset(), size));
        bytes[count++] = readByte(in);
    }
    // With size 64, "[1,2]" fails here with "expected 64 bytes, got 2." when exact is set and
    // passes otherwise.
    if (exact && count != size)
        throw std::runtime_error(fmt::format("JSON value: expected {} bytes, got {}.", size, count));
}

ByteString readJsonByteString(JsonPullReader& in)
{
    ByteString bytes;
    in.beginArray();
    while (in.nextElement())
        bytes.push_back(readByte(in));
    return bytes;
}

std::string bytesToQuery(const std::uint8_t* bytes, std::size_t size)
{
    std::string text;
    JsonWriter(text).bytes(bytes, size);
    return text;
}

// Accepts the text only if it is one JSON array from beginning to end. A std::runtime_error of the
// JSON reader becomes a query value error that quotes the text.
ByteString byteStringFromQuery(std::string_view text)
{
    try {
        JsonPullReader in(text);
        ByteString bytes = readJsonByteString(in);
        // The reader stops behind the closing bracket. For "[1,2]x" the offset is 5 while the size
        // is 6, so the extra character fails.
        if (in.offset() != text.size())
            throwQueryValue("a JSON array of integers from 0 to 255", text);
        return bytes;
    } catch (const std::runtime_error& error) {
        // The throw for leftover text above lands in this handler too. Its message already has the
        // final form and is recognized by its beginning, so the words "Query value" must stay the
        // same here and in throwQueryValue; otherwise the message would be wrapped a second time.
        if (std::string_view(error.what()).starts_with("Query value"))
            throw;
        throwQueryValue(fmt::format("a JSON array of integers from 0 to 255 ({})", error.what()), text);
    }
}

} // namespace peer_values

using namespace peer_values;

// ---- bool -----------------------------------------------------------------------

void PeerValue<bool>::writeJson(JsonWriter& out, const bool& value) { out.value(value); }
bool PeerValue<bool>::readJson(JsonPullReader& in) { return in.readBool(); }
std::string PeerValue<bool>::toQuery(const bool& value) { return value ? "true" : "false"; }
// The match is exact: "True", "1" and an empty value fail.
bool PeerValue<bool>::fromQuery(std::string_view text)
{
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    throwQueryValue("true or false", text);
}
void PeerValue<bool>::appendBson(bson_t* document, const char* key, const bool& value)
{
    // The length -1 makes libbson measure the key itself, so the key must end in a zero byte.
    wire::checkAppend(bson_append_bool(document, key, -1, value));
}
bool PeerValue<bool>::readBson(const bson_iter_t* element)
{
    // bson_iter_bool answers false for an element of another type, so without the check an integer
    // 1 would read as false.
    if (bson_iter_type(element) != BSON_TYPE_BOOL)
        throwBsonType("a boolean");
    return bson_iter_bool(element);
}

// ---- integers -------------------------------------------------------------------

namespace {

// std::from_chars takes no leading blanks and no plus sign, and a minus sign only for signed
// types. So " 5", "+5" and an unsigned "-1" fail, as does 2147483648 for a 32-bit integer, one
// past its largest value.
template <class T>
T integerFromQuery(std::string_view text)
{
    T value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The comparison of end catches text after the digits: for "12a" the conversion succeeds with
    // 12 and stops at the "a".
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throwQueryValue("a decimal integer within range", text);
    return value;
}

template <class T>
std::string integerToQuery(T value)
{
    // Large enough for the types used here: a uint64 has at most 20 digits and an int32 at most 11
    // characters with its sign, so the error code need not be looked at. Nothing terminates the
    // buffer; the length comes from result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace

void PeerValue<std::int32_t>::writeJson(JsonWriter& out, const std::int32_t& value) { out.value(value); }
std::int32_t PeerValue<std::int32_t>::readJson(JsonPullReader& in)
{
    const std::size_t at = in.offset();
    // Read with 64 bits and narrowed after the range test: 2147483648 arrives whole and fails,
    // where a bare cast would make it negative.
    const std::int64_t value = in.readInt64();
    if (!std::in_range<std::int32_t>(value))
        throw std::runtime_error(fmt::format("JSON value at byte {}: out of the range of a 32-bit integer.", at));
    return static_cast<std::int32_t>(value);
}
std::string PeerValue<std::int32_t>::toQuery(const std::int32_t& value) { return integerToQuery(value); }
std::int32_t PeerValue<std::int32_t>::fromQuery(std::string_view text) { return integerFromQuery<std::int32_t>(text); }
void PeerValue<std::int32_t>::appendBson(bson_t* document, const char* key, const std::int32_t& value)
{
    wire::Codec<std::int32_t>::appendBSON(document, key, value);
}
std::int32_t PeerValue<std::int32_t>::readBson(const bson_iter_t* element)
{
    return wire::Codec<std::int32_t>::fromBSON(element, wire::Place{"value", {}});
}

void PeerValue<std::uint64_t>::writeJson(JsonWriter& out, const std::uint64_t& value) { out.value(value); }
std::uint64_t PeerValue<std::uint64_t>::readJson(JsonPullReader& in) { return in.readUInt64(); }
std::string PeerValue<std::uint64_t>::toQuery(const std::uint64_t& value) { return integerToQuery(value); }
std::uint64_t PeerValue<std::uint64_t>::fromQuery(std::string_view text) { return integerFromQuery<std::uint64_t>(text); }
// Travels as int64 with the same bits.
void PeerValue<std::uint64_t>::appendBson(bson_t* document, const char* key, const std::uint64_t& value)
{
    wire::Codec<std::uint64_t>::appendBSON(document, key, value);
}
std::uint64_t PeerValue<std::uint64_t>::readBson(const bson_iter_t* element)
{
    return wire::Codec<std::uint64_t>::fromBSON(element, wire::Place{"value", {}});
}

// ---- text -------------------------------------------------------------------------

void PeerValue<std::string>::writeJson(JsonWriter& out, const std::string& value) { out.value(value); }
std::string PeerValue<std::string>::readJson(JsonPullReader& in) { return in.readString(); }
std::string PeerValue<std::string>::toQuery(const std::string& value) { return value; }
std::string PeerValue<std::string>::fromQuery(std::string_view text) { return std::string(text); }
void PeerValue<std::string>::appendBson(bson_t* document, const char* key, const std::string& value)
{
    wire::Codec<std::string>::appendBSON(document, key, value);
}
std::string PeerValue<std::string>::readBson(const bson_iter_t* element) { return bsonText(element); }

// ---- NodeID -------------------------------------------------------------------------

void PeerValue<NodeID>::writeJson(JsonWriter& out, const NodeID& value) { out.value(value.toString()); }
// The readers of all three forms end in NodeID::fromString, so a text is accepted or refused alike
// wherever the id comes from.
NodeID PeerValue<NodeID>::readJson(JsonPullReader& in) { return NodeID::fromString(in.readString()); }
std::string PeerValue<NodeID>::toQuery(const NodeID& value) { return value.toString(); }
NodeID PeerValue<NodeID>::fromQuery(std::string_view text) { return NodeID::fromString(text); }
void PeerValue<NodeID>::appendBson(bson_t* document, const char* key, const NodeID& value)
{
    wire::Codec<NodeID>::appendBSON(document, key, value);
}
NodeID PeerValue<NodeID>::readBson(const bson_iter_t* element) { return NodeID::fromString(bsonText(element)); }

// ---- byte strings ---------------------------------------------------------------------

void PeerValue<ByteString>::writeJson(JsonWriter& out, const ByteString& value) { out.bytes(value.data(), value.size()); }
ByteString PeerValue<ByteString>::readJson(JsonPullReader& in) { return readJsonByteString(in); }
std::string PeerValue<ByteString>::toQuery(const ByteString& value) { return bytesToQuery(value.data(), value.size()); }
ByteString PeerValue<ByteString>::fromQuery(std::string_view text) { return byteStringFromQuery(text); }
void PeerValue<ByteString>::appendBson(bson_t* document, const char* key, const ByteString& value)
{
    // BSON stores lengths as int32, and the limit stays 65535 below the largest one. The size is
    // tested first, so the cast never cuts it: without the test, a string of 4 GiB and one byte
    // would be appended with length 1.
    wire::checkAppend(value.size() <= 0x7FFF'0000u
                      && bson_append_binary(document, key, -1, BSON_SUBTYPE_BINARY, value.data(),
                                            static_cast<std::uint32_t>(value.size())));
}
ByteString PeerValue<ByteString>::readBson(const bson_iter_t* element) { return bsonBinary(element); }

// ---- revision ids: fewer JSON numbers leave zeros; exactly 64 elsewhere -----------------

void PeerValue<RevisionID>::writeJson(JsonWriter& out, const RevisionID& value)
{
    out.bytes(value.bytes.data(), RevisionID::size);
}
RevisionID PeerValue<RevisionID>::readJson(JsonPullReader& in)
{
    RevisionID id;
    // The final false lets a shorter array pass: "[7]" sets the first byte and leaves the others
    // as RevisionID's constructor made them.
    readJsonBytes(in, id.bytes.data(), RevisionID::size, false);
    return id;
}
RevisionID revisionIDArgumentFromJson(JsonPullReader& in)
{
    RevisionID id;
    // With true, "[7]" fails with "expected 64 bytes, got 1." instead of passing as a short id.
    readJsonBytes(in, id.bytes.data(), RevisionID::size, true);
    return id;
}
std::string PeerValue<RevisionID>::toQuery(const RevisionID& value)
{
    return bytesToQuery(value.bytes.data(), RevisionID::size);
}
RevisionID PeerValue<RevisionID>::fromQuery(std::string_view text)
{
    const ByteString bytes = byteStringFromQuery(text);
    // The array was read at its full length, so too short and too long an id fail with the same
    // message. The copy below relies on the test, as it would otherwise write past id.bytes.
    if (bytes.size() != RevisionID::size)
        throwQueryValue("a revision id of 64 bytes", text);
    RevisionID id;
    std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
    return id;
}
void PeerValue<RevisionID>::appendBson(bson_t* document, const char* key, const RevisionID& value)
{
    appendRevisionIDBson(document, key, value);
}
RevisionID PeerValue<RevisionID>::readBson(const bson_iter_t* element) { return revisionIDFromBson(element); }

// ---- internet paths ---------------------------------------------------------------------

void PeerValue<InternetPath>::writeJson(JsonWriter& out, const InternetPath& value) { out.value(value.text); }
InternetPath PeerValue<InternetPath>::readJson(JsonPullReader& in)
{
    InternetPath path{in.readString()};
    // Paths are checked on the way in, by the JSON, query and BSON readers alike, while the
    // writers send the text as it stands. Code that fills an InternetPath itself must see to its
    // form.
    checkInternetPath(path.text);
    return path;
}
std::string PeerValue<InternetPath>::toQuery(const InternetPath& value) { return value.text; }
InternetPath PeerValue<InternetPath>::fromQuery(std::string_view text)
{
    checkInternetPath(text);
    return InternetPath{std::string(text)};
}
void PeerValue<InternetPath>::appendBson(bson_t* document, const char* key, const InternetPath& value)
{
    wire::Codec<std::string>::appendBSON(document, key, value.text);
}
InternetPath PeerValue<InternetPath>::readBson(const bson_iter_t* element)
{
    InternetPath path{bsonText(element)};
    checkInternetPath(path.text);
    return path;
}

// ---- times and native paths ----------------------------------------------------------------

void PeerValue<FileTime>::writeJson(JsonWriter& out, const FileTime& value) { out.value(wire::fileTimeToISO(value)); }
FileTime PeerValue<FileTime>::readJson(JsonPullReader& in)
{
    return wire::fileTimeFromISO(in.readString(), wire::Place{"point in time", {}});
}
void PeerValue<FileTime>::appendBson(bson_t* document, const char* key, const FileTime& value)
{
    wire::Codec<FileTime>::appendBSON(document, key, value);
}
FileTime PeerValue<FileTime>::readBson(const bson_iter_t* element)
{
    return wire::Codec<FileTime>::fromBSON(element, wire::Place{"point in time", {}});
}

void PeerValue<std::filesystem::path>::writeJson(JsonWriter& out, const std::filesystem::path& value)
{
    out.value(value.native());
}
std::filesystem::path PeerValue<std::filesystem::path>::readJson(JsonPullReader& in) { return in.readString(); }
void PeerValue<std::filesystem::path>::appendBson(bson_t* document, const char* key, const std::filesystem::path& value)
{
    wire::Codec<std::string>::appendBSON(document, key, value.native());
}
std::filesystem::path PeerValue<std::filesystem::path>::readBson(const bson_iter_t* element)
{
    return bsonText(element);
}

// ---- metadata records: their own codec; small, so read through a tree ----------------------

namespace {

template <class T>
void writeCodecJson(JsonWriter& out, const T& value)
{
    // The arguments ask for compact output with UTF-8 left unescaped. The replace handler puts
    // U+FFFD in place of invalid UTF-8, where the default handler would throw in the middle of a
    // reply. The ordered type keeps the members in the order the codec adds them.
    out.raw(wire::Codec<T>::template toJSON<nlohmann::ordered_json>(value).dump(
        -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

template <class T>
T readCodecJson(JsonPullReader& in)
{
    // Takes the text of one whole value out of the reader, which then stands behind it, so the
    // caller can go on with the next member.
    const std::string_view text = in.rawValue();
    try {
        return wire::readJSON<T>(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception& error) {
        // The exceptions of nlohmann::json do not derive from std::runtime_error; the conversion
        // lets callers handle them like the other read failures.
        throw std::runtime_error(error.what());
    }
}

template <class T>
T readCodecBson(const bson_iter_t* element)
{
    return wire::Codec<T>::fromBSON(element, wire::Place{T::wireName, {}});
}

} // namespace

void PeerValue<Metadata>::writeJson(JsonWriter& out, const Metadata& value) { writeCodecJson(out, value); }
Metadata PeerValue<Metadata>::readJson(JsonPullReader& in) { return readCodecJson<Metadata>(in); }
void PeerValue<Metadata>::appendBson(bson_t* document, const char* key, const Metadata& value)
{
    wire::Codec<Metadata>::appendBSON(document, key, value);
}
Metadata PeerValue<Metadata>::readBson(const bson_iter_t* element) { return readCodecBson<Metadata>(element); }

void PeerValue<ExtendedMetadataFields>::writeJson(JsonWriter& out, const ExtendedMetadataFields& value)
{
    writeCodecJson(out, value);
}
ExtendedMetadataFields PeerValue<ExtendedMetadataFields>::readJson(JsonPullReader& in)
{
    return readCodecJson<ExtendedMetadataFields>(in);
}
void PeerValue<ExtendedMetadataFields>::appendBson(bson_t* document, const char* key, const ExtendedMetadataFields& value)
{
    wire::Codec<ExtendedMetadataFields>::appendBSON(document, key, value);
}
ExtendedMetadataFields PeerValue<ExtendedMetadataFields>::readBson(const bson_iter_t* element)
{
    return readCodecBson<ExtendedMetadataFields>(element);
}

// ---- revision records: their own forms ----------------------------------------------------

namespace {

void appendDocumentBytes(bson_t* document, const char* key, const std::vector<std::uint8_t>& bytes)
{
    bson_t child;
    // The child only borrows the bytes, so they must live until the append has copied them.
    // bson_init_static compares the stored length with the size and wants a zero byte at the end;
    // it does not look into the elements. An empty vector fails, since the smallest document has 5
    // bytes.
    if (!bson_init_static(&child, bytes.data(), bytes.size()))
        throw std::runtime_error("The BSON document is malformed.");
    wire::checkAppend(bson_append_document(document, key, -1, &child));
}

// The result points into the enclosing document and copies nothing, so it must be decoded while
// that document lives.
std::span<const std::uint8_t> documentBytes(const bson_iter_t* element)
{
    if (bson_iter_type(element) != BSON_TYPE_DOCUMENT)
        throwBsonType("a document");
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_document(element, &length, &data);
    return {data, length};
}

} // namespace

void PeerValue<LibraryRevision>::writeJson(JsonWriter& out, const LibraryRevision& value)
{
    // revisionToJson returns finished JSON, which raw places as a value; value() would write it as
    // a quoted string.
    out.raw(revisionToJson(value));
}
LibraryRevision PeerValue<LibraryRevision>::readJson(JsonPullReader& in) { return revisionFromJson(in); }
void PeerValue<LibraryRevision>::appendBson(bson_t* document, const char* key, const LibraryRevision& value)
{
    appendDocumentBytes(document, key, revisionToBson(value));
}
LibraryRevision PeerValue<LibraryRevision>::readBson(const bson_iter_t* element)
{
    return revisionFromBson(documentBytes(element));
}

void PeerValue<RevisionInfo>::writeJson(JsonWriter& out, const RevisionInfo& value) { out.raw(revisionInfoToJson(value)); }
RevisionInfo PeerValue<RevisionInfo>::readJson(JsonPullReader& in) { return revisionInfoFromJson(in); }
void PeerValue<RevisionInfo>::appendBson(bson_t* document, const char* key, const RevisionInfo& value)
{
    appendDocumentBytes(document, key, revisionInfoToBson(value));
}
RevisionInfo PeerValue<RevisionInfo>::readBson(const bson_iter_t* element)
{
    return revisionInfoFromBson(documentBytes(element));
}

void PeerValue<RevisionDiff>::writeJson(JsonWriter& out, const RevisionDiff& value) { out.raw(revisionDiffToJson(value)); }
RevisionDiff PeerValue<RevisionDiff>::readJson(JsonPullReader& in) { return revisionDiffFromJson(in); }
void PeerValue<RevisionDiff>::appendBson(bson_t* document, const char* key, const RevisionDiff& value)
{
    appendDocumentBytes(document, key, revisionDiffToBson(value));
}
RevisionDiff PeerValue<RevisionDiff>::readBson(const bson_iter_t* element)
{
    return revisionDiffFromBson(documentBytes(element));
}

} // namespace quillo
