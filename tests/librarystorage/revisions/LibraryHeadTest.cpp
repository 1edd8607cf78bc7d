// New HEAD revisions taken from an in-memory library.
#include <filesystem>

#include <gtest/gtest.h>

#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarybase/store/Library.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Counts the entries whose name has the length of a 64-byte hash in hex, 128 characters. HEAD is
// far shorter and a temporary, the hash plus ".tmp", has 132, so neither is counted.
std::size_t revisionFileCount(const fs::path& folder)
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string().size() == 128 ? 1 : 0;
    return count;
}

TEST(LibraryHeadTest, SnapshotsBecomeHeadUnlessNothingChanged)
{
    test::TempDir temp;
    const fs::path folder = temp.path() / ".revs";
    test::runInLoop([&] {
        Library library;
        EventNodeData eventData;
        eventData.caption = Text("Holiday");
        eventData.localPath = NodePath("2020/holiday");
        // Children come first: the event takes the handles that create returns for its files, and
        // the root takes those of the event and the instance, so a node must exist before the one
        // that refers to it.
        for (int i = 0; i < 3; ++i) {
            FileNodeData file;
            file.path = NodePath("IMG_" + std::to_string(i) + ".JPG");
            eventData.files.add(library.create(std::move(file)));
        }
        const auto event = library.create(std::move(eventData));
        InstanceNodeData instanceData;
        const auto instance = library.create(std::move(instanceData));
        RootNodeData rootData;
        rootData.name = Text("photos");
        rootData.loadURL = urlNode(fs::path("/photos/lib"));
        rootData.events.add(event);
        rootData.instances.add(instance);
        rootData.instance = instance;
        library.initializeRootNode(std::move(rootData));

        auto store = openRevStorage(folder);
        const LibraryRevision first = store->storeNewHeadRevision(library);
        // A failed ASSERT returns from this lambda only, so the second runInLoop block below still
        // runs.
        ASSERT_FALSE(first.info.hash.isZero());
        EXPECT_EQ(store->head(), first.info.hash);
        EXPECT_TRUE(first.info.parents.empty());
        // The snapshot lists the root node last.
        EXPECT_EQ(first.nodes[first.nodes.size() - 1].id, library.getNodeID(library.rootNode().runtimeID()));
        EXPECT_EQ(first.info.libraryInstance(), library.getNodeID(instance.runtimeID()));
        for (const char* name : {"Date", "Host", "Library-Instance", "User"})
            EXPECT_NE(first.info.findHeader(name), nullptr) << name;
        EXPECT_NO_THROW(first.verifyHash());
        EXPECT_EQ(store->loadFullRevision(first.info.hash), first);

        // Nothing changed: HEAD stays and no file is added (a call within the
        // same second makes the same revision, which the store holds already).
        const LibraryRevision again = store->storeNewHeadRevision(library);
        EXPECT_TRUE(again.info.hash.isZero() || again.info.hash == first.info.hash);
        EXPECT_EQ(store->head(), first.info.hash);
        EXPECT_EQ(revisionFileCount(folder), 1u);

        // One edit: a diff on the previous HEAD.
        event.caption(Text("Summer holiday"));
        const LibraryRevision edited = store->storeNewHeadRevision(library);
        ASSERT_FALSE(edited.info.hash.isZero());
        EXPECT_EQ(edited.info.parents, SharedArray<RevisionID>{first.info.hash});
        EXPECT_EQ(store->head(), edited.info.hash);
        EXPECT_TRUE(store->isStoredAsDiff(edited.info.hash));
        // The event alone differs: the root refers to it by handle and holds no copy of its
        // caption, so the edit leaves the root out of the diff.
        EXPECT_EQ(store->diffRevisions(first.info.hash, edited.info.hash).nodes.size(), 1u);
    });
    // The first store ended with its lambda, so this one has only the folder to go by. It must
    // find both revisions there and rebuild HEAD from its diff on the first.
    test::runInLoop([&] {
        auto store = openRevStorage(folder);
        EXPECT_EQ(store->getRevisions().size(), 2u);
        EXPECT_EQ(store->loadFullRevision(store->head()).info.hash, store->head());
    });
}

} // namespace
} // namespace quillo
