// Outside changes regulated in a library whose catalog files are on disk:
// the event and shoe-box folder files that hold a changed record are
// written with the library file, so all of them say the same.
#include <filesystem>

#include <gtest/gtest.h>

#include "librarystorage/storage/ContainerAccess.h"
#include "tests/librarystorage/changes/ContainerWorld.h"
#include "tests/librarystorage/storage/CatalogRecords.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

using test::ContainerWorld;
using test::ScriptedDecisionMaker;
using CatalogInStepTest = test::ContainerWorldTest;

TEST_F(CatalogInStepTest, RenamedAndDeletedPhotosReachTheirFolderCatalogFiles)
{
    inWorld([](ContainerWorld& world) {
        world.folderStorage->duplicateDetector().initialize(*world.library);
        world.folderStorage->save();
        ASSERT_EQ(test::catalogDisagreements(world.base), "");
        const std::string firstID = world.library->getNodeID(world.first.runtimeID()).toString();
        const std::string secondID = world.library->getNodeID(world.second.runtimeID()).toString();

        fs::rename(world.eventFolder() / "img1.jpg", world.eventFolder() / "beach.jpg");
        fs::remove(world.shoeBoxFolder() / "img2.jpg");
        ScriptedDecisionMaker keep; // the deleted photo stays, flagged missing
        world.settle(keep);
        EXPECT_EQ(world.first.url(), urlNode(world.eventFolder() / "beach.jpg"));
        EXPECT_TRUE(world.second.localFlags().missing());
        EXPECT_TRUE(world.event.runtimeFlags().dirty());
        EXPECT_TRUE(world.folder.runtimeFlags().dirty());

        world.folderStorage->save();
        EXPECT_EQ(test::catalogDisagreements(world.base), "");
        const auto inEvent = test::fileRecordsOf(world.eventFolder() / test::eventFileName);
        ASSERT_TRUE(inEvent.contains(firstID));
        EXPECT_NE(inEvent.at(firstID).path.find("beach.jpg"), std::string::npos) << inEvent.at(firstID).toString();
        const auto inFolder = test::fileRecordsOf(world.shoeBoxFolder() / test::shoeBoxFileName);
        ASSERT_TRUE(inFolder.contains(secondID));
        EXPECT_NE(inFolder.at(secondID).localFlags.find("missing"), std::string::npos)
            << inFolder.at(secondID).toString();
    });
}

// A folder catalog file that cannot be written stays marked, and so does
// the storage, until a later save writes it.
TEST_F(CatalogInStepTest, AFolderFileThatCouldNotBeWrittenIsWrittenByALaterSave)
{
    inWorld([](ContainerWorld& world) {
        world.folderStorage->duplicateDetector().initialize(*world.library);
        const fs::path eventFile = world.eventFolder() / test::eventFileName;
        fs::remove(eventFile);
        fs::create_directory(eventFile); // no file can replace a folder
        fs::rename(world.eventFolder() / "img1.jpg", world.eventFolder() / "beach.jpg");
        ScriptedDecisionMaker keep;
        world.settle(keep);
        world.folderStorage->save();
        EXPECT_TRUE(world.event.runtimeFlags().dirty());
        EXPECT_TRUE(world.folderStorage->dirty());

        fs::remove(eventFile);
        world.folderStorage->save();
        EXPECT_FALSE(world.event.runtimeFlags().dirty());
        EXPECT_EQ(test::catalogDisagreements(world.base), "");
    });
}

} // namespace
} // namespace quillo
