// Files deleted into the user's trash or for good: the disk, the catalog
// and the check of the content the caller saw.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Files are deleted through deleteFiles, which gets the files, a mode and the weak checksum the
// caller saw for each file, in the same order. The tests build a new FileWorld in a loop and then
// compare the disk, the user's trash and the catalog nodes with what the mode and the checksums
// call for.
class DeleteFilesTest : public ::testing::Test {
protected:
    test::TempDir temp;
    // Declared after temp, because its path is made from it.
    test::UserTrashHome home{temp.path() / "data"};
};

TEST_F(DeleteFilesTest, DeletedFilesLeaveTheDiskAndEveryPlaceOfTheCatalog)
{
    for (const auto mode : {FileDeletionMode::systemTrash, FileDeletionMode::permanent}) {
        SCOPED_TRACE(static_cast<int>(mode));
        test::runInLoop([&] {
            test::FileWorld world(temp);
            const auto file = world.add(world.nodes.event, "gone.jpg", "bytes");
            CollectionNodeData collectionData;
            collectionData.items.add(file);
            const auto collection = world.storage->library().create(std::move(collectionData));
            world.storage->library().rootNode().groupItems().add(collection);
            // The file is now referenced from three places: the event's files, a collection and
            // the event's header image. Deletion has to clear all of them.
            world.nodes.event.headerImage(file);

            world.storage->deleteFiles({file}, mode, {world.storage->determineWeakChecksum(file)});
            EXPECT_FALSE(fs::exists(world.trip() / "gone.jpg"));
            EXPECT_EQ(fs::exists(temp.path() / "data/Trash/files/gone.jpg"), mode == FileDeletionMode::systemTrash);
            EXPECT_TRUE(file.localFlags().missing());
            EXPECT_FALSE(ownerID(file));
            EXPECT_FALSE(world.nodes.event.files().get().contains(file));
            EXPECT_FALSE(world.nodes.event.headerImage());
            EXPECT_TRUE(collection.items().get().empty());
        });
        // Both modes share one temporary folder. Without this the trashed gone.jpg of the first
        // round would still exist in the second, where the permanent mode expects none.
        fs::remove_all(temp.path() / "lib");
        fs::remove_all(temp.path() / "data");
    }
}

TEST_F(DeleteFilesTest, AFileChangedSinceTheCallerSawItIsKept)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto first = world.add(world.nodes.event, "a.jpg", "first");
        const auto second = world.add(world.nodes.event, "b.jpg", "second");
        const auto seenFirst = world.storage->determineWeakChecksum(first);
        const auto seenSecond = world.storage->determineWeakChecksum(second);
        for (const char* name : {"a.jpg", "b.jpg"}) {
            std::ofstream(world.trip() / name) << "changed meanwhile";
            // The time is moved five seconds on, so the change shows even if the rewrite falls
            // into the same time stamp as the first write.
            fs::last_write_time(world.trip() / name, fs::last_write_time(world.trip() / name) + std::chrono::seconds(5));
        }

        // A single file gives the bare message; with several, each line starts with the file's
        // URL, as the next check shows.
        EXPECT_EQ(test::messageOf([&] {
            world.storage->deleteFiles({first}, FileDeletionMode::permanent, {seenFirst});
        }),
            "File has changed on disk. Retry deletion.");
        EXPECT_EQ(test::messageOf([&] {
            world.storage->deleteFiles({first, second}, FileDeletionMode::systemTrash, {seenFirst, seenSecond});
        }),
            first.url().toString() + ": File has changed on disk. Retry deletion.\n" + second.url().toString()
                + ": File has changed on disk. Retry deletion.");
        // A refused deletion leaves both sides as they were, the disk and the catalog.
        EXPECT_TRUE(fs::exists(world.trip() / "a.jpg"));
        EXPECT_TRUE(fs::exists(world.trip() / "b.jpg"));
        EXPECT_TRUE(world.nodes.event.files().get().contains(first));
        EXPECT_TRUE(world.nodes.event.files().get().contains(second));
    });
}

TEST_F(DeleteFilesTest, AMissingFileOnlyLeavesTheCatalog)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto file = world.add(world.nodes.event, "a.jpg", "bytes");
        // The file is marked missing though it is on disk. A deletion that still compared
        // checksums would refuse the wrong one, and one that still touched the disk would remove
        // a.jpg.
        file.localFlags().missing(true);
        FixedBytes<16> wrong{};
        wrong[0] = 7;
        world.storage->deleteFiles({file}, FileDeletionMode::permanent, {wrong});
        EXPECT_TRUE(fs::exists(world.trip() / "a.jpg"));
        EXPECT_FALSE(world.nodes.event.files().get().contains(file));
    });
}

TEST_F(DeleteFilesTest, ALinkIsDeletedItselfNeverWhatItPointsTo)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        std::ofstream(temp.path() / "outside.jpg") << "outside";
        const auto file = world.add(world.nodes.event, "link.jpg", "");
        // The catalog entry is made with a regular file first, which is then swapped for a link of
        // the same name.
        fs::remove(world.trip() / "link.jpg");
        fs::create_symlink(temp.path() / "outside.jpg", world.trip() / "link.jpg");
        world.storage->deleteFiles({file}, FileDeletionMode::permanent, {FixedBytes<16>{}});
        // is_symlink looks at the entry itself, where exists would follow the link.
        EXPECT_FALSE(fs::is_symlink(world.trip() / "link.jpg"));
        EXPECT_EQ(test::readNative(temp.path() / "outside.jpg"), "outside");
        EXPECT_FALSE(world.nodes.event.files().get().contains(file));
    });
}

} // namespace
} // namespace quillo
