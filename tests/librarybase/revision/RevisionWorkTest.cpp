// Work done by the revision code grows with its input, never with the
// square of it: counted item copies and name comparisons on crafted input.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librarybase/revision/ChangeListBuilder.h"
#include "librarybase/revision/ListPatch.h"
#include "librarybase/revision/NameIndex.h"
#include "tests/librarybase/revision/ListTestSupport.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

// A list item that counts its copies.
struct CountedItem {
    // Shared by all items, so a test sets it to 0 just before the part it measures.
    static inline std::uint64_t copies = 0;

    int value = 0;

    explicit CountedItem(int v) : value(v) {}
    CountedItem(const CountedItem& other) : value(other.value) { ++copies; }
    // Moves are not counted. noexcept matters: a growing std::vector moves its items only if that
    // cannot throw and otherwise copies them, which would add to the count.
    CountedItem(CountedItem&&) noexcept = default;
    CountedItem& operator=(const CountedItem& other)
    {
        value = other.value;
        ++copies;
        return *this;
    }
    CountedItem& operator=(CountedItem&&) noexcept = default;
    friend bool operator==(const CountedItem&, const CountedItem&) = default;
};

TEST(ChangeListBuilderTest, JoiningManyOneItemRunsCopiesEachItemAtMostTwice)
{
    constexpr int runs = 5000;
    ChangeList<CountedItem> input;
    for (int i = 0; i < runs; ++i)
        input.push_back(Change<CountedItem>::match(std::vector<CountedItem>{CountedItem(i)}));
    // Reset here because filling input has already copied items.
    CountedItem::copies = 0;
    ChangeListBuilder<CountedItem> builder;
    for (const Change<CountedItem>& run : input)
        builder.add(run);
    const ChangeList<CountedItem> built = std::move(builder).take();
    // The bound is 10000 copies. Copying the joined run again for each added item would take 5000
    // * 5001 / 2, about 12.5 million.
    EXPECT_LE(CountedItem::copies, 2u * runs);
    ASSERT_EQ(built.size(), 1u);
    ASSERT_EQ(built[0].items().size(), static_cast<std::size_t>(runs));
    for (int i = 0; i < runs; ++i)
        EXPECT_EQ(built[0].items()[static_cast<std::size_t>(i)].value, i);
}

TEST(ChangeListBuilderTest, JoinedCountsBeyondTheLargestCountAreRefused)
{
    const auto counts = [](std::int64_t a, std::int64_t b) {
        return ChangeList<Text>{Change<Text>::match(a), Change<Text>::match(b)};
    };
    // 2^62 + 1 fits in an int64, but twice that is 2^63 + 2, above the maximum of 2^63 - 1.
    constexpr std::int64_t half = (std::int64_t{1} << 62) + 1;
    EXPECT_EQ(test::messageOf([&] { combineChangeLists(counts(half, half), {}); }),
              "List change runs add up to more than the largest count.");
    EXPECT_EQ(test::messageOf([&] { combineChangeLists({}, counts(INT64_MAX, 1)); }),
              "List change runs add up to more than the largest count.");
    // INT64_MAX - 5 and 5 add up to exactly the maximum, which is still allowed, and the two runs
    // become one.
    const ChangeList<Text> largest = combineChangeLists(counts(INT64_MAX - 5, 5), {});
    ASSERT_EQ(largest.size(), 1u);
    EXPECT_EQ(largest[0].length(), INT64_MAX);
}

// A name that counts the comparisons made of it.
struct CountedName {
    static inline std::uint64_t comparisons = 0;

    std::string text;

    // The only comparison the type offers, so ordering and lookup by name have to go through it
    // and be counted.
    friend bool operator<(const CountedName& a, const CountedName& b)
    {
        ++comparisons;
        return a.text < b.text;
    }
};

TEST(NameIndexTest, BuildingAndLookingUpTakeLogarithmicComparisonsPerName)
{
    constexpr std::size_t count = 4096;
    std::vector<CountedName> names;
    for (std::size_t i = 0; i < count; ++i)
        names.push_back({"field" + std::to_string(i)});
    names.push_back({"field7"}); // a repeated name keeps its first position
    CountedName::comparisons = 0;
    const NameIndex<CountedName> index(names, [](const CountedName& name) { return name; });
    // The last name is the second "field7", so its lookup must give position 7 and not 4096.
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(index.find(names[i]), i == count ? 7 : i);
    EXPECT_FALSE(index.contains({"other"}));
    // log2(4096) is 12, so each name is allowed 96 comparisons for building and lookup together,
    // 393312 in all. Comparing every pair once would take over 8 million.
    const double perName = 8 * std::log2(static_cast<double>(count));
    EXPECT_LE(static_cast<double>(CountedName::comparisons), perName * static_cast<double>(names.size()));
}

} // namespace
} // namespace quillo
