/*
 * Tests a hash set whose copies share their values once something has been inserted, so it behaves
 * like a reference and not like a value. Tests fill sets from single values, lists and ranges,
 * then compare the contents in sorted form. Copies taken before the first insertion and sets that
 * were cleared stand apart from the others.
 */
#include "base/containers/Set.h"

#include <algorithm>
#include <array>
#include <deque>
#include <ranges>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillo {
namespace {

// The set has no fixed order, so comparing with a list needs sorting first.
template <class T>
std::vector<T> sorted(const Set<T>& set)
{
    std::vector<T> values;
    for (auto range = set.byValue(); !range.empty(); range.popFront())
        values.push_back(range.front());
    std::sort(values.begin(), values.end());
    return values;
}

TEST(SetTest, InsertRemoveAndContains)
{
    Set<std::string> set;
    set.insert("a");
    set.insert("a");
    set.insert("b");
    EXPECT_EQ(set.length(), 2u);
    EXPECT_TRUE(set.containsKey("a"));
    EXPECT_FALSE(set.containsKey("c"));
    // Removing an absent value is allowed and changes nothing.
    set.remove("c");
    set.remove("a");
    EXPECT_EQ(sorted(set), (std::vector<std::string>{"b"}));
}

TEST(SetTest, EmptinessThroughItsLife)
{
    Set<int> set;
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.length(), 0u);
    EXPECT_FALSE(set.containsKey(1));
    EXPECT_TRUE(set.byValue().empty());
    // Also holds for a set that never had a value.
    set.remove(1);

    set.insert(1);
    EXPECT_FALSE(set.empty());
    set.remove(1);
    EXPECT_TRUE(set.empty());

    set.insert(2);
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.containsKey(2));
}

TEST(SetTest, CopiesAfterFirstInsertionShareValues)
{
    Set<int> early;
    // There is nothing to share before the first insertion, so this copy goes its own way for
    // good.
    Set<int> independent = early;
    early.insert(1);
    Set<int> shared = early;
    shared.insert(2);
    early.remove(1);
    // Each handle sees the write of the other: 2 came through shared and 1 went through early.
    EXPECT_EQ(sorted(early), (std::vector<int>{2}));
    EXPECT_EQ(sorted(shared), (std::vector<int>{2}));
    EXPECT_TRUE(independent.empty());
    independent.insert(9);
    EXPECT_FALSE(early.containsKey(9));
}

TEST(SetTest, ClearDetachesOnlyItsOwnCopy)
{
    Set<int> a{1, 2, 3};
    Set<int> b = a;
    // Clearing gives a new start to this handle only, in contrast to remove, which the sharers
    // would see.
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(sorted(b), (std::vector<int>{1, 2, 3}));
    a.insert(4);
    EXPECT_FALSE(b.containsKey(4));
}

TEST(SetTest, ConstructionFromSequences)
{
    EXPECT_EQ((Set<std::string>{"a", "b", "a"}).length(), 2u);

    const std::vector<int> list{5, 1, 5, 7};
    EXPECT_EQ(sorted(Set<int>(list)), (std::vector<int>{1, 5, 7}));

    std::deque<int> ring{3, 4, 3};
    EXPECT_EQ(sorted(Set<int>(ring)), (std::vector<int>{3, 4}));

#if !defined(__clang__) || __clang_major__ >= 15 // clang 14 cannot compile libstdc++ 12's range views
    auto doubled = list | std::views::filter([](int v) { return v > 1; }) |
                   std::views::transform([](int v) { return v * 2; });
    // The filter passes 5, 5 and 7, which double to 10, 10 and 14, and the set merges the equal
    // ones.
    EXPECT_EQ(sorted(Set<int>(doubled)), (std::vector<int>{10, 14}));
#endif
}

struct Checksum {
    // Needed besides the hash, because values with equal hashes are told apart by comparison.
    std::array<unsigned char, 16> bytes{};
    bool operator==(const Checksum&) const = default;
};
struct ChecksumHash {
    std::size_t operator()(const Checksum& c) const
    {
        // The explicit length of 16 matters: zero bytes would otherwise end the text early and
        // later bytes would not count.
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(c.bytes.data()), 16));
    }
};

TEST(SetTest, ElementTypeWithItsOwnHash)
{
    Set<Checksum, ChecksumHash> set;
    Checksum a;
    Checksum b;
    // The two values differ in the last byte only, so hash and comparison have to cover all 16.
    b.bytes[15] = 1;
    set.insert(a);
    set.insert(b);
    set.insert(a);
    EXPECT_EQ(set.length(), 2u);
    EXPECT_TRUE(set.containsKey(b));
    int visited = 0;
    for (const Checksum& c : set) {
        EXPECT_TRUE(c == a || c == b);
        ++visited;
    }
    EXPECT_EQ(visited, 2);
}

} // namespace
} // namespace quillo
