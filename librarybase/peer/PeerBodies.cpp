/*
 * Writes and reads the bodies of revisions, revision diffs and file information as BSON or JSON,
 * and picks the form from the Accept or Content-Type header. A BSON body is one type byte followed
 * by exactly one document; a JSON body has no such prefix. Readers go through bodyDocument(),
 * which checks and strips the prefix, while writers append to the caller's string and leave what
 * it already holds.
 */
#include "librarybase/peer/PeerBodies.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "base/bson/BsonReader.h"
#include "base/net/HttpClient.h"
#include "librarybase/peer/PeerValues.h"
#include "librarybase/revision/RevisionBsonArrival.h"
#include "librarybase/revision/RevisionWire.h"

namespace quillo {

namespace {

// BSON's element type for an embedded document. It stands before the document and is not counted
// in the document's own length.
constexpr char documentType = 0x03;

void appendBody(std::string& output, std::span<const std::uint8_t> document)
{
    output.reserve(output.size() + 1 + document.size());
    output += documentType;
    output.append(reinterpret_cast<const char*>(document.data()), document.size());
}

// The document of a body, checked to be exactly one whole document.
std::span<const std::uint8_t> bodyDocument(std::string_view body)
{
    // Has to come first, since body[0] and size() - 1 below need at least one byte.
    if (body.empty())
        throw std::runtime_error("Malformed BSON data");
    if (body[0] != documentType)
        throw std::runtime_error(fmt::format("BSON body: expected a document (type 0x03), got type 0x{:02X}.",
                                             static_cast<unsigned char>(body[0])));
    const auto document = std::span(reinterpret_cast<const std::uint8_t*>(body.data()) + 1, body.size() - 1);
    checkBsonDocumentSize(document);
    return document;
}

// Lets libbson grow a document in place at the end of a string.
struct StringTail {
    std::string& output;
    // An offset and not a pointer, because a resize can move the string's storage.
    std::size_t offset;
};

// The old pointer is ignored: resize() carries the bytes written so far along to the new storage,
// and the returned address replaces the old one.
void* growStringTail(void*, std::size_t size, void* context)
{
    auto& tail = *static_cast<StringTail*>(context);
    tail.output.resize(tail.offset + size);
    return tail.output.data() + tail.offset;
}

} // namespace

void bsonSerialize(std::string& output, const LibraryRevision& value) { appendBody(output, revisionToBson(value)); }

void bsonSerialize(std::string& output, const RevisionDiff& value) { appendBody(output, revisionDiffToBson(value)); }

void bsonSerialize(std::string& output, const FileInformation& value)
{
    // The thumbnails are copied once, straight into the body.
    const std::size_t start = output.size();
    // Only an estimate to avoid regrowing: 1000 bytes of XMP and two thumbnails of 20000 give
    // start + 4096 + 1000 + 2 * 20016 = start + 45128. A larger document still grows through
    // growStringTail.
    std::size_t expected = start + 4096 + value.xmpMetadata.size();
    for (const std::string& thumbnail : value.thumbnails)
        expected += thumbnail.size() + 16;
    output.reserve(expected);
    output += documentType;
    // The tail starts after the type byte, at start + 1.
    StringTail tail{output, output.size()};
    std::uint8_t* buffer = nullptr;
    std::size_t capacity = 0;
    bson_t* document = bson_new_from_buffer(&buffer, &capacity, growStringTail, &tail);
    try {
        PeerValue<FileInformation>::writeBsonFields(document, value);
    } catch (...) {
        bson_destroy(document);
        // Takes back the type byte and the partial document, so the caller's string is as it was
        // before the call.
        output.resize(start);
        throw;
    }
    // Read before the document is destroyed. The buffer can be larger than the document, so the
    // string is then cut to the bytes in use.
    const std::size_t length = document->len;
    bson_destroy(document);
    output.resize(tail.offset + length);
}

void jsonSerialize(std::string& output, const LibraryRevision& value) { output += revisionToJson(value); }

void jsonSerialize(std::string& output, const RevisionDiff& value) { output += revisionDiffToJson(value); }

void jsonSerialize(std::string& output, const FileInformation& value)
{
    JsonWriter out(output);
    PeerValue<FileInformation>::writeJson(out, value);
}

RevisionWireBody bsonSerializeStream(std::shared_ptr<const LibraryRevision> value)
{
    return revisionWireBody(std::move(value), RevisionWireForm::bson, std::string(1, documentType));
}

RevisionWireBody jsonSerializeStream(std::shared_ptr<const LibraryRevision> value)
{
    return revisionWireBody(std::move(value), RevisionWireForm::json);
}

template <>
LibraryRevision bsonDeserialize<LibraryRevision>(std::string_view body)
{
    return revisionFromBson(bodyDocument(body));
}

// Decodes while the body is still arriving. If the early decoding yields no revision, the complete
// body is decoded the ordinary way, which also reports a malformed one.
LibraryRevision bsonDeserializeArriving(HttpReplyStream& reply)
{
    std::string body;
    RevisionBsonArrival arrival;
    const auto documentOf = [](std::string_view bytes) {
        return std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 1, bytes.size() - 1);
    };
    reply.readRest(body, [&](std::string_view bytes) {
        // The bytes are taken as the body so far, from its first byte on, not as the latest piece.
        // Needing more than one byte also keeps size() - 1 in documentOf from wrapping.
        if (bytes.size() > 1 && bytes[0] == documentType)
            arrival.arrived(documentOf(bytes));
    });
    if (body.size() > 1 && body[0] == documentType)
        if (std::optional<LibraryRevision> revision = arrival.finish(documentOf(body)))
            return std::move(*revision);
    return bsonDeserialize<LibraryRevision>(body);
}

template <>
RevisionDiff bsonDeserialize<RevisionDiff>(std::string_view body)
{
    return revisionDiffFromBson(bodyDocument(body));
}

template <>
FileInformation bsonDeserialize<FileInformation>(std::string_view body)
{
    const BsonView document(bodyDocument(body));
    bson_iter_t iterator = document.begin();
    return PeerValue<FileInformation>::readBsonFields(iterator);
}

template <>
LibraryRevision jsonDeserialize<LibraryRevision>(std::string_view body)
{
    return revisionFromJson(body);
}

template <>
RevisionDiff jsonDeserialize<RevisionDiff>(std::string_view body)
{
    return revisionDiffFromJson(body);
}

template <>
FileInformation jsonDeserialize<FileInformation>(std::string_view body)
{
    return peerValueFromJson<FileInformation>(body);
}

// ---- choosing the form ------------------------------------------------------------

namespace {

struct MediaRange {
    std::string type;
    std::string subtype;
    std::size_t stars = 0;
};

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Changes ASCII letters only, independent of the locale.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Parameters dropped; nothing when the entry is not "type/subtype".
std::optional<MediaRange> mediaRange(std::string_view entry)
{
    // A weight such as ";q=0.5" goes too and has no influence on the choice.
    entry = entry.substr(0, entry.find(';'));
    const std::size_t slash = entry.find('/');
    if (slash == std::string_view::npos || entry.find('/', slash + 1) != std::string_view::npos)
        return std::nullopt;
    MediaRange range{lower(trim(entry.substr(0, slash))), lower(trim(entry.substr(slash + 1)))};
    range.stars = static_cast<std::size_t>(std::count(entry.begin(), entry.end(), '*'));
    return range;
}

std::vector<MediaRange> mediaRanges(std::string_view header)
{
    std::vector<MediaRange> ranges;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = header.find(',', start);
        // After the last comma, comma is npos and the length exceeds what is left, so substr()
        // takes the rest. Entries that do not parse are skipped.
        if (const auto range = mediaRange(header.substr(start, comma - start)))
            ranges.push_back(*range);
        if (comma == std::string_view::npos)
            return ranges;
        start = comma + 1;
    }
}

// An Accept entry covers a form.
bool covers(const MediaRange& entry, const MediaRange& form)
{
    if (entry.type == "*" && entry.subtype == "*")
        return true;
    return entry.type == form.type && (entry.subtype == form.subtype || entry.subtype == "*");
}

// A reply's type names a form; "*" on either side of the reply's matches anything.
bool names(const MediaRange& reply, const MediaRange& form)
{
    return (reply.type == "*" || reply.type == form.type) && (reply.subtype == "*" || reply.subtype == form.subtype);
}

MediaRange formRange(std::string_view form)
{
    return mediaRange(form).value_or(MediaRange{});
}

} // namespace

std::optional<std::size_t> chooseReplyForm(std::string_view accept, std::span<const std::string_view> forms)
{
    // A blank header accepts everything and so gets the first form. One holding only malformed
    // entries is not blank and gets none.
    const std::vector<MediaRange> entries = mediaRanges(trim(accept).empty() ? std::string_view("*/*") : accept);
    std::optional<std::size_t> chosen;
    std::size_t best = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const MediaRange form = formRange(forms[i]);
        for (const MediaRange& entry : entries) {
            if (covers(entry, form) && entry.stars < best) {
                best = entry.stars;
                chosen = i;
            }
        }
    }
    return chosen;
}

std::size_t replyFormOf(std::string_view contentType, std::span<const std::string_view> forms)
{
    const std::string_view value = trim(contentType).empty() ? std::string_view("application/octet-stream") : contentType;
    // A type that does not parse ends in the same exception as one that matches no form.
    if (const auto reply = mediaRange(value)) {
        for (std::size_t i = 0; i < forms.size(); ++i)
            if (names(*reply, formRange(forms[i])))
                return i;
    }
    throw std::runtime_error(fmt::format("Unrecognized content type: {}", value));
}

} // namespace quillo
