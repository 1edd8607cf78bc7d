/*
 * Tests the JSON and BSON forms of revisions, revision infos and diffs: what the writers produce,
 * what the readers accept and how they fail. sampleRevision and sampleDiff supply the records, and
 * later tests rely on their exact values and node order. Input that the writers would not produce
 * is made by editing parsed JSON, which bsonOf can turn into BSON, or by calling libbson directly.
 * viewOf opens BSON bytes for inspection without copying them.
 */
#include <stdexcept>
#include <string>

#include <bson/bson.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "librarybase/revision/RevisionWire.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"
#include "tests/support/MessageOf.h"
#include "tests/support/NestedBson.h"

namespace quillo {
namespace {

using nlohmann::json;
using test::makeNode;
using test::messageOf;
using test::rid;

// Consecutive byte values from first on, wrapping at 256: filledID(200) has 255 at index 55 and 0
// at index 56. As neighbouring bytes differ, a shifted or reversed hash does not compare equal.
RevisionID filledID(std::uint8_t first)
{
    RevisionID id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i)
        id.bytes[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

LibraryRevision sampleRevision()
{
    LibraryRevision revision = test::makeRevision(
        {makeNode("group", rid(1), {{Text("caption"), SerializedValue("a </b> ü")}, {Text("n"), SerializedValue(std::int64_t{7})}}),
         makeNode("library", rid(0), {{Text("groups"), SerializedValue(std::vector<NodeID>{rid(1)})}}, 3)},
        {{Text("Date"), Text("Tue, 15 Dec 2026 15:18:59 +0100")}, {Text("Host"), Text("h")}}, {filledID(1), filledID(200)});
    revision.info.hash = filledID(9);
    return revision;
}

// The three changed nodes are an ID alone, a whole node and a NodeDiff. The NodeDiff must stay at
// index 2, because BsonLayout looks it up as nodes.2.modified.
RevisionDiff sampleDiff()
{
    RevisionDiff diff;
    diff.info = sampleRevision().info;
    diff.baseRevision = filledID(100);
    NodeDiff modified{Text("group"), 2, rid(1), {{Text("caption"), ValueDiff(SerializedValue("x"))},
                                                 {Text("tags"), ValueDiff(ChangeList<Text>{Change<Text>::match(2), Change<Text>::insert(std::vector<Text>{Text("q")})})}},
                      {Text("old")}};
    diff.nodes = {ChangedNode(rid(3)), ChangedNode(makeNode("group", rid(4), {{Text("caption"), SerializedValue(1.5)}})),
                  ChangedNode(modified)};
    return diff;
}

// BSON from JSON the way the writers map it; arrays of 64 integers are
// hashes and become binary data.
void appendTestJson(bson_t* document, const char* key, const json& value)
{
    // Only the length and the first item decide. An array of 63 integers stays a BSON array, and
    // one of 64 that starts with an integer is read as bytes throughout, so test data must not use
    // such an array for anything else.
    if (value.is_array() && value.size() == 64 && value[0].is_number_integer()) {
        std::vector<std::uint8_t> bytes;
        for (const json& byte : value)
            bytes.push_back(byte.get<std::uint8_t>());
        bson_append_binary(document, key, -1, BSON_SUBTYPE_BINARY, bytes.data(), 64);
    } else if (value.is_array() || value.is_object()) {
        // The begin call sets up child inside the parent's buffer. Until the matching end call the
        // parent must not be appended to, and the end call must be of the same kind as the begin
        // call.
        bson_t child;
        if (value.is_array())
            bson_append_array_begin(document, key, -1, &child);
        else
            bson_append_document_begin(document, key, -1, &child);
        int index = 0;
        // BSON arrays are documents with the keys "0", "1", "2" and so on, so an index is written
        // as text here. The temporary string lives until the call returns, which is long enough
        // for its c_str().
        for (const auto& [name, item] : value.items())
            appendTestJson(&child, value.is_array() ? std::to_string(index++).c_str() : name.c_str(), item);
        if (value.is_array())
            bson_append_array_end(document, &child);
        else
            bson_append_document_end(document, &child);
    } else if (value.is_string()) {
        // The length -1 makes libbson measure the text up to its first zero byte, so a string with
        // a zero inside would be cut there.
        bson_append_utf8(document, key, -1, value.get_ref<const std::string&>().c_str(), -1);
    } else if (value.is_number_integer()) {
        // Every integer becomes int64, whatever its size. Node versions built this way thus differ
        // in type from the int32 that revisionToBson writes, which the leniency test makes use of.
        bson_append_int64(document, key, -1, value.get<std::int64_t>());
    } else if (value.is_number_float()) {
        bson_append_double(document, key, -1, value.get<double>());
    } else if (value.is_boolean()) {
        bson_append_bool(document, key, -1, value.get<bool>());
    } else {
        bson_append_null(document, key, -1);
    }
}

// The value should be an object, since its names become the top-level keys. The bytes are copied
// out before bson_destroy, which frees the buffer that bson_get_data points into.
std::vector<std::uint8_t> bsonOf(const json& value)
{
    bson_t document;
    bson_init(&document);
    for (const auto& [name, item] : value.items())
        appendTestJson(&document, name.c_str(), item);
    std::vector<std::uint8_t> bytes(bson_get_data(&document), bson_get_data(&document) + document.len);
    bson_destroy(&document);
    return bytes;
}

// The result points into bytes and owns nothing, so the vector must outlive it and no bson_destroy
// is needed. For this reason callers keep the bytes in a named variable and do not pass a
// temporary.
bson_t viewOf(const std::vector<std::uint8_t>& bytes)
{
    bson_t document;
    EXPECT_TRUE(bson_init_static(&document, bytes.data(), bytes.size()));
    return document;
}

// The last check covers a default revision, in which the lists of parents, headers and nodes are
// empty; they must be written all the same, because the readers refuse a record without them.
TEST(RevisionWireTest, RecordsRoundTripInBothForms)
{
    const LibraryRevision revision = sampleRevision();
    EXPECT_EQ(revisionFromJson(revisionToJson(revision)), revision);
    EXPECT_EQ(revisionFromBson(revisionToBson(revision)), revision);
    EXPECT_EQ(revisionInfoFromJson(revisionInfoToJson(revision.info)), revision.info);
    EXPECT_EQ(revisionInfoFromBson(revisionInfoToBson(revision.info)), revision.info);
    const RevisionDiff diff = sampleDiff();
    EXPECT_EQ(revisionDiffFromJson(revisionDiffToJson(diff)), diff);
    EXPECT_EQ(revisionDiffFromBson(revisionDiffToBson(diff)), diff);
    EXPECT_EQ(revisionFromJson(revisionToJson(LibraryRevision{})), LibraryRevision{});
}

TEST(RevisionWireTest, JsonTextLayout)
{
    const LibraryRevision revision = sampleRevision();
    const std::string text = revisionToJson(revision);
    // rfind with position 0 can match only at the start, so this tests the beginning of the text.
    // 9, 10, 11 are the first bytes of filledID(9).
    EXPECT_EQ(text.rfind(R"({"info":{"hash":[9,10,11,)", 0), 0u) << text.substr(0, 40);
    EXPECT_NE(text.find(R"("headers":[["Date","Tue, 15 Dec 2026 15:18:59 +0100"],["Host","h"]]},"nodes":[{"type":"group","version":1,"id":")"), std::string::npos);
    // The slash is escaped, so that "</" never stands in the text, while the letter ü is written
    // as it is.
    EXPECT_NE(text.find(R"(a <\/b> ü)"), std::string::npos);
    // The first space after "nodes" must be the one inside the caption, just behind its "a". That
    // shows that no space is put between the tokens before it.
    EXPECT_EQ(text.find(' ', text.find("\"nodes\"")), text.find("a <"  ) + 1);
    // The Info alone is the same text as inside the revision.
    const std::string info = revisionInfoToJson(revision.info);
    EXPECT_NE(text.find("{\"info\":" + info + ",\"nodes\":"), std::string::npos);
    EXPECT_EQ(revisionToJson(LibraryRevision{}).substr(0, 16), R"({"info":{"hash":)");
    EXPECT_NE(revisionToJson(LibraryRevision{}).find(R"("parents":[],"headers":[]},"nodes":[]})"), std::string::npos);
}

TEST(RevisionWireTest, BsonLayout)
{
    const std::vector<std::uint8_t> bytes = revisionToBson(LibraryRevision{});
    bson_t document = viewOf(bytes);
    bson_iter_t iterator;
    ASSERT_TRUE(bson_iter_init_find(&iterator, &document, "info"));
    EXPECT_EQ(bson_iter_type(&iterator), BSON_TYPE_DOCUMENT);
    bson_iter_t hash;
    // bson_iter_find_descendant only searches forward from where the iterator stands, so the
    // iterator is started afresh before each lookup.
    ASSERT_TRUE(bson_iter_init(&iterator, &document) && bson_iter_find_descendant(&iterator, "info.hash", &hash));
    bson_subtype_t subtype;
    std::uint32_t length = 0;
    const std::uint8_t* data = nullptr;
    bson_iter_binary(&hash, &subtype, &length, &data);
    EXPECT_EQ(subtype, BSON_SUBTYPE_BINARY);
    EXPECT_EQ(length, 64u);
    bson_iter_t parents;
    ASSERT_TRUE(bson_iter_init(&iterator, &document) && bson_iter_find_descendant(&iterator, "info.parents", &parents));
    std::uint32_t arrayLength = 0;
    const std::uint8_t* arrayData = nullptr;
    bson_iter_array(&parents, &arrayLength, &arrayData);
    // An empty BSON array takes 5 bytes: four for its length and one closing zero. Parents are
    // thus written even when there are none.
    EXPECT_EQ(arrayLength, 5u);

    // A node's version is int32; integers inside changed nodes are int64.
    const std::vector<std::uint8_t> full = revisionToBson(sampleRevision());
    bson_t fullDocument = viewOf(full);
    bson_iter_t version;
    ASSERT_TRUE(bson_iter_init(&iterator, &fullDocument) && bson_iter_find_descendant(&iterator, "nodes.1.version", &version));
    EXPECT_EQ(bson_iter_type(&version), BSON_TYPE_INT32);
    const std::vector<std::uint8_t> diffBytes = revisionDiffToBson(sampleDiff());
    bson_t diffDocument = viewOf(diffBytes);
    ASSERT_TRUE(bson_iter_init(&iterator, &diffDocument) && bson_iter_find_descendant(&iterator, "nodes.2.modified.version", &version));
    EXPECT_EQ(bson_iter_type(&version), BSON_TYPE_INT64);
}

TEST(RevisionWireTest, HashReadingRules)
{
    // JSON: shorter arrays leave zeros; longer ones and bad bytes fail.
    json info = json::parse(revisionInfoToJson(RevisionInfo{}));
    info["hash"] = json::array();
    for (int i = 0; i < 63; ++i)
        info["hash"].push_back(1);
    RevisionID expected;
    expected.bytes.fill(1);
    expected.bytes[63] = 0;
    EXPECT_EQ(revisionInfoFromJson(info.dump()).hash, expected);
    // Two more items take the array from 63 to 65, one past the limit.
    info["hash"].push_back(1);
    info["hash"].push_back(1);
    EXPECT_THROW(revisionInfoFromJson(info.dump()), std::runtime_error);
    // 256 and -1 lie just outside a byte, and the other two are not integers. An array of one item
    // is short enough to be accepted, so it is the item itself that is refused.
    for (const json& bad : {json(256), json(-1), json("1"), json(1.5)}) {
        info["hash"] = json::array({bad});
        EXPECT_THROW(revisionInfoFromJson(info.dump()), std::runtime_error) << bad;
    }

    // BSON: any subtype; exactly 64 bytes (63 and 65 fail).
    const auto withHash = [](std::size_t size, bson_subtype_t subtype) {
        bson_t document;
        bson_init(&document);
        std::vector<std::uint8_t> bytes(size, 7);
        bson_append_binary(&document, "hash", -1, subtype, bytes.data(), static_cast<std::uint32_t>(size));
        bson_t empty;
        bson_append_array_begin(&document, "parents", -1, &empty);
        bson_append_array_end(&document, &empty);
        bson_append_array_begin(&document, "headers", -1, &empty);
        bson_append_array_end(&document, &empty);
        std::vector<std::uint8_t> out(bson_get_data(&document), bson_get_data(&document) + document.len);
        bson_destroy(&document);
        return out;
    };
    RevisionID sevens;
    sevens.bytes.fill(7);
    // The cast is needed because this value is not a named bson_subtype_t. It differs from
    // BSON_SUBTYPE_BINARY, yet the hash must still be read.
    EXPECT_EQ(revisionInfoFromBson(withHash(64, static_cast<bson_subtype_t>(0x81))).hash, sevens);
    EXPECT_THROW(revisionInfoFromBson(withHash(65, BSON_SUBTYPE_BINARY)), std::runtime_error);
    EXPECT_THROW(revisionInfoFromBson(withHash(63, BSON_SUBTYPE_BINARY)), std::runtime_error);
}

// When several members are missing, the message names the first in the reader's order: hash,
// parents, headers for an info, and info, baseRevision, nodes for a diff. Callers see this text,
// so the order of the checks matters as well as the wording.
TEST(RevisionWireTest, MissingMembersAreNamedInOrder)
{
    // Only the start and the closing full stop are compared, which leaves the middle of the
    // message free. An empty message fails the first test, so back() is not called on it.
    const auto begins = [](const std::string& message, const std::string& start) {
        return message.rfind(start, 0) == 0 && message.back() == '.';
    };
    struct Case {
        std::function<void()> read;
        const char* start;
    };
    const json info = json::parse(revisionInfoToJson(RevisionInfo{}));
    json infoWithoutHeaders = info;
    infoWithoutHeaders.erase("headers");
    json infoOnlyHash = info;
    infoOnlyHash.erase("parents");
    infoOnlyHash.erase("headers");
    // Errors inside the info come before missing members of the record around it: a diff with only
    // infoWithoutHeaders also lacks baseRevision and nodes, yet the message is about headers. An
    // empty array serves as baseRevision because short JSON hashes are filled up with zeros. In
    // the last case the hash is present with the wrong type, and this is reported ahead of the
    // absent parents.
    const Case cases[] = {
        {[] { revisionFromJson("{}"); }, "Missing non-optional field 'info' of type 'LibraryRevision'"},
        {[&] { revisionFromJson(json{{"info", info}}.dump()); }, "Missing non-optional field 'nodes' of type 'LibraryRevision'"},
        {[&] { revisionInfoFromJson(json{{"parents", json::array()}}.dump()); }, "Missing non-optional field 'hash' of type 'Info'"},
        {[&] { revisionInfoFromJson(infoOnlyHash.dump()); }, "Missing non-optional field 'parents' of type 'Info'"},
        {[&] { revisionDiffFromJson(json{{"info", infoWithoutHeaders}}.dump()); }, "Missing non-optional field 'headers' of type 'Info'"},
        {[&] { revisionDiffFromJson(json{{"nodes", json::array()}}.dump()); }, "Missing non-optional field 'info' of type 'Diff'"},
        {[&] { revisionDiffFromJson(json{{"info", info}, {"nodes", json::array()}}.dump()); }, "Missing non-optional field 'baseRevision' of type 'Diff'"},
        {[&] { revisionDiffFromJson(json{{"info", info}, {"baseRevision", json::array()}}.dump()); }, "Missing non-optional field 'nodes' of type 'Diff'"},
        {[] { revisionFromBson(bsonOf(json::object())); }, "Missing non-optional field 'info' of type 'LibraryRevision'"},
        {[&] { revisionDiffFromBson(bsonOf(json{{"info", infoWithoutHeaders}})); }, "Missing non-optional field 'headers' of type 'Info'"},
        {[&] { revisionInfoFromBson(bsonOf(json{{"hash", 1}})); }, "Info.hash"},
    };
    for (const Case& c : cases) {
        const std::string message = messageOf(c.read);
        EXPECT_TRUE(begins(message, c.start)) << message << " / " << c.start;
    }
}

TEST(RevisionWireTest, ReadersAreLenientAboutOrderAndExtras)
{
    const RevisionDiff diff = sampleDiff();
    json value = json::parse(revisionDiffToJson(diff));
    // nlohmann::json keeps the keys of an object sorted, so the dump has baseRevision, extra,
    // info, nodes whatever the order of these assignments. baseRevision comes before info, and an
    // unknown member stands between them.
    json reordered = json::object();
    reordered["nodes"] = value["nodes"];
    reordered["extra"] = json::array({1, 2});
    reordered["baseRevision"] = value["baseRevision"];
    reordered["info"] = value["info"];
    EXPECT_EQ(revisionDiffFromJson(reordered.dump() + " trailing text"), diff);

    // A repeated key keeps the later value.
    const std::string repeated = R"({"info":)" + revisionInfoToJson(RevisionInfo{}) + R"(,"nodes":[{"type":"x","version":1,"id":")"
        + rid(1).toString() + R"(","fields":[]}],"nodes":[]})";
    EXPECT_TRUE(revisionFromJson(repeated).nodes.empty());

    // A node version sent as int64 within range reads the same.
    json revision = json::parse(revisionToJson(sampleRevision()));
    EXPECT_EQ(revisionFromBson(bsonOf(revision)).nodes[1].version_, 3);
}

TEST(RevisionWireTest, MalformedInputIsRefused)
{
    json info = json::parse(revisionInfoToJson(RevisionInfo{}));
    // A header must be a pair of two strings: these have one item, three items, and a second item
    // that is a number.
    for (const json& header : {json::array({"a"}), json::array({"a", "b", "c"}), json::array({"a", 1})}) {
        info["headers"] = json::array({header});
        EXPECT_THROW(revisionInfoFromJson(info.dump()), std::runtime_error) << header;
        EXPECT_THROW(revisionInfoFromBson(bsonOf(info)), std::runtime_error) << header;
    }
    info["headers"] = json::array({json::array({"Host", "a"}), json::array({"Host", "b"})});
    EXPECT_EQ(messageOf([&] { revisionInfoFromJson(info.dump()); }), "Duplicate revision header name: Host");
    EXPECT_EQ(messageOf([&] { revisionInfoFromBson(bsonOf(info)); }), "Duplicate revision header name: Host");

    // In turn: a top level that is not an object, text that breaks off, no text at all, and 100
    // nested arrays whose brackets do balance, so that the last is not refused for its syntax.
    EXPECT_THROW(revisionFromJson("[1]"), std::runtime_error);
    EXPECT_THROW(revisionFromJson("{\"info\":"), std::runtime_error);
    EXPECT_THROW(revisionFromJson(""), std::runtime_error);
    EXPECT_THROW(revisionFromJson(std::string(100, '[') + std::string(100, ']')), std::runtime_error);
    EXPECT_EQ(messageOf([] { revisionFromBson({}); }), "Malformed BSON data");
    // The first four bytes give a length of 10 in little-endian order, but the data is only 5
    // bytes long.
    const std::vector<std::uint8_t> truncated = {10, 0, 0, 0, 0};
    EXPECT_THROW(revisionFromBson(truncated), std::runtime_error);
    EXPECT_THROW(revisionDiffFromBson(test::nestedBsonDocuments(200)), std::runtime_error);

    // A changed node holding an element without a JSON form.
    bson_t document;
    // Built with libbson directly, since JSON has no regular expressions for bsonOf to convert.
    // The info and baseRevision are well formed, which leaves the regex as the reason for the
    // failure.
    bson_init(&document);
    const std::vector<std::uint8_t> infoBytes = revisionInfoToBson(RevisionInfo{});
    bson_t infoDocument = viewOf(infoBytes);
    bson_append_document(&document, "info", -1, &infoDocument);
    RevisionID zero;
    bson_append_binary(&document, "baseRevision", -1, BSON_SUBTYPE_BINARY, zero.bytes.data(), 64);
    // The inner containers are closed in the reverse order of their opening, node before nodes,
    // before the bytes are copied out.
    bson_t nodes, node;
    bson_append_array_begin(&document, "nodes", -1, &nodes);
    bson_append_document_begin(&nodes, "0", -1, &node);
    bson_append_regex(&node, "removed", -1, "x", "");
    bson_append_document_end(&nodes, &node);
    bson_append_array_end(&document, &nodes);
    const std::vector<std::uint8_t> bytes(bson_get_data(&document), bson_get_data(&document) + document.len);
    bson_destroy(&document);
    EXPECT_THROW(revisionDiffFromBson(bytes), std::runtime_error);
}

} // namespace
} // namespace quillo
