/*
 * Tests a set of enum members that is stored as bits, with the numeric value of a member as its
 * bit position. The described members decide the storage size and which bits are valid. Sets are
 * built from members, bitfields or stored lists and read back through arrays, ranges, callbacks
 * and bitfields, in ascending order unless the reverse walk is used. Foreign bits are dropped
 * silently, whereas inserting or removing a value above the largest member ends the process.
 */
#include "base/containers/EnumSet.h"

#include <cstdint>
#include <vector>

#include <boost/describe/enum.hpp>
#include <gtest/gtest.h>

namespace quillo {
namespace {

enum class Feature { sync = 0, browse = 1 };
BOOST_DESCRIBE_ENUM(Feature, sync, browse)

enum class SaveFlag {
    lossless,
    optimize,
    progressive,
    compressUncompressed,
    compressRLE,
    compressZip,
    compressDeflate,
    compressLZW,
    compressJPEG,
    compressBest,
    compressFast
};
BOOST_DESCRIBE_ENUM(SaveFlag, lossless, optimize, progressive, compressUncompressed, compressRLE, compressZip,
                    compressDeflate, compressLZW, compressJPEG, compressBest, compressFast)

// Gaps and a second word.
enum class Sparse : std::uint8_t { a = 0, c = 2, far = 40 };
BOOST_DESCRIBE_ENUM(Sparse, a, c, far)

static_assert(sizeof(EnumSet<Feature>) == 4);
// Storage comes in 32-bit words, so the value 40 needs a second one, where it is bit 8.
static_assert(EnumSet<Sparse>::wordCount == 2);

TEST(EnumSetTest, EmptySet)
{
    EnumSet<SaveFlag> set;
    EXPECT_TRUE(set.empty());
    EXPECT_TRUE(set.toArray().empty());
    EXPECT_EQ(set.toBitfield(), 0u);
    EXPECT_TRUE(set.byValue().empty());
    EXPECT_FALSE(set.contains(SaveFlag::lossless));
    EXPECT_EQ(set, EnumSet<SaveFlag>());
}

TEST(EnumSetTest, InsertRemoveAndChaining)
{
    EnumSet<SaveFlag> set;
    set.insert(SaveFlag::compressFast).insert(SaveFlag::lossless).insert(SaveFlag::compressZip);
    EXPECT_TRUE(set.contains(SaveFlag::compressZip));
    // Removing optimize, which was never inserted, changes nothing and still returns the set for
    // chaining.
    set.remove(SaveFlag::compressZip).remove(SaveFlag::optimize);
    EXPECT_FALSE(set.contains(SaveFlag::compressZip));
    EXPECT_EQ(set.toArray(), (std::vector<SaveFlag>{SaveFlag::lossless, SaveFlag::compressFast}));
    // lossless is bit 0 and compressFast, the eleventh member, is bit 10, which gives 1025.
    EXPECT_EQ(set.toBitfield(), (1u << 0) | (1u << 10));
    set.clear();
    EXPECT_TRUE(set.empty());
}

TEST(EnumSetTest, OutOfOrderInsertionsWalkAscending)
{
    auto set = enumSet(Sparse::far, Sparse::a, Sparse::c);
    const std::vector<Sparse> ascending{Sparse::a, Sparse::c, Sparse::far};
    EXPECT_EQ(set.toArray(), ascending);
    EXPECT_EQ(set.toRepresentation(), ascending);

    std::vector<Sparse> walked;
    // Popping moves the range along without changing the set, as the walks below still find all
    // three members.
    for (auto range = set.byValue(); !range.empty(); range.popFront())
        walked.push_back(range.front());
    EXPECT_EQ(walked, ascending);

    walked.clear();
    EXPECT_EQ(set.forEach([&](Sparse v) {
        walked.push_back(v);
        return 0;
    }), 0);
    EXPECT_EQ(walked, ascending);

    walked.clear();
    set.forEachReverse([&](Sparse v) {
        walked.push_back(v);
        return 0;
    });
    EXPECT_EQ(walked, (std::vector<Sparse>{Sparse::far, Sparse::c, Sparse::a}));

    // The 9 for c is returned although far comes later and would give 0: the first nonzero result
    // counts.
    EXPECT_EQ(set.forEach([](Sparse v) { return v == Sparse::c ? 9 : 0; }), 9);
    EXPECT_EQ(set.toBitfield(), (1ull << 0) | (1ull << 2) | (1ull << 40));
}

TEST(EnumSetTest, RangeWorksOnACopy)
{
    EnumSet<Feature> set{Feature::sync};
    // The range is taken before the writes, so it must show sync and not browse.
    auto range = set.byValue();
    set.insert(Feature::browse);
    set.remove(Feature::sync);
    std::vector<Feature> walked;
    for (Feature f : range)
        walked.push_back(f);
    EXPECT_EQ(walked, (std::vector<Feature>{Feature::sync}));
}

TEST(EnumSetTest, BitfieldRoundTripDropsForeignBits)
{
    EXPECT_EQ(EnumSet<Feature>::fromBitfield(~std::uint64_t(0)), enumSet(Feature::sync, Feature::browse));
    EXPECT_EQ(EnumSet<Feature>::fromBitfield(~std::uint64_t(0)).toBitfield(), 3u);
    // Bit 1 is browse; bit 2 belongs to no member and disappears.
    EXPECT_EQ(EnumSet<Feature>::fromBitfield(std::uint64_t(0b110)), Feature::browse);

    auto sparse = EnumSet<Sparse>::fromBitfield(~std::uint64_t(0));
    // Bits in the gaps go too, such as bit 1 and bits 3 to 39, even though they lie below the
    // largest member.
    EXPECT_EQ(sparse.toBitfield(), (1ull << 0) | (1ull << 2) | (1ull << 40));
    EXPECT_EQ(sparse.toArray().size(), 3u);

    const auto all = EnumSet<SaveFlag>::fromBitfield(~std::uint64_t(0));
    // Eleven members without gaps fill bits 0 to 10, which is 2047.
    EXPECT_EQ(all.toBitfield(), (1u << 11) - 1);
    EXPECT_EQ(EnumSet<SaveFlag>::fromBitfield<std::uint32_t>(all.toBitfield<std::uint32_t>()), all);
}

TEST(EnumSetTest, RepresentationRoundTrip)
{
    // The stored order is 9 before 2; reading back gives ascending order and not the order of the
    // list.
    const std::vector<SaveFlag> stored{SaveFlag::compressBest, SaveFlag::progressive};
    auto set = EnumSet<SaveFlag>::fromRepresentation(stored);
    EXPECT_EQ(set.toRepresentation(), (std::vector<SaveFlag>{SaveFlag::progressive, SaveFlag::compressBest}));
}

TEST(EnumSetTest, EqualityWithSingleMember)
{
    EnumSet<Feature> set{Feature::sync};
    EXPECT_TRUE(set == Feature::sync);
    EXPECT_FALSE(set == Feature::browse);
    set.insert(Feature::browse);
    // A set equals a member only if it holds that member and nothing else.
    EXPECT_FALSE(set == Feature::sync);
    EXPECT_FALSE(EnumSet<Feature>() == Feature::sync);
}

TEST(EnumSetTest, MemberAccessorReadsAndWrites)
{
    EnumSet<Feature> set;
    EXPECT_FALSE(set[Feature::sync]);
    // The assignment is the tested expression: it inserts the member and yields the assigned
    // value. Doing it again must change nothing.
    EXPECT_TRUE(set[Feature::sync] = true);
    EXPECT_TRUE(set[Feature::sync] = true);
    EXPECT_EQ(set, Feature::sync);
    EXPECT_FALSE(set[Feature::sync] = false);
    EXPECT_TRUE(set.empty());

    const EnumSet<Feature> constant{Feature::browse};
    // A constant set can be read with the same syntax.
    EXPECT_TRUE(constant[Feature::browse]);
}

TEST(EnumSetTest, DupIsIndependent)
{
    EnumSet<Feature> set{Feature::sync};
    auto copy = set.dup();
    copy.insert(Feature::browse);
    EXPECT_EQ(set, Feature::sync);
    EXPECT_NE(copy, set);
}

TEST(EnumSetTest, ValueAboveLargestMember)
{
    // The value 2 would fit into the 32-bit word, so only the comparison with the largest member
    // can catch it. Asking for it is allowed and gives false; changing the set with it is not.
    const auto beyond = static_cast<Feature>(2);
    EnumSet<Feature> set{Feature::sync, Feature::browse};
    EXPECT_FALSE(set.contains(beyond));
    // This style runs the test program anew for each death check, which avoids forking a process
    // that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the set here is unchanged afterwards.
    EXPECT_DEATH(set.insert(beyond), "Enum value out of range\\.");
    EXPECT_DEATH(set.remove(beyond), "Enum value out of range\\.");
    EXPECT_DEATH((EnumSet<Feature>{beyond}), "Enum value out of range\\.");
    EXPECT_DEATH(EnumSet<Feature>::fromRepresentation(std::vector<Feature>{beyond}), "Enum value out of range\\.");
    EXPECT_DEATH(EnumSet<Feature>().byValue().front(), "unrecoverable logic error");
}

} // namespace
} // namespace quillo
