/*
 * Checks that BsonView accepts exactly one complete, well-formed document, and that the typed
 * readers give a value just when type, size and subtype fit. Input is built with libbson through
 * BsonDocument, then damaged at chosen bytes where libbson would not write the fault itself. The
 * messageOf helper returns the exception's text, or "(no failure)".
 */
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/bson/BsonDocument.h"
#include "base/bson/BsonReader.h"
#include "tests/support/MessageOf.h"
#include "tests/support/NestedBson.h"

namespace quillo {
namespace {

using test::messageOf;

TEST(BsonReaderTest, OnlyOneWholeDocumentIsAccepted)
{
    BsonDocument document;
    bson_append_int32(document.get(), "a", -1, 1);
    // Twelve bytes: four of length, one of type, two for the key "a" and its NUL, four for the
    // number and the closing 0. The messages below count from this.
    std::vector<std::uint8_t> bytes = document.bytes();
    EXPECT_NO_THROW(BsonView{bytes});

    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string message;
    };
    std::vector<std::uint8_t> longer = bytes;
    longer.push_back(0);
    std::vector<std::uint8_t> unterminated = bytes;
    unterminated.back() = 1;
    std::vector<std::uint8_t> badElement = bytes;
    // Bytes 0 to 3 hold the length, so byte 4 is the type of the first element.
    badElement[4] = 0x7F; // no such element type
    BsonDocument badText;
    bson_append_utf8(badText.get(), "s", -1, "ok\xff", 3);
    BsonDocument badKey;
    // 0xC3 opens a two-byte character whose second byte is missing.
    bson_append_int32(badKey.get(), "k\xc3", -1, 1);
    BsonDocument nested;
    BsonDocument inner;
    bson_append_int32(inner.get(), "a", -1, 1);
    bson_append_document(nested.get(), "d", -1, inner.get());
    std::vector<std::uint8_t> innerUnterminated = nested.bytes();
    // The very last byte closes the outer document and the one before it closes the inner. Length
    // and ending of the outer stay right, so the fault shows up just when the inner one is read.
    innerUnterminated[innerUnterminated.size() - 2] = 1; // the inner document's last byte
    const Case cases[] = {
        {{}, "BSON document too short: 0 bytes."},
        {badText.bytes(), "The BSON string at byte 4 is not UTF-8 text."},
        {badKey.bytes(), "The BSON key at byte 4 is not UTF-8 text."},
        {innerUnterminated, "Malformed BSON document at byte"},
        {{5, 0, 0, 0}, "BSON document too short: 4 bytes."},
        {{bytes.begin(), bytes.end() - 1}, "BSON document declares 12 bytes but 11 are given."},
        {longer, "BSON document declares 12 bytes but 13 are given."},
        {unterminated, "BSON document does not end with a 0 byte."},
        {badElement, "Malformed BSON document at byte"},
        {test::nestedBsonDocuments(200), "The BSON document nests documents and arrays more than 64 levels deep."},
    };
    for (const Case& c : cases) {
        const std::string message = messageOf([&] { BsonView view(c.bytes); });
        // Tests that the message starts with the expected text, since the "Malformed" entries
        // leave out the position.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    }
}

// Texts are read eight bytes at a time while they are plain ASCII: a bad
// byte is found wherever it lies, and real UTF-8 passes. A string holds NUL
// characters where a list text joins its values (its length is given).
TEST(BsonReaderTest, TextsAreCheckedAtEveryPosition)
{
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The explicit lengths keep the NULs, which would otherwise end the text; 17 in the first NUL
    // row even takes in the literal's own closing NUL. "\x80" stands as a separate literal because
    // the letters b to f after it would be read as more hex digits.
    const Case cases[] = {
        {"empty", "", true},
        {"two whole words", "sixteen letters.", true},
        {"UTF-8 after a word", "eight ch\xc3\xbc and more", true},
        {"UTF-8 in the tail", "abc\xc3\xbc", true},
        {"NUL inside a word", std::string("abcdefgh\0jklmnop", 17), true},
        {"NUL in the tail", std::string("abcdefghij\0", 12), true},
        {"NUL beside UTF-8", std::string("Rome\0M\xc3\xbcnchen", 13), true},
        {"bad byte after a NUL", std::string("abc\0defghijk\xffmnop", 17), false},
        {"bad byte inside a word", "abcdefghijk\xffmnop", false},
        {"bad first byte", "\x80" "bcdefghijklmnop", false},
        {"cut sequence in the tail", "abcdefghij\xc3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BsonDocument document;
        bson_append_utf8(document.get(), "s", -1, c.text.data(), static_cast<int>(c.text.size()));
        const std::vector<std::uint8_t> bytes = document.bytes();
        const std::string message = messageOf([&] { BsonView view(bytes); });
        // Byte 4 is where the element begins, not where the bad byte lies, so the message is the
        // same for each bad text.
        EXPECT_EQ(message, c.valid ? "(no failure)" : "The BSON string at byte 4 is not UTF-8 text.");
    }
}

TEST(BsonReaderTest, FixedBytesNeedTheExactSizeAndSubtype)
{
    BsonDocument document;
    const std::vector<std::uint8_t> data(33, 5);
    bson_append_binary(document.get(), "32", -1, BSON_SUBTYPE_BINARY, data.data(), 32);
    bson_append_binary(document.get(), "33", -1, BSON_SUBTYPE_BINARY, data.data(), 33);
    bson_append_binary(document.get(), "31", -1, BSON_SUBTYPE_BINARY, data.data(), 31);
    bson_append_binary(document.get(), "user", -1, BSON_SUBTYPE_USER, data.data(), 32);
    bson_append_utf8(document.get(), "text", -1, "x", -1);
    const std::vector<std::uint8_t> bytes = document.bytes();
    const BsonView view(bytes);
    bson_iter_t element = view.begin();
    // Moves the one shared iterator and returns its address, so the calls must follow the order of
    // the appends. The user and text pointers are the same one: each is used before the next call
    // moves it on.
    const auto next = [&] {
        EXPECT_TRUE(bson_iter_next(&element));
        return &element;
    };
    EXPECT_TRUE(bsonFixedBytesOf<32>(next(), BSON_SUBTYPE_BINARY));
    EXPECT_FALSE(bsonFixedBytesOf<32>(next()));
    EXPECT_FALSE(bsonFixedBytesOf<32>(next()));
    const bson_iter_t* user = next();
    EXPECT_FALSE(bsonFixedBytesOf<32>(user, BSON_SUBTYPE_BINARY));
    // Without a subtype argument any subtype will do, so the same element that was refused above
    // now passes.
    EXPECT_TRUE(bsonFixedBytesOf<32>(user));
    const bson_iter_t* text = next();
    // The text is one byte long, so it is the type, not the size, that rules it out.
    EXPECT_FALSE(bsonFixedBytesOf<1>(text));
    EXPECT_EQ(bsonTextOf(text), "x");
    EXPECT_FALSE(bsonInt32Of(text));
}

} // namespace
} // namespace quillo
