/*
 * Tests an ordered set of 64-bit integers that holds up to eight values inline and switches to a
 * full form at the ninth. A step list drives both the set and a std::set as model, and the two are
 * compared. Sets with equal values must compare and hash alike whatever form or history they have.
 * Copies and ranges share a payload until a write, which must leave the old values visible to the
 * other holders. The last test bounds the heap used by many sparse sets.
 */
#include "base/containers/SmallIntegerSet.h"

#include <malloc.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/containers/Crc64.h"

namespace quillo {
namespace {

constexpr std::uint64_t maxValue = std::numeric_limits<std::uint64_t>::max();

std::vector<std::uint64_t> valuesOf(const SmallIntegerSet& set)
{
    std::vector<std::uint64_t> values;
    for (auto range = set.byValue(); !range.empty(); range.popFront())
        values.push_back(range.front());
    return values;
}

std::vector<std::uint64_t> valuesOf(SmallIntegerSet::ByValueRange range)
{
    std::vector<std::uint64_t> values;
    for (std::uint64_t v : range)
        values.push_back(v);
    return values;
}

// A set that was never written has no payload and counts as not full.
bool isFull(const SmallIntegerSet& set) { return set.context() && set.context()->full; }

// Counts from the first value up to but not including the second. The addition must not wrap
// around, so the end has to stay clear of the largest integer.
std::vector<std::uint64_t> iota(std::uint64_t from, std::uint64_t to, std::uint64_t step = 1)
{
    std::vector<std::uint64_t> values;
    for (std::uint64_t v = from; v < to; v += step)
        values.push_back(v);
    return values;
}

// A list of writes, applied in turn.
struct Step {
    enum Kind { insert, remove, removeAll } kind;
    std::vector<std::uint64_t> values;
};

// Runs the steps in order, and on the model too if one is given. Writing to both in the same loop
// keeps them comparable after any mix of steps.
void apply(const std::vector<Step>& steps, SmallIntegerSet& set, std::set<std::uint64_t>* model = nullptr)
{
    for (const Step& step : steps) {
        // A removeAll step has an empty value list, so the value loop that follows does nothing.
        if (step.kind == Step::removeAll) {
            set.removeAll();
            if (model)
                model->clear();
        }
        for (std::uint64_t v : step.values) {
            if (step.kind == Step::insert) {
                set.insert(v);
                if (model)
                    model->insert(v);
            } else {
                set.remove(v);
                if (model)
                    model->erase(v);
            }
        }
    }
}

SmallIntegerSet build(const std::vector<Step>& steps)
{
    SmallIntegerSet set;
    apply(steps, set);
    return set;
}

// --- contents and forms ---------------------------------------------------

struct ContentCase {
    std::string_view name;
    std::vector<Step> steps;
    // Whether the set must have left the inline form by the end of the steps.
    bool full;
    friend void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }
};

class SmallIntegerSetContentTest : public testing::TestWithParam<ContentCase> {};

// Contents are compared first, then the payload is inspected to see which form holds them.
TEST_P(SmallIntegerSetContentTest, MatchesAnOrderedModel)
{
    SmallIntegerSet set;
    std::set<std::uint64_t> model;
    apply(GetParam().steps, set, &model);

    const std::vector<std::uint64_t> expected(model.begin(), model.end());
    EXPECT_EQ(valuesOf(set), expected);
    EXPECT_EQ(set.length(), model.size());
    EXPECT_EQ(set.empty(), model.empty());
    for (std::uint64_t v : model) {
        ASSERT_TRUE(set.contains(v)) << v;
        // The neighbours of each value are probed too, which finds errors of one at block edges.
        // The two guards keep v - 1 and v + 1 from wrapping around at 0 and at the largest
        // integer.
        if (v > 0 && !model.contains(v - 1)) {
            EXPECT_FALSE(set.contains(v - 1)) << v - 1;
        }
        if (v < maxValue && !model.contains(v + 1)) {
            EXPECT_FALSE(set.contains(v + 1)) << v + 1;
        }
    }
    // No case inserts this value, which lies far beyond most of the others.
    EXPECT_FALSE(set.contains(123456789012345ull));

    // Each case writes at least once, so a payload must exist before its fields are read.
    ASSERT_NE(set.context(), nullptr);
    EXPECT_EQ(isFull(set), GetParam().full);
    const auto& slots = set.context()->smallEntries;
    if (GetParam().full) {
        // The inline slots are cleared when the set switches and stay zero.
        EXPECT_EQ(slots, (std::array<std::uint64_t, 8>{}));
    } else {
        // Inline values lie sorted at the front. Slots behind them are not compared.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), slots.begin()));
    }
}

// The switch to the full form is one-way. In NinthDistinctValueSwitches the repeated 80 does not
// count, and the 0 after it is the ninth value. RemovalKeepsFullForm goes from nine values down to
// {1, 8} and stays full, and RemoveAllFullStaysFull keeps the form even when emptied.
// LevelBoundaries takes values on both sides of 32, 1024, 32768 and 65536, and adds the largest
// integer. The dense cases put thousands of neighbours together and then thin them out or remove
// them all.
const ContentCase contentCases[] = {
    {"InlineSorted", {{Step::insert, {1, 5, 3}}}, false},
    {"DuplicateChangesNothing", {{Step::insert, {1, 5, 3, 3, 1}}}, false},
    {"EightValuesStayInline", {{Step::insert, {80, 10, 70, 20, 60, 30, 50, 40}}}, false},
    {"NinthDistinctValueSwitches", {{Step::insert, {80, 10, 70, 20, 60, 30, 50, 40, 80, 0}}}, true},
    {"RemovalKeepsFullForm", {{Step::insert, iota(0, 9)}, {Step::remove, {0, 2, 3, 4, 5, 6, 7}}}, true},
    {"RemoveAbsentInline", {{Step::insert, {4, 9}}, {Step::remove, {5, 0, maxValue}}}, false},
    {"RemoveAbsentFull", {{Step::insert, iota(0, 20)}, {Step::remove, {20, 1u << 20, maxValue}}}, true},
    {"RemoveInlineKeepsOrder", {{Step::insert, {7, 1, 5, 3}}, {Step::remove, {1, 5}}, {Step::insert, {4}}}, false},
    {"RemoveAllInlineStaysInline", {{Step::insert, {1, 2}}, {Step::removeAll, {}}, {Step::insert, {3}}}, false},
    {"RemoveAllFullStaysFull", {{Step::insert, iota(0, 9)}, {Step::removeAll, {}}, {Step::insert, {5}}}, true},
    {"LevelBoundaries",
     {{Step::insert, {1048576, 32768, 32767, 1024, 1023, 32, 31, 65535, 65536, 0, 1ull << 40, maxValue}}},
     true},
    {"SpreadOverAMillion", {{Step::insert, iota(7, 1'000'000, 9973)}}, true},
    {"DenseBlock", {{Step::insert, iota(0, 6000)}, {Step::remove, iota(1, 6000, 2)}}, true},
    {"DenseBlockEmptied",
     {{Step::insert, iota(65536, 65536 + 5000)},
      {Step::remove, iota(65536, 65536 + 5000)},
      {Step::insert, {3, 1, 2, 70000, 9, 8, 7, 6, 5}}},
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SmallIntegerSetContentTest, testing::ValuesIn(contentCases),
                         [](const testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

TEST(SmallIntegerSetTest, RandomWritesMatchModel)
{
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937_64 random(42);
    SmallIntegerSet set;
    std::set<std::uint64_t> model;
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t v = random() % 200000;
        // About one write in three is a removal, often of a value that is absent, so both sides
        // must ignore that.
        if (random() % 3 == 0) {
            set.remove(v);
            model.erase(v);
        } else {
            set.insert(v);
            model.insert(v);
        }
    }
    EXPECT_EQ(valuesOf(set), std::vector<std::uint64_t>(model.begin(), model.end()));
    EXPECT_EQ(set.length(), model.size());
}

TEST(SmallIntegerSetTest, SetWithoutPayload)
{
    SmallIntegerSet set;
    EXPECT_EQ(set.context(), nullptr);
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.length(), 0u);
    EXPECT_FALSE(set.contains(0));
    EXPECT_TRUE(set.byValue().empty());
    // This fixes the hash of an empty set at 0, which sets emptied later have to match.
    EXPECT_EQ(set.toHash(), 0u);
    // Duplicating nothing gives nothing; no payload is allocated for it.
    EXPECT_EQ(set.dup().context(), nullptr);
}

// --- equality and hashing ---------------------------------------------------

struct EqualityCase {
    std::string_view name;
    std::vector<Step> left;
    std::vector<Step> right;
    bool equal;
    friend void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.name; }
};

class SmallIntegerSetEqualityTest : public testing::TestWithParam<EqualityCase> {};

TEST_P(SmallIntegerSetEqualityTest, ComparesByValue)
{
    const SmallIntegerSet left = build(GetParam().left);
    const SmallIntegerSet right = build(GetParam().right);
    // Compared in both directions, because the two operands may be in different forms.
    EXPECT_EQ(left == right, GetParam().equal);
    EXPECT_EQ(right == left, GetParam().equal);
    // Only equal sets have a required relation between hashes; different sets may collide.
    if (GetParam().equal) {
        EXPECT_EQ(left.toHash(), right.toHash());
    }
}

// Equal pairs reach the same values by different routes. InlineAndFull compares {1, 2} stored
// inline with {1, 2} left over from nine values in full form, and DenseAndSparseBlock compares 0
// to 999 cut down from 5000 with the same values inserted directly. Most unequal pairs have equal
// counts, so the length cannot decide: FullDifferentValues has 20 values on each side, shifted by
// one.
const EqualityCase equalityCases[] = {
    {"InlineAndFull",
     {{Step::insert, {1, 2}}},
     {{Step::insert, iota(0, 9)}, {Step::remove, {0, 3, 4, 5, 6, 7, 8}}},
     true},
    {"FullGrownDifferently",
     {{Step::insert, iota(0, 9)}},
     {{Step::insert, iota(0, 9)}, {Step::insert, {100, 1'000'000}}, {Step::remove, {100, 1'000'000}}},
     true},
    {"DenseAndSparseBlock",
     {{Step::insert, iota(0, 5000)}, {Step::remove, iota(1000, 5000)}},
     {{Step::insert, iota(0, 1000)}},
     true},
    {"NoPayloadAndRemovedAll", {}, {{Step::insert, iota(0, 12)}, {Step::removeAll, {}}}, true},
    {"NoPayloadAndEmptied", {}, {{Step::insert, {5}}, {Step::remove, {5}}}, true},
    {"InsertionOrderDoesNotMatter", {{Step::insert, {9, 3, 7}}}, {{Step::insert, {7, 9, 3}}}, true},
    {"DifferentCounts", {{Step::insert, {1, 2}}}, {{Step::insert, {1, 2, 3}}}, false},
    {"InlineDifferentValues", {{Step::insert, {1, 2}}}, {{Step::insert, {1, 3}}}, false},
    {"InlineAndFullDifferentValues",
     {{Step::insert, {1, 2}}},
     {{Step::insert, iota(0, 9)}, {Step::remove, iota(2, 9)}},
     false},
    {"FullDifferentValues", {{Step::insert, iota(0, 20)}}, {{Step::insert, iota(1, 21)}}, false},
    {"FullDifferentBlocks",
     {{Step::insert, iota(0, 20)}},
     {{Step::insert, iota(0, 19)}, {Step::insert, {70000}}},
     false},
    {"DenseBlocksDiffer", {{Step::insert, iota(0, 5000)}}, {{Step::insert, iota(1, 5001)}}, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, SmallIntegerSetEqualityTest, testing::ValuesIn(equalityCases),
                         [](const testing::TestParamInfo<EqualityCase>& info) { return std::string(info.param.name); });

TEST(SmallIntegerSetTest, HashOfFewValuesIsCrc64OfLittleEndianValues)
{
    // The customary check input for CRC algorithms. Comparing its known result first pins the
    // variant, so that a failure below points to the set.
    const std::string_view check = "123456789";
    EXPECT_EQ(crc64Iso(std::as_bytes(std::span(check.data(), check.size()))), 0xB90956C775A41001ull);

    SmallIntegerSet set;
    set.insert(0x0102030405060708ull);
    set.insert(1);
    // The value 1 comes first although it was inserted last: the bytes follow ascending order,
    // eight per value with the lowest byte first.
    const std::array<std::uint8_t, 16> bytes{1, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(set.toHash(), crc64Iso(std::as_bytes(std::span(bytes))));
}

TEST(SmallIntegerSetTest, HashSpreadsLargeSets)
{
    std::set<std::uint64_t> hashes;
    // Neighbouring sets share 99 of their 100 values, for instance 0 to 99 and 1 to 100, and still
    // need different hashes.
    for (std::uint64_t shift = 0; shift < 50; ++shift) {
        SmallIntegerSet set;
        for (std::uint64_t v : iota(shift, shift + 100))
            set.insert(v);
        hashes.insert(set.toHash());
    }
    EXPECT_EQ(hashes.size(), 50u);
}

// --- copy-on-write -----------------------------------------------------------

TEST(SmallIntegerSetTest, SoleOwnerWritesInPlace)
{
    SmallIntegerSet set;
    set.insert(1);
    const auto* payload = set.context();
    // These inserts pass the ninth value, so even the switch to the full form has to happen inside
    // the same payload.
    for (std::uint64_t v : iota(2, 40))
        set.insert(v);
    set.remove(5);
    EXPECT_EQ(set.context(), payload);
}

// The state that gets shared, and the writes made afterwards through one of the holders.
struct SnapshotCase {
    std::string_view name;
    std::vector<Step> before;
    std::vector<Step> write;
    friend void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }
};

class SmallIntegerSetSnapshotTest : public testing::TestWithParam<SnapshotCase> {};

TEST_P(SmallIntegerSetSnapshotTest, CopyKeepsOldValuesAfterWrite)
{
    SmallIntegerSet set = build(GetParam().before);
    const auto old = valuesOf(set);
    SmallIntegerSet copy = set;
    // Copying shares the payload, or shares the absence of one.
    EXPECT_EQ(copy.context(), set.context());

    std::set<std::uint64_t> model(old.begin(), old.end());
    apply(GetParam().write, set, &model);
    EXPECT_EQ(valuesOf(copy), old);
    EXPECT_EQ(valuesOf(set), std::vector<std::uint64_t>(model.begin(), model.end()));
    if (copy.context()) {
        // Holds for RemoveAbsent too: a write separates the sharers even if it changes no value.
        // Only a copy without payload is exempt, as there is nothing to separate.
        EXPECT_NE(copy.context(), set.context());
    }
}

TEST_P(SmallIntegerSetSnapshotTest, RangeKeepsOldValuesAfterWrite)
{
    SmallIntegerSet set = build(GetParam().before);
    const auto old = valuesOf(set);
    auto range = set.byValue();
    // An empty range has no front to pop, hence the check.
    if (!range.empty())
        range.popFront(); // part-way through
    // Taken from a new range, so it starts at the first value while the other one has moved on.
    auto saved = set.byValue().save();

    std::set<std::uint64_t> model(old.begin(), old.end());
    apply(GetParam().write, set, &model);
    EXPECT_EQ(valuesOf(saved), old);
    // The range goes on from where it stood, over the old values: all but the first, or none if
    // there were none.
    EXPECT_EQ(valuesOf(range), std::vector<std::uint64_t>(old.begin() + (old.empty() ? 0 : 1), old.end()));
    EXPECT_EQ(valuesOf(set), std::vector<std::uint64_t>(model.begin(), model.end()));
}

TEST_P(SmallIntegerSetSnapshotTest, WritingTheCopyLeavesTheOriginal)
{
    SmallIntegerSet set = build(GetParam().before);
    const auto old = valuesOf(set);
    SmallIntegerSet copy;
    // Uses assignment where the first snapshot test uses the copy constructor, and writes through
    // the copy instead of the source.
    copy = set;
    apply(GetParam().write, copy);
    EXPECT_EQ(valuesOf(set), old);
}

// Covers a write in each form and across the switch. InlineToFull shares eight inline values and
// then adds a ninth, so the writer changes form while the copy must stay inline. FullRemove keeps
// multiples of 3 and removes those divisible by 6, leaving every second one.
const SnapshotCase snapshotCases[] = {
    {"InlineInsert", {{Step::insert, {1, 2, 3}}}, {{Step::insert, {0, 4}}}},
    {"InlineToFull", {{Step::insert, iota(0, 8)}}, {{Step::insert, {100}}}},
    {"FullRemove", {{Step::insert, iota(0, 2000, 3)}}, {{Step::remove, iota(0, 2000, 6)}}},
    {"DenseBlockRemove", {{Step::insert, iota(0, 5000)}}, {{Step::remove, iota(0, 5000, 2)}}},
    {"RemoveAll", {{Step::insert, iota(0, 30)}}, {{Step::removeAll, {}}}},
    {"RemoveAbsent", {{Step::insert, {4}}}, {{Step::remove, {5}}}},
    {"NoPayload", {}, {{Step::insert, {5}}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SmallIntegerSetSnapshotTest, testing::ValuesIn(snapshotCases),
                         [](const testing::TestParamInfo<SnapshotCase>& info) { return std::string(info.param.name); });

TEST(SmallIntegerSetTest, RemoveAllCreatesPayloadAndSparesSharers)
{
    SmallIntegerSet fresh;
    // Counts as a write, so it creates a payload even though there is nothing to remove, and that
    // payload starts inline.
    fresh.removeAll();
    ASSERT_NE(fresh.context(), nullptr);
    EXPECT_TRUE(fresh.empty());
    EXPECT_FALSE(isFull(fresh));

    SmallIntegerSet set = build({{Step::insert, {1, 2}}});
    SmallIntegerSet sharer = set;
    set.removeAll();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(valuesOf(sharer), (std::vector<std::uint64_t>{1, 2}));
}

TEST(SmallIntegerSetTest, DupMakesAPrivatePayload)
{
    SmallIntegerSet set = build({{Step::insert, iota(0, 100)}});
    // The payload is copied at once, unlike a plain copy, which waits for the first write.
    SmallIntegerSet copy = set.dup();
    ASSERT_NE(copy.context(), nullptr);
    EXPECT_NE(copy.context(), set.context());
    EXPECT_EQ(copy, set);
    copy.remove(50);
    EXPECT_TRUE(set.contains(50));
}

TEST(SmallIntegerSetTest, MoveLeavesSourceWithoutPayload)
{
    SmallIntegerSet set = build({{Step::insert, {1}}});
    SmallIntegerSet moved = std::move(set);
    EXPECT_TRUE(moved.contains(1));
    EXPECT_EQ(set.context(), nullptr); // NOLINT(bugprone-use-after-move)
    // The emptied source can be used again; it gets a payload of its own and does not reach the
    // moved one.
    set.insert(2);
    EXPECT_FALSE(moved.contains(2));
}

// --- memory -----------------------------------------------------------------

TEST(SmallIntegerSetTest, SparseSetsOfALargeLibraryStaySmall)
{
    constexpr int setCount = 10'000;
    std::mt19937_64 random(7);
    // Bytes currently allocated from the heap, taken before the vector so that the set objects
    // count as well.
    const auto before = mallinfo2().uordblks;
    std::vector<SmallIntegerSet> sets(setCount);
    for (auto& set : sets)
        for (int i = 0; i < 100; ++i)
            set.insert(random() % 1'000'000);
    const auto used = mallinfo2().uordblks - before;
    // The bound is 100 MiB, or about 10 KiB for each of the 10,000 sets. Storage that reserved
    // space for the whole range of values would exceed it.
    EXPECT_LT(used, 100u << 20) << "bytes for " << setCount << " sets";
}

} // namespace
} // namespace quillo
