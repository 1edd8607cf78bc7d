/*
 * Exercises a reader that walks JSON text from front to back on request, and a writer that appends
 * compact JSON to a string. The caller steers the reader: after beginObject() or beginArray() it
 * calls nextKey() or nextElement(), reads or skips one value, and repeats until the answer is
 * false, which also leaves that container. Malformed text, integers out of range and nesting
 * beyond 64 levels throw.
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/JsonPull.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::messageOf;

TEST(JsonPullTest, ReadsNestedValuesInOnePass)
{
    JsonPullReader in(R"( {"a": [1, -2, 3.5e1], "b": {"c": "x\"\u00fc\ud83d\ude00"}, "d": [true, false, null]} rest)");
    in.beginObject();
    std::string key;
    ASSERT_TRUE(in.nextKey(key));
    EXPECT_EQ(key, "a");
    in.beginArray();
    ASSERT_TRUE(in.nextElement());
    EXPECT_EQ(in.readUInt64(), 1u);
    ASSERT_TRUE(in.nextElement());
    EXPECT_EQ(in.readInt64(), -2);
    ASSERT_TRUE(in.nextElement());
    EXPECT_EQ(in.readDouble(), 35.0);
    // The false answer takes the closing bracket with it, so the next call works on the outer
    // object again.
    EXPECT_FALSE(in.nextElement());
    ASSERT_TRUE(in.nextKey(key));
    EXPECT_EQ(key, "b");
    in.beginObject();
    ASSERT_TRUE(in.nextKey(key));
    // The pair d83d de00 joins into the single code point U+1F600, four bytes in UTF-8.
    EXPECT_EQ(in.readString(), "x\"\xC3\xBC\xF0\x9F\x98\x80");
    EXPECT_FALSE(in.nextKey(key));
    ASSERT_TRUE(in.nextKey(key));
    // rawValue() returns the source text with its spaces, not a rewritten form.
    EXPECT_EQ(in.rawValue(), "[true, false, null]");
    EXPECT_FALSE(in.nextKey(key));
}

TEST(JsonPullTest, SkipsAnyValue)
{
    for (const char* text : {R"({"a":[{"b":[]},{}],"c":"}"})", "[[],[[]],{}]", "\"s\"", "-0.5e-3", "true", "null"}) {
        JsonPullReader in(text);
        in.skipValue();
        // Ending at the text's length shows that skipValue() took the whole value; the "}" inside
        // a string must not end the object early.
        EXPECT_EQ(in.offset(), std::string(text).size()) << text;
    }
}

TEST(JsonPullTest, MalformedTextFails)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Each expected text is a fragment of the message. In [01] the number ends after the 0, as
    // JSON allows no leading zero, so the 1 is met where a comma or bracket belongs.
    const Case cases[] = {
        {"", "expected a value, got the end of the text"},
        {"[1 2]", "expected ',' or ']', got '2'"},
        {"{\"a\" 1}", "expected ':'"},
        {"{\"a\":1,}", "expected a key"},
        {"[1,]", "expected a value"},
        {"{\"a\":1", "expected ',' or '}', got the end"},
        {"[01]", "expected ',' or ']'"},
        {"[1.]", "a digit after '.'"},
        {"[-]", "expected a digit"},
        {"[\"a\\x\"]", "expected an escape"},
        {"[\"\\ud800\"]", "a low surrogate"},
        {"[\"\\udc00\"]", "a high surrogate"},
        {"[\"a\nb\"]", "a character of a string"},
        {"[\"abc", "the end of the string"},
        {"[tru]", "the literal true"},
        {"[nul]", "the literal null"},
        {"[+1]", "expected a value, got '+'"},
    };
    for (const Case& c : cases) {
        const std::string message = messageOf([&] {
            JsonPullReader in(c.text);
            in.skipValue();
        });
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.text << ": " << message;
        EXPECT_EQ(message.rfind("JSON parse error at byte ", 0), 0u) << message;
    }
}

TEST(JsonPullTest, IntegersRefuseFractionsExponentsAndOverflow)
{
    // 18446744073709551616 is 2^64, one above the largest unsigned value; 1.0 and 1e2 are refused
    // although they are whole numbers.
    for (const char* text : {"1.0", "1e2", "18446744073709551616", "-1"}) {
        JsonPullReader in(text);
        EXPECT_THROW(in.readUInt64(), std::runtime_error) << text;
    }
    // 9223372036854775808 is 2^63, one above the largest signed value.
    for (const char* text : {"1.5", "9223372036854775808", "\"1\""}) {
        JsonPullReader in(text);
        EXPECT_THROW(in.readInt64(), std::runtime_error) << text;
    }
    JsonPullReader in("18446744073709551615");
    EXPECT_EQ(in.readUInt64(), 18446744073709551615ull);
}

TEST(JsonPullTest, NestingIsBounded)
{
    const std::string deep = std::string(65, '[') + std::string(65, ']');
    JsonPullReader in(deep);
    EXPECT_NE(messageOf([&] { in.skipValue(); }).find("nest more than 64 levels"), std::string::npos);
    const std::string allowed = std::string(64, '[') + std::string(64, ']');
    JsonPullReader ok(allowed);
    ok.skipValue();
    EXPECT_EQ(ok.offset(), allowed.size());
}

TEST(JsonPullTest, WriterIsCompactAndEscapes)
{
    std::string text;
    JsonWriter out(text);
    out.beginObject();
    out.key("a\"b");
    out.beginArray();
    out.value(std::int64_t{-3});
    out.value(std::uint64_t{18446744073709551615ull});
    out.value(true);
    out.null();
    out.value(std::string_view("\x01\n\\ü"));
    out.endArray();
    out.key("bytes");
    const std::uint8_t bytes[] = {0, 255, 7};
    out.bytes(bytes, 3);
    out.key("empty");
    out.beginObject();
    out.endObject();
    out.endObject();
    EXPECT_EQ(text, R"({"a\"b":[-3,18446744073709551615,true,null,"\u0001\n\\ü"],"bytes":[0,255,7],"empty":{}})");

    JsonPullReader in(text);
    in.skipValue();
    EXPECT_EQ(in.offset(), text.size());
}

} // namespace
} // namespace quillo
