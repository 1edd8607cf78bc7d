/*
 * Tests the text forms of a 32-byte key hash: the writer gives eight dotted groups of uppercase
 * hex, and the reader takes that form in either case as well as base64. One hash with known bytes
 * is the expected value in both directions. Refused input is compared by exception message, which
 * tells a wrong length from malformed text.
 */
#include <gtest/gtest.h>

#include "librarybase/pairing/KeyHashText.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

// Byte i is 8 * i + 1, from 0x01 up to 0xF9 for i = 31. No two bytes are equal, so a swapped byte
// or group would show.
KeyHash counting()
{
    KeyHash hash{};
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<std::uint8_t>(i * 8 + 1);
    return hash;
}

TEST(KeyHashText, WritesEightDottedGroups)
{
    EXPECT_EQ(keyHashToString(counting()),
              "01091119.21293139.41495159.61697179.81899199.A1A9B1B9.C1C9D1D9.E1E9F1F9");
    EXPECT_EQ(keyHashToString(KeyHash{}), "00000000.00000000.00000000.00000000.00000000.00000000.00000000.00000000");
}

TEST(KeyHashText, ReadsHexAndBase64)
{
    KeyHash expected = counting();
    // base64 of counting() with "-" and "." for "+" and "/": AQkRGSEpMTlBSVFZYWlxeYGJkZmhqbG5wcnR2eHp8fk
    const std::string base64 = "AQkRGSEpMTlBSVFZYWlxeYGJkZmhqbG5wcnR2eHp8fk";
    struct Case {
        std::string text;
        const char* failure; // nullptr: reads as expected
    };
    // 43 base64 characters make 32 bytes, while 42 hold only 31 and fail on length. One leading X
    // or one trailing = is accepted, but not both together.
    const Case cases[] = {
        {"01091119.21293139.41495159.61697179.81899199.A1A9B1B9.C1C9D1D9.E1E9F1F9", nullptr},
        {"01091119.21293139.41495159.61697179.81899199.a1a9b1b9.c1c9d1d9.e1e9f1f9", nullptr},
        {base64, nullptr},
        {"X" + base64, nullptr},
        {base64 + "=", nullptr},
        {"", "Hash length mismatch"},
        {base64.substr(0, 42), "Hash length mismatch"},
        {base64 + "AAAA", "Hash length mismatch"},
        {base64 + "AA", "Invalid key hash text"},
        {"X" + base64 + "=", "Hash length mismatch"},
        {"0109111.921293139.41495159.61697179.81899199.A1A9B1B9.C1C9D1D9.E1E9F1F9", "Invalid key hash text"},
        {"01091119.21293139.41495159.61697179.81899199.A1A9B1B9.C1C9D1D9.E1E9F1FG", "Invalid key hash text"},
        {base64.substr(0, 42) + "+", "Invalid key hash text"},
        {base64.substr(0, 42) + "/", "Invalid key hash text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.failure)
            EXPECT_EQ(test::messageOf([&] { keyHashFromString(c.text); }), c.failure);
        else
            EXPECT_EQ(keyHashFromString(c.text), expected);
    }
    // Every value survives the round trip through the dotted form.
    KeyHash ones;
    ones.fill(0xFF);
    EXPECT_EQ(keyHashFromString(keyHashToString(ones)), ones);
}

} // namespace
} // namespace quillo
