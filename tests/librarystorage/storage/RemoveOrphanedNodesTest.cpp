// References to nodes without owner are removed after a load; the nodes stay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/rules/BuiltinNodes.h"
#include "librarystorage/storage/RemoveOrphanedNodes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

TEST(RemoveOrphanedNodesTest, ReferencesToUnownedNodesGoAndOwnedOnesStay)
{
    test::runInLoop([] {
        Library library;
        library.initializeRootNode(RootNodeData{});
        createMissingBuiltinNodes(library, nullptr);
        const auto root = library.rootNode();
        EventNodeData eventData;
        const auto kept = library.create(FileNodeData{});
        eventData.files.add(kept);
        const auto event = library.create(std::move(eventData));
        root.events().add(event);
        const auto orphanFile = library.create(FileNodeData{});
        const auto orphanEvent = library.create(EventNodeData{});
        CollectionNodeData collectionData;
        collectionData.items.add(orphanFile);
        collectionData.items.add(kept);
        const auto collection = library.create(std::move(collectionData));
        GroupNodeData groupData;
        groupData.items.add(collection);
        root.groupItems().add(library.create(std::move(groupData)));
        root.pinnedEvents().add(event);
        root.pinnedEvents().add(orphanEvent);
        event.headerImage(orphanFile);
        const auto strayInstance = library.create(InstanceNodeData{});
        root.instance(strayInstance);

        test::LogCapture log;
        removeOrphanedNodes(root);
        EXPECT_FALSE(root.instance());
        EXPECT_FALSE(event.headerImage());
        EXPECT_TRUE(collection.items().get().contains(kept));
        EXPECT_FALSE(collection.items().get().contains(orphanFile));
        EXPECT_TRUE(root.pinnedEvents().get().contains(event));
        EXPECT_FALSE(root.pinnedEvents().get().contains(orphanEvent));
        EXPECT_TRUE(log.contains("Removing reference to orphan instance node in root: "));
        EXPECT_TRUE(log.contains("Removing reference to orphan file node in collection: "));
        EXPECT_EQ(library.getNode<FileNodeData>(library.getNodeID(orphanFile.runtimeID())), orphanFile)
            << "the orphan itself stays in the store";
    });
}

} // namespace
} // namespace quillo
