/*
 * Checks how organise progress becomes a message, an amount text and a position on one bar, and
 * how scan progress becomes a text.
 */
#include "librarystorage/registry/PayloadProgress.h"

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "librarybase/store/Library.h"
#include "tests/support/LoopTest.h"

namespace quillo::registry {
namespace {

using Step = BramoLibraryStorageFolder::OrganizeStep;

TEST(PayloadProgressTest, OrganiseStepsFillOneBarInSixths)
{
    struct Case {
        Step step;
        std::uint64_t done;
        std::uint64_t total;
        OrganizeProgressView expected;
    };
    // Each step owns 1000 of the 6000 units and fills them in proportion. Event files start at
    // 2000, so 5 of 10 gives 2500; storing events starts at 4000, so 1 of 3 gives 4333, rounded
    // down. A total of 0 stays at the start of the step with a blank amount, which avoids a
    // division by zero.
    const Case cases[] = {
        {Step::shoebox, 0, 0, {"Organizing individual photos", " ", 0, 6000}},
        {Step::eventFiles, 5, 10, {"Organizing photos in events", "5 of 10", 2500, 6000}},
        {Step::eventFiles, 0, 0, {"Organizing photos in events", " ", 2000, 6000}},
        {Step::storeShoeBoxFolders, 3, 3, {"Storing individual photo folder catalogs", "3 of 3", 6000, 6000}},
        {Step::storeEvents, 1, 3, {"Storing event catalogs", "1 of 3", 4333, 6000}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(organizeProgressView({c.step, c.done, c.total}), c.expected) << c.expected.message;
}

TEST(PayloadProgressTest, ScanTextNamesTheFolderElseTheContainer)
{
    Library library;
    library.initializeRootNode(RootNodeData{});
    EventNodeData eventData;
    eventData.caption = Text("Trip");
    auto event = library.create(std::move(eventData));
    auto folder = library.create(ShoeBoxFolderNodeData{});
    // Only the text for a URL is asked for inside a loop, and the drive watcher is shut down
    // before that loop ends.
    test::runInLoop([] {
        EXPECT_NE(getScanProgressText({urlNode(std::filesystem::path("/srv/photos")), {}}).find("srv/photos"),
                  std::string::npos);
        shutdownDriveWatcher();
    });
    EXPECT_EQ(getScanProgressText({{}, event.runtimeID()}), "Trip");
    EXPECT_EQ(getScanProgressText({{}, folder.runtimeID()}), "Photo Stream");
    // With neither a folder nor a container the text is empty.
    EXPECT_EQ(getScanProgressText({}), "");
}

} // namespace
} // namespace quillo::registry
