/*
 * Checks SerializedValue by itself: its JSON form, equality, hash, sharing of arrays, typed access
 * and error messages. One table of values with their exact JSON text drives the round trip, and a
 * second table pairs malformed texts with the messages they must give. Both tables are read
 * through nlohmann::json and nlohmann::ordered_json, so the reader has to behave the same for
 * either type.
 */
#include "librarybase/serialize/SerializedValue.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/MessageOf.h"

namespace quillo::serialized_value_test {
namespace {

using Kind = SerializedValue::Kind;
using test::messageOf;

const NodeID idA = NodeID::fromString("01ARZ3NDEKTSV4RRFFQ69G5FAV");
const NodeID idB = NodeID::fromString("01BX5ZZKBKACTAV9WEVGEMMVRY");

// One value of every kind, with its JSON text.
struct KindCase {
    SerializedValue value;
    Kind kind;
    const char* json;
};

// Some kinds appear more than once for their edge cases: the largest 64-bit integer, an empty
// text, an empty list, and years outside four plain digits. Year -12 is padded to "-0012" and year
// 12345 takes a plus sign, "+12345". The JSON must match character for character, so spaces or
// another key order inside "time" would fail.
std::vector<KindCase> kindCases()
{
    return {
        {SerializedValue::null_(), Kind::null_, R"({"null_":null})"},
        {SerializedValue(true), Kind::boolean, R"({"boolean":true})"},
        {SerializedValue(std::int64_t{-5}), Kind::integer, R"({"integer":-5})"},
        {SerializedValue(std::int64_t{INT64_MAX}), Kind::integer, R"({"integer":9223372036854775807})"},
        {SerializedValue(2.5), Kind::floating, R"({"floating":2.5})"},
        {SerializedValue(""), Kind::text, R"({"text":""})"},
        {SerializedValue("Grüße \"x\""), Kind::text, R"({"text":"Grüße \"x\""})"},
        {SerializedValue(std::vector<std::uint8_t>{1, 2, 255}), Kind::bytes, R"({"bytes":[1,2,255]})"},
        {SerializedValue(LocalDateTime(637'000'000'000'000'000, -18'000'000'000)), Kind::time,
         R"({"time":{"stdTime":637000000000000000,"utcOffset":-18000000000}})"},
        {SerializedValue(DateTime{2020, 1, 2, 0, 30, 5}), Kind::dateTime, R"({"dateTime":"2020-01-02T00:30:05"})"},
        {SerializedValue(DateTime{-12, 2, 29, 23, 59, 59}), Kind::dateTime, R"({"dateTime":"-0012-02-29T23:59:59"})"},
        {SerializedValue(DateTime{12345, 12, 31, 0, 0, 0}), Kind::dateTime, R"({"dateTime":"+12345-12-31T00:00:00"})"},
        {SerializedValue(idA), Kind::node, R"({"node":"01ARZ3NDEKTSV4RRFFQ69G5FAV"})"},
        {SerializedValue(std::vector<NodeID>{}), Kind::nodeList, R"({"nodeList":[]})"},
        {SerializedValue(std::vector<NodeID>{idA, idB}), Kind::nodeList,
         R"({"nodeList":["01ARZ3NDEKTSV4RRFFQ69G5FAV","01BX5ZZKBKACTAV9WEVGEMMVRY"]})"},
        {SerializedValue(std::vector<NodeIDPair>{{idA, idB}}), Kind::nodePairList,
         R"({"nodePairList":[["01ARZ3NDEKTSV4RRFFQ69G5FAV","01BX5ZZKBKACTAV9WEVGEMMVRY"]]})"},
        {SerializedValue(std::vector<Text>{"a", "", "c"}), Kind::stringList, R"({"stringList":["a","","c"]})"},
    };
}

TEST(SerializedValueTest, EveryKindWritesItsJsonFormAndReadsItBack)
{
    for (const KindCase& c : kindCases()) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_EQ(c.value.toJson().dump(), c.json);
        // The value is read from the literal text, not from the output of toJson, so a mistake
        // made alike in writer and reader cannot cancel out. The hash check follows from equality:
        // equal values must hash alike.
        const SerializedValue back = SerializedValue::fromJson(nlohmann::json::parse(c.json));
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(back.toHash(), c.value.toHash());
        EXPECT_EQ(SerializedValue::fromJson(nlohmann::ordered_json::parse(c.json)), c.value);
    }
}

TEST(SerializedValueTest, EqualityFollowsKindAndPayload)
{
    EXPECT_NE(SerializedValue(""), SerializedValue::null_()) << "an empty text is not null";
    EXPECT_EQ(SerializedValue::null_(), SerializedValue::null_());
    EXPECT_NE(SerializedValue(std::int64_t{1}), SerializedValue(1.0)) << "kinds differ";
    EXPECT_NE(SerializedValue(true), SerializedValue(std::int64_t{1}));
    EXPECT_EQ(SerializedValue(0.0), SerializedValue(-0.0));
    // Zero and minus zero compare equal but have different bits, so a hash taken from the raw bits
    // would break the rule that equal values have equal hashes.
    EXPECT_EQ(SerializedValue(0.0).toHash(), SerializedValue(-0.0).toHash());
    const SerializedValue nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_NE(nan, nan) << "a NaN is unequal to itself";
    EXPECT_NE(SerializedValue(LocalDateTime(100, 0)), SerializedValue(LocalDateTime(100, 36'000'000'000)))
        << "same instant, other offset";
    EXPECT_NE(SerializedValue(std::vector<NodeID>{idA}), SerializedValue(std::vector<NodeID>{idA, idA}));
    // The order inside a pair counts: (A, B) is not (B, A).
    EXPECT_NE(SerializedValue(std::vector<NodeIDPair>{{idA, idB}}), SerializedValue(std::vector<NodeIDPair>{{idB, idA}}));
}

TEST(SerializedValueTest, CopiesShareTheirArrays)
{
    const SerializedValue list(std::vector<Text>{"x", "y"});
    const SerializedValue copy = list;
    // Equal contents would not be enough here; sharesWith asks whether both values use the same
    // storage, which shows that copying a list does not copy its elements.
    EXPECT_TRUE(copy.get<SerializedValue::StringList>().sharesWith(list.get<SerializedValue::StringList>()));
}

TEST(SerializedValueTest, TypedAccessRefusesAnotherKind)
{
    const SerializedValue text("abc");
    EXPECT_EQ(text.get<Text>(), "abc");
    // The message names the kind asked for first and the kind held second.
    EXPECT_EQ(messageOf([&] { (void)text.get<std::int64_t>(); }),
              "Expected a SerializedValue of kind integer, found text.");
    EXPECT_EQ(messageOf([&] { (void)SerializedValue::null_().get<NodeID>(); }),
              "Expected a SerializedValue of kind node, found null_.");
}

TEST(SerializedValueTest, MalformedJsonGivesItsMessage)
{
    struct Case {
        const char* json;
        const char* message;
    };
    // Several inputs sit just past a limit. 18446744073709551615 is 2^64 - 1, which the JSON
    // parser accepts as unsigned but which exceeds the signed maximum 9223372036854775807. 256 is
    // one above the largest byte. 2021 is not a leap year, so its February has no 29th day, and a
    // space in place of the "T" is refused.
    const Case cases[] = {
        {"[1]", "Expected JSON object."},
        {"5", "Expected JSON object."},
        {"{}", "Missing SerializedValue key/value pair."},
        {R"({"int":1})", "Invalid SerializedValue kind: int"},
        {R"({"integer":"1"})", "SerializedValue integer: expected a 64-bit integer."},
        {R"({"integer":1.5})", "SerializedValue integer: expected a 64-bit integer."},
        {R"({"integer":18446744073709551615})", "SerializedValue integer: expected a 64-bit integer."},
        {R"({"boolean":1})", "SerializedValue boolean: expected true or false."},
        {R"({"floating":"1"})", "SerializedValue floating: expected a number."},
        {R"({"text":null})", "SerializedValue text: expected a string."},
        {R"({"bytes":[1,256]})", "SerializedValue bytes: expected integers from 0 to 255."},
        {R"({"bytes":[-1]})", "SerializedValue bytes: expected integers from 0 to 255."},
        {R"({"bytes":"AQI="})", "SerializedValue bytes: expected an array."},
        {R"({"node":"01ARZ3NDEK"})", "ULID must have a length of 26 characters."},
        {R"({"nodePairList":[["01ARZ3NDEKTSV4RRFFQ69G5FAV"]]})",
         "SerializedValue nodePairList: expected pairs of two node IDs."},
        {R"({"dateTime":"2021-02-29T00:00:00"})", "Invalid date-time text: \"2021-02-29T00:00:00\"."},
        {R"({"dateTime":"21-02-01T00:00:00"})", "Invalid date-time text: \"21-02-01T00:00:00\"."},
        {R"({"dateTime":"2021-02-01 00:00:00"})", "Invalid date-time text: \"2021-02-01 00:00:00\"."},
        {R"({"dateTime":"40000-01-01T00:00:00"})", "Invalid date-time text: \"40000-01-01T00:00:00\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(messageOf([&] { SerializedValue::fromJson(nlohmann::json::parse(c.json)); }), c.message);
        // Both JSON types must give the same message, so the wording cannot depend on which one a
        // caller parsed into.
        EXPECT_EQ(messageOf([&] { SerializedValue::fromJson(nlohmann::ordered_json::parse(c.json)); }), c.message);
    }
}

TEST(SerializedValueTest, LenientReadsOfWellFormedVariants)
{
    // For null_ the key alone decides and the payload 5 is ignored. For floating, an integer
    // literal is accepted and widened, so 3 reads as 3.0.
    EXPECT_TRUE(SerializedValue::fromJson(nlohmann::json::parse(R"({"null_":5})")).isNull());
    EXPECT_EQ(SerializedValue::fromJson(nlohmann::json::parse(R"({"floating":3})")), SerializedValue(3.0));
    // The older name of the offset member.
    EXPECT_EQ(SerializedValue::fromJson(nlohmann::ordered_json::parse(R"({"time":{"stdTime":5,"gmtOffset":6}})")),
              SerializedValue(LocalDateTime(5, 6)));
}

} // namespace
} // namespace quillo::serialized_value_test
