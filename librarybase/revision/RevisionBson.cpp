/*
 * Turns revision infos, whole revisions and diffs into BSON and back. Infos and diffs are built in
 * a BsonDocument through libbson, while a whole revision is joined from bytes: bsonHead with the
 * lengths, appendBsonNodes, then the tail. Since the head comes first, bsonNodesLength has to
 * measure the nodes before they are written. The readers walk a document's elements once, collect
 * the members they know and throw when one is absent.
 */
#include "librarybase/revision/RevisionWire.h"

#include "base/bson/BsonReader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>

#include <bson/bson.h>
#include <nlohmann/json.hpp>

#include "base/bson/BsonDocument.h"
#include "base/bson/BsonWriter.h"
#include "librarybase/revision/ChangeJson.h"
#include "librarybase/revision/RevisionWireErrors.h"
#include "librarybase/revision/RevisionWirePieces.h"
#include "librarybase/serialize/SerializedNodeWire.h"

namespace quillo {

namespace {

using nlohmann::json;
using revision_wire::readingJson;
using revision_wire::throwMember;
using revision_wire::throwMissing;
using wire::checkAppend;

// ---- BSON writing -------------------------------------------------------------------

void appendHash(bson_t* document, const char* key, const RevisionID& id)
{
    checkAppend(bson_append_binary(document, key, -1, BSON_SUBTYPE_BINARY, id.bytes.data(), RevisionID::size));
}

void appendText(bson_t* document, const char* key, std::string_view text)
{
    // libbson takes the length as an int and reads a negative one as a request to measure the text
    // itself. The largest int is refused too, because the stored length also counts the closing
    // NUL.
    if (text.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::runtime_error("The BSON document is too large.");
    // Given a null pointer libbson appends a BSON null, which textFromBson would refuse, so a view
    // without data gets a valid pointer.
    checkAppend(bson_append_utf8(document, key, -1, text.data() ? text.data() : "", static_cast<int>(text.size())));
}

void writeInfo(bson_t* document, const RevisionInfo& info)
{
    appendHash(document, "hash", info.hash);
    bson_t parents;
    checkAppend(bson_append_array_begin(document, "parents", -1, &parents));
    BsonArrayKeys parentKey;
    for (const RevisionID& parent : info.parents)
        appendHash(&parents, parentKey.next().data(), parent);
    // The child is built inside document's own buffer, so it must be ended before document takes
    // its next element.
    checkAppend(bson_append_array_end(document, &parents));
    bson_t headers;
    checkAppend(bson_append_array_begin(document, "headers", -1, &headers));
    BsonArrayKeys headerKey;
    for (const RevisionHeader& header : info.headers) {
        bson_t pair;
        // A header becomes an array of its name and value under the keys 0 and 1; infoFromBson
        // accepts no other number of texts.
        checkAppend(bson_append_array_begin(&headers, headerKey.next().data(), -1, &pair));
        appendText(&pair, "0", header.name.view());
        appendText(&pair, "1", header.value.view());
        checkAppend(bson_append_array_end(&headers, &pair));
    }
    checkAppend(bson_append_array_end(document, &headers));
}

void appendInfo(bson_t* document, const RevisionInfo& info)
{
    // Revisions and diffs nest the info under a key of its own, whereas revisionInfoToBson calls
    // writeInfo on the top level, hence the two functions.
    bson_t child;
    checkAppend(bson_append_document_begin(document, "info", -1, &child));
    writeInfo(&child, info);
    checkAppend(bson_append_document_end(document, &child));
}

// JSON values as BSON: integers as int64, objects as documents. Our own
// JSON nests only a few levels.
void appendJson(bson_t* document, const char* key, const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        checkAppend(bson_append_null(document, key, -1));
        break;
    case json::value_t::boolean:
        checkAppend(bson_append_bool(document, key, -1, value.get<bool>()));
        break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        checkAppend(bson_append_int64(document, key, -1, value.get<std::int64_t>()));
        break;
    case json::value_t::number_float:
        checkAppend(bson_append_double(document, key, -1, value.get<double>()));
        break;
    case json::value_t::string:
        appendText(document, key, value.get_ref<const std::string&>());
        break;
    case json::value_t::array: {
        bson_t child;
        checkAppend(bson_append_array_begin(document, key, -1, &child));
        // A BSON array is a document keyed "0", "1", "2" and so on, so each item needs its index
        // as text.
        BsonArrayKeys index;
        for (const json& item : value)
            appendJson(&child, index.next().data(), item);
        checkAppend(bson_append_array_end(document, &child));
        break;
    }
    case json::value_t::object: {
        bson_t child;
        checkAppend(bson_append_document_begin(document, key, -1, &child));
        for (const auto& [name, item] : value.items()) {
            // The key is passed without a length and read up to its first NUL, so a name with a
            // NUL inside would be cut short and could clash with another member.
            if (name.find('\0') != std::string::npos)
                throw std::runtime_error("A BSON key cannot hold a NUL character.");
            appendJson(&child, name.c_str(), item);
        }
        checkAppend(bson_append_document_end(document, &child));
        break;
    }
    default:
        throw std::runtime_error("A JSON value without a BSON form.");
    }
}

// ---- BSON reading --------------------------------------------------------------------

// Empty input keeps its historic message.
class ReadDocument : public BsonView {
public:
    explicit ReadDocument(std::span<const std::uint8_t> bytes) : BsonView(nonEmpty(bytes)) {}

private:
    // Static because it runs on the base class's argument, before this object exists; the check
    // thus comes before BsonView gets the bytes.
    static std::span<const std::uint8_t> nonEmpty(std::span<const std::uint8_t> bytes)
    {
        if (bytes.empty())
            throw std::runtime_error("Malformed BSON data");
        return bytes;
    }
};

bson_iter_t children(const bson_iter_t* element, bson_type_t type, std::string_view record, std::string_view member)
{
    if (bson_iter_type(element) != type)
        throwMember(record, member, type == BSON_TYPE_ARRAY ? "expected an array." : "expected a document.");
    // The iterator returned stands before the first child, so callers begin with bson_iter_next.
    // It borrows the document's bytes and must not outlive them.
    bson_iter_t child;
    if (!bson_iter_recurse(element, &child))
        throwMember(record, member, "malformed.");
    return child;
}

RevisionID hashFromBson(const bson_iter_t* element, std::string_view record, std::string_view member)
{
    if (bson_iter_type(element) != BSON_TYPE_BINARY)
        throwMember(record, member, "expected binary data.");
    const auto hash = revisionIDOfBson(element);
    if (!hash)
        throwMember(record, member, "expected 64 bytes.");
    return *hash;
}

std::string_view textFromBson(const bson_iter_t* element, std::string_view record, std::string_view member)
{
    if (bson_iter_type(element) != BSON_TYPE_UTF8)
        throwMember(record, member, "expected a string.");
    std::uint32_t length = 0;
    // The view points into the document's bytes. Using the length libbson reports keeps a text
    // with a NUL inside it whole.
    const char* text = bson_iter_utf8(element, &length);
    return std::string_view(text, length);
}

RevisionInfo infoFromBson(bson_iter_t& iterator)
{
    // Optionals tell an absent member from an empty one: an empty parents array is accepted, an
    // info without parents throws. Members may come in any order, and other keys are passed over.
    std::optional<RevisionID> hash;
    std::optional<std::vector<RevisionID>> parents;
    std::optional<std::vector<RevisionHeader>> headers;
    while (bson_iter_next(&iterator)) {
        const std::string_view key = bson_iter_key(&iterator);
        if (key == "hash") {
            hash = hashFromBson(&iterator, "Info", "hash");
        } else if (key == "parents") {
            bson_iter_t child = children(&iterator, BSON_TYPE_ARRAY, "Info", "parents");
            // Set before the loop, so that an empty array counts as present. If the key comes
            // twice, the later array replaces the earlier one instead of adding to it.
            parents.emplace();
            while (bson_iter_next(&child))
                parents->push_back(hashFromBson(&child, "Info", "parents"));
        } else if (key == "headers") {
            bson_iter_t child = children(&iterator, BSON_TYPE_ARRAY, "Info", "headers");
            headers.emplace();
            while (bson_iter_next(&child)) {
                bson_iter_t pair = children(&child, BSON_TYPE_ARRAY, "Info", "headers");
                std::vector<std::string_view> texts;
                while (bson_iter_next(&pair)) {
                    // Tested before adding, so a long inner array is refused at its third text;
                    // the test after the loop catches those with none or one.
                    if (texts.size() == 2)
                        throwMember("Info", "headers", "expected a pair of texts per header.");
                    texts.push_back(textFromBson(&pair, "Info", "headers"));
                }
                if (texts.size() != 2)
                    throwMember("Info", "headers", "expected a pair of texts per header.");
                headers->push_back({Text(texts[0]), Text(texts[1])});
            }
        }
    }
    // With several members missing, the first in this order is the one reported. The dereferences
    // below rely on throwMissing not returning.
    if (!hash)
        throwMissing("hash", "Info");
    if (!parents)
        throwMissing("parents", "Info");
    if (!headers)
        throwMissing("headers", "Info");
    RevisionInfo info;
    info.hash = *hash;
    info.parents = SharedArray<RevisionID>(std::move(*parents));
    info.headers = SharedArray<RevisionHeader>(std::move(*headers));
    requireUniqueHeaderNames(info);
    return info;
}

RevisionInfo infoFromBsonElement(const bson_iter_t* element, std::string_view record)
{
    // record names the outer record and is used when info itself cannot be entered; errors among
    // its members are reported under "Info".
    bson_iter_t child = children(element, BSON_TYPE_DOCUMENT, record, "info");
    return infoFromBson(child);
}

// A BSON element as its JSON value; nesting was checked with the document.
json bsonToJson(const bson_iter_t* element)
{
    switch (bson_iter_type(element)) {
    case BSON_TYPE_NULL:
        return nullptr;
    case BSON_TYPE_BOOL:
        return bson_iter_bool(element);
    // appendJson writes integers as int64, but an int32 is taken as well and gives the same JSON
    // number.
    case BSON_TYPE_INT32:
        return bson_iter_int32(element);
    case BSON_TYPE_INT64:
        return bson_iter_int64(element);
    case BSON_TYPE_DOUBLE:
        return bson_iter_double(element);
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = bson_iter_utf8(element, &length);
        return std::string(text, length);
    }
    case BSON_TYPE_ARRAY: {
        bson_iter_t child;
        if (!bson_iter_recurse(element, &child))
            throw std::runtime_error("Malformed BSON array.");
        // A default json is null, so without json::array() an empty BSON array would come back as
        // null. json::object() below does the same for an empty document.
        json out = json::array();
        while (bson_iter_next(&child))
            out.push_back(bsonToJson(&child));
        return out;
    }
    case BSON_TYPE_DOCUMENT: {
        bson_iter_t child;
        if (!bson_iter_recurse(element, &child))
            throw std::runtime_error("Malformed BSON document.");
        json out = json::object();
        // Assigns by key, so of members sharing a name the last one stays.
        while (bson_iter_next(&child))
            out[bson_iter_key(&child)] = bsonToJson(&child);
        return out;
    }
    default:
        throw std::runtime_error(fmt::format("A BSON element of type 0x{:02x} has no JSON form.",
                                             static_cast<unsigned>(bson_iter_type(element))));
    }
}

} // namespace

// ---- BSON ---------------------------------------------------------------------------------

std::vector<std::uint8_t> revisionInfoToBson(const RevisionInfo& info)
{
    BsonDocument document;
    writeInfo(document.get(), info);
    return document.bytes();
}

std::vector<std::uint8_t> revisionToBson(const LibraryRevision& revision)
{
    const std::span<const SerializedNode> nodes(revision.nodes.begin(), revision.nodes.size());
    // BSON stores a length ahead of the content, so the nodes are measured first and written
    // after. Both calls must get the same nodes and first index, or the lengths in the head no
    // longer fit the bytes that follow.
    std::string bytes = revision_wire::bsonHead(revision.info, revision_wire::bsonNodesLength(nodes, 0));
    revision_wire::appendBsonNodes(bytes, nodes, 0);
    // Closes the nodes array and the document, whose end bytes bsonHead has already counted.
    bytes += revision_wire::bsonTail;
    return {bytes.begin(), bytes.end()};
}

std::vector<std::uint8_t> revisionDiffToBson(const RevisionDiff& diff)
{
    BsonDocument document;
    appendInfo(document.get(), diff.info);
    appendHash(document.get(), "baseRevision", diff.baseRevision);
    bson_t nodes;
    checkAppend(bson_append_array_begin(document.get(), "nodes", -1, &nodes));
    BsonArrayKeys key;
    // Changes go out through their JSON form, and revisionDiffFromBson comes back the same way
    // through bsonToJson. A value kind added to one of appendJson and bsonToJson therefore needs
    // its counterpart in the other.
    for (const ChangedNode& change : diff.nodes)
        appendJson(&nodes, key.next().data(), changedNodeToJson(change));
    checkAppend(bson_append_array_end(document.get(), &nodes));
    return document.bytes();
}

RevisionInfo revisionInfoFromBson(std::span<const std::uint8_t> bytes)
{
    const ReadDocument document(bytes);
    bson_iter_t iterator = document.begin();
    return infoFromBson(iterator);
}

LibraryRevision revisionFromBson(std::span<const std::uint8_t> bytes)
{
    // Must stay in scope for the whole walk, since the iterators below read from its bytes.
    const ReadDocument document(bytes);
    bson_iter_t iterator = document.begin();
    std::optional<RevisionInfo> info;
    std::optional<std::vector<SerializedNode>> nodes;
    while (bson_iter_next(&iterator)) {
        const std::string_view key = bson_iter_key(&iterator);
        if (key == "info") {
            info = infoFromBsonElement(&iterator, "LibraryRevision");
        } else if (key == "nodes") {
            bson_iter_t child = children(&iterator, BSON_TYPE_ARRAY, "LibraryRevision", "nodes");
            nodes.emplace();
            while (bson_iter_next(&child))
                nodes->push_back(readSerializedNode(&child));
        }
    }
    if (!info)
        throwMissing("info", "LibraryRevision");
    if (!nodes)
        throwMissing("nodes", "LibraryRevision");
    LibraryRevision revision;
    revision.info = std::move(*info);
    revision.nodes = SharedArray<SerializedNode>(std::move(*nodes));
    return revision;
}

RevisionDiff revisionDiffFromBson(std::span<const std::uint8_t> bytes)
{
    const ReadDocument document(bytes);
    bson_iter_t iterator = document.begin();
    std::optional<RevisionInfo> info;
    std::optional<RevisionID> base;
    std::optional<std::vector<ChangedNode>> nodes;
    while (bson_iter_next(&iterator)) {
        const std::string_view key = bson_iter_key(&iterator);
        if (key == "info") {
            info = infoFromBsonElement(&iterator, "Diff");
        } else if (key == "baseRevision") {
            base = hashFromBson(&iterator, "Diff", "baseRevision");
        } else if (key == "nodes") {
            bson_iter_t child = children(&iterator, BSON_TYPE_ARRAY, "Diff", "nodes");
            nodes.emplace();
            while (bson_iter_next(&child))
                nodes->push_back(readingJson([&] { return changedNodeFromJson(bsonToJson(&child)); }));
        }
    }
    if (!info)
        throwMissing("info", "Diff");
    if (!base)
        throwMissing("baseRevision", "Diff");
    if (!nodes)
        throwMissing("nodes", "Diff");
    RevisionDiff diff;
    diff.info = std::move(*info);
    diff.baseRevision = *base;
    diff.nodes = std::move(*nodes);
    return diff;
}

void appendRevisionIDBson(bson_t* document, const char* key, const RevisionID& id) { appendHash(document, key, id); }

RevisionID revisionIDFromBson(const bson_iter_t* element) { return hashFromBson(element, "RevisionID", ""); }

std::optional<RevisionID> revisionIDOfBson(const bson_iter_t* element, std::optional<bson_subtype_t> subtype)
{
    // A misfit gives an empty result instead of an exception, which lets hashFromBson name the
    // record and member in its own message.
    const auto bytes = bsonFixedBytesOf<RevisionID::size>(element, subtype);
    if (!bytes)
        return std::nullopt;
    RevisionID id;
    id.bytes = *bytes;
    return id;
}

} // namespace quillo

// ---- BSON in pieces ------------------------------------------------------------------------

namespace quillo::revision_wire {

namespace {

// The elements of a document: its bytes less the length before and the NUL after.
std::string_view elementsOf(const BsonDocument& document)
{
    const auto bytes = document.data();
    // Four bytes of length in front and one NUL behind make the 5: an empty document is just those
    // 5 bytes and gives an empty view. The view borrows from document, which must outlive it.
    return {reinterpret_cast<const char*>(bytes.data()) + 4, bytes.size() - 5};
}

void appendLength(std::string& out, std::uint64_t length)
{
    // BSON lengths are signed 32-bit numbers. bsonHead passes the size of the whole document
    // through here before any node is written, so a revision that is too large fails early.
    if (length > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::runtime_error("The BSON document is too large.");
    const auto value = static_cast<std::uint32_t>(length);
    // Lowest byte first, whatever the machine's own order: 300 becomes 2c 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

} // namespace

std::string bsonHead(const RevisionInfo& info, std::uint64_t nodesLength)
{
    BsonDocument infoElement;
    appendInfo(infoElement.get(), info);
    const std::string_view infoBytes = elementsOf(infoElement);
    // The array's type byte, its key and the key's NUL. The length is spelled out because a view
    // made from the literal alone would stop before that NUL.
    constexpr std::string_view nodesKey{"\x04nodes\0", 7};
    // The array's own length field, its elements and its closing NUL, so 5 when there are no
    // nodes.
    const std::uint64_t arrayLength = 4 + nodesLength + 1;
    std::string out;
    // With an info element of 100 bytes and no nodes this is 4 + 100 + 7 + 5 + 1 = 117. The two
    // closing NULs are counted here though they are appended only after the nodes.
    appendLength(out, 4 + infoBytes.size() + nodesKey.size() + arrayLength + 1);
    out += infoBytes;
    out += nodesKey;
    appendLength(out, arrayLength);
    return out;
}

void appendBsonNodes(std::string& out, std::span<const SerializedNode> nodes, std::size_t firstIndex)
{
    BsonWriter writer(out);
    // Holds the 20 digits of the largest 64-bit index with room to spare, so to_chars cannot fail
    // and its error code is not looked at.
    char key[24];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // to_chars writes no NUL, so the end pointer tells where the key stops. With a firstIndex
        // of 500 the keys run 500, 501 and on, which lets one array be written over several calls.
        const char* end = std::to_chars(key, key + sizeof key, firstIndex + i).ptr;
        appendSerializedNode(writer, std::string_view(key, static_cast<std::size_t>(end - key)), nodes[i]);
    }
}

std::size_t bsonNodesLength(std::span<const SerializedNode> nodes, std::size_t firstIndex)
{
    // Each element: type byte, key and its NUL, the node's document.
    char key[24];
    std::size_t length = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::size_t keyLength = static_cast<std::size_t>(std::to_chars(key, key + sizeof key, firstIndex + i).ptr - key);
        // At index 10 the key has 2 digits, so 1 + 2 + 1 = 4 bytes come on top of the node's
        // document. The sum must equal what appendBsonNodes writes for the same arguments, so a
        // change to either has to be made in both.
        length += 1 + keyLength + 1 + serializedNodeBsonLength(nodes[i]);
    }
    return length;
}

} // namespace quillo::revision_wire
