/*
 * Checks 16-byte ids made of a six-byte time in milliseconds and ten random bytes: their text
 * form, parsing, hash and order, and the generator that makes them. Most generator tests pass in a
 * clock function and a seed, so the result can be foretold. The clocks read globals, which a test
 * sets before it asks for an id.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <gmock/gmock.h>
#include <set>

#include <gtest/gtest.h>

#include "filesystem/ULID.h"
#include "tests/support/CollidingIDs.h"

namespace quillo {
namespace {

// A millisecond is 10,000 ticks, which makes a tick 100 ns.
constexpr std::int64_t ticksOfMillis(std::int64_t millis) { return ULID::unix_base + millis * 10'000; }

// Puts an id together from its parts. Random bytes left out of the braces are zero, so {0x13}
// means 0x13 and nine zeros.
ULID ulidOf(std::int64_t millis, std::array<std::uint8_t, 10> random)
{
    ULID id;
    // The highest byte comes first: i = 0 takes bits 40 to 47 and i = 5 the lowest eight. This
    // makes the order of the bytes the order in time.
    for (int i = 0; i < 6; ++i)
        id.data[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(millis) >> (8 * (5 - i)));
    std::copy(random.begin(), random.end(), id.data.begin() + 6);
    return id;
}

// A clock that the test moves by hand.
std::int64_t g_now = 0;
std::int64_t manualClock() { return g_now; }

// A clock that stays on one millisecond for a number of readings, then moves on.
int g_readingsLeft = 0;
// With g_readingsLeft at 5, five readings give the first millisecond and the sixth gives the next
// one.
std::int64_t steppingClock()
{
    if (g_readingsLeft > 0) {
        --g_readingsLeft;
        return ticksOfMillis(1'700'000'000'000);
    }
    return ticksOfMillis(1'700'000'000'001);
}

TEST(ULIDTest, TextForms)
{
    struct Case {
        ULID id;
        const char* text;
    };
    ULID ones;
    ones.data.fill(0xFF);
    // 26 characters of 5 bits hold 130 bits, two more than an id, so the first character never
    // passes 7. In the last two characters 0xFF is 7 * 32 + 31, written "7Z", and 256 is 8 * 32,
    // written "80".
    const Case cases[] = {
        {ULID{}, "00000000000000000000000000"},
        {ones, "7ZZZZZZZZZZZZZZZZZZZZZZZZZ"},
        {ulidOf(1'700'000'000'000, {}), "01HF7YAT000000000000000000"},
        {ulidOf(1'700'000'000'000, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), "01HF7YAT000000000000000001"},
        {ulidOf(1'700'000'000'000, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}), "01HF7YAT00000000000000007Z"},
        {ulidOf(1'700'000'000'000, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), "01HF7YAT000000000000000080"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.id.toString(), c.text);
        EXPECT_EQ(fmt::format("{}", c.id), c.text);
        EXPECT_EQ(ULID::fromString(c.text), c.id) << c.text;
    }
}

TEST(ULIDTest, ParsingGivesEveryULIDBack)
{
    // The fixed seed gives the same thousand ids on each run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int i = 0; i < 1000; ++i) {
        ULID id;
        for (auto& byte : id.data)
            byte = static_cast<std::uint8_t>(random());
        ASSERT_EQ(ULID::fromString(id.toString()), id);
    }
}

TEST(ULIDTest, ParsingRejectsAWrongLength)
{
    for (const std::string& text : {std::string(25, '0'), std::string(27, '0'), std::string()}) {
        try {
            ULID::fromString(text);
            ADD_FAILURE() << "accepted " << text.size() << " characters";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "ULID must have a length of 26 characters.");
        }
    }
}

TEST(ULIDTest, ParsingRejectsCharactersOutsideTheAlphabet)
{
    const std::string valid = "01HF7YAT000000000000000001";
    // I, L, O and U are the letters the Crockford alphabet leaves out. The NUL needs the string
    // constructor, as a plain literal would end before it.
    const std::string bads[] = {"a", "I", "L", "O", "U", "-", " ", "\xC3", std::string(1, '\0')};
    for (const std::string& bad : bads) {
        std::string text = valid;
        // One byte replaces one byte, so the length stays 26 and the length check can't be what
        // throws.
        text.replace(12, 1, bad);
        text.resize(26);
        EXPECT_THAT([&] { ULID::fromString(text); },
                    testing::ThrowsMessage<std::runtime_error>(
                        testing::StrEq("ULID contains a character outside the Crockford base-32 alphabet.")))
            << bad;
    }
    // Lower case is refused and not turned into upper case.
    EXPECT_THROW(ULID::fromString("01hf7yat000000000000000001"), std::runtime_error);
}

TEST(ULIDTest, ParsingRejectsAFirstCharacterAbove7)
{
    EXPECT_NO_THROW(ULID::fromString("7ZZZZZZZZZZZZZZZZZZZZZZZZZ"));
    // The first character carries only 128 - 25 * 5 = 3 bits. "8" and "Z" are in the alphabet but
    // need more, so they get a message of their own.
    for (const char* text : {"80000000000000000000000000", "Z0000000000000000000000000"}) {
        EXPECT_THAT([&] { ULID::fromString(text); },
                    testing::ThrowsMessage<std::runtime_error>(
                        testing::StrEq("ULID is out of range: its first character must be 0 to 7.")))
            << text;
    }
}

TEST(ULIDTest, TrustedParsingDoesNotCheck)
{
    // Text with characters outside the alphabet raises no error here but gives a different id, so
    // the caller must know beforehand that the text is valid.
    const ULID lower = ULID::fromTrustedString("01hf7yat000000000000000001");
    EXPECT_NE(lower, ULID::fromString("01HF7YAT000000000000000001"));
}

TEST(ULIDTest, HashDependsOnEveryByte)
{
    ULID counting;
    for (std::uint8_t i = 0; i < 16; ++i)
        counting.data[i] = i;
    EXPECT_EQ(std::hash<ULID>{}(counting), static_cast<std::size_t>(counting.toHash()));

    // Ids that differ in one byte only, bytes 6 and 7 zero among them, all hash apart.
    std::set<std::uint64_t> hashes;
    ULID zeroed;
    for (std::size_t byte = 0; byte < 16; ++byte)
        for (int value = 0; value < 256; ++value) {
            ULID id = zeroed;
            id.data[byte] = static_cast<std::uint8_t>(value);
            hashes.insert(id.toHash());
        }
    // Each of the 16 positions has 255 values other than zero, and the all-zero id comes up once
    // per position but counts once: 4080 + 1 hashes.
    EXPECT_EQ(hashes.size(), 16u * 255u + 1u);
}

TEST(ULIDTest, IdsCraftedToCollideUnderAFixedMixSpreadOverTheBuckets)
{
    const std::vector<ULID> crafted = test::idsCollidingUnderFixedMix(20'000);
    std::set<std::uint64_t> fixed;
    std::set<std::uint64_t> keyed;
    for (const ULID& id : crafted) {
        fixed.insert(test::fixedULIDMix(id));
        keyed.insert(id.toHash());
    }
    // Makes sure of the premise: all the ids share one value under the fixed mix. Otherwise
    // distinct hashes below would prove nothing.
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(keyed.size(), crafted.size());

    const std::unordered_set<ULID> set(crafted.begin(), crafted.end());
    std::size_t longest = 0;
    for (std::size_t bucket = 0; bucket < set.bucket_count(); ++bucket)
        longest = std::max(longest, set.bucket_size(bucket));
    // The set keeps at most one id per bucket on average, so short chains are due to chance. With
    // equal hashes all 20,000 would sit in one bucket.
    EXPECT_LE(longest, 12u);
}

TEST(ULIDTest, OrderIsByteOrderAndTextOrder)
{
    // All random bytes are at their highest here, yet the id sorts before one made a millisecond
    // later, because the time bytes are compared first.
    const ULID early = ulidOf(1000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    const ULID late = ulidOf(1001, {});
    EXPECT_LT(early, late);
    EXPECT_LT(early.toString(), late.toString());
    EXPECT_LT(ulidOf(5, {0, 1}), ulidOf(5, {0, 2}));
    EXPECT_EQ(ulidOf(5, {0, 1}), ulidOf(5, {0, 1}));
    EXPECT_TRUE(ULID{}.isEmpty());
    EXPECT_FALSE(early.isEmpty());
}

TEST(ULIDGeneratorTest, FreshRandomnessComesFromTwo64BitDraws)
{
    g_now = ticksOfMillis(1'700'000'000'000);
    ULIDGenerator generator(&manualClock, 42);
    const ULID id = generator.generate();

    // Replays the generator's engine with the same seed. Each 64-bit draw takes two 32-bit
    // outputs, the high half first. The first draw fills bytes 6 to 13 from its lowest byte up,
    // and the second gives bytes 14 and 15 from its low half.
    std::mt19937 reference(42);
    std::uint64_t a = reference();
    a = a << 32 | reference();
    reference(); // high half of the second draw is unused
    const std::uint32_t bLow = reference();
    ULID expected = ulidOf(1'700'000'000'000, {});
    for (int i = 0; i < 8; ++i)
        expected.data[6 + i] = static_cast<std::uint8_t>(a >> (8 * i));
    expected.data[14] = static_cast<std::uint8_t>(bLow);
    expected.data[15] = static_cast<std::uint8_t>(bLow >> 8);
    EXPECT_EQ(id, expected);
    EXPECT_EQ(id.toString().substr(0, 10), "01HF7YAT00");
}

TEST(ULIDGeneratorTest, SameMillisecondAddsOne)
{
    g_now = ticksOfMillis(1'700'000'000'000) + 9'999; // still the same millisecond
    ULIDGenerator generator(&manualClock, 1);
    generator.setLastID(ulidOf(1'700'000'000'000, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}));
    EXPECT_EQ(generator.generate().toString(), "01HF7YAT000000000000000080");
    EXPECT_EQ(generator.generate().toString(), "01HF7YAT000000000000000081");

    // Adding one carries through nine full bytes into the first: 0x12 becomes 0x13 and the rest
    // zero.
    generator.setLastID(ulidOf(1'700'000'000'000, {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(generator.generate(), ulidOf(1'700'000'000'000, {0x13}));
}

TEST(ULIDGeneratorTest, ExhaustedMillisecondWaitsForTheNext)
{
    // No random part is left to count up to, and a further carry would run into the time. The
    // generator has to read the clock until the millisecond changes, which uses up all five
    // readings.
    const ULID full = ulidOf(1'700'000'000'000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    g_readingsLeft = 5;
    ULIDGenerator generator(&steppingClock, 3);
    generator.setLastID(full);
    const ULID next = generator.generate();
    EXPECT_EQ(g_readingsLeft, 0);
    EXPECT_EQ(next.toString().substr(0, 10), ulidOf(1'700'000'000'001, {}).toString().substr(0, 10));
    EXPECT_GT(next, full);
    EXPECT_EQ(generator.lastID(), next);
}

TEST(ULIDGeneratorTest, ClockSteppingBackDrawsFreshRandomness)
{
    g_now = ticksOfMillis(1'700'000'001'000);
    ULIDGenerator generator(&manualClock, 5);
    const ULID first = generator.generate();
    g_now -= 10'000'000; // one second back
    const ULID second = generator.generate();
    // Ids rise only as long as the clock does not go back. After a step back the new id carries
    // the earlier time and does not count on from the last one.
    EXPECT_LT(second, first);
    EXPECT_EQ(second.toString().substr(0, 10), ulidOf(1'700'000'000'000, {}).toString().substr(0, 10));
}

TEST(ULIDGeneratorTest, GenerateIsStrictlyIncreasingOnOneThread)
{
    ULID previous = ULID::generate();
    for (int i = 0; i < 100'000; ++i) {
        const ULID next = ULID::generate();
        // Strictly greater: ids made within one millisecond must still differ and rise.
        ASSERT_GT(next, previous);
        previous = next;
    }
}

} // namespace
} // namespace quillo
