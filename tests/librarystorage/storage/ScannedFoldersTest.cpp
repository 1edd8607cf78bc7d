// Scanned folders outside the library folder: parts become events and go
// back, events from a selection, and dissolving events into the shoe box.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

class ScannedFoldersTest : public ::testing::Test {
protected:
    fs::path scan() const { return temp.path() / "scan"; }

    // A scanned shoe-box folder at "scan" with A/1.jpg, A/2.jpg, AB/3.jpg and top.jpg.
    Node<ShoeBoxFolderNodeData> scanned(test::FileWorld& world)
    {
        fs::create_directories(scan());
        ShoeBoxFolderNodeData data;
        data.flags.set(ShoeBoxFolderFlag::referenced, true);
        const auto folder = world.storage->library().create(std::move(data), NodeID::generate());
        world.storage->library().rootNode().shoeBox().folders().add(folder);
        setLocation(folder, urlNode(scan()));
        for (const char* name : {"A/1.jpg", "A/2.jpg", "AB/3.jpg", "top.jpg"})
            files[name] = world.add(folder, name, name);
        return folder;
    }

    test::TempDir temp;
    test::UserTrashHome home{temp.path() / "data"};
    std::map<std::string, Node<FileNodeData>> files;
};

TEST_F(ScannedFoldersTest, ASubFolderBecomesAnEventInPlaceAndGoesBack)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto folder = scanned(world);
        const auto event = world.storage->convertScannedFolderToEvent(urlNode(scan() / "A"), "Alps");
        EXPECT_TRUE(event.localFlags().referenced());
        EXPECT_EQ(event.url(), urlNode(scan() / "A"));
        EXPECT_EQ(world.storage->library().getOwner(files["A/1.jpg"]).runtimeID(), event.runtimeID());
        EXPECT_EQ(world.storage->library().getOwner(files["A/2.jpg"]).runtimeID(), event.runtimeID());
        EXPECT_EQ(world.storage->library().getOwner(files["AB/3.jpg"]).runtimeID(), folder.runtimeID());
        EXPECT_EQ(files["A/1.jpg"].url(), urlNode(scan() / "A/1.jpg"));
        EXPECT_EQ(files["A/1.jpg"].path().str(), "1.jpg");
        EXPECT_TRUE(fs::exists(scan() / "A" / test::eventFileName));

        // Its own folder again: only the caption changes.
        EXPECT_EQ(world.storage->convertScannedFolderToEvent(urlNode(scan() / "A"), "Alps 2020"), event);
        EXPECT_EQ(event.caption().str(), "Alps 2020");

        world.storage->dissolveEvent(event);
        EXPECT_FALSE(world.storage->library().rootNode().events().get().contains(event));
        EXPECT_EQ(world.storage->library().getOwner(files["A/1.jpg"]).runtimeID(), folder.runtimeID());
        EXPECT_EQ(files["A/1.jpg"].url(), urlNode(scan() / "A/1.jpg"));
        EXPECT_EQ(test::readNative(scan() / "A/1.jpg"), "A/1.jpg");
        EXPECT_FALSE(fs::exists(scan() / "A" / test::eventFileName));
    });
}

TEST_F(ScannedFoldersTest, AWholeScannedFolderBecomesAnEventAndComesBackAsANewOne)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto folder = scanned(world);
        const auto event = world.storage->convertScannedFolderToEvent(urlNode(scan()), "All");
        EXPECT_FALSE(world.storage->library().rootNode().shoeBox().folders().get().contains(folder));
        EXPECT_EQ(event.files().get().count(), 4u);

        world.storage->dissolveScannedFolderEvent(event);
        const RuntimeNodeID back = world.storage->findContainingNode(urlNode(scan() / "AB"));
        ASSERT_TRUE(back);
        ASSERT_EQ(back.type(), nodeTypeIndex<ShoeBoxFolderNodeData>);
        EXPECT_TRUE(Node<ShoeBoxFolderNodeData>(back).flags().referenced());
        EXPECT_EQ(Node<ShoeBoxFolderNodeData>(back).files().get().count(), 4u);
        EXPECT_EQ(files["AB/3.jpg"].url(), urlNode(scan() / "AB/3.jpg"));
    });
}

TEST_F(ScannedFoldersTest, FoldersNoScannedContainerHoldsAreRefused)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        scanned(world);
        fs::create_directories(temp.path() / "elsewhere");
        EXPECT_EQ(test::messageOf([&] { world.storage->convertScannedFolderToEvent(urlNode(world.trip()), "x"); }),
            "Cannot create a scanned folder event inside the library folder.");
        EXPECT_EQ(test::messageOf([&] {
            world.storage->convertScannedFolderToEvent(urlNode(temp.path() / "elsewhere"), "x");
        }),
            "Directory is not part of a shoe box folder or event.");
        EXPECT_EQ(test::messageOf([&] { world.storage->dissolveScannedFolderEvent(world.nodes.event); }),
            "Only referenced events can be dissolved.");
    });
}

TEST_F(ScannedFoldersTest, AnEventFromASelection)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        scanned(world);
        // Only part of what lies below the common folder: a new folder beside them.
        const auto part = world.storage->createEvent("Best: of", {files["A/1.jpg"]});
        EXPECT_EQ(part.url(), urlNode(scan() / "A/Best- of"));
        EXPECT_TRUE(part.files().get().empty());
        EXPECT_TRUE(fs::exists(scan() / "A/Best- of" / test::eventFileName));

        // Everything below it: the folder itself.
        const auto whole = world.storage->createEvent("Alps", {files["A/1.jpg"], files["A/2.jpg"]});
        EXPECT_EQ(whole.url(), urlNode(scan() / "A"));
        EXPECT_EQ(whole.files().get().count(), 2u);

        // Files of two containers: a plain event at its pattern place.
        const auto mixed = world.storage->createEvent("Mixed", {files["top.jpg"], files["A/1.jpg"]});
        EXPECT_FALSE(mixed.localFlags().referenced());
        EXPECT_TRUE(urlNode(world.base()).isAncestorOf(mixed.url()));
    });
}

TEST_F(ScannedFoldersTest, ADissolvedEventGivesItsFilesToTheShoeBox)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto event = world.nodes.event;
        const auto image = world.add(event, "img.jpg", "image bytes");
        const auto data = world.add(event, "notes.pdf", "data bytes");
        world.nodes.event.files().get().forEach([&](Node<FileNodeData> file) {
            if (file != image && file != data)
                world.storage->handleDeletedFiles({file});
        });

        world.storage->dissolveEvent(event);
        EXPECT_FALSE(world.storage->library().rootNode().events().get().contains(event));
        const RuntimeNodeID owner = world.storage->library().getOwner(image).runtimeID();
        ASSERT_EQ(owner.type(), nodeTypeIndex<ShoeBoxFolderNodeData>);
        EXPECT_EQ(world.storage->library().getOwner(data).runtimeID(), owner);
        EXPECT_EQ(test::readNative(image.url().toNativePath()), "image bytes");
        EXPECT_EQ(test::readNative(data.url().toNativePath()), "data bytes");
        EXPECT_FALSE(fs::exists(world.trip()));
    });
}

TEST_F(ScannedFoldersTest, AnEventOfDataFilesOnlyIsNotDissolved)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto event = world.storage->createEvent("Papers");
        world.add(event, "a.pdf", "a");
        world.add(event, "b.txt", "b");
        EXPECT_EQ(test::messageOf([&] { world.storage->dissolveEvent(event); }),
            "Event contains only data files, please delete or move them manually.");
        EXPECT_EQ(event.files().get().count(), 2u);
    });
}

TEST_F(ScannedFoldersTest, ANestedShoeBoxFolderMergesIntoTheScannedOneAroundIt)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto owner = scanned(world);
        ShoeBoxFolderNodeData data;
        const auto nested = world.storage->library().create(std::move(data), NodeID::generate());
        world.storage->library().rootNode().shoeBox().folders().add(nested);
        setLocation(nested, urlNode(scan() / "N"));
        fs::create_directories(scan() / "N");
        std::ofstream(scan() / "N" / test::shoeBoxFileName) << "catalog";
        const auto file = world.add(nested, "in.jpg", "bytes");

        world.storage->dissolveNestedScannedFolder(nested, owner);
        EXPECT_EQ(world.storage->library().getOwner(file).runtimeID(), owner.runtimeID());
        EXPECT_EQ(file.path().str(), "N/in.jpg");
        EXPECT_FALSE(fs::exists(scan() / "N" / test::shoeBoxFileName));
        EXPECT_TRUE(fs::exists(scan() / "N/in.jpg"));
    });
}

TEST_F(ScannedFoldersTest, TheShoeBoxFolderOfACaptureDate)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        Metadata metadata;
        metadata.captureTime = ZonedTime::withOffset(637'500'000'000'000'000, 60); // 2021
        fs::create_directories(world.base() / "2021");
        std::ofstream(world.base() / "2021/Individual Photos") << "a file where the folder would go";

        const auto folder = world.storage->getShoeBoxTargetFolder(metadata, true);
        EXPECT_EQ(folder.path().str(), "2021/Individual%20Photos");
        EXPECT_EQ(folder.url(), urlNode(world.base() / "2021/Individual Photos (1)"));
        EXPECT_TRUE(fs::exists(world.base() / "2021/Individual Photos (1)" / test::shoeBoxFileName));
        EXPECT_FALSE(folder.runtimeFlags().dirty());
        EXPECT_EQ(folder.lockCounter(), 0);
        EXPECT_EQ(world.storage->getShoeBoxTargetFolder(metadata, false), folder);

        metadata.captureTime = ZonedTime::withOffset(637'800'000'000'000'000, 0); // 2022
        const auto later = world.storage->getShoeBoxTargetFolder(metadata, false);
        EXPECT_TRUE(later.localFlags().missing());
        EXPECT_FALSE(fs::exists(world.base() / "2022"));
    });
}

} // namespace
} // namespace quillo
