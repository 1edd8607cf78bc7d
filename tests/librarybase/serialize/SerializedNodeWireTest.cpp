/*
 * Checks the JSON and BSON forms of a SerializedNode and its values. A record with every value
 * kind is written and read back in both forms, and fixed texts pin the key order and the number
 * types. Tables of malformed input pin the error messages, which come from the record reader, the
 * value reader or the parser of an id or time. The length tests compare a byte count computed in
 * advance with the size of the document really written.
 */
#include "librarybase/serialize/SerializedNodeWire.h"

#include <limits>

#include <gtest/gtest.h>

#include "support/MessageOf.h"

namespace quillo {
namespace {

using test::messageOf;

const NodeID idA = NodeID::fromString("01ARZ3NDEKTSV4RRFFQ69G5FAV");
const NodeID idB = NodeID::fromString("01BX5ZZKBKACTAV9WEVGEMMVRY");

// A record holding every value kind, in name order.
SerializedNode everyKind()
{
    SerializedNode node;
    node.type = "file";
    node.version_ = 3;
    node.id = idA;
    const std::vector<SerializedNodeField> fields = {
        {"a_null", SerializedValue::null_()},
        {"b_boolean", SerializedValue(false)},
        {"c_integer", SerializedValue(std::int64_t{5})},
        {"d_floating", SerializedValue(2.0)},
        {"e_text", SerializedValue("line\nbreak")},
        {"f_bytes", SerializedValue(std::vector<std::uint8_t>{0, 255})},
        {"g_time", SerializedValue(LocalDateTime(637'000'000'000'000'000, 19'800'000'000))},
        {"h_dateTime", SerializedValue(DateTime{1999, 12, 31, 23, 59, 58})},
        {"i_node", SerializedValue(idB)},
        {"j_nodeList", SerializedValue(std::vector<NodeID>{idA, idB})},
        {"k_nodePairList", SerializedValue(std::vector<NodeIDPair>{{idA, idB}, {idB, idA}})},
        {"l_stringList", SerializedValue(std::vector<Text>{"x", ""})},
    };
    // The array is stored as listed, without sorting, so the letter in front of each name is what
    // keeps the fields in name order. A new kind needs a name that fits the sequence.
    node.fields = SharedArray<SerializedNodeField>(fields);
    return node;
}

// Owns a libbson document for the length of a scope: it starts as a valid empty document and its
// memory is released even when a test returns early.
struct Bson {
    bson_t doc;
    Bson() { bson_init(&doc); }
    ~Bson() { bson_destroy(&doc); }
    std::string canonical() const
    {
        // The string is allocated by libbson, so it is copied out and then released with
        // bson_free, not free or delete.
        char* text = bson_as_canonical_extended_json(&doc, nullptr);
        std::string out(text);
        bson_free(text);
        return out;
    }
};

TEST(SerializedNodeWireTest, JsonFormRoundTripsEveryKind)
{
    const SerializedNode node = everyKind();
    const auto json = serializedNodeToJson(node);
    const std::string text = json.dump();
    // This pins the key order as well as the values: 15 characters up to the first comma, 12 for
    // the version, 5 for the id key and 28 for the quoted id make 60.
    EXPECT_EQ(text.substr(0, 60), R"({"type":"file","version":3,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV")");
    EXPECT_NE(text.find(R"({"name":"f_bytes","value":{"bytes":[0,255]}})"), std::string::npos);
    // Parsing into nlohmann::json sorts the keys, so "fields" comes first here, while the writer's
    // own object keeps "type" first. Both must read back to the same record.
    EXPECT_EQ(serializedNodeFromJson(nlohmann::json::parse(text)), node);
    EXPECT_EQ(serializedNodeFromJson(json), node);
}

TEST(SerializedNodeWireTest, JsonReaderAcceptsAnyKeyOrderAndSkipsOthers)
{
    const char* text = R"({"fields":[{"value":{"integer":1},"name":"n","x":0}],"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV",
                           "comment":"ignored","version":2,"type":"event"})";
    const SerializedNode node = serializedNodeFromJson(nlohmann::json::parse(text));
    EXPECT_EQ(node.type, "event");
    EXPECT_EQ(node.version_, 2);
    EXPECT_EQ(node.getField<std::int64_t>("n"), 1);

    // The version is left unset and there are no fields, yet both keys are written, as 0 and [].
    // The reader requires them, so leaving them out would break the round trip.
    SerializedNode empty;
    empty.type = "root";
    empty.id = idA;
    EXPECT_EQ(serializedNodeToJson(empty).dump(), R"({"type":"root","version":0,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","fields":[]})");
    EXPECT_EQ(serializedNodeFromJson(serializedNodeToJson(empty)), empty);
}

TEST(SerializedNodeWireTest, MalformedRecordsAreRefused)
{
    struct Case {
        const char* json;
        const char* message;
    };
    // Each text spoils one thing, so the message shows which check fired. The key "version_"
    // counts as unknown, which leaves "version" missing. 4294967296 is 2^32, one more than 32 bits
    // can hold. The five-character id and the empty value object report the message of the id or
    // value parser as it is, without the record's name in front.
    const Case cases[] = {
        {R"({"type":"a","version_":1,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","fields":[]})",
         "Missing field \"version\" in SerializedNode."},
        {R"({"version":1,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","fields":[]})", "Missing field \"type\" in SerializedNode."},
        {R"({"type":"a","version":1,"fields":[]})", "Missing field \"id\" in SerializedNode."},
        {R"({"type":"a","version":1,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV"})", "Missing field \"fields\" in SerializedNode."},
        {R"({"type":"a","version":1,"id":5,"fields":[]})", "Field \"id\" of SerializedNode: expected a string."},
        {R"({"type":"a","version":1,"id":"01ARZ","fields":[]})", "ULID must have a length of 26 characters."},
        {R"({"type":"a","version":1,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","fields":{}})",
         "Field \"fields\" of SerializedNode: expected an array."},
        {R"({"type":"a","version":4294967296,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","fields":[]})",
         "Field \"version\" of SerializedNode: value out of range."},
        {R"({"type":"a","version":1,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","fields":[{"value":{"null_":0}}]})",
         "Missing field \"name\" in SerializedNodeField."},
        {R"({"type":"a","version":1,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","fields":[{"name":"x"}]})",
         "Missing field \"value\" in SerializedNodeField."},
        {R"({"type":"a","version":1,"id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","fields":[{"name":"x","value":{}}]})",
         "Missing SerializedValue key/value pair."},
        {R"([])", "SerializedNode: expected an object."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(messageOf([&] { serializedNodeFromJson(nlohmann::json::parse(c.json)); }), c.message);
    }
}

TEST(SerializedNodeWireTest, BsonFormUsesInt64ForValuesAndInt32ForTheVersion)
{
    SerializedNode node;
    node.type = "file";
    node.version_ = 3;
    node.id = idA;
    // The fields are set in the order n, b, t, f but expected as b, f, n, t, since setField
    // inserts by name.
    node.setField("n", SerializedValue(std::int64_t{5}));
    node.setField("b", SerializedValue(std::vector<std::uint8_t>{0, 255}));
    node.setField("t", SerializedValue(LocalDateTime(7, 8)));
    node.setField("f", SerializedValue(1.0));
    Bson bson;
    writeSerializedNode(&bson.doc, node);
    // Canonical extended JSON names each number's type, so a version written as int64 or a byte
    // written as int32 would show up here.
    EXPECT_EQ(bson.canonical(),
              R"({ "type" : "file", "version" : { "$numberInt" : "3" }, "id" : "01ARZ3NDEKTSV4RRFFQ69G5FAV", "fields" : [ )"
              R"({ "name" : "b", "value" : { "bytes" : [ { "$numberLong" : "0" }, { "$numberLong" : "255" } ] } }, )"
              R"({ "name" : "f", "value" : { "floating" : { "$numberDouble" : "1.0" } } }, )"
              R"({ "name" : "n", "value" : { "integer" : { "$numberLong" : "5" } } }, )"
              R"({ "name" : "t", "value" : { "time" : { "stdTime" : { "$numberLong" : "7" }, "utcOffset" : { "$numberLong" : "8" } } } } ] })");
}

TEST(SerializedNodeWireTest, BsonRoundTripsEveryKind)
{
    const SerializedNode node = everyKind();
    Bson bson;
    writeSerializedNode(&bson.doc, node);
    EXPECT_EQ(readSerializedNode(&bson.doc), node);

    // Embedded in a larger document, through the record codec.
    Bson outer;
    // The iterator has to stand on the "node" element before fromBSON is called, because the codec
    // reads the element under the iterator, not the whole outer document.
    wire::Codec<SerializedNode>::appendBSON(&outer.doc, "node", node);
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, &outer.doc, "node"));
    EXPECT_EQ(wire::Codec<SerializedNode>::fromBSON(&it, {}), node);
}

// The counted length is the written one, for every kind and for arrays whose
// keys grow from one digit to three, and for a node with more than ten fields.
TEST(SerializedNodeWireTest, BsonLengthsAreCountedWithoutWriting)
{
    // Gives four array values of the same element count. The text lengths run 0, 1, 2, 3, 4 and
    // start again, so a count that assumed equal or non-empty elements would come out wrong.
    const auto sized = [](std::size_t count) {
        std::vector<std::uint8_t> bytes(count, 7);
        std::vector<NodeID> ids(count, idA);
        std::vector<NodeIDPair> pairs(count, NodeIDPair{idA, idB});
        std::vector<Text> texts;
        for (std::size_t i = 0; i < count; ++i)
            texts.emplace_back(std::string(i % 5, 'x'));
        return std::vector<SerializedValue>{SerializedValue(bytes), SerializedValue(ids), SerializedValue(pairs),
                                            SerializedValue(texts)};
    };
    std::vector<SerializedValue> values;
    for (const SerializedNodeField& field : everyKind().fields)
        values.push_back(field.value);
    values.push_back(SerializedValue(DateTime{-12345, 1, 2, 3, 4, 5}));
    values.push_back(SerializedValue(std::string(300, 'u')));
    // BSON arrays use the decimal index as key. With 10 elements the last key is "9", with 11 it
    // is "10", and with 101 it is "100", so these counts lie on both sides of each change in key
    // length.
    for (std::size_t count : {0, 1, 9, 10, 11, 100, 101})
        for (const SerializedValue& value : sized(count))
            values.push_back(value);

    for (const SerializedValue& value : values) {
        SCOPED_TRACE(value.toString().substr(0, 80));
        Bson bson;
        appendSerializedValue(&bson.doc, "v", value);
        // For a boolean the value document takes 4 bytes of length, 1 of type, 8 for "boolean"
        // with its terminator, 1 of payload and 1 end byte, 15 in all. The outer document is then
        // 23 bytes, and 23 - 8 gives 15 again.
        EXPECT_EQ(serializedValueBsonLength(value), bson.doc.len - 4 - 1 - 3); // less the outer length, end, "\x03v\0"
    }

    SerializedNode node = everyKind();
    // The list holds 12 kinds, 2 extra values and 7 counts of 4 arrays, so 42 values named z0 to
    // z41. The names are new and distinct, so none replaces another and the node ends with 54
    // fields, enough for two-digit keys in the field array.
    for (std::size_t i = 0; i < values.size(); ++i)
        node.setField("z" + std::to_string(i), values[i]);
    for (const SerializedNode& each : {everyKind(), node, SerializedNode{}}) {
        Bson bson;
        writeSerializedNode(&bson.doc, each);
        EXPECT_EQ(serializedNodeBsonLength(each), bson.doc.len);
    }
}

TEST(SerializedNodeWireTest, BsonValuesAcceptInt32AndRefuseWrongShapes)
{
    struct Case {
        const char* json; // relaxed extended JSON of the "value" document
        const char* result; // the value's JSON form, or the error message
    };
    const Case cases[] = {
        {R"({"value": {"integer": {"$numberInt": "7"}}})", R"({"integer":7})"},
        {R"({"value": {"floating": {"$numberLong": "2"}}})", R"({"floating":2.0})"},
        {R"({"value": {"bytes": [{"$numberInt": "1"}]}})", R"({"bytes":[1]})"},
        {R"({"value": {"null_": "anything"}})", R"({"null_":null})"},
        {R"({"value": {}})", "Missing SerializedValue key/value pair."},
        {R"({"value": [1]})", "Expected JSON object."},
        {R"({"value": {"int": 1}})", "Invalid SerializedValue kind: int"},
        {R"({"value": {"integer": 1.5}})", "SerializedValue integer: expected a 64-bit integer."},
        {R"({"value": {"bytes": [{"$numberLong": "300"}]}})", "SerializedValue bytes: expected integers from 0 to 255."},
        {R"({"value": {"nodePairList": [["01ARZ3NDEKTSV4RRFFQ69G5FAV", "01ARZ3NDEKTSV4RRFFQ69G5FAV", "01ARZ3NDEKTSV4RRFFQ69G5FAV"]]}})",
         "SerializedValue nodePairList: expected pairs of two node IDs."},
        {R"({"value": {"time": {"stdTime": {"$numberLong": "1"}}}})", nullptr},
        {R"({"value": {"dateTime": "2020-13-01T00:00:00"}})", "Invalid date-time text: \"2020-13-01T00:00:00\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        bson_error_t error;
        // A length of -1 tells libbson that the text ends at its NUL. The returned document
        // belongs to the caller, and the iterator below points into it, so it is destroyed last.
        bson_t* doc = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(c.json), -1, &error);
        ASSERT_NE(doc, nullptr) << error.message;
        bson_iter_t it;
        ASSERT_TRUE(bson_iter_init_find(&it, doc, "value"));
        std::string result;
        // Success and failure both end up as one string, which lets a single table column hold
        // either the value's JSON or the error message.
        try {
            result = readSerializedValue(&it).toString();
        } catch (const std::exception& e) {
            result = e.what();
        }
        if (c.result)
            EXPECT_EQ(result, c.result);
        else
            EXPECT_NE(result.find("utcOffset"), std::string::npos) << result; // LocalDateTime's own message
        bson_destroy(doc);
    }
}

TEST(SerializedNodeWireTest, BsonRecordsMissingAnElementAreRefused)
{
    // Each pass leaves out one element and writes the rest correctly, so the message has to name
    // the one left out.
    for (const char* missing : {"type", "version", "id", "fields"}) {
        Bson bson;
        // Wrapping in string_view compares the characters; == on two const char* would compare
        // addresses.
        if (std::string_view(missing) != "type")
            BSON_APPEND_UTF8(&bson.doc, "type", "file");
        if (std::string_view(missing) != "version")
            BSON_APPEND_INT32(&bson.doc, "version", 1);
        if (std::string_view(missing) != "id")
            BSON_APPEND_UTF8(&bson.doc, "id", "01ARZ3NDEKTSV4RRFFQ69G5FAV");
        if (std::string_view(missing) != "fields") {
            // Between begin and end the child writes into the parent's buffer, so the parent must
            // not be appended to until the array is closed.
            bson_t array;
            BSON_APPEND_ARRAY_BEGIN(&bson.doc, "fields", &array);
            bson_append_array_end(&bson.doc, &array);
        }
        EXPECT_EQ(messageOf([&] { readSerializedNode(&bson.doc); }),
                  std::string("Missing field \"") + missing + "\" in SerializedNode.");
    }
}

} // namespace
} // namespace quillo
