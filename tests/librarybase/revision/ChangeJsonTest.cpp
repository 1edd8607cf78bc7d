/*
 * Checks the JSON form of revision changes in both directions, from single runs up to value diffs
 * and changed nodes. Written JSON is compared with literal JSON, and values sent out and read back
 * must compare equal. Hand-written or altered JSON then shows what the readers accept, and which
 * exception or message they give for the rest.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "librarybase/revision/ChangeJson.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using nlohmann::json;
using test::messageOf;
using test::rid;

TEST(ChangeJsonTest, RunsWriteItemsOrACount)
{
    // A run made from a count writes "length", one made from items writes "string"; neither writes
    // both.
    EXPECT_EQ(changeToJson(Change<NodeID>::match(12)), json::parse(R"({"kind":"match","length":12})"));
    EXPECT_EQ(changeToJson(Change<NodeID>::insert(std::vector<NodeID>{rid(1), rid(2)})),
              (json{{"kind", "insert"}, {"string", {rid(1).toString(), rid(2).toString()}}}));
    EXPECT_EQ(changeToJson(Change<NodeID>::remove(0)), json::parse(R"({"kind":"remove","length":0})"));
    // The nested arrays are spelled out because nlohmann::json would turn a braced list of
    // two-element lists starting with a string into an object.
    EXPECT_EQ(changeToJson(Change<NodeIDPair>::match(std::vector<NodeIDPair>{{rid(1), rid(2)}})),
              (json{{"kind", "match"}, {"string", json::array({json::array({rid(1).toString(), rid(2).toString()})})}}));
    EXPECT_EQ(changeListToJson(ChangeList<Text>{}), json::array());
}

TEST(ChangeJsonTest, RunsRoundTrip)
{
    // Covers runs by count and by items, a zero count, an empty text, and a text with a quote and
    // a non-ASCII letter.
    const ChangeList<Text> texts{Change<Text>::match(3), Change<Text>::remove(std::vector<Text>{Text("a"), Text("")}),
                                 Change<Text>::insert(std::vector<Text>{Text("ü\"")}), Change<Text>::remove(0)};
    EXPECT_EQ(changeListFromJson<Text>(changeListToJson(texts)), texts);
    const ChangeList<NodeIDPair> pairs{Change<NodeIDPair>::insert(std::vector<NodeIDPair>{{rid(1), rid(2)}, {}})};
    EXPECT_EQ(changeListFromJson<NodeIDPair>(changeListToJson(pairs)), pairs);
}

TEST(ChangeJsonTest, RunReaderTable)
{
    const std::string a = rid(1).toString();
    struct Case {
        std::string text;
        bool reads;
    };
    // Rows 0 and 7 are read again by index below, so new rows belong at the end.
    const Case cases[] = {
        {R"({"kind":"match","string":["x","y","z"],"length":7})", true},
        {R"({"kind":"match"})", false},
        {R"({"kind":"Match","length":1})", false},
        {R"({"kind":"matches","length":1})", false},
        {R"({"kind":3,"length":1})", false},
        {R"({"kind":"remove","length":"2"})", false},
        {R"({"kind":"remove","length":2,"extra":true})", true},
        {R"({"kind":"insert","string":[["a","b"],"c"]})", true},
        // Counts from 0 to the largest signed 64-bit value, as in revision files.
        {R"({"kind":"match","length":0})", true},
        {R"({"kind":"match","length":9223372036854775807})", true},
        {R"({"kind":"match","length":9223372036854775808})", false},
        {R"({"kind":"remove","length":-1})", false},
        {R"({"kind":"match","length":-9223372036854775808})", false},
    };
    for (const Case& c : cases) {
        if (c.reads)
            EXPECT_NO_THROW(changeFromJson<Text>(json::parse(c.text))) << c.text;
        else
            EXPECT_THROW(changeFromJson<Text>(json::parse(c.text)), std::runtime_error) << c.text;
    }
    // Row 0 has three items and a "length" of 7. The items win and the length is ignored.
    const auto read = changeFromJson<Text>(json::parse(cases[0].text));
    EXPECT_EQ(read, Change<Text>::match(std::vector<Text>{Text("x"), Text("y"), Text("z")}));
    // A text may be given as an array of pieces, which are joined: ["a","b"] reads as "ab".
    EXPECT_EQ(changeFromJson<Text>(json::parse(cases[7].text)).items()[0], "ab");
    EXPECT_EQ(messageOf([] { changeListFromJson<Text>(json::object()); }), "Expected JSON array, got object");
    EXPECT_EQ(messageOf([] { changeFromJson<Text>(json::parse(R"({"kind":"remove","length":-2})")); }),
              "Change: \"length\" is negative.");
    // Pairs: two IDs, or none for the empty pair.
    EXPECT_EQ(changeFromJson<NodeIDPair>(json::parse(R"({"kind":"match","string":[[]]})")).items()[0], NodeIDPair{});
    // The ID itself is valid, so one or three of them can only fail because of their number.
    EXPECT_THROW(changeFromJson<NodeIDPair>(json{{"kind", "match"}, {"string", json::array({json::array({a})})}}), std::runtime_error);
    EXPECT_THROW(changeFromJson<NodeIDPair>(json{{"kind", "match"}, {"string", json::array({json::array({a, a, a})})}}), std::runtime_error);
}

TEST(ChangeJsonTest, ValueDiffs)
{
    // One diff of each kind, with differing element types, so a reader that mixed up the kinds
    // would not give back an equal value.
    const ValueDiff diffs[] = {
        ValueDiff(),
        ValueDiff(SerializedValue(std::int64_t{5})),
        ValueDiff(ChangeList<NodeID>{Change<NodeID>::match(2), Change<NodeID>::insert(std::vector<NodeID>{rid(3)})}),
        ValueDiff(ChangeList<NodeIDPair>{Change<NodeIDPair>::remove(1)}),
        ValueDiff(ChangeList<Text>{Change<Text>::insert(std::vector<Text>{Text("t")})}),
    };
    for (const ValueDiff& diff : diffs)
        EXPECT_EQ(valueDiffFromJson(valueDiffToJson(diff)), diff) << diff.toString();
    EXPECT_EQ(valueDiffToJson(ValueDiff()), json::parse(R"({"unchanged":null})"));
    // The key alone decides here; the value under "unchanged" is ignored.
    EXPECT_EQ(valueDiffFromJson(json::parse(R"({"unchanged":5})")), ValueDiff());
    EXPECT_EQ(messageOf([] { valueDiffFromJson(json::object()); }), "Missing ValueDiff key/value pair.");
    EXPECT_EQ(messageOf([] { valueDiffFromJson(json::array()); }), "Expected JSON object.");
    EXPECT_EQ(messageOf([] { valueDiffFromJson(json::parse(R"({"nodeList":[]})")); }), "Invalid ValueDiff kind: nodeList");
}

TEST(ChangeJsonTest, ChangedNodes)
{
    NodeDiff diff;
    diff.type = Text("group");
    diff.version_ = 3;
    diff.id = rid(4);
    diff.fields.push_back({Text("caption"), ValueDiff(SerializedValue("x"))});
    diff.removedFields.push_back(Text("old"));
    // Later checks pick 0, 2 and 3 by index, so the order matters. Entry 3 has no fields and no
    // removed fields.
    const ChangedNode changes[] = {
        ChangedNode(rid(1)),
        ChangedNode(test::makeNode("group", rid(2), {{Text("caption"), SerializedValue("a")}})),
        ChangedNode(diff),
        ChangedNode(NodeDiff{Text("group"), 1, rid(5), {}, {}}),
    };
    for (const ChangedNode& change : changes)
        EXPECT_EQ(changedNodeFromJson(changedNodeToJson(change)), change);
    // Empty lists are written as [] and not left out.
    const json empty = changedNodeToJson(changes[3]);
    EXPECT_EQ(empty["modified"]["fields"], json::array());
    EXPECT_EQ(empty["modified"]["removedFields"], json::array());
    EXPECT_EQ(changedNodeToJson(changes[0]), (json{{"removed", rid(1).toString()}}));

    EXPECT_EQ(messageOf([] { changedNodeFromJson(json::parse(R"({"deleted":"x"})")); }), "Invalid ChangedNode kind: deleted");
    EXPECT_EQ(messageOf([] { changedNodeFromJson(json::object()); }), "Missing ChangedNode key/value pair.");
    EXPECT_EQ(messageOf([] { changedNodeFromJson(json(3)); }), "Expected JSON object.");

    // Moves the value from "version" to "version_". Reading must fail, since the JSON key is
    // "version" even though the message uses the member's name.
    json wrongKey = changedNodeToJson(changes[2]);
    wrongKey["modified"]["version_"] = wrongKey["modified"]["version"];
    wrongKey["modified"].erase("version");
    const std::string message = messageOf([&] { changedNodeFromJson(wrongKey); });
    // rfind from position 0 tests for a prefix. The rest of the message is left open, apart from
    // the full stop at its end.
    EXPECT_EQ(message.rfind("Missing non-optional field 'version_' of type 'NodeDiff'", 0), 0u) << message;
    EXPECT_EQ(message.back(), '.');

    json noName = changedNodeToJson(changes[2]);
    noName["modified"]["fields"][0].erase("name");
    EXPECT_EQ(messageOf([&] { changedNodeFromJson(noName); }).rfind("Missing non-optional field 'name' of type 'NodeDiffField'", 0), 0u);
    json bigVersion = changedNodeToJson(changes[2]);
    // 2^32 is 4294967296, one more than an unsigned 32-bit number can hold. The shift is done on
    // an int64_t, as it would overflow a 32-bit int.
    bigVersion["modified"]["version"] = std::int64_t{1} << 32;
    EXPECT_THROW(changedNodeFromJson(bigVersion), std::runtime_error);
    json joined = changedNodeToJson(changes[2]);
    // The type is split into two pieces; joined again they give "group", so the node equals the
    // original.
    joined["modified"]["type"] = json::array({"gro", "up"});
    EXPECT_EQ(changedNodeFromJson(joined), changes[2]);
}

} // namespace
} // namespace quillo
