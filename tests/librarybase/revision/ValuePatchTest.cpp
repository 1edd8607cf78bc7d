/*
 * Tests how changes to lists and to single values are computed, applied, combined and merged. Most
 * cases are tables of short texts: letters turns a text into a list with one item per letter,
 * script turns a compact notation into a change list, and lettersOf and scriptText turn results
 * back into text for comparison. The ListPatchTest cases work on bare lists, and the
 * ValuePatchTest cases on SerializedValue and ValueDiff, where the kinds of the two sides must
 * also agree.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librarybase/revision/ListDiff.h"
#include "librarybase/revision/ListPatch.h"
#include "librarybase/revision/ValuePatch.h"
#include "tests/librarybase/revision/ListTestSupport.h"
#include "tests/librarybase/revision/RevisionTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

using test::letters;
using test::messageOf;
using test::lettersOf;
using test::rid;
using test::script;
using test::scriptText;

SerializedValue stringList(std::string_view text) { return SerializedValue(letters(text)); }

// In the script notation = is a match, + an insertion and - a removal. A run lists its items, with
// _ for an item that is not named, or gives only a count after #, so "=#2" matches any two items.
TEST(ListPatchTest, PatchTable)
{
    struct Case {
        const char* base;
        const char* changes;
        const char* expected; // nullptr: does not fit
    };
    // For "=#1 -B =C" on ABC, the count passes over A, B is checked and dropped, and C is checked
    // and kept. The failing cases have a wrong item, a named run past the end, a count past the
    // end and a negative count.
    const Case cases[] = {
        {"ABC", "=A +X", "AXBC"},          // a short script keeps the rest
        {"ABC", "=___", "ABC"},            // wildcards keep the base's own items
        {"ABC", "=#1 -B =C", "AC"},
        {"ABC", "=AB +XY -C", "ABXY"},
        {"ABC", "=AX", nullptr},
        {"AB", "=ABC", nullptr},
        {"AB", "=#3", nullptr},
        {"AB", "-#-1", nullptr},
    };
    for (const Case& c : cases) {
        const auto base = letters(c.base);
        if (c.expected)
            EXPECT_EQ(lettersOf(patchList<Text>(base, script(c.changes))), c.expected) << c.changes;
        else
            EXPECT_EQ(messageOf([&] { patchList<Text>(base, script(c.changes)); }), "Diff does not match patch source.")
                << c.changes;
    }
}

TEST(ListPatchTest, FailedPatchLogsTheRestOfTheBase)
{
    // The capture has to exist before the patch runs, or it would miss the messages.
    test::LogCapture log;
    EXPECT_THROW(patchList<Text>(letters("ABC"), script("=A -X")), std::runtime_error);
    // A has already been matched when X fails to match B, so the logged base starts at B, whereas
    // the script is logged from its beginning.
    EXPECT_TRUE(log.contains("base: [\"B\" \"C\"]"));
    EXPECT_TRUE(log.contains("diff: [match [\"A\"], remove [\"X\"]]"));
}

TEST(ListPatchTest, CombineTable)
{
    // The second script applies to the output of the first, and the result leads from the first's
    // input straight to the second's output.
    struct Case {
        const char* first;
        const char* second;
        const char* expected;
    };
    // In the first case the X that one script inserts is removed by the other, so neither change
    // is left and the matches around it join to "=AB". In "=#5" with "=#2 -XYZ" the unnamed run is
    // split after 2, and the removal brings the names of the other three items.
    const Case cases[] = {
        {"=A +X =B", "=A -X =B", "=AB"},
        {"-A =B", "+C =B", "-A +C =B"},
        {"=#5", "=#2 -XYZ", "=#2 -XYZ"},
        {"=AB", "=__", "=__"}, // the later run's items win
        {"=AB", "=A +Q =B", "=A +Q =B"},
        {"", "+A", "+A"},
        {"=A =B =C", "=#3", "=ABC"}, // adjacent runs of one kind join
        {"-A -B =C", "=#1", "-AB =C"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scriptText(combineChangeLists(script(c.first), script(c.second))), c.expected) << c.first << " then " << c.second;
    // Both scripts name the second item of the list between them, as B and as C, so they cannot
    // follow each other.
    EXPECT_EQ(messageOf([] { combineChangeLists(script("=AB"), script("=AC")); }), "Second diff does not match first diff.");
}

TEST(ListPatchTest, CombinedScriptPatchesLikeBothInTurn)
{
    const auto a = letters("ABCDEFGH");
    const auto b = letters("AXCDEFH");
    const auto c = letters("XCDQEFHZ");
    // limitMatches can replace the middle of a long match by a count, so this also shows that
    // scripts combine without knowing all the items. The second change removes A and adds Q and Z,
    // around the X that the first one brought.
    const auto first = limitMatches(diffList<Text>(a, b, 64));
    const auto second = limitMatches(diffList<Text>(b, c, 64));
    EXPECT_EQ(patchList<Text>(a, combineChangeLists(first, second)), c);
}

// All scripts here are made for the same base and are applied together, unlike in CombineTable,
// where one follows the other.
TEST(ListPatchTest, MergeTable)
{
    struct Case {
        const char* base;
        const char* toMerge;
        const char* target;
        const char* expected;
    };
    // Where runs meet at one place, the run that sorts first comes whole, and later runs add only
    // the items not yet there. For "+AZY" and "+BY", AZY sorts first and BY adds just B, giving
    // AZYB. For "+ZXX" and "+X", X sorts first and then only Z is added. Repeats within a single
    // run stay, as "+XX" shows, and adjacent insertions such as "+Y +X" count as one run.
    const Case cases[] = {
        {"ABC", "=A +X =BC", "=AB -C", "AXB"},
        {"AB", "+X =AB", "+Y =AB", "XYAB"},
        // Insertions at one place come in the order of their items, and one
        // both scripts make comes once.
        {"AB", "+Y =AB", "+X =AB", "XYAB"},
        {"AB", "+X =AB", "+X =AB", "XAB"},
        {"AB", "=AB +Z", "=AB +Z", "ABZ"},
        {"AB", "+XY =AB", "+X =AB", "XYAB"},
        {"AB", "+YX =AB", "+X =AB", "XYAB"},
        {"AB", "+XX =AB", "=AB", "XXAB"},
        {"AB", "=A +X =B", "=AB +X", "AXBX"},
        // Runs that share items, in order and in none, long beside short,
        // with items repeated within one, and given in several pieces.
        {"AB", "+ACE =AB", "+BCD =AB", "ACEBDAB"},
        {"AB", "+AZY =AB", "+BY =AB", "AZYBAB"},
        {"AB", "+AZYC =AB", "+BYY =AB", "AZYCBAB"},
        {"AB", "+AC =AB", "+BDDC =AB", "ACBDDAB"},
        {"AB", "+ZXX =AB", "+X =AB", "XZAB"},
        {"AB", "+Y +X =AB", "+X =AB", "XYAB"},
        {"AB", "+AB +C =AB", "+B +A =AB", "ABCAB"},
        {"ABC", "=A -B =C", "=ABC", "AC"},
        {"ABC", "=A -B =C", "=A -B =C", "AC"},
        {"ABCD", "=#4", "=AB +Q =#2", "ABQCD"},
        // Base items after every script ends are kept.
        {"ABCD", "=A", "=AB", "ABCD"},
        {"ABC", "=AB +X", "=A", "ABXC"},
    };
    for (const Case& c : cases) {
        const ChangeList<Text> lists[] = {script(c.toMerge), script(c.target)};
        EXPECT_EQ(lettersOf(mergeLists<Text>(letters(c.base), lists)), c.expected) << c.toMerge << " | " << c.target;
        // The same scripts the other way round must give the same list, so that both sides of a
        // merge arrive at one result.
        const ChangeList<Text> swapped[] = {script(c.target), script(c.toMerge)};
        EXPECT_EQ(lettersOf(mergeLists<Text>(letters(c.base), swapped)), c.expected) << c.target << " | " << c.toMerge;
    }
}

// Three scripts: each run's items that an earlier run in item order has
// come no more, whatever the order of the scripts.
TEST(ListPatchTest, MergeOfThreeInsertingScriptsDoesNotDependOnTheirOrder)
{
    std::vector<std::string> texts{"+XZ =A", "+Y =A", "+XY =A"};
    // next_permutation stops after the last order in sorting sequence, so it must start from the
    // first to go through all six. XY comes first, XZ then adds Z, and Y adds nothing.
    std::sort(texts.begin(), texts.end());
    do {
        const ChangeList<Text> lists[] = {script(texts[0]), script(texts[1]), script(texts[2])};
        EXPECT_EQ(lettersOf(mergeLists<Text>(letters("A"), lists)), "XYZA") << ::testing::PrintToString(texts);
    } while (std::next_permutation(texts.begin(), texts.end()));
}

// Node IDs order by their bytes, the first most significant, as every
// device orders them.
TEST(ListPatchTest, MergeOrdersInsertedNodeIDsByTheirBytes)
{
    const auto idWithByte = [](std::size_t index) {
        NodeID id;
        id.id.data[index] = 1;
        return id;
    };
    // Ascending by bytes.
    const NodeID ascending[] = {idWithByte(15), idWithByte(8), idWithByte(7), idWithByte(0)};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = i + 1; j < 4; ++j) {
            // The larger ID is in the first list, so the expected order cannot come from the order
            // of the lists.
            const ChangeList<NodeID> lists[] = {{Change<NodeID>::insert(std::vector<NodeID>{ascending[j]})},
                                                {Change<NodeID>::insert(std::vector<NodeID>{ascending[i]})}};
            EXPECT_EQ(mergeLists<NodeID>({}, lists), (std::vector<NodeID>{ascending[i], ascending[j]})) << i << ' ' << j;
        }
    }
    // Runs in no order that share an item: the item comes once.
    const auto [c, d, b, a] = ascending;
    const ChangeList<NodeID> shared[] = {{Change<NodeID>::insert(std::vector<NodeID>{a, c})},
                                         {Change<NodeID>::insert(std::vector<NodeID>{b, c, d})}};
    EXPECT_EQ(mergeLists<NodeID>({}, shared), (std::vector<NodeID>{b, c, d, a}));
    // Pairs are compared by their first ID and then by their second: both runs start with a, and c
    // is smaller than d, so the second run comes first.
    const ChangeList<NodeIDPair> pairs[] = {{Change<NodeIDPair>::insert(std::vector<NodeIDPair>{{a, d}, {c, b}})},
                                            {Change<NodeIDPair>::insert(std::vector<NodeIDPair>{{a, c}, {c, b}})}};
    EXPECT_EQ(mergeLists<NodeIDPair>({}, pairs), (std::vector<NodeIDPair>{{a, c}, {c, b}, {a, d}}));
}

TEST(ListPatchTest, MergeThatDoesNotFitLogsAndFails)
{
    test::LogCapture log;
    // The script at index 1 does not fit, as it wants X where the base has A, and the log names it
    // by that index.
    const ChangeList<Text> lists[] = {script("=A -B"), script("=X")};
    EXPECT_EQ(messageOf([&] { mergeLists<Text>(letters("AB"), lists); }), "Diff does not match base.");
    EXPECT_TRUE(log.contains("didx: 1"));
    EXPECT_TRUE(log.contains("base: [\"A\" \"B\"]"));
    // Here both scripts match A before the second one asks for C, so the logged rest of the base
    // is B alone.
    const ChangeList<Text> late[] = {script("=A -B"), script("=AC")};
    EXPECT_THROW(mergeLists<Text>(letters("AB"), late), std::runtime_error);
    EXPECT_TRUE(log.contains("base-cur: [\"B\"]"));
}

TEST(ListPatchTest, MergeOfHugeCountsPastTheEndDrainsQuickly)
{
    // The count is about 10^12 for a base of two items, so stepping through it one by one would
    // not end in reasonable time. A count past the end is accepted in a merge, while patchList
    // refuses "=#3" on AB.
    const ChangeList<Text> lists[] = {ChangeList<Text>{Change<Text>::match(std::int64_t{1} << 40)},
                                      script("=#2 +Z")};
    EXPECT_EQ(lettersOf(mergeLists<Text>(letters("AB"), lists)), "ABZ");
}

// Equal values give unchanged, and two lists of the same kind give list changes. Other
// differences, including those between lists of different kinds, give the whole new value.
TEST(ValuePatchTest, DiffTable)
{
    const auto integer = [](std::int64_t v) { return SerializedValue(v); };
    EXPECT_EQ(diffValues(stringList("AB"), stringList("AB")).kind(), ValueDiff::Kind::unchanged);
    EXPECT_EQ(diffValues(stringList(""), stringList("")).kind(), ValueDiff::Kind::unchanged);
    EXPECT_EQ(diffValues(integer(5), integer(5)).kind(), ValueDiff::Kind::unchanged);
    EXPECT_EQ(diffValues(integer(5), SerializedValue("t")), ValueDiff(SerializedValue("t")));
    const SerializedValue ids(std::vector<NodeID>{rid(1)});
    EXPECT_EQ(diffValues(ids, stringList("A")), ValueDiff(stringList("A")));
    const ValueDiff lettersDiff = diffValues(stringList("ABCDEFGHIJKLMNOP"), stringList("ABCDEFGIJKLMNOP"));
    ASSERT_EQ(lettersDiff.kind(), ValueDiff::Kind::stringListChanges);
    // The 7 letters before H keep three names at each end and a count of 1 for D; the 8 after it
    // have a count of 2 for L and M. The named items are the context that a patch checks.
    EXPECT_EQ(scriptText(*lettersDiff.changes<Text>()), "=ABC =#1 =EFG -H =IJK =#2 =NOP");
    EXPECT_EQ(patchValue(stringList("ABCDEFGHIJKLMNOP"), lettersDiff), stringList("ABCDEFGIJKLMNOP"));
    // X stands in the place of D, which the script only counts, so the patch fits and keeps X. In
    // the last case it stands in the place of C, which is named, and the patch is refused.
    EXPECT_EQ(patchValue(stringList("ABCXEFGHIJKLMNOP"), lettersDiff), stringList("ABCXEFGIJKLMNOP"));
    EXPECT_EQ(messageOf([&] { patchValue(stringList("ABXDEFGHIJKLMNOP"), lettersDiff); }), "Diff does not match patch source.");
}

// A whole value replaces a base of any kind, but list changes need a base list of the same kind,
// and the message names the base's kind first.
TEST(ValuePatchTest, PatchAcrossKinds)
{
    const SerializedValue ids(std::vector<NodeID>{rid(1)});
    EXPECT_EQ(patchValue(ids, ValueDiff(SerializedValue("t"))), SerializedValue("t"));
    EXPECT_EQ(patchValue(ids, ValueDiff()), ids);
    EXPECT_EQ(messageOf([&] { patchValue(ids, ValueDiff(script("=A"))); }),
              "Value list change type mismatch: NodeID vs. string");
    EXPECT_EQ(messageOf([&] { patchValue(SerializedValue(true), ValueDiff(script("=A"))); }),
              "Value list change type mismatch: boolean vs. string");
}

TEST(ValuePatchTest, CombineTable)
{
    // The insertion fits the list in whole, so combining them yields a new whole value with rid(3)
    // in the middle. In the other order the whole value wins, since it does not depend on what was
    // there before.
    const ValueDiff whole(SerializedValue(std::vector<NodeID>{rid(1), rid(2)}));
    const ValueDiff insert(ChangeList<NodeID>{Change<NodeID>::match(std::vector<NodeID>{rid(1)}),
                                              Change<NodeID>::insert(std::vector<NodeID>{rid(3)}),
                                              Change<NodeID>::match(std::vector<NodeID>{rid(2)})});
    EXPECT_EQ(combineValueDiffs(whole, insert), ValueDiff(SerializedValue(std::vector<NodeID>{rid(1), rid(3), rid(2)})));
    EXPECT_EQ(combineValueDiffs(ValueDiff(), insert), insert);
    EXPECT_EQ(combineValueDiffs(insert, ValueDiff()), insert);
    EXPECT_EQ(combineValueDiffs(insert, whole), whole);
    EXPECT_EQ(messageOf([&] { combineValueDiffs(insert, ValueDiff(script("=A"))); }),
              "Combining diff values of different kinds: nodeListChanges + stringListChanges");
}

TEST(ValuePatchTest, MergeTable)
{
    const SerializedValue base(std::int64_t{0});
    const ValueDiff one(SerializedValue(std::int64_t{1}));
    const ValueDiff two(SerializedValue(std::int64_t{2}));
    // The last argument decides only when both sides changed the value and the changes cannot be
    // merged: false takes the first diff, true the second. If one side is unchanged, the other is
    // taken either way.
    EXPECT_EQ(mergeValues(base, one, two, false), SerializedValue(std::int64_t{1}));
    EXPECT_EQ(mergeValues(base, one, two, true), SerializedValue(std::int64_t{2}));
    EXPECT_EQ(mergeValues(base, ValueDiff(), two, false), SerializedValue(std::int64_t{2}));
    EXPECT_EQ(mergeValues(base, one, ValueDiff(), true), SerializedValue(std::int64_t{1}));
    // Two list changes are merged item by item, so X is added and C removed although the argument
    // is false.
    EXPECT_EQ(mergeValues(stringList("ABC"), ValueDiff(script("=A +X =BC")), ValueDiff(script("=AB -C")), false),
              stringList("AXB"));
    // List changes against a whole value cannot be merged, so the last argument picks the second
    // diff.
    EXPECT_EQ(mergeValues(stringList("AB"), ValueDiff(script("-A =B")), ValueDiff(stringList("Q")), true), stringList("Q"));
    // The base is an integer, which list changes cannot apply to, even when both sides agree.
    EXPECT_THROW(mergeValues(base, ValueDiff(script("=A")), ValueDiff(script("=A")), true), std::runtime_error);
}

} // namespace
} // namespace quillo
