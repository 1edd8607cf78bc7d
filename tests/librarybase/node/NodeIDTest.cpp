/*
 * Checks two kinds of node ID: RuntimeNodeID, which packs library, type and slot into one 64-bit
 * word, and NodeID, whose text form is a 26-character ULID. The first tests fix the word layout,
 * the null value and the limits at which construction aborts. The later ones take NodeID through
 * text, JSON and BSON and back, so a change to a stored form shows up as a mismatch.
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <bson/bson.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "librarybase/node/NodeID.h"
#include "librarybase/node/NodeIDWire.h"

namespace quillo {
namespace {

using wire::Codec;
using wire::Place;

constexpr Place place{"test", "id"};

NodeID idOf(const char* text) { return NodeID::fromString(text); }

// The library sits in bits 48 to 63, the type in bits 38 to 47 and the slot in bits 0 to 37, so
// (5:19:1) is 5 * 2^48 + 19 * 2^38 + 1. Three zeros give word 0, which must still test true
// because null is a different word.
TEST(RuntimeNodeIDTest, Layout)
{
    // Largest slot accepted, 274877906942. One more would set all 38 slot bits and is refused.
    constexpr std::uint64_t slotMax = (std::uint64_t{1} << 38) - 2;
    struct Case {
        std::uint64_t library, type, slot;
        std::uint64_t word;
        const char* text;
    };
    const Case cases[] = {
        {0, 6, 17, (std::uint64_t{6} << 38) + 17, "(0:6:17)"},
        {0, 0, 0, 0, "(0:0:0)"},
        {65534, 1023, slotMax, 0xFFFEFFFFFFFFFFFEull, "(65534:1023:274877906942)"},
        {5, 19, 1, (std::uint64_t{5} << 48) | (std::uint64_t{19} << 38) | 1, "(5:19:1)"},
    };
    for (const Case& c : cases) {
        const RuntimeNodeID id(c.library, c.type, c.slot);
        EXPECT_EQ(id.asInteger(), c.word) << c.text;
        EXPECT_EQ(id.library(), c.library);
        EXPECT_EQ(id.type(), c.type);
        EXPECT_EQ(id.node(), c.slot);
        EXPECT_TRUE(id) << c.text;
        EXPECT_EQ(id.toString(), c.text);
        EXPECT_EQ(fmt::format("{}", id), c.text);
        EXPECT_EQ(id.toHash(), c.word * 0x916AA5B8ADC7B213ull);
    }
    EXPECT_EQ(RuntimeNodeID(0, 0, 0).toHash(), 0u);
}

// Null is the word with all 64 bits set. Masking alone would give type 1023 and slot 274877906943,
// so the accessors have to treat null apart: type() reports 65535 and node() the full word.
TEST(RuntimeNodeIDTest, NullID)
{
    const RuntimeNodeID null;
    EXPECT_FALSE(null);
    EXPECT_EQ(null.asInteger(), ~std::uint64_t{0});
    EXPECT_EQ(null.library(), 65535);
    EXPECT_EQ(null.type(), 65535);
    EXPECT_EQ(null.node(), ~std::uint64_t{0});
    EXPECT_EQ(null.toString(), "(65535:65535:18446744073709551615)");
    // 2^64 - 1 times the multiplier, modulo 2^64, is 2^64 minus the multiplier.
    EXPECT_EQ(null.toHash(), 0x6E955A4752384DEDull);
    // Order follows the packed word: library first, then type, then slot. Null sorts after even
    // the largest valid ID.
    EXPECT_LT(RuntimeNodeID(65534, 1023, (std::uint64_t{1} << 38) - 2), null);
    EXPECT_LT(RuntimeNodeID(0, 6, 17), RuntimeNodeID(0, 6, 18));
    EXPECT_LT(RuntimeNodeID(0, 7, 0), RuntimeNodeID(1, 0, 0));
}

// The values tried are the first ones refused; library 65534, type 1023 and slot 2^38 - 2 pass in
// the Layout test.
TEST(RuntimeNodeIDDeathTest, PartsOutOfRange)
{
    EXPECT_DEATH(RuntimeNodeID(65535, 0, 0), "Library index too large\\.");
    EXPECT_DEATH(RuntimeNodeID(0, 1024, 0), "Type index too large\\.");
    EXPECT_DEATH(RuntimeNodeID(0, 0, (std::uint64_t{1} << 38) - 1), "Node index too large");
    // The library index is tested first.
    EXPECT_DEATH(RuntimeNodeID(65535, 1024, 0), "Library index too large\\.");
}

TEST(NodeIDTest, TextForms)
{
    // The empty ID has a text of its own, 26 zeros, which reads back as empty, so it survives a
    // round trip.
    const NodeID empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.toString(), std::string(26, '0'));
    EXPECT_EQ(NodeID::fromString(std::string(26, '0')), empty);

    const NodeID id = NodeID::generate();
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(NodeID::fromString(id.toString()), id);
    EXPECT_EQ(fmt::format("{}", id), id.toString());
    EXPECT_EQ(id.toHash(), id.id.toHash());
}

// ADD_FAILURE is reached only if fromString returns; an exception of another type leaves the test
// and fails it.
TEST(NodeIDTest, RejectsTextOfAnotherLength)
{
    for (const std::string& text : {std::string(25, '1'), std::string(27, '1'), std::string()}) {
        try {
            NodeID::fromString(text);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "ULID must have a length of 26 characters.");
        }
    }
}

TEST(NodeIDTest, OrderIsByteOrder)
{
    NodeID a = idOf("01HF7YAT000000000000000001");
    NodeID b = idOf("01HF7YAT000000000000000002");
    EXPECT_NE(a, b);
    EXPECT_LT(a, b);
    EXPECT_LT(NodeID(), a);
    // Generated one after the other, IDs keep their order.
    const NodeID first = NodeID::generate();
    // Both calls may fall in the same millisecond, where the time part of a ULID ties; the rest of
    // the ID then has to rise.
    const NodeID second = NodeID::generate();
    EXPECT_LT(first, second);
}

TEST(NodeIDTest, JsonForms)
{
    const NodeID a = idOf("01HF7YAT000000000000000001");
    const NodeID b = idOf("01HF7YAT0000000000000000ZZ");
    EXPECT_EQ(Codec<NodeID>::toJSON<nlohmann::json>(a), nlohmann::json("01HF7YAT000000000000000001"));
    EXPECT_EQ(Codec<NodeID>::fromJSON(nlohmann::json("01HF7YAT000000000000000001"), place), a);
    // An array of strings is read as their concatenation.
    EXPECT_EQ(Codec<NodeID>::fromJSON(nlohmann::json::array({"01HF7YAT0000", "00000000000001"}), place), a);

    const std::vector<NodeID> list{a, b, a};
    const auto listJson = Codec<std::vector<NodeID>>::toJSON<nlohmann::json>(list);
    EXPECT_EQ(listJson.dump(), R"(["01HF7YAT000000000000000001","01HF7YAT0000000000000000ZZ","01HF7YAT000000000000000001"])");
    EXPECT_EQ(Codec<std::vector<NodeID>>::fromJSON(listJson, place), list);

    // A pair is an array of two texts, and an empty half is written as 26 zeros rather than left
    // out.
    const std::vector<NodeIDPair> pairs{{a, b}, {b, NodeID()}};
    const auto pairJson = Codec<std::vector<NodeIDPair>>::toJSON<nlohmann::json>(pairs);
    EXPECT_EQ(pairJson.dump(),
              R"([["01HF7YAT000000000000000001","01HF7YAT0000000000000000ZZ"],["01HF7YAT0000000000000000ZZ","00000000000000000000000000"]])");
    EXPECT_EQ(Codec<std::vector<NodeIDPair>>::fromJSON(pairJson, place), pairs);
    // An array without elements reads as two empty IDs; one or three elements are refused, see
    // JsonRejects.
    EXPECT_EQ(Codec<NodeIDPair>::fromJSON(nlohmann::json::array(), place), NodeIDPair());
}

TEST(NodeIDTest, JsonRejects)
{
    const nlohmann::json bad[] = {
        nullptr, 5, nlohmann::json::object(), nlohmann::json("0123"), nlohmann::json::array({"01HF7YAT0000", 5}),
    };
    for (const auto& json : bad)
        EXPECT_THROW(Codec<NodeID>::fromJSON(json, place), std::runtime_error) << json.dump();
    const auto one = nlohmann::json::array({"01HF7YAT000000000000000001"});
    EXPECT_THROW(Codec<NodeIDPair>::fromJSON(one, place), std::runtime_error);
    const auto three = nlohmann::json::array({"01HF7YAT000000000000000001", "01HF7YAT000000000000000001",
                                              "01HF7YAT000000000000000001"});
    EXPECT_THROW(Codec<NodeIDPair>::fromJSON(three, place), std::runtime_error);
}

TEST(NodeIDTest, BsonForms)
{
    const NodeID a = idOf("01HF7YAT000000000000000001");
    const NodeID b = idOf("01HF7YAT0000000000000000ZZ");

    // The document belongs to the test: bson_destroy releases it, and the JSON string made from it
    // needs its own bson_free.
    bson_t* doc = bson_new();
    Codec<NodeID>::appendBSON(doc, "id", a);
    Codec<std::vector<NodeID>>::appendBSON(doc, "list", {a, b});
    Codec<NodeIDPair>::appendBSON(doc, "pair", {b, a});
    bson_iter_t it;
    // bson_iter_init leaves the iterator before the first field, so bson_iter_next has to precede
    // the first read.
    ASSERT_TRUE(bson_iter_init(&it, doc));
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_UTF8);
    EXPECT_EQ(Codec<NodeID>::fromBSON(&it, place), a);
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_EQ(bson_iter_type(&it), BSON_TYPE_ARRAY);
    EXPECT_EQ(Codec<std::vector<NodeID>>::fromBSON(&it, place), (std::vector<NodeID>{a, b}));
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_EQ(Codec<NodeIDPair>::fromBSON(&it, place), NodeIDPair(b, a));
    char* json = bson_as_relaxed_extended_json(doc, nullptr);
    EXPECT_STREQ(json, R"({ "id" : "01HF7YAT000000000000000001", "list" : [ "01HF7YAT000000000000000001", )"
                       R"("01HF7YAT0000000000000000ZZ" ], "pair" : [ "01HF7YAT0000000000000000ZZ", "01HF7YAT000000000000000001" ] })");
    bson_free(json);
    bson_destroy(doc);
}

// BSON reading is laxer than JSON reading: code and symbol values pass as text, a missing second
// half becomes the empty ID, and elements after the second are ignored.
TEST(NodeIDTest, BsonReadsOtherTextKindsAndShortPairs)
{
    const char* text = "01HF7YAT000000000000000001";
    bson_t* doc = bson_new();
    BSON_APPEND_CODE(doc, "code", text);
    BSON_APPEND_SYMBOL(doc, "symbol", text);
    BSON_APPEND_INT32(doc, "number", 5);
    // One child document serves both arrays in turn; bson_append_array_end must close it before
    // the parent is appended to again.
    bson_t array;
    BSON_APPEND_ARRAY_BEGIN(doc, "short", &array);
    BSON_APPEND_UTF8(&array, "0", text);
    bson_append_array_end(doc, &array);
    BSON_APPEND_ARRAY_BEGIN(doc, "long", &array);
    BSON_APPEND_UTF8(&array, "0", text);
    BSON_APPEND_UTF8(&array, "1", text);
    // A number would be refused as an ID, so the pair read below proves that the third element is
    // not decoded.
    BSON_APPEND_INT32(&array, "2", 7);
    bson_append_array_end(doc, &array);

    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init(&it, doc));
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_EQ(Codec<NodeID>::fromBSON(&it, place), idOf(text));
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_EQ(Codec<NodeID>::fromBSON(&it, place), idOf(text));
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_THROW(Codec<NodeID>::fromBSON(&it, place), std::runtime_error);
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_EQ(Codec<NodeIDPair>::fromBSON(&it, place), NodeIDPair(idOf(text), NodeID()));
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_EQ(Codec<NodeIDPair>::fromBSON(&it, place), NodeIDPair(idOf(text), idOf(text)));
    bson_destroy(doc);
}

} // namespace
} // namespace quillo
