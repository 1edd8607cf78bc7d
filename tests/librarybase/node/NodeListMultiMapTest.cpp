// NodeList and NodeMultiMap as plain values: order, positions, copies and
// snapshots of the list; keys, duplicates, single removals and sharing of
// the multi-map.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/schema/NodeData.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using Imports = NodeList<ImportNodeData>;
using Relations = NodeMultiMap<FileRelationNodeData>;

// Handles are built from bare runtime IDs in library 0 with no node behind them, so the tests may
// store and compare them but not read node data.
Node<ImportNodeData> import(std::uint64_t slot) { return Node<ImportNodeData>(RuntimeNodeID(0, 17, slot)); }
Node<FileRelationNodeData> relation(std::uint64_t slot) { return Node<FileRelationNodeData>(RuntimeNodeID(0, 16, slot)); }

// Reduces a range to its slot numbers, in walking order, so that expectations can be written as
// short lists.
template <class R>
std::vector<std::uint64_t> slots(R range)
{
    std::vector<std::uint64_t> result;
    for (const auto& item : range)
        result.push_back(item.runtimeID().node());
    return result;
}

// Inserting at length() appends, so the list keeps the given order and repeated slots.
Imports listOf(std::vector<std::uint64_t> items)
{
    Imports list;
    for (auto slot : items)
        list.insert(import(slot), list.length());
    return list;
}

// remove takes a position, not a node: from {5, 5, 6} position 0 takes the first 5 and leaves {5,
// 6}. Items behind the gap move down by one, so a loop that removes while counting up would skip
// an item.
TEST(NodeListTest, RemovalByPosition)
{
    struct Case {
        std::vector<std::uint64_t> items;
        std::uint64_t position;
        std::vector<std::uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {{0}, 0, {}},
        {{0, 1, 2}, 1, {0, 2}},
        {{0, 1, 2}, 2, {0, 1}},
        {{0, 1, 2}, 0, {1, 2}},
        {{5, 5, 6}, 0, {5, 6}},
    };
    for (const Case& c : cases) {
        Imports list = listOf(c.items);
        list.remove(c.position);
        EXPECT_EQ(slots(list.byItem()), c.expected) << "remove(" << c.position << ")";
        EXPECT_EQ(list.length(), c.expected.size());
    }
    Imports list = listOf({0, 1, 2});
    list.remove(1);
    EXPECT_EQ(list[1], import(2));
}

// After the first append list has three items, yet copy and range must still end at two. Both
// appends start from the same two items, so adding 9 to one list must not overwrite the 3 in the
// other.
TEST(NodeListTest, CopiesAndRangesKeepWhatTheySaw)
{
    Imports list = listOf({1, 2});
    const Imports copy = list;
    auto range = list.byItem();
    list.append(import(3)); // extends the shared array in place
    Imports other = copy;
    other.append(import(9)); // the array was extended already: a new one
    // The comparisons come after this last write, so a removal that shifted items under another
    // holder would be caught.
    list.remove(0);
    EXPECT_THAT(slots(copy.byItem()), ElementsAre(1, 2));
    EXPECT_THAT(slots(range), ElementsAre(1, 2));
    EXPECT_THAT(slots(list.byItem()), ElementsAre(2, 3));
    EXPECT_THAT(slots(other.byItem()), ElementsAre(1, 2, 9));
    EXPECT_EQ(list.byItem().length(), 2u);
    EXPECT_EQ(list.byItem()[1], import(3));
}

// find returns the first match at or after its second argument, and the length if there is none:
// in {1, 2, 1} a search for 1 from position 1 gives 2, and a search for 7 gives 3.
TEST(NodeListTest, TheSameNodeMayOccurTwiceAndInsertAcceptsAnyPosition)
{
    Imports list = listOf({1, 2, 1});
    EXPECT_EQ(list.find(import(1)), 0u);
    EXPECT_EQ(list.find(import(1), 1), 2u);
    EXPECT_EQ(list.find(import(7)), 3u);
    list.insert(import(4), 1);
    // The list has four items here; a position beyond the end counts as the end.
    list.insert(import(5), 99);
    EXPECT_THAT(slots(list.byItem()), ElementsAre(1, 4, 2, 1, 5));
    EXPECT_EQ(listOf({1, 2}), listOf({1, 2}));
    EXPECT_NE(listOf({1, 2}), listOf({2, 1}));
}

// EXPECT_DEATH runs its statement in a child process, so list still has three items after the
// failed removal and the null handle lands at position 3. Appending null is accepted; reading it
// aborts.
TEST(NodeListDeathTest, Contracts)
{
    Imports empty;
    EXPECT_DEATH(empty[0], "Node list index out of range\\.");
    EXPECT_DEATH(empty.remove(0), "Node list index out of range\\.");
    Imports list = listOf({0, 1, 2});
    EXPECT_DEATH(list.remove(3), "Node list index out of range\\.");
    list.append(Node<ImportNodeData>());
    EXPECT_DEATH(list[3], "Accessing null runtime node ID\\.");
}

// Walking creates nothing, while a lookup by key creates the map even when it finds no item. The
// first hasMap check therefore has to stand before getItems.
TEST(NodeMultiMapTest, AValueNeverWrittenHasNoMapUntilAskedByKey)
{
    Relations map;
    EXPECT_THAT(slots(map.byItem()), IsEmpty());
    for (const auto& key : map.byKey())
        ADD_FAILURE() << key.toString();
    for (const auto& pair : map.byKeyValue())
        ADD_FAILURE() << pair.key.toString();
    EXPECT_FALSE(map.hasMap());
    EXPECT_TRUE(map.getItems(NodeID::generate()).empty());
    EXPECT_TRUE(map.hasMap());
}

// Equal pairs are kept, not merged, and byKey gives a key once per pair, so k comes twice here.
TEST(NodeMultiMapTest, DuplicatesAndSingleRemovals)
{
    const NodeID k = NodeID::generate();
    const NodeID k2 = NodeID::generate();
    Relations map;
    map.add(k, relation(1));
    map.add(k, relation(1));
    map.add(k2, relation(1));
    EXPECT_THAT(slots(map.getItems(k)), ElementsAre(1, 1));
    std::vector<NodeID> keys;
    for (const auto& key : map.byKey())
        keys.push_back(key);
    EXPECT_THAT(keys, UnorderedElementsAre(k, k, k2));

    EXPECT_TRUE(map.remove(k, relation(1)));
    EXPECT_EQ(map.getItems(k).size(), 1u) << "one remove takes one pair";
    EXPECT_FALSE(map.remove(k, relation(2)));
    EXPECT_FALSE(map.remove(NodeID::generate(), relation(1)));
    EXPECT_TRUE(map.remove(k, relation(1)));
    EXPECT_EQ(map.getItems(k2).size(), 1u) << "the pair under another key stays";

    map.add(k, relation(3));
    map.add(k, relation(4));
    // The result is the number of pairs taken, here 2 and then 0; the pair under k2 makes up the
    // final count of 1.
    EXPECT_EQ(map.removeAll(k), 2u);
    EXPECT_TRUE(map.getItems(k).empty());
    EXPECT_EQ(map.removeAll(k), 0u);
    EXPECT_EQ(map.count(), 1u);
}

TEST(NodeMultiMapTest, EveryPairIsWalkedWithItsKey)
{
    Relations map;
    std::map<NodeID, std::uint64_t> filed;
    for (std::uint64_t slot = 1; slot <= 3; ++slot) {
        const NodeID key = NodeID::generate();
        map.add(key, relation(slot));
        filed[key] = slot;
    }
    EXPECT_THAT(slots(map.byItem()), UnorderedElementsAre(1, 2, 3));
    for (const auto& pair : map.byKeyValue())
        EXPECT_EQ(filed.at(pair.key), pair.value.runtimeID().node());
}

// Unlike a list, a multi-map is shared by reference once its map exists: the second add goes
// through map, but late counts 2 as well.
TEST(NodeMultiMapTest, CopiesMadeAfterTheFirstAddShareTheMap)
{
    const NodeID key = NodeID::generate();
    Relations early;
    Relations map = early;
    map.add(key, relation(1));
    const Relations late = map;
    map.add(key, relation(2));
    EXPECT_TRUE(late.sharesWith(map));
    EXPECT_EQ(late.count(), 2u);
    EXPECT_FALSE(early.hasMap()) << "a copy made before the map existed stays without one";
}

// The four calls that take a key refuse the empty NodeID. A null handle is accepted as a value and
// aborts when it is read back.
TEST(NodeMultiMapDeathTest, Contracts)
{
    Relations map;
    const char* message = "Empty NodeID used as node multi-map key\\.";
    EXPECT_DEATH(map.add(NodeID(), relation(0)), message);
    EXPECT_DEATH(map.getItems(NodeID()), message);
    EXPECT_DEATH(map.remove(NodeID(), relation(0)), message);
    EXPECT_DEATH(map.removeAll(NodeID()), message);
    const NodeID key = NodeID::generate();
    map.add(key, Node<FileRelationNodeData>());
    EXPECT_DEATH(map.getItems(key).front(), "Accessing null runtime node ID\\.");
}

} // namespace
} // namespace quillo
