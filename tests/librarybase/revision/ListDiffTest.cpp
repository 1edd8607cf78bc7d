/*
 * Diffs pairs of lists with diffList and checks either the exact script it gives or that patchList
 * turns the old list and the changes back into the new one. Short lists are written as strings,
 * one item a letter, and long ones are runs of numbered ids, so that offsets and lengths can be
 * worked out by hand. Most inputs sit at a point where diffList changes its method: the half-width
 * of its diagonal band, a length difference of 10,000, and the budget of cells. Beyond those
 * points the script may be longer than the shortest, but it still has to patch correctly.
 */
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "librarybase/revision/ListDiff.h"
#include "librarybase/revision/ListPatch.h"
#include "tests/librarybase/revision/ListTestSupport.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"

namespace quillo {
namespace {

using test::letters;
using test::rid;
using test::scriptText;

// The half-width of 64 exceeds the length of the lists in the table below, so the band covers the
// whole grid and cannot hide a shorter script.
std::string diffText(std::string_view a, std::string_view b)
{
    const auto x = letters(a);
    const auto y = letters(b);
    return scriptText(diffList<Text>(x, y, 64));
}

// Half-open: ids(1, 5) holds 1, 2, 3 and 4, and equal bounds give an empty list.
std::vector<NodeID> ids(int from, int to)
{
    std::vector<NodeID> out;
    for (int i = from; i < to; ++i)
        out.push_back(rid(i));
    return out;
}

// The cost of a script. Replacing n items by m others without any match costs n + m, so the sum
// also tells whether anything was matched.
std::int64_t removedPlusInserted(const ChangeList<NodeID>& changes)
{
    std::int64_t total = 0;
    for (const auto& change : changes)
        if (change.kind() != ChangeKind::match)
            total += change.effectiveLength();
    return total;
}

TEST(ListDiffTest, ShortestScriptsWithTheirTieBreaks)
{
    struct Case {
        const char* oldList;
        const char* newList;
        const char* expected;
    };
    // Two empty lists give one match without items, "=", and not an empty change list, which would
    // print as "". Where scripts are equally short the order is pinned too: "X" to "Y" removes
    // before it inserts, and "AAB" to "AB" drops the first A although "=A -A =B" costs the same.
    const Case cases[] = {
        {"", "", "="},
        {"", "AB", "+AB"},
        {"AB", "", "-AB"},
        {"ABC", "ABC", "=ABC"},
        {"X", "Y", "-X +Y"},
        {"AB", "AC", "=A -B +C"},
        {"ABCD", "ACED", "=A -B =C +E =D"},
        {"AAB", "AB", "-A =AB"},
        {"ABC", "CAB", "+C =AB -C"},
        {"ABC", "BCA", "-A =BC +A"},
        {"ABCDEFGHIJKLMNOP", "ABCDEFGIJKLMNOP", "=ABCDEFG -H =IJKLMNOP"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diffText(c.oldList, c.newList), c.expected) << c.oldList << " -> " << c.newList;
}

TEST(ListDiffTest, LimitMatchesKeepsThreeItemsEachSide)
{
    const auto x = letters("ABCDEFGHIJKLMNOP");
    const auto y = letters("ABCDEFGIJKLMNOP");
    // The match of 7 letters becomes 3 + 1 + 3 and the one of 8 becomes 3 + 2 + 3, with the middle
    // kept as a count.
    EXPECT_EQ(scriptText(limitMatches(diffList<Text>(x, y, 64))), "=ABC =#1 =EFG -H =IJK =#2 =NOP");
    // Six items are exactly three for each side, so nothing is left to count and the run stays
    // whole. A run that is already a count passes through as it is.
    EXPECT_EQ(scriptText(limitMatches(test::script("=ABCDEF =#40"))), "=ABCDEF =#40");
}

TEST(ListDiffTest, RotationBeyondTheBandStillPatchesCorrectly)
{
    // Equal items lie 100 places apart (id 100 is at 100 in the old list and at 0 in the new), out
    // of reach of a half-width of 64. So nothing matches and the cost is 200 + 200 = 400, where a
    // free search would need 200.
    const auto oldList = ids(0, 200);
    std::vector<NodeID> newList = ids(100, 200);
    const auto front = ids(0, 100);
    newList.insert(newList.end(), front.begin(), front.end());
    const auto changes = diffList<NodeID>(oldList, newList, 64);
    for (const auto& change : changes)
        EXPECT_NE(change.kind(), ChangeKind::match);
    ASSERT_GE(changes.size(), 2u);
    // The lengths of the first and last change pin the route taken through the band, which the
    // patch check alone would not notice.
    EXPECT_EQ(changes.front().kind(), ChangeKind::remove);
    EXPECT_EQ(changes.front().effectiveLength(), 65);
    EXPECT_EQ(changes.back().kind(), ChangeKind::insert);
    EXPECT_EQ(changes.back().effectiveLength(), 64);
    EXPECT_EQ(removedPlusInserted(changes), 400);
    EXPECT_EQ(patchList<NodeID>(oldList, changes), newList);
}

TEST(ListDiffTest, MovingABlockPastTheBandCostsMoreButStaysCorrect)
{
    // A shift of 65 is just one more than the half-width, so again no equal pair is in the band:
    // 130 + 130 = 260 instead of 65 + 65 = 130.
    const auto oldList = ids(0, 130);
    std::vector<NodeID> newList = ids(65, 130);
    const auto moved = ids(0, 65);
    newList.insert(newList.end(), moved.begin(), moved.end());
    const auto changes = diffList<NodeID>(oldList, newList, 64);
    EXPECT_EQ(removedPlusInserted(changes), 260);
    EXPECT_EQ(patchList<NodeID>(oldList, changes), newList);
}

TEST(ListDiffTest, LengthDifferenceAboveTenThousandTakesTheMergeWalk)
{
    // Old [5, 2] and new 1..10009: correct, not shortest, since the old list is unsorted.
    const std::vector<NodeID> oldList{rid(5), rid(2)};
    const auto newList = ids(1, 10010);
    // The walk advances through both lists by id order: it inserts 1 to 4, matches 5, then removes
    // 2 because it is below the next new id, 6, and inserts the rest.
    const auto changes = diffList<NodeID>(oldList, newList, 64);
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0], Change<NodeID>::insert(ids(1, 5)));
    EXPECT_EQ(changes[1], Change<NodeID>::match(std::vector<NodeID>{rid(5)}));
    EXPECT_EQ(changes[2], Change<NodeID>::remove(std::vector<NodeID>{rid(2)}));
    EXPECT_EQ(changes[3], Change<NodeID>::insert(ids(6, 10010)));
    EXPECT_EQ(patchList<NodeID>(oldList, changes), newList);

    // With a sorted old list the three ids all match, and the four gaps around them become
    // inserts: 1, 3 to 4, 6 to 8, and 10 to 10009. That makes 7 changes.
    const std::vector<NodeID> sorted{rid(2), rid(5), rid(9)};
    const auto walk = diffList<NodeID>(sorted, newList, 64);
    ASSERT_EQ(walk.size(), 7u);
    EXPECT_EQ(walk[0], Change<NodeID>::insert(ids(1, 2)));
    EXPECT_EQ(walk[4], Change<NodeID>::insert(ids(6, 9)));
    EXPECT_EQ(walk[6], Change<NodeID>::insert(ids(10, 10010)));
}

TEST(ListDiffTest, ExactlyTenThousandApartStillTakesTheBand)
{
    // Reversed pair at the front: the band finds one remove and one insert
    // there, while the merge walk (taken only above 10000) would not.
    std::vector<NodeID> oldList{rid(2), rid(1)};
    std::vector<NodeID> newList{rid(1), rid(2)};
    const auto tail = ids(3, 10003);
    newList.insert(newList.end(), tail.begin(), tail.end());
    ASSERT_EQ(newList.size() - oldList.size(), 10000u);
    const auto band = diffList<NodeID>(oldList, newList, 64);
    // One of the two old items is matched, which leaves 1 to remove and 10,001 to insert.
    EXPECT_EQ(removedPlusInserted(band), 10002);
    EXPECT_EQ(patchList<NodeID>(oldList, band), newList);
    // One more item makes the difference 10,001, so diffList now has to give the same changes as
    // diffLarge.
    newList.push_back(rid(20000));
    const auto large = diffList<NodeID>(oldList, newList, 64);
    EXPECT_EQ(large, diffLarge<NodeID>(oldList, newList));
    EXPECT_EQ(patchList<NodeID>(oldList, large), newList);
}

TEST(ListDiffTest, BandGeometry)
{
    // A half-width larger than both lists leaves every cell valid, and a row is then as wide as
    // the new list, 4.
    const DiagonalBand whole(3, 4, 64);
    EXPECT_EQ(whole.rowSize(), 4u);
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 4; ++j)
            EXPECT_TRUE(whole.isValidCell(i, j));
    // 200 x 200 with half-width 64: skip 135, rows of 129 cells.
    const DiagonalBand band(200, 200, 64);
    // A full row is 64 cells on either side of the diagonal plus the diagonal itself. The start of
    // a row is inclusive and its end exclusive: row 0 covers columns 0 to 64, and row 199 begins
    // at 199 - 64 = 135.
    EXPECT_EQ(band.rowSize(), 129u);
    EXPECT_TRUE(band.isValidCell(0, 64));
    EXPECT_FALSE(band.isValidCell(0, 65));
    EXPECT_TRUE(band.isValidCell(199, 135));
    EXPECT_FALSE(band.isValidCell(199, 134));
    EXPECT_EQ(band.start(199), 135u);
    EXPECT_EQ(band.end(0), 65u);
}

TEST(ListDiffTest, OverTheCellBudgetTrimsTheCommonHeadAndTail)
{
    // 100,000 items that grow by 5,000: the band would need 100,000 rows of
    // 5,129 cells; the budget sends it to the trimmed diff instead.
    const auto oldList = ids(0, 100'000);
    auto newList = oldList;
    const auto added = ids(200'000, 205'000);
    newList.insert(newList.begin() + 50'000, added.begin(), added.end());
    // Guards the premise: if the budget were raised above this band's size, the test would fail
    // here instead of quietly checking the band.
    ASSERT_GT(DiagonalBand(oldList.size(), newList.size(), 64).cellCount(), listDiffCellBudget);
    const auto changes = diffList<NodeID>(oldList, newList, 64);
    // The 50,000 ids before and after the insertion are the common head and tail, so the changes
    // are a match, the insert and a match.
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1], Change<NodeID>::insert(added));
    EXPECT_EQ(patchList<NodeID>(oldList, changes), newList);

    // A tiny budget: the middle falls back to the merge walk, still correct.
    const auto a = letters("ABXCYDEF");
    const auto b = letters("ABCQDEF");
    // The last argument is the cell budget. Without the common AB and DEF the middle is XCY
    // against CQ, 3 x 2 = 6 cells, still more than 4.
    const auto small = diffList<Text>(a, b, 64, 4);
    EXPECT_EQ(patchList<Text>(a, small), b);
    // The full grid has 8 x 7 = 56 cells, so a budget of 1000 must change nothing against the
    // default.
    EXPECT_EQ(scriptText(diffList<Text>(a, b, 64)), scriptText(diffList<Text>(a, b, 64, 1000)));
}

TEST(ListDiffTest, PairsAndRandomListsRoundTrip)
{
    // (1, 2) and (1, 5) share their first id, so a comparison that ignored the second would pair
    // them wrongly.
    std::vector<NodeIDPair> a{{rid(1), rid(2)}, {rid(3), rid(4)}};
    std::vector<NodeIDPair> b{{rid(3), rid(4)}, {rid(1), rid(5)}};
    EXPECT_EQ(patchList<NodeIDPair>(a, diffList<NodeIDPair>(a, b, 64)), b);

    // A fixed seed with unsigned wrap-around gives the same lists on every run, so a failing round
    // can be repeated.
    std::uint32_t seed = 7;
    const auto next = [&] { return seed = seed * 1'103'515'245u + 12'345u; };
    for (int round = 0; round < 40; ++round) {
        std::vector<NodeID> x, y;
        const int n = static_cast<int>(next() % 300);
        // Only 50 different ids for up to 299 items, which makes repeated items, and with them
        // ties, common.
        for (int i = 0; i < n; ++i)
            x.push_back(rid(static_cast<int>(next() % 50)));
        for (const NodeID& id : x)
            if (next() % 5)
                y.push_back(id);
            else
                y.push_back(rid(static_cast<int>(next() % 50)));
        const auto changes = diffList<NodeID>(x, y, 64);
        ASSERT_EQ(patchList<NodeID>(x, changes), y) << round;
        // After limitMatches the middle of a long match is only a count, so patchList has to take
        // those items from the old list.
        ASSERT_EQ(patchList<NodeID>(x, limitMatches(changes)), y) << round;
        // Neighbouring changes must differ in kind: a run is one change, never two of the same
        // kind in a row.
        for (std::size_t i = 1; i < changes.size(); ++i)
            ASSERT_NE(changes[i].kind(), changes[i - 1].kind());
    }
}

} // namespace
} // namespace quillo
