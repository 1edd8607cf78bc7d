/*
 * Checks the read-only queries over a library: the walk over its files, direct membership in a
 * collection and the depth-first walk over group items. The fixture builds a root with the
 * built-in nodes, and small helpers hang folders, files and items below it. Expected results are
 * compared in order, because the order of the walk is part of what the queries promise. Callbacks
 * of the group walk can end it early, which shows in the return value.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/rules/BuiltinNodes.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/support/LibraryFixture.h"

namespace quillo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The set-up is done in the constructor, so root is valid before a test body starts.
class NodeQueriesTest : public test::LibraryFixture {
protected:
    NodeQueriesTest()
    {
        makeRoot();
        createMissingBuiltinNodes(library, nullptr);
        root = library.rootNode();
    }

    std::vector<Node<FileNodeData>> walk(AllFilesRange range)
    {
        std::vector<Node<FileNodeData>> files;
        for (const auto file : range)
            files.push_back(file);
        return files;
    }

    Node<ShoeBoxFolderNodeData> addFolder(std::vector<Node<FileNodeData>> files = {})
    {
        ShoeBoxFolderNodeData data;
        for (auto file : files)
            data.files.add(file);
        const auto folder = library.create(std::move(data));
        root.shoeBox().folders().add(folder);
        return folder;
    }

    // An empty group handle puts the node at the top level, directly below the root.
    template <class T>
    Node<T> addItem(Node<GroupNodeData> group, const char* caption)
    {
        T data;
        data.caption = Text(caption);
        const auto node = library.create(std::move(data));
        if (group)
            group.items().add(node);
        else
            root.groupItems().add(node);
        return node;
    }

    Node<RootNodeData> root;
};

TEST_F(NodeQueriesTest, AllFilesOfFoldersThenEvents)
{
    // A folder without files must not end the walk or yield an empty entry. Two more follow below,
    // one of them between folders that do have files.
    addFolder();
    EXPECT_THAT(walk(allFiles(library)), IsEmpty());

    const auto a = makeFile("a.jpg");
    const auto b = makeFile("b.jpg");
    const auto c = makeFile("c.jpg");
    const auto d = makeFile("d.jpg");
    const auto loose = makeFile("loose.jpg");
    const auto event = makeEvent("2020/Trip", {c, d});
    // Added before the folders that hold a and b, yet its files come last: folders precede events
    // whatever the order of creation.
    root.events().add(event);
    addFolder({a});
    addFolder();
    addFolder({b});
    // Files flagged as trash are still part of the walk, so callers that don't want them have to
    // filter.
    d.flags(FileFlagSet{FileFlag::inTrash});
    EXPECT_THAT(walk(allFiles(library)), ElementsAre(a, b, c, d));
    (void)loose;

    // A saved range walks on its own.
    AllFilesRange range = allFiles(library);
    // Steps from a to b, where the copy is taken. The next step moves only the original, across
    // the empty folder's place and the end of the folders to c in the event.
    range.popFront();
    AllFilesRange copy = range.save();
    range.popFront();
    EXPECT_EQ(copy.front(), b);
    EXPECT_EQ(range.front(), c);
}

using NodeQueriesBareRootTest = test::LibraryFixture;

// Uses the plain fixture, because the built-in nodes would bring a shoe box. The walk has to cope
// with an empty shoe box handle and go on with the events.
TEST_F(NodeQueriesBareRootTest, AllFilesOfARootWithoutShoeBoxAreThoseOfItsEvents)
{
    const auto root = makeRoot();
    const auto a = makeFile("a.jpg");
    root.events().add(makeEvent("2020/Trip", {a}));
    std::vector<Node<FileNodeData>> files;
    for (const auto file : allFiles(library))
        files.push_back(file);
    EXPECT_THAT(files, ElementsAre(a));
}

// Only a collection's own items count: a file in the child collection is not in the parent. The
// query takes the concrete collection types as well as AnyCollection.
TEST_F(NodeQueriesTest, CollectionMembershipIsDirect)
{
    const auto file = makeFile("a.jpg");
    const auto other = makeFile("b.jpg");
    CollectionNodeData childData;
    childData.items.add(file);
    const auto child = library.create(std::move(childData));
    CollectionNodeData parentData;
    parentData.subCollections.add(child);
    parentData.items.add(other);
    const auto parent = library.create(std::move(parentData));
    EXPECT_TRUE(inCollection(file, child));
    EXPECT_FALSE(inCollection(file, parent));
    EXPECT_TRUE(inCollection(other, AnyCollection(parent)));

    ExportCollectionNodeData exportData;
    exportData.items.add(file);
    const auto exportCollection = library.create(std::move(exportData));
    EXPECT_TRUE(inCollection(file, AnyCollection(exportCollection)));
    EXPECT_FALSE(inCollection(other, exportCollection));
    EXPECT_FALSE(inCollection(file, library.create(TaxonomyCollectionNodeData{})));
}

TEST_F(NodeQueriesTest, GroupItemsAreWalkedDepthFirst)
{
    // Only the walk's own items: drop the built-in groups.
    const GroupItemSet builtins = root.groupItems().get();
    builtins.forEach([&](auto node) { root.groupItems().remove(node); });

    std::vector<std::string> visited;
    const auto record = [&](const GroupItem& item) {
        item.visit([&](auto node) { visited.push_back(data(node).caption.str()); });
    };
    // A callback without a return value can't stop the walk. True means that the walk reached its
    // end, which also holds when there is nothing to visit.
    EXPECT_TRUE(iterateAllGroupItems(record, root));
    EXPECT_THAT(visited, IsEmpty());

    const auto outer = addItem<GroupNodeData>({}, "outer");
    const auto middle = addItem<GroupNodeData>(outer, "middle");
    const auto inner = addItem<GroupNodeData>(middle, "inner");
    addItem<SearchResultNodeData>(inner, "deep search");
    addItem<CollectionNodeData>(middle, "middle collection");
    addItem<SearchResultNodeData>(outer, "outer search");
    const auto top = addItem<CollectionNodeData>({}, "top collection");
    // Collections are leaves for this walk; it descends into groups only.
    CollectionNodeData subData;
    subData.caption = Text("never visited");
    top.subCollections().add(library.create(std::move(subData)));
    addItem<ExportCollectionNodeData>({}, "export");

    EXPECT_TRUE(iterateAllGroupItems(record, root));
    EXPECT_THAT(visited, ElementsAre("outer", "middle", "inner", "deep search", "middle collection", "outer search",
                                     "top collection", "export"));

    visited.clear();
    // Returning true stops the walk at once, and the stopped walk returns false. Here the first
    // item is the only one visited.
    EXPECT_FALSE(iterateAllGroupItems(
        [&](const GroupItem& item) {
            record(item);
            return true;
        },
        root));
    EXPECT_THAT(visited, ElementsAre("outer"));

    visited.clear();
    // The first collection in walk order lies two groups deep. The walk ends right there, so
    // "outer search" and the top-level items are not reached.
    EXPECT_FALSE(iterateAllGroupItems(
        [&](const GroupItem& item) {
            record(item);
            return item.holds<CollectionNodeData>();
        },
        root));
    EXPECT_THAT(visited, ElementsAre("outer", "middle", "inner", "deep search", "middle collection"));
}

} // namespace
} // namespace quillo
