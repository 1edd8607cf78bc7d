// Organising one file: checksums, duplicates marked for removal, freed
// plain names, trashed files gone everywhere and absolute paths.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/support/LogCapture.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Organises one file at a time and checks both the outcome and the result of organizeImage, which
// is true in these tests when something was changed and false when the file was left alone. A test
// builds a FileWorld inside the loop, adds files with chosen bytes, sets the flags that make work
// due and then calls organizeImage. Equal bytes are what make two files duplicates. Where the
// outcome depends on which file is older, idOf supplies fixed IDs, so the order does not hang on
// the moment of creation.
NodeID idOf(const char* text) { return NodeID::fromString(text); }

class OrganizeImageTest : public ::testing::Test {
protected:
    // Declared before home, whose initialiser uses its path: members are initialised in order of
    // declaration and destroyed in reverse.
    test::TempDir temp;
    // Files sent to the user's trash land below this folder, under "Trash/files", so the tests can
    // look at them there.
    test::UserTrashHome home{temp.path() / "data"};
};

TEST_F(OrganizeImageTest, DueChecksumsAreComputedOthersTrusted)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto file = world.add(world.nodes.event, "a.jpg", "content");
        const auto right = file.checksum();

        // A stored checksum is trusted: the changed content is not read.
        std::ofstream(world.trip() / "a.jpg") << "changed";
        EXPECT_FALSE(world.storage->organizeImage(file));
        EXPECT_EQ(file.checksum(), right);

        // The flag makes the checksums due although one is stored. Both the strong and the weak
        // one are computed again, and the flag is cleared so that the next pass trusts them.
        file.localFlags().checkForChanges(true);
        EXPECT_TRUE(world.storage->organizeImage(file));
        EXPECT_EQ(file.checksum(), calculateChecksum(file.url().url()));
        EXPECT_EQ(file.weakChecksum(), calculateWeakChecksum(file.url().url()));
        EXPECT_FALSE(file.localFlags().checkForChanges());

        // Due but deferred, or due with nothing on disk: nothing changes.
        file.checksum(FixedBytes<28>{});
        file.localFlags().deferChecksum(true);
        EXPECT_FALSE(world.storage->organizeImage(file));
        file.localFlags().deferChecksum(false);
        // The deferral is lifted before the file goes, so the missing bytes alone account for the
        // second false.
        fs::remove(world.trip() / "a.jpg");
        EXPECT_FALSE(world.storage->organizeImage(file));
        EXPECT_EQ(file.checksum(), FixedBytes<28>{});
    });
}

TEST_F(OrganizeImageTest, ALinkIsNeverHashed)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        std::ofstream(temp.path() / "outside.jpg") << "outside";
        const auto file = world.add(world.nodes.event, "a.jpg", "inside");
        const auto before = file.checksum();
        fs::remove(world.trip() / "a.jpg");
        // The link takes the file's place and name but leads to other bytes, so following it would
        // show up as a changed checksum.
        fs::create_symlink(temp.path() / "outside.jpg", world.trip() / "a.jpg");
        file.localFlags().checkForChanges(true);
        EXPECT_FALSE(world.storage->organizeImage(file));
        EXPECT_EQ(file.checksum(), before);
        // The check stays due, because nothing has been read that could settle it.
        EXPECT_TRUE(file.localFlags().checkForChanges());
    });
}

TEST_F(OrganizeImageTest, AFileWithoutDuplicateIsRetainedAndShown)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto file = world.add(world.nodes.event, "a.jpg", "unique");
        file.localFlags().removeIfDuplicate(true);
        file.flags().hidden(true);
        // No other file has these bytes, so the mark is settled in the file's favour: the mark and
        // the hidden flag are both cleared, which counts as a change.
        EXPECT_TRUE(world.storage->organizeImage(file));
        EXPECT_FALSE(file.localFlags().removeIfDuplicate());
        EXPECT_FALSE(file.flags().hidden());
        EXPECT_TRUE(fs::exists(world.trip() / "a.jpg"));
        EXPECT_TRUE(world.nodes.event.files().get().contains(file));
    });
}

TEST_F(OrganizeImageTest, AMarkedFileLosesToAnUnmarkedDuplicateWhichTakesItsMemberships)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto kept = world.add(world.nodes.folder, "kept.jpg", "same");
        const auto file = world.add(world.nodes.event, "new.jpg", "same");
        // Only this file is marked, so the unmarked one is kept whatever their IDs are.
        file.localFlags().removeIfDuplicate(true);
        CollectionNodeData collectionData;
        collectionData.items.add(file);
        const auto collection = world.storage->library().create(std::move(collectionData));
        // The collection holds only the file about to go. Its place must pass to the kept file, or
        // the picture would vanish from the collection along with the duplicate.
        world.storage->library().rootNode().groupItems().add(collection);

        test::LogCapture log;
        EXPECT_TRUE(world.storage->organizeImage(file));
        EXPECT_FALSE(fs::exists(world.trip() / "new.jpg"));
        // A duplicate goes to the user's trash under its own name, not to the library's ".trash"
        // under an ID.
        EXPECT_EQ(test::readNative(temp.path() / "data/Trash/files/new.jpg"), "same");
        // One line names both files.
        EXPECT_THAT(log.lines(), ::testing::Contains("[info] [bramo.library.storage.librarystoragefolder] Moved "
                                                     + (world.trip() / "new.jpg").string()
                                                     + " to the trash: it is a duplicate of "
                                                     + (world.box() / "kept.jpg").string()));
        EXPECT_FALSE(world.nodes.event.files().get().contains(file));
        EXPECT_TRUE(collection.items().get().contains(kept));
        EXPECT_FALSE(collection.items().get().contains(file));
        EXPECT_TRUE(fs::exists(world.box() / "kept.jpg"));
    });
}

TEST_F(OrganizeImageTest, OfTwoMarkedDuplicatesTheOlderIDStays)
{
    // Both directions are tried because the outcome must depend on the IDs and not on which file
    // is being organised. With the older one organised, it is the other file that gets removed.
    for (const bool organiseOlder : {true, false}) {
        SCOPED_TRACE(organiseOlder);
        test::runInLoop([&] {
            test::FileWorld world(temp);
            const auto older = world.add(world.nodes.event, "x.jpg", "same", false, idOf("01AAAAAAAAAAAAAAAAAAAAAAAA"));
            const auto newer = world.add(world.nodes.event, "y.jpg", "same", false, idOf("01BBBBBBBBBBBBBBBBBBBBBBBB"));
            older.localFlags().removeIfDuplicate(true);
            newer.localFlags().removeIfDuplicate(true);
            EXPECT_TRUE(world.storage->organizeImage(organiseOlder ? older : newer));
            EXPECT_TRUE(world.nodes.event.files().get().contains(older));
            EXPECT_FALSE(world.nodes.event.files().get().contains(newer));
            EXPECT_TRUE(fs::exists(world.trip() / "x.jpg"));
            EXPECT_FALSE(fs::exists(world.trip() / "y.jpg"));
        });
        // Both rounds share the fixture's temporary folder, so the library of the first has to go
        // before the second builds its own there.
        fs::remove_all(temp.path() / "lib");
    }
}

TEST_F(OrganizeImageTest, AMissingDuplicateIsRestoredFromTheOrganisedFileAndRetained)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto missing = world.add(world.nodes.folder, "sub/old.jpg", "same");
        fs::remove(world.box() / "sub/old.jpg");
        // The entry stays in the catalog without bytes. Its content still counts as equal to
        // new.jpg, so the organised file supplies the bytes for "sub/old.jpg" and then gives up
        // its own entry.
        missing.localFlags().missing(true);
        const auto file = world.add(world.nodes.event, "new.jpg", "same");
        file.localFlags().removeIfDuplicate(true);

        EXPECT_TRUE(world.storage->organizeImage(file));
        EXPECT_EQ(test::readNative(world.box() / "sub/old.jpg"), "same");
        EXPECT_FALSE(missing.localFlags().missing());
        EXPECT_FALSE(world.nodes.event.files().get().contains(file));
    });
}

TEST_F(OrganizeImageTest, AFreedPlainNameGoesToTheOldestNumberedSibling)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        // This copy in another folder makes the marked IMG.JPG a duplicate, and removing that one
        // frees the plain name.
        world.add(world.nodes.folder, "kept.jpg", "same");
        const auto plain = world.add(world.nodes.event, "IMG.JPG", "same", false, idOf("01CCCCCCCCCCCCCCCCCCCCCCCC"));
        // The (2) file is added before the (1) file but has the later ID, "01B…" against "01A…",
        // so going by the order of adding would pick the wrong sibling.
        const auto second
            = world.add(world.nodes.event, "IMG (2).JPG", "two", true, idOf("01BBBBBBBBBBBBBBBBBBBBBBBB"));
        const auto first
            = world.add(world.nodes.event, "IMG (1).JPG", "one", true, idOf("01AAAAAAAAAAAAAAAAAAAAAAAA"));
        plain.localFlags().removeIfDuplicate(true);

        EXPECT_TRUE(world.storage->organizeImage(plain));
        EXPECT_EQ(first.path().str(), "IMG.JPG");
        EXPECT_FALSE(first.flags().deduplicatedFilename());
        EXPECT_EQ(test::readNative(world.trip() / "IMG.JPG"), "one");
        // There is one free name and one taker: the younger sibling keeps its number and its flag.
        // The path is compared in encoded form, with the space as "%20".
        EXPECT_EQ(second.path().str(), "IMG%20(2).JPG");
        EXPECT_TRUE(second.flags().deduplicatedFilename());
        EXPECT_THAT(test::listFiles(world.trip()), ::testing::ElementsAre("IMG (2).JPG", "IMG.JPG"));
    });
}

TEST_F(OrganizeImageTest, ATrashedFileGoneEverywhereLeavesTheCatalog)
{
    for (const bool stillInATrashCan : {false, true}) {
        SCOPED_TRACE(stillInATrashCan);
        test::runInLoop([&] {
            test::FileWorld world(temp);
            const auto file = world.add(world.nodes.event, "a.jpg", "bytes");
            world.storage->moveToLibraryTrash({file});
            fs::remove_all(world.base() / ".trash");
            // The bytes were deleted behind the storage's back, so the test marks the file missing
            // itself.
            file.localFlags().missing(true);
            const auto trash = world.storage->library().rootNode().instance().trashCan();
            if (!stillInATrashCan)
                trash.files().remove(file);
            // An entry still listed in a trash can keeps the file in the catalog. Once no trash
            // can lists it and the bytes are gone, it leaves its event as well.
            EXPECT_EQ(world.storage->organizeImage(file), !stillInATrashCan);
            EXPECT_EQ(world.nodes.event.files().get().contains(file), stillInATrashCan);
        });
        fs::remove_all(temp.path() / "lib");
    }
}

TEST_F(OrganizeImageTest, AnAbsolutePathInsideTheContainerBecomesRelative)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto inside = world.add(world.nodes.event, "a.jpg", "a");
        const auto outside = world.add(world.nodes.event, "b.jpg", "b");
        // Taken from the URL, so the path is encoded in the same way as node paths are.
        const std::string tripPath = urlNode(world.trip()).path().toString();
        inside.path(NodePath(Text(tripPath + "/a.jpg")));
        outside.path(NodePath(Text("/elsewhere/b.jpg")));
        EXPECT_TRUE(world.storage->organizeImage(inside));
        EXPECT_EQ(inside.path().str(), "a.jpg");
        // This path does not begin with the event's folder, so there is nothing to cut off. That a
        // b.jpg does lie in the event makes no difference.
        EXPECT_FALSE(world.storage->organizeImage(outside));
        EXPECT_EQ(outside.path().str(), "/elsewhere/b.jpg");
    });
}

} // namespace
} // namespace quillo
