// NodeContainer: the element, sequence, range, list and multi-map
// operations of container fields, which write or do not write, the records
// each write emits in order, and the owners it keeps in step.
#include <functional>
#include <optional>
#include <ranges>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/support/ChangeLog.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

using test::ChangeLog;
using test::changeLine;
using test::fieldLines;
using test::genericLine;
using test::ownerLine;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Null handles that stand for "no owner" on either side of an expected owner change.
const Node<EventNodeData> noEvent;
const Node<RootNodeData> noRoot;

template <class S>
std::vector<RuntimeNodeID> members(const S& set)
{
    // IDs are collected in the iteration order of the set, which need not be the order in which
    // nodes were added or named in a call.
    std::vector<RuntimeNodeID> result;
    set.forEach([&](auto node) { result.push_back(node.runtimeID()); });
    return result;
}

// Joins the expected lines of several writes into one list. The order of the parts matters, since
// it is compared with the order of the log.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> result;
    for (auto& part : parts)
        result.insert(result.end(), part.begin(), part.end());
    return result;
}

class NodeContainerTest : public test::LibraryFixture {
protected:
    // An event holding "held", another event holding "elsewhere", an
    // unowned "loose" file, a collection referring to "held", a keyword, and
    // a root (not the library's root) owning imports i1 and i2.
    struct World {
        Node<FileNodeData> held, loose, elsewhere;
        Node<EventNodeData> event, other;
        Node<CollectionNodeData> collection;
        Node<KeywordNodeData> keyword;
        // The unlisted import exists in the library but is in no list and has no owner.
        Node<ImportNodeData> i1, i2, unlisted;
        Node<FileRelationNodeData> relation;
        Node<RootNodeData> root;
        // A generated ID is needed because the multi-map does not accept an empty one as key.
        NodeID key = NodeID::generate();
    };

    World build()
    {
        World w;
        w.held = makeFile("held.jpg");
        w.loose = makeFile("loose.jpg");
        w.elsewhere = makeFile("elsewhere.jpg");
        w.event = makeEvent("", {w.held});
        w.other = makeEvent("", {w.elsewhere});
        CollectionNodeData collection;
        // The event owns this file already. The items of a collection refer to nodes without
        // owning them, so the second membership is no conflict.
        collection.items.add(w.held);
        w.collection = library.create(std::move(collection));
        w.keyword = library.create(KeywordNodeData{});
        w.i1 = library.create(ImportNodeData{});
        w.i2 = library.create(ImportNodeData{});
        w.unlisted = library.create(ImportNodeData{});
        w.relation = library.create(FileRelationNodeData{});
        RootNodeData root;
        // The list is filled before the root is created, and creation makes the root the owner of
        // both imports. Later removals therefore start from an owned state.
        root.imports.append(w.i1);
        root.imports.append(w.i2);
        w.root = library.create(std::move(root));
        return w;
    }

    ChangeLog log{library};
    ConnectionContainer connections;
};
using NodeContainerDeathTest = NodeContainerTest;

// Which operations write, and what each write emits.
TEST_F(NodeContainerTest, WhatEachOperationWritesAndAnnounces)
{
    using Files = std::vector<Node<FileNodeData>>;
    // The action and the expected lines are functions of the world because the nodes they name do
    // not exist until the case is run.
    struct Case {
        const char* name;
        std::function<void(World&)> act;
        std::function<std::vector<std::string>(World&)> expected;
    };
    const auto none = [](World&) { return std::vector<std::string>(); };
    // Naming a single node writes the field even if nothing changes, such as adding a held file or
    // removing one that is not held. Empty sequences do not write. For a sequence without effect
    // the containers differ: removing files that are not held leaves a set unwritten, while
    // removing unlisted imports still writes the list. Where an owner changes, its line comes
    // before that of the field, and a node named twice is adopted once. The number given to
    // fieldLines is the index of the field in its node.
    const std::vector<Case> cases = {
        {"add of one node held already", [](World& w) { w.event.files().add(w.held); },
         [](World& w) { return fieldLines(w.event, 16); }},
        {"add of an unowned node", [](World& w) { w.event.files().add(w.loose); },
         [](World& w) { return concat({{ownerLine(w.loose, noEvent, w.event)}, fieldLines(w.event, 16)}); }},
        {"add of an empty array", [](World& w) { w.event.files().add(Files{}); }, none},
        {"add of an array of nodes held already", [](World& w) { w.event.files().add(Files{w.held}); },
         [](World& w) { return fieldLines(w.event, 16); }},
        {"add of an array naming one new node twice", [](World& w) { w.event.files().add(Files{w.loose, w.loose}); },
         [](World& w) { return concat({{ownerLine(w.loose, noEvent, w.event)}, fieldLines(w.event, 16)}); }},
#if !defined(__clang__) || __clang_major__ >= 15 // clang 14 cannot compile libstdc++ 12's range views
        {"add of an adoption list whose handles are all null",
         [](World& w) {
             // The vector has two elements but the filtered view yields none, and a filter view
             // has no size to ask for. Whether there is anything to add shows only by iterating.
             const Files adopted{Node<FileNodeData>(), Node<FileNodeData>()};
             w.event.files().add(adopted | std::views::filter([](Node<FileNodeData> f) { return bool(f); }));
         },
         none},
#endif
        {"add of another set's nodes to a referencing field",
         [](World& w) { w.keyword.items().add(w.collection.items().get().byItem()); },
         [](World& w) { return fieldLines(w.keyword, 3); }},
        {"remove of one node not held", [](World& w) { w.collection.items().remove(w.loose); },
         [](World& w) { return fieldLines(w.collection, 3); }},
        {"remove by ID of a node not held", [](World& w) { w.collection.items().remove(w.loose.runtimeID()); },
         [](World& w) { return fieldLines(w.collection, 3); }},
        {"remove of a sequence none of which is held", [](World& w) { w.event.files().remove(Files{w.loose, w.elsewhere}); },
         none},
        {"remove of an empty sequence", [](World& w) { w.event.files().remove(Files{}); }, none},
        {"remove of [a, b, a] from a referencing field holding a",
         [](World& w) { w.collection.items().remove(Files{w.held, w.loose, w.held}); },
         [](World& w) { return fieldLines(w.collection, 3); }},
        {"removeAll of an empty field", [](World& w) { w.keyword.items().removeAll(); }, none},
        {"removeAll of a referencing field", [](World& w) { w.collection.items().removeAll(); },
         [](World& w) { return fieldLines(w.collection, 3); }},
        {"removeAll of an owning field", [](World& w) { w.event.files().removeAll(); },
         [](World& w) { return concat({{ownerLine(w.held, w.event, noEvent)}, fieldLines(w.event, 16)}); }},
        {"removal of unlisted nodes from the list", [](World& w) { w.root.imports().remove(std::vector{w.unlisted}); },
         [](World& w) { return fieldLines(w.root, 17); }},
        {"removal of an empty sequence from the list",
         [](World& w) { w.root.imports().remove(std::vector<Node<ImportNodeData>>{}); }, none},
        {"remove of a pair that is not stored", [](World& w) { w.root.fileRelations().remove(w.key, w.relation); },
         [](World& w) { return fieldLines(w.root, 13); }},
        {"removeAll of a key without pairs", [](World& w) { w.root.fileRelations().removeAll(w.key); }, none},
        {"removeAll of a key of the edited files", [](World& w) { w.root.editedFiles().removeAll(w.key); }, none},
    };
    for (const Case& c : cases) {
        // Each case gets a world of its own, so the writes of one case cannot alter what the next
        // one starts from.
        World w = build();
        // The log starts after the world is built, which keeps the building out of it. The type
        // arguments name the nodes whose owner changes are logged; field records arrive without
        // naming the node type that holds the field.
        ChangeLog records(library);
        records.all<FileNodeData, ImportNodeData, FileRelationNodeData, KeywordNodeData>();
        c.act(w);
        EXPECT_THAT(records.lines, ElementsAreArray(c.expected(w))) << c.name;
        expectConsistent();
    }
}

TEST_F(NodeContainerTest, OwnerListenersSeeTheFieldAsItWasBeforeTheWrite)
{
    World w = build();
    const auto extra = makeFile();
    std::vector<std::vector<RuntimeNodeID>> seen;
    // The listener reads the field itself during the signal, so it records what other listeners
    // would see at that moment.
    connections += library.ownerChangeSignal<FileNodeData>().connect(
        [&](const NodeOwnerChange&) { seen.push_back(members(w.event.files().get())); });
    w.event.files().add(std::vector{w.loose, extra});
    // Two files are adopted, and at both signals the set still holds just the first file. The new
    // members are not stored until all owners have changed.
    EXPECT_THAT(seen, ElementsAre(ElementsAre(w.held.runtimeID()), ElementsAre(w.held.runtimeID())));
    seen.clear();
    w.event.files().removeAll();
    // The three releases likewise happen while the set is still full, so each listener call sees
    // three files.
    EXPECT_EQ(seen.size(), 3u);
    for (const auto& view : seen)
        EXPECT_EQ(view.size(), 3u);
    EXPECT_TRUE(w.event.files().get().empty());
    // An emptied set drops its tie to the library, and 0xFFFF is the index it then reports. It can
    // be tied to a library anew when a node is added.
    EXPECT_EQ(w.event.files().get().libraryIndex(), 0xFFFF);
    EXPECT_EQ(ownerID(extra), RuntimeNodeID()) << "released nodes stay in the store, unowned";
    expectConsistent();
}

TEST_F(NodeContainerTest, MovingANodeIsARemovalThenAnAddition)
{
    World w = build();
    log.owners<FileNodeData>();
    // The removal has to come first, because adding a file that another event still owns ends the
    // process. The move therefore shows as two owner changes with no owner in between.
    w.event.files().remove(w.held);
    w.other.files().add(w.held);
    EXPECT_THAT(log.take(), ElementsAre(ownerLine(w.held, w.event, noEvent), ownerLine(w.held, noEvent, w.other)));
    expectConsistent();
}

TEST_F(NodeContainerTest, RemovalByIDThrowsBeforeAnythingChanges)
{
    World w = build();
    log.all<FileNodeData>();
    struct Case {
        RuntimeNodeID id;
        const char* message;
    };
    // An ID can be null or belong to a node of the wrong type, here an event among files. Both
    // cases throw an exception that can be caught, unlike a null node handle, which ends the
    // process.
    for (const Case& c : {Case{RuntimeNodeID(), "Accessing null runtime node ID."},
                          Case{w.event.runtimeID(), "Unsupported type in collection"}}) {
        try {
            w.event.files().remove(c.id);
            // Reached only if the removal did not throw.
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // An exported file lies between the group items' type indices.
    const auto root = makeRoot();
    // The type has to be compared with each permitted type. A test of the lowest and highest index
    // alone would let the exported file pass.
    EXPECT_THROW(root.favorites().remove(library.create(ExportedFileNodeData{}).runtimeID()), std::runtime_error);
    EXPECT_THAT(members(w.event.files().get()), ElementsAre(w.held.runtimeID()));
    // The failed removals must leave no trace: neither a field record nor an owner change.
    EXPECT_THAT(log.lines, IsEmpty());

    w.event.files().remove(w.held.runtimeID());
    EXPECT_THAT(log.take(), ElementsAreArray(concat({{ownerLine(w.held, w.event, noEvent)}, fieldLines(w.event, 16)})));
}

// A removal releases only nodes that the field's node owns.
TEST_F(NodeContainerTest, ANodeOwnedElsewhereKeepsItsOwner)
{
    World w = build();
    log.all<FileNodeData>();
    w.event.files().remove(w.elsewhere);
    w.event.files().remove(w.elsewhere.runtimeID());
    w.event.files().remove(std::vector{w.held, w.elsewhere});
    // The two single removals write the field although the file is not in it, but they release
    // nothing. The sequence releases just the held file, and the other event goes on owning its
    // own.
    EXPECT_THAT(log.take(), ElementsAreArray(concat({fieldLines(w.event, 16), fieldLines(w.event, 16),
                                                     {ownerLine(w.held, w.event, noEvent)}, fieldLines(w.event, 16)})));
    EXPECT_EQ(ownerID(w.elsewhere), w.other.runtimeID());
    expectConsistent();
}

// Taking a set of files out of every field that refers to them.
TEST_F(NodeContainerTest, RangeRemoval)
{
    const auto f1 = makeFile("f1.jpg");
    const auto f2 = makeFile("f2.jpg");
    const auto kept = makeFile("kept.jpg");
    ShoeBoxFolderNodeData folderData;
    folderData.files.add(f1);
    const auto folder = library.create(std::move(folderData));
    const auto event = makeEvent("", {f2, kept});
    CollectionNodeData collectionData;
    collectionData.items.add(f2);
    const auto collection = library.create(std::move(collectionData));
    // The group owns the collection, while the favourites of the root merely refer to it. That is
    // why the later removal shows an owner change for the group alone.
    GroupNodeData groupData;
    groupData.items.add(collection);
    const auto group = library.create(std::move(groupData));
    RootNodeData rootData;
    rootData.events.add(event);
    rootData.favorites.add(collection);
    const auto root = makeRoot(std::move(rootData));
    const auto exported = library.create(ExportedFileNodeData{});

    // A set of mixed node types; each field takes out the nodes it holds and passes over the rest.
    // One set can thus be handed to the folder, the event and the collection in turn.
    AnyNodeSet gone;
    gone.add(f1);
    gone.add(f2);
    log.all<FileNodeData, CollectionNodeData>();
    std::vector<std::optional<NodeSet<FileNodeData>>> previous;
    connections += library.changeSignal<CollectionNodeData>().connect(
        [&](const NodeChange<Node<CollectionNodeData>>& change) { previous.push_back(change.previousValue<CollectionNodeData::Field::items>()); });

    root.events().remove(gone.byItem());                       // holds no files
    library.create(TrashCanNodeData{}).files().remove(gone.byItem()); // holds none of them
    EXPECT_THAT(log.take(), IsEmpty());

    folder.files().remove(gone.byItem());
    event.files().remove(gone.byItem());
    collection.items().remove(gone.byItem());
    EXPECT_THAT(log.take(), ElementsAreArray(concat({{ownerLine(f1, folder, Node<ShoeBoxFolderNodeData>())},
                                                     fieldLines(folder, 6),
                                                     {ownerLine(f2, event, noEvent)},
                                                     fieldLines(event, 16),
                                                     fieldLines(collection, 3)})));
    ASSERT_EQ(previous.size(), 1u);
    EXPECT_TRUE(previous[0]->contains(f2));
    EXPECT_TRUE(folder.files().get().empty());
    // The folder held nothing but f1 and loses its library index, while the event still has a file
    // left after f2 is gone.
    EXPECT_EQ(folder.files().get().libraryIndex(), 0xFFFF);
    EXPECT_THAT(members(event.files().get()), ElementsAre(kept.runtimeID()));

    // A collection held by a group and by the root's favourites.
    AnyNodeSet organisation;
    organisation.add(collection);
    organisation.add(f1);
    // The exported file is in none of the fields. Its type index lies between those of the group
    // items, so it also checks that a mixed range is sorted by exact type.
    organisation.add(exported);
    group.items().remove(organisation.byItem());
    root.favorites().remove(organisation.byItem());
    EXPECT_THAT(log.take(), ElementsAreArray(concat({{ownerLine(collection, group, Node<GroupNodeData>())},
                                                     fieldLines(group, 1), fieldLines(root, 9)})));

    // Nothing to do: an empty range (even for a null accessor) and a range of another library.
    AnyNodeSet empty;
    // Any real use of this accessor would end the process, so the empty range has to be noticed
    // before the node is touched.
    Node<EventNodeData>().files().remove(empty.byItem());
    Library other;
    AnyNodeSet foreign;
    foreign.add(other.create(FileNodeData{}));
    // A range from another library is passed over in silence, whereas a plain sequence with a
    // foreign file ends the process.
    event.files().remove(foreign.byItem());
    EXPECT_THAT(log.take(), IsEmpty());
    expectConsistent();
}

TEST_F(NodeContainerTest, BatchDetachingFromASet)
{
    const auto group = library.create(GroupNodeData{});
    const auto collection = library.create(CollectionNodeData{});
    RootNodeData rootData;
    rootData.groupItems.add(group);
    rootData.groupItems.add(collection);
    const auto root = makeRoot(std::move(rootData));
    log.all<CollectionNodeData, GroupNodeData>();
    std::optional<GroupItemSet> previous;
    connections += library.changeSignal<RootNodeData>().connect(
        [&](const NodeChange<Node<RootNodeData>>& change) { previous = change.previousValue<RootNodeData::Field::groupItems>(); });
    // The field holds groups and collections together, but the sequence may be of one concrete
    // type. The group stays in the field and keeps its owner.
    root.groupItems().remove(std::vector{collection});
    EXPECT_THAT(log.take(), ElementsAreArray(concat({{ownerLine(collection, root, noRoot)}, fieldLines(root, 8)})));
    EXPECT_EQ(previous->count(), 2u);
    EXPECT_EQ(ownerID(group), root.runtimeID());

    // Three files the event owns, two of them members; one already unowned.
    const auto a = makeFile();
    const auto b = makeFile();
    const auto c = makeFile();
    const auto unowned = makeFile();
    const auto event = makeEvent("", {a, b});
    // Sets the owner without adding the file to the field, a state in which ownership and
    // membership disagree. The removal must release such a file too.
    library.setOwner(c, event.runtimeID()); // owned, but not in the field
    // Owner changes of files are logged from here on, so the call above leaves no line.
    log.owners<FileNodeData>();
    std::vector<std::size_t> heldDuringRelease;
    connections += library.ownerChangeSignal<FileNodeData>().connect(
        [&](const NodeOwnerChange&) { heldDuringRelease.push_back(event.files().get().count()); });
    std::vector<RuntimeNodeID> previousFiles;
    connections += library.changeSignal<EventNodeData>().connect([&](const NodeChange<Node<EventNodeData>>& change) {
        previousFiles = members(*change.previousValue<EventNodeData::Field::files>());
    });
    // Owners change in the order of the argument, c, b, a, and the unowned file gives no line. The
    // previous value lists a and b in the order of the set. The field is written once, after the
    // three releases, so the listener counts two files each time.
    event.files().remove(std::vector{c, unowned, b, a});
    EXPECT_THAT(previousFiles, ElementsAre(a.runtimeID(), b.runtimeID()));
    EXPECT_THAT(log.take(), ElementsAreArray(concat({{ownerLine(c, event, noEvent), ownerLine(b, event, noEvent),
                                                      ownerLine(a, event, noEvent)},
                                                     fieldLines(event, 16)})));
    EXPECT_THAT(heldDuringRelease, ElementsAre(2u, 2u, 2u));
    EXPECT_TRUE(event.files().get().empty());
}

TEST_F(NodeContainerTest, TheImportList)
{
    World w = build();
    log.all<ImportNodeData>();
    std::vector<std::vector<RuntimeNodeID>> previous;
    connections += library.changeSignal<RootNodeData>().connect([&](const NodeChange<Node<RootNodeData>>& change) {
        // The previous value is copied out as IDs during the signal, so that the later checks do
        // not depend on the change object.
        std::vector<RuntimeNodeID> items;
        change.previousValue<RootNodeData::Field::imports>()->forEach([&](auto i) { items.push_back(i.runtimeID()); });
        previous.push_back(items);
    });
    const auto i3 = library.create(ImportNodeData{});
    w.root.imports().append(i3);
    // The list keeps duplicates. The second append makes it i1, i2, i3, i3 and writes the field,
    // but the import is owned already and gives no owner line.
    w.root.imports().append(i3);
    EXPECT_THAT(log.take(), ElementsAreArray(concat({{ownerLine(i3, noRoot, w.root)}, fieldLines(w.root, 17),
                                                     fieldLines(w.root, 17)})));
    EXPECT_THAT(previous[0], ElementsAre(w.i1.runtimeID(), w.i2.runtimeID()));
    EXPECT_EQ(w.root.imports().get().length(), 4u);

    // [i1, i2, i3, i3] less i3 by a batch: every occurrence goes, one owner change.
    w.root.imports().remove(std::vector{i3});
    // The typed zero selects removal by position, which takes out i1 and leaves i2 alone in the
    // list.
    w.root.imports().remove(std::uint64_t{0});
    EXPECT_THAT(log.take(), ElementsAreArray(concat({{ownerLine(i3, w.root, noRoot)}, fieldLines(w.root, 17),
                                                     {ownerLine(w.i1, w.root, noRoot)}, fieldLines(w.root, 17)})));
    EXPECT_EQ(w.root.imports().get().length(), 1u);
    EXPECT_EQ(w.root.imports().get()[0], w.i2);
    EXPECT_THAT(previous.back(), ElementsAre(w.i1.runtimeID(), w.i2.runtimeID()));
}

TEST_F(NodeContainerTest, TheFileRelations)
{
    World w = build();
    log.all<FileRelationNodeData>();
    EXPECT_FALSE(w.root.fileRelations().get().hasMap());
    EXPECT_TRUE(w.root.fileRelations().getItems(w.key).empty());
    EXPECT_TRUE(w.root.fileRelations().get().hasMap()) << "asking by key makes the map, without a record";
    EXPECT_THAT(log.lines, IsEmpty());

    std::vector<std::size_t> pairsDuringOwnerChange;
    connections += library.ownerChangeSignal<FileRelationNodeData>().connect(
        [&](const NodeOwnerChange&) { pairsDuringOwnerChange.push_back(w.root.fileRelations().get().count()); });
    w.root.fileRelations().add(w.key, w.relation);
    // The same pair can be stored twice. The second addition writes the field again without an
    // owner change.
    w.root.fileRelations().add(w.key, w.relation);
    EXPECT_EQ(w.root.fileRelations().getItems(w.key).size(), 2u);
    EXPECT_EQ(ownerID(w.relation), w.root.runtimeID());
    // Takes out one of the two equal pairs and releases the relation at once, although the other
    // pair remains. The later removeAll therefore logs an owner change for the second relation
    // only.
    w.root.fileRelations().remove(w.key, w.relation);
    const auto second = library.create(FileRelationNodeData{});
    w.root.fileRelations().add(w.key, second);
    w.root.fileRelations().removeAll(w.key);
    EXPECT_THAT(log.take(),
                ElementsAreArray(concat({{ownerLine(w.relation, noRoot, w.root)}, fieldLines(w.root, 13),
                                         fieldLines(w.root, 13),
                                         {ownerLine(w.relation, w.root, noRoot)}, fieldLines(w.root, 13),
                                         {ownerLine(second, noRoot, w.root)}, fieldLines(w.root, 13),
                                         {ownerLine(second, w.root, noRoot)}, fieldLines(w.root, 13)})));
    // The map holds an added pair during its adoption, and pairs being removed during their release.
    EXPECT_THAT(pairsDuringOwnerChange, ElementsAre(1u, 2u, 2u, 2u));
    EXPECT_TRUE(w.root.fileRelations().getItems(w.key).empty());
    EXPECT_EQ(ownerID(second), RuntimeNodeID());
}

TEST_F(NodeContainerTest, TakeOwnershipOfAnOwnedRelationDoesNothing)
{
    World w = build();
    w.root.fileRelations().add(w.key, w.relation);
    log.all<FileRelationNodeData>();
    // Adding the pair has already made the root the owner, so the call finds nothing to change and
    // emits no record.
    w.root.fileRelations().takeOwnership(w.relation);
    EXPECT_THAT(log.lines, IsEmpty());
}

TEST_F(NodeContainerTest, AGroupAddedToTheRoot)
{
    const auto root = makeRoot();
    const auto group = library.create(GroupNodeData{});
    log.all<GroupNodeData>();
    root.groupItems().add(group);
    // The same group wrapped as a group item behaves like the plain node: the field is written,
    // and the owner stays.
    root.groupItems().add(GroupItem(group));
    EXPECT_THAT(log.take(), ElementsAreArray(concat({{ownerLine(group, noRoot, root)}, fieldLines(root, 8),
                                                     fieldLines(root, 8)})));
}

TEST_F(NodeContainerDeathTest, Contracts)
{
    World w = build();
    // EXPECT_DEATH runs its statement in a child process, so the world is still as it was built
    // for each line that follows. The messages are matched as regular expressions, hence the
    // escaped dots and question marks, and their spelling has to be that of the emitted text.
    EXPECT_DEATH(w.event.files().add(Node<FileNodeData>()), "Adding null node\\.");
    EXPECT_DEATH(w.event.files().remove(Node<FileNodeData>()), "Removing null node\\.");
    EXPECT_DEATH(w.root.imports().append(Node<ImportNodeData>()), "Taking owership of null node!\\?");
    EXPECT_DEATH(w.root.fileRelations().add(w.key, Node<FileRelationNodeData>()), "Taking owership of null node!\\?");
    EXPECT_DEATH(w.root.fileRelations().remove(w.key, Node<FileRelationNodeData>()), "Called setOwner with null node\\.");
    // The file belongs to the other event, and an owning field does not take a node away from its
    // owner.
    EXPECT_DEATH(w.event.files().add(w.elsewhere), "Node still owned by another node\\.");
    EXPECT_DEATH(w.event.files().add(std::vector{Node<FileNodeData>()}), "Adding null node to node set\\.");
    // The list holds two imports, so 2 is the first position past its end.
    EXPECT_DEATH(w.root.imports().remove(std::uint64_t{2}), "Node list index out of range\\.");
    EXPECT_DEATH(w.root.fileRelations().add(NodeID(), w.relation), "Empty NodeID used as node multi-map key\\.");
    // Fetching the accessor of a null node is allowed; the failure comes when it is used to add or
    // read.
    const auto nullFiles = Node<EventNodeData>().files();
    EXPECT_DEATH(nullFiles.add(w.loose), "Accessing null node");
    EXPECT_DEATH(nullFiles.get(), "Accessing null node");

    Library other;
    const auto foreign = other.create(FileNodeData{});
    const auto empty = makeEvent("");
    // Three situations give three messages: an owning field that is still empty, a referencing
    // field, and a set that already holds a node and is tied to its library.
    EXPECT_DEATH(empty.files().add(foreign), "Inserting node from foreign library instance\\.");
    EXPECT_DEATH(w.keyword.items().add(foreign), "Inserting node from foreign library\\.");
    EXPECT_DEATH(w.event.files().add(foreign), "Mixing nodes of different libraries in a single NodeSet");
    // Once the field is empty the set no longer checks the library; the release does.
    const std::vector heldThenForeign{w.held, foreign};
    const std::vector foreignThenHeld{foreign, w.held};
    // Removing the held file first empties the set, so the foreign one gets past it and is stopped
    // when its owner is to be changed.
    EXPECT_DEATH(w.event.files().remove(heldThenForeign),
                 "Setting owner for node that is not part of this library!\\?");
    // In this order the set still holds a file when the foreign one arrives and rejects it itself.
    EXPECT_DEATH(w.event.files().remove(foreignThenHeld),
                 "Attempt to remove node of foreign library from NodeSet\\.");
}

} // namespace
} // namespace quillo
