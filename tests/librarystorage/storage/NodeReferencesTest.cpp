// Removing every reference to deleted files, and adding a retained file
// wherever a merged duplicate was referenced.
#include <gtest/gtest.h>

#include "librarybase/store/Library.h"
#include "librarystorage/storage/NodeReferences.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

// A root with one event holding a, b and c (a is its header image), a
// group with a collection two levels deep, a keyword, an import, a trash
// can, the liked items and a relation from a to b filed under b.
struct Graph {
    Library library;
    Node<EventNodeData> event;
    Node<FileNodeData> a, b, c;
    Node<CollectionNodeData> nested, liked;
    Node<KeywordNodeData> keyword;
    Node<ImportNodeData> import;
    Node<TrashCanNodeData> trash;
    Node<FileRelationNodeData> relation;
    std::uint64_t writes = 0;
    ConnectionContainer connections;

    Graph()
    {
        library.initializeRootNode(RootNodeData{});
        const auto root = library.rootNode();
        a = library.create(FileNodeData{});
        b = library.create(FileNodeData{});
        c = library.create(FileNodeData{});
        EventNodeData eventData;
        eventData.files.add(a);
        eventData.files.add(b);
        eventData.files.add(c);
        eventData.headerImage = a;
        event = library.create(std::move(eventData));
        root.events().add(event);

        CollectionNodeData nestedData;
        nestedData.items.add(a);
        nested = library.create(std::move(nestedData));
        CollectionNodeData outerData;
        outerData.subCollections.add(nested);
        GroupNodeData groupData;
        groupData.items.add(library.create(std::move(outerData)));
        root.groupItems().add(library.create(std::move(groupData)));

        CollectionNodeData likedData;
        likedData.items.add(c);
        liked = library.create(std::move(likedData));
        root.likedItems(liked);

        KeywordNodeData keywordData;
        keywordData.items.add(a);
        keywordData.suggestedItems.add(b);
        keyword = library.create(std::move(keywordData));
        root.keywords().add(keyword);

        ImportNodeData importData;
        importData.files.add(a);
        import = library.create(std::move(importData));
        root.imports().append(import);

        TrashCanNodeData trashData;
        trashData.files.add(a);
        trash = library.create(std::move(trashData));
        InstanceNodeData instanceData;
        instanceData.trashCan = trash;
        const auto instance = library.create(std::move(instanceData));
        root.instances().add(instance);
        root.instance(instance);

        FileRelationNodeData relationData;
        relationData.from = a;
        relationData.to = b;
        relation = library.create(std::move(relationData));
        root.fileRelations().add(library.getNodeID(b.runtimeID()), relation);

        connections += library.gobalChangeSignal().connect([this](const GenericNodeChange&) { ++writes; });
    }
};

TEST(NodeReferencesTest, RemovedFilesLeaveEveryContainerAndField)
{
    test::runInLoop([] {
        Graph g;
        removeAllReferencesTo(g.library, {g.a, g.a});
        EXPECT_FALSE(g.event.headerImage());
        EXPECT_FALSE(g.event.files().get().contains(g.a));
        EXPECT_TRUE(g.event.files().get().contains(g.b));
        EXPECT_FALSE(ownerID(g.a));
        EXPECT_TRUE(g.nested.items().get().empty());
        EXPECT_TRUE(g.keyword.items().get().empty());
        EXPECT_TRUE(g.keyword.suggestedItems().get().contains(g.b));
        EXPECT_TRUE(g.import.files().get().empty());
        EXPECT_TRUE(g.trash.files().get().empty());
        EXPECT_TRUE(g.liked.items().get().contains(g.c));
        // The relation keeps its other end and its entry under b.
        EXPECT_FALSE(g.relation.from());
        EXPECT_EQ(g.relation.to(), g.b);
        EXPECT_EQ(g.library.rootNode().fileRelations().get().count(), 1u);
        // header image, event files, collection, keyword items, import, trash can, relation end.
        EXPECT_EQ(g.writes, 7u);
    });
}

TEST(NodeReferencesTest, EntriesFiledUnderARemovedFileAreDropped)
{
    test::runInLoop([] {
        Graph g;
        removeAllReferencesTo(g.library, {g.b});
        EXPECT_TRUE(g.library.rootNode().fileRelations().get().empty());
        EXPECT_FALSE(g.relation.to());
        EXPECT_EQ(g.relation.from(), g.a);
        EXPECT_TRUE(g.keyword.suggestedItems().get().empty());
    });
}

TEST(NodeReferencesTest, AnEmptyListChangesNothing)
{
    test::runInLoop([] {
        Graph g;
        removeAllReferencesTo(g.library, {});
        EXPECT_EQ(g.writes, 0u);
        EXPECT_EQ(g.event.headerImage(), g.a);
    });
}

TEST(NodeReferencesTest, ATargetJoinsTheNonOwningSetsOfItsSource)
{
    test::runInLoop([] {
        Graph g;
        duplicateAssociativeReferencesTo(g.library, g.a, g.c);
        EXPECT_TRUE(g.nested.items().get().contains(g.c));
        EXPECT_TRUE(g.keyword.items().get().contains(g.c));
        EXPECT_TRUE(g.import.files().get().contains(g.c));
        // Reached through single fields only, or owning: left alone.
        EXPECT_FALSE(g.trash.files().get().contains(g.c));
        EXPECT_EQ(g.event.headerImage(), g.a);
        EXPECT_TRUE(g.nested.items().get().contains(g.a));

        // The liked items hang on a single field: c's membership there gives b nothing.
        duplicateAssociativeReferencesTo(g.library, g.c, g.b);
        EXPECT_FALSE(g.liked.items().get().contains(g.b));
        EXPECT_TRUE(g.keyword.items().get().contains(g.b));
    });
}

} // namespace
} // namespace quillo
