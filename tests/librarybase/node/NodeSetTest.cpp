// NodeSet: binding, membership, removal, iteration order, snapshots,
// copy-on-write, equality and hashing. Sets never look at a node store, so
// these tests build handles from bare RuntimeNodeIDs.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/schema/NodeData.h"

namespace quillo::node_set_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The tests below write type indices as plain numbers: 2 is a folder, 6 a file, 9 an event, 10 a
// group, 11 a collection and 15 a search result.
RuntimeNodeID rid(std::uint64_t library, std::uint64_t type, std::uint64_t slot) { return RuntimeNodeID(library, type, slot); }

// The type index comes from T, so the ID inside the handle agrees with the handle's type.
template <class T>
Node<T> node(std::uint64_t library, std::uint64_t slot)
{
    return Node<T>(RuntimeNodeID(library, nodeTypeIndex<T>, slot));
}

// The IDs a range yields (typed handles and unions alike).
template <class R>
std::vector<RuntimeNodeID> ids(R range)
{
    std::vector<RuntimeNodeID> result;
    for (const auto& item : range)
        result.push_back(item.runtimeID());
    return result;
}

using FileSet = NodeSet<FileNodeData>;
using EventOrFolderSet = NodeSet<EventNodeData, ShoeBoxFolderNodeData>;

// 0xFFFF is the library index of an unbound set, and a null ID reports that same library.
// Comparing libraries alone would let a null ID match here, so contains has to rule it out.
TEST(NodeSetTest, ADefaultSetIsEmptyAndUnbound)
{
    const GroupItemSet set;
    EXPECT_EQ(set.count(), 0u);
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.libraryIndex(), 0xFFFF);
    EXPECT_THAT(ids(set.byItem()), IsEmpty());
    EXPECT_FALSE(set.contains(Node<GroupNodeData>()));
    EXPECT_FALSE(set.contains(RuntimeNodeID()));
    EXPECT_FALSE(set.contains(node<GroupNodeData>(0, 0)));
    for (const auto& member : set.slots<GroupNodeData>().byValue())
        ADD_FAILURE() << member;
    EXPECT_EQ(set.slots<GroupNodeData>().context(), nullptr) << "a default set allocates nothing";
}

// Iteration never follows insertion order: member types in declaration
// order, then ascending slot index.
TEST(NodeSetTest, IterationOrder)
{
    struct Case {
        const char* name;
        std::vector<RuntimeNodeID> added;
        std::vector<RuntimeNodeID> expected;
    };
    // The second case tells two orders apart: folders have the lower type index, 2 against 9, but
    // events are declared first and so come first. The third expects a count of 1 after two adds.
    const std::vector<Case> cases = {
        {"slots 7, 2, 5", {rid(0, 9, 7), rid(0, 9, 2), rid(0, 9, 5)}, {rid(0, 9, 2), rid(0, 9, 5), rid(0, 9, 7)}},
        {"declaration order, not type index: events before folders",
         {rid(0, 2, 3), rid(0, 9, 7), rid(0, 9, 2)},
         {rid(0, 9, 2), rid(0, 9, 7), rid(0, 2, 3)}},
        {"the same node twice", {rid(0, 2, 1), rid(0, 2, 1)}, {rid(0, 2, 1)}},
        {"ten slots, past the inline form",
         {rid(0, 9, 90), rid(0, 9, 10), rid(0, 9, 80), rid(0, 9, 20), rid(0, 9, 70), rid(0, 9, 30), rid(0, 9, 60),
          rid(0, 9, 40), rid(0, 9, 50), rid(0, 9, 0)},
         {rid(0, 9, 0), rid(0, 9, 10), rid(0, 9, 20), rid(0, 9, 30), rid(0, 9, 40), rid(0, 9, 50), rid(0, 9, 60),
          rid(0, 9, 70), rid(0, 9, 80), rid(0, 9, 90)}},
    };
    for (const Case& c : cases) {
        EventOrFolderSet set;
        for (RuntimeNodeID id : c.added)
            set.add(concreteType<EventNodeData, ShoeBoxFolderNodeData>(id));
        EXPECT_THAT(ids(set.byItem()), ElementsAreArray(c.expected)) << c.name;
        EXPECT_EQ(set.count(), c.expected.size()) << c.name;
    }
}

// kind() is the position of the item's type in the set's declaration, not its type index: in
// EventOrFolderSet 0 for an event and 1 for a folder.
TEST(NodeSetTest, MultiTypeItemsAreUnionsOfTheirMemberPosition)
{
    EventOrFolderSet set;
    set.add(node<ShoeBoxFolderNodeData>(0, 3));
    set.add(node<EventNodeData>(0, 7));
    set.add(node<EventNodeData>(0, 2));
    std::vector<std::size_t> kinds;
    for (const auto& item : set.byItem())
        kinds.push_back(item.kind());
    EXPECT_THAT(kinds, ElementsAre(0u, 0u, 1u));

    GroupItemSet groups;
    groups.add(node<SearchResultNodeData>(0, 0));
    groups.add(node<GroupNodeData>(0, 9));
    groups.add(node<CollectionNodeData>(0, 1));
    groups.add(node<GroupNodeData>(0, 4));
    // Groups come first with slots 4 and 9, then the collection, then the search result that was
    // added first. typeRange takes the same position as kind(), so typeRange<1> walks the
    // collections.
    EXPECT_THAT(ids(groups.byItem()), ElementsAre(rid(0, 10, 4), rid(0, 10, 9), rid(0, 11, 1), rid(0, 15, 0)));
    EXPECT_THAT(ids(groups.typeRange<1>()), ElementsAre(rid(0, 11, 1)));
    for (const auto& item : groups.typeRange<0>())
        EXPECT_EQ(item.kind(), 0u);
}

// With one member type the items are handles instead of unions. The ID must come back with its
// library, 2, and not just its slot.
TEST(NodeSetTest, SingleTypeItemsAreTypedHandles)
{
    FileSet set;
    set.add(node<FileNodeData>(2, 5));
    for (Node<FileNodeData> file : set.byItem())
        EXPECT_EQ(file.runtimeID(), rid(2, 6, 5));
    EXPECT_EQ(FileSet::toIndex(5), 5u);
}

// The first add binds the set to that node's library, and the binding lasts until the last node of
// any member type is gone. Without that release, the add from library 4 would abort for mixing
// libraries.
TEST(NodeSetTest, BindingFollowsTheContent)
{
    GroupItemSet set;
    set.add(node<SearchResultNodeData>(3, 1));
    set.add(node<GroupNodeData>(3, 2));
    EXPECT_EQ(set.libraryIndex(), 3);
    set.remove(node<SearchResultNodeData>(3, 1));
    EXPECT_EQ(set.libraryIndex(), 3) << "a group is left";
    set.remove(node<CollectionNodeData>(3, 2));
    EXPECT_EQ(set.count(), 1u) << "a collection with the group's slot is another node";
    set.remove(rid(3, 10, 2));
    EXPECT_EQ(set.libraryIndex(), 0xFFFF);
    // Unbound again, so another library's node may come in.
    set.add(node<GroupNodeData>(4, 2));
    EXPECT_EQ(set.libraryIndex(), 4);

    set.removeAll();
    EXPECT_EQ(set.libraryIndex(), 0xFFFF);
    EXPECT_EQ(set.count(), 0u);
    set.removeAll();
    EXPECT_EQ(set.libraryIndex(), 0xFFFF);
}

// Equality with a fresh set shows that the first two removals did not bind the set to library 9.
// Once it is bound, an absent slot of its own library is ignored, while a node of another library
// aborts.
TEST(NodeSetTest, RemovingWhatIsNotHeldChangesNothing)
{
    FileSet set;
    set.remove(node<FileNodeData>(9, 1)); // unbound: no library check
    set.remove(rid(9, 6, 1));
    EXPECT_EQ(set, FileSet());
    set.add(node<FileNodeData>(1, 1));
    set.remove(node<FileNodeData>(1, 2));
    EXPECT_EQ(set.libraryIndex(), 1);
    EXPECT_EQ(set.count(), 1u);
}

// contains answers false for a wrong library, a wrong type or null. remove is stricter: it aborts
// on a wrong type and, in a bound set, on a wrong library.
TEST(NodeSetTest, Membership)
{
    GroupItemSet set;
    set.add(node<CollectionNodeData>(1, 4));
    EXPECT_TRUE(set.contains(node<CollectionNodeData>(1, 4)));
    EXPECT_TRUE(set.contains(rid(1, 11, 4)));
    EXPECT_TRUE(set.contains(GroupItem(node<CollectionNodeData>(1, 4))));
    EXPECT_FALSE(set.contains(node<CollectionNodeData>(2, 4))) << "another library";
    EXPECT_FALSE(set.contains(node<GroupNodeData>(1, 4))) << "another member type";
    EXPECT_FALSE(set.contains(rid(1, 14, 4))) << "an exported file is no member";
    EXPECT_FALSE(set.contains(node<FileNodeData>(1, 4)));
    EXPECT_FALSE(set.contains(RuntimeNodeID()));
}

// Storage is held per member type and duplicated on writing, which context() makes visible. When
// copy gains group 3, its groups move to new storage while its collection stays shared, and set
// keeps its two nodes.
TEST(NodeSetTest, CopiesShareStorageUntilOneChanges)
{
    GroupItemSet set;
    set.add(node<GroupNodeData>(0, 1));
    set.add(node<CollectionNodeData>(0, 2));
    GroupItemSet copy = set;
    EXPECT_EQ(copy.slots<GroupNodeData>().context(), set.slots<GroupNodeData>().context());

    copy.add(node<GroupNodeData>(0, 3));
    EXPECT_NE(copy.slots<GroupNodeData>().context(), set.slots<GroupNodeData>().context());
    EXPECT_EQ(copy.slots<CollectionNodeData>().context(), set.slots<CollectionNodeData>().context())
        << "only the written member is duplicated";
    EXPECT_EQ(set.count(), 2u);

    // Removal and clearing are writes too: beforeRemoval must keep group 1 when set drops it, and
    // both nodes when cleared is emptied.
    const GroupItemSet beforeRemoval = set;
    set.remove(node<GroupNodeData>(0, 1));
    EXPECT_TRUE(beforeRemoval.contains(node<GroupNodeData>(0, 1)));
    EXPECT_FALSE(set.contains(node<GroupNodeData>(0, 1)));

    GroupItemSet cleared = beforeRemoval;
    cleared.removeAll();
    EXPECT_EQ(beforeRemoval.count(), 2u);
    EXPECT_TRUE(cleared.empty());
}

// A range stays valid through later adds and removals, and even after the set is replaced by an
// empty one. The ranges are walked after the last write, since an earlier walk would not prove
// this.
TEST(NodeSetTest, RangesAreSnapshots)
{
    FileSet set;
    auto emptyRange = set.byItem();
    set.add(node<FileNodeData>(0, 1));
    set.add(node<FileNodeData>(0, 2));
    auto before = set.byItem();
    auto saved = before.save();
    set.remove(node<FileNodeData>(0, 1));
    set.add(node<FileNodeData>(0, 3));
    auto after = set.byItem();
    set = FileSet();
    EXPECT_THAT(ids(emptyRange), IsEmpty());
    EXPECT_THAT(ids(before), ElementsAre(rid(0, 6, 1), rid(0, 6, 2)));
    EXPECT_THAT(ids(saved), ElementsAre(rid(0, 6, 1), rid(0, 6, 2))) << "a saved range walks on its own";
    EXPECT_THAT(ids(after), ElementsAre(rid(0, 6, 2), rid(0, 6, 3)));
}

// Equality depends on library and slots, not on insertion order or storage form. Equal sets must
// hash alike, or an unordered container would fail to find one by the other.
TEST(NodeSetTest, EqualityAndHashFollowTheContent)
{
    const auto fill = [](std::vector<std::uint64_t> slots, std::uint64_t library = 0) {
        NodeSet<KeywordNodeData> set;
        for (auto slot : slots)
            set.add(node<KeywordNodeData>(library, slot));
        return set;
    };
    EXPECT_EQ(fill({3, 1, 2}), fill({1, 2, 3}));
    EXPECT_EQ(fill({3, 1, 2}).toHash(), fill({1, 2, 3}).toHash());

    // Ten slots go in and seven come out, which leaves 1, 2 and 3.
    auto shrunk = fill({1, 2, 3, 10, 11, 12, 13, 14, 15, 16});
    for (std::uint64_t slot = 10; slot <= 16; ++slot)
        shrunk.remove(node<KeywordNodeData>(0, slot));
    EXPECT_EQ(shrunk, fill({1, 2, 3})) << "a bitmap cut down to three values equals three inline values";
    EXPECT_EQ(std::hash<NodeSet<KeywordNodeData>>()(shrunk), std::hash<NodeSet<KeywordNodeData>>()(fill({1, 2, 3})));

    // Removing the last slot must clear the binding too; a leftover library index would set this
    // apart from a default set.
    auto emptied = fill({4});
    emptied.remove(node<KeywordNodeData>(0, 4));
    EXPECT_EQ(emptied, NodeSet<KeywordNodeData>());
    EXPECT_NE(fill({1}, 0), fill({1}, 1)) << "the same slots in two libraries";
    EXPECT_NE(fill({1}), fill({2}));
}

// Each type gets one node whose slot equals its type index, and file 100 is one more. The count of
// 21 thus stands for 20 node types and has to grow when a type is added.
TEST(NodeSetTest, CountOfTheAllTypesSetSumsItsMembers)
{
    AnyNodeSet set;
    for (std::uint64_t type = 0; type < nodeTypeCount; ++type)
        set.add(concreteAnyNode(rid(0, type, type)));
    set.add(concreteAnyNode(rid(0, 6, 100)));
    EXPECT_EQ(set.count(), 21u);
    std::vector<RuntimeNodeID> expected;
    for (std::uint64_t type = 0; type < nodeTypeCount; ++type) {
        expected.push_back(rid(0, type, type));
        if (type == 6)
            expected.push_back(rid(0, 6, 100));
    }
    EXPECT_THAT(ids(set.byItem()), ElementsAreArray(expected));
}

// Until the add below, the set is empty and unbound, so null and wrong types are refused without a
// library to compare with. The foreign-library checks need the binding to library 1 that the add
// makes.
TEST(NodeSetDeathTest, Contracts)
{
    GroupItemSet set;
    EXPECT_DEATH(set.add(Node<GroupNodeData>()), "Adding null node to node set\\.");
    EXPECT_DEATH(set.add(GroupItem(Node<SearchResultNodeData>())), "Adding null node to node set\\.");
    EXPECT_DEATH(set.remove(rid(0, 14, 1)), "Attempt to remove wrong node type from NodeSet\\.");
    EXPECT_DEATH(set.remove(RuntimeNodeID()), "");
    EXPECT_DEATH(set.remove(Node<GroupNodeData>()), "");
    set.add(node<GroupNodeData>(1, 1));
    EXPECT_DEATH(set.add(node<CollectionNodeData>(2, 1)), "Mixing nodes of different libraries in a single NodeSet");
    EXPECT_DEATH(set.remove(node<GroupNodeData>(2, 1)), "Attempt to remove node of foreign library from NodeSet\\.");
    EXPECT_DEATH(set.remove(rid(2, 10, 1)), "");
    // The library matches here, so the type alone is at fault.
    EXPECT_DEATH(set.remove(rid(1, 6, 1)), "Attempt to remove wrong node type from NodeSet\\.");
}

} // namespace
} // namespace quillo::node_set_test
