/*
 * Pins down sipHash13 with known values, then checks that its other entry points agree with it.
 * The two-word form must equal the byte form, and keyedHash and the KeyedHash functor must equal
 * sipHash13 under the one key that processHashKey() returns for the whole process.
 */
#include "core/hash/KeyedHash.h"

#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillo {
namespace {

// The key bytes 00 to 0f read as two little-endian words: byte 00 is the lowest of k0 and byte 08
// the lowest of k1.
constexpr SipKey referenceKey{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};

// Bytes 0, 1, 2, ... as in the reference test vectors.
std::vector<std::uint8_t> countingBytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

TEST(KeyedHashTest, SipHash13MatchesTheReferenceAtEveryTailLength)
{
    // Key 00..0f, message 00..(size-1); values from OpenSSL's SIPHASH with
    // c-rounds 1 and d-rounds 3.
    struct Case {
        std::size_t size;
        std::uint64_t expected;
    };
    // The sizes lie on and beside multiples of the 8-byte word, for example 7 and 8, or 15, 16 and
    // 17, where the tail changes between empty and filled.
    const Case cases[] = {
        {0, 0xabac0158050fc4dcull},
        {1, 0xc9f49bf37d57ca93ull},
        {7, 0xd3927d989bb11140ull},
        {8, 0x369095118d299a8eull},
        {15, 0xd320d86d2a519956ull},
        {16, 0xcc4fdd1a7d908b66ull},
        {17, 0x9cf2689063dbd80cull},
        {24, 0xf464aeb267349c8cull},
        {63, 0x9d199062b7bbb3a8ull},
        {64, 0xf17997ec4b4a6065ull},
    };
    for (const Case& c : cases) {
        const auto bytes = countingBytes(c.size);
        EXPECT_EQ(sipHash13(referenceKey, bytes.data(), bytes.size()), c.expected) << c.size << " bytes";
    }
}

TEST(KeyedHashTest, SixteenBytesAsWordsHashLikeTheBytes)
{
    const auto bytes = countingBytes(16);
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, bytes.data(), 8);
    std::memcpy(&high, bytes.data() + 8, 8);
    EXPECT_EQ(sipHash13(referenceKey, low, high), sipHash13(referenceKey, bytes.data(), 16));
    EXPECT_EQ(keyedHash(low, high), keyedHash(bytes.data(), 16));
}

TEST(KeyedHashTest, TheValueDependsOnTheKeyAndTheProcessKeyIsDrawn)
{
    const std::string text = "IMG_0001.JPG";
    const SipKey other{referenceKey.k0 ^ 1, referenceKey.k1};
    EXPECT_NE(sipHash13(referenceKey, text.data(), text.size()), sipHash13(other, text.data(), text.size()));

    const SipKey& key = processHashKey();
    EXPECT_FALSE(key.k0 == 0 && key.k1 == 0);
    // Comparing addresses shows that the key is one shared object, so hashes taken at different
    // times agree.
    EXPECT_EQ(&key, &processHashKey());
    EXPECT_EQ(keyedHash(text), sipHash13(key, text.data(), text.size()));
    EXPECT_EQ(KeyedHash{}(text), static_cast<std::size_t>(keyedHash(text)));
}

} // namespace
} // namespace quillo
