// A fetch run as it goes: its progress, and files whose state changes while
// their bytes are on the way.
#include "librarystorage/registry/FileFetcher.h"

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "base/storage/Storage.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "tests/librarystorage/registry/FetchFixture.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LoopTest.h"
#include "tests/support/ScopedLanguage.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

using namespace fakes;

// The handler's onRead hook changes the file after the download has begun, so the fetcher must
// look at the file's state again before it places the bytes. downloadFile still returns true in
// each case: the result says that a copy was attempted, not that a file arrived.
TEST(FileFetcherRunTest, AFileThatChangesWhileItsBytesAreCopiedIsNotMovedIntoPlace)
{
    struct Case {
        const char* name;
        std::function<void(Node<FileNodeData>)> change;
        bool missing;
    };
    // The last value is the missing flag expected afterwards. It is false only in the first case,
    // where the change itself clears it; in the other two the fetcher has to leave it set.
    const Case cases[] = {
        {"becomes present", [](Node<FileNodeData> f) { f.localFlags().missing(false); }, false},
        {"goes to the trash", [](Node<FileNodeData> f) { f.flags().inTrash(true); }, true},
        {"goes to the just-in-time cache", [](Node<FileNodeData> f) { f.localFlags().jitCache(true); }, true},
    };
    for (const Case& c : cases) {
        test::runInLoopWithDrives([&] {
            FetchFixture run;
            auto file = run.addServedFile("a.jpg", 1);
            bool read = false;
            // The check of read below matters: were the hook not called, the state would never
            // change during the copy and the empty folder would prove nothing about it.
            run.handler.onRead = [&] {
                read = true;
                c.change(file);
            };
            EXPECT_TRUE(FileFetcher::downloadFile(file)) << c.name;
            EXPECT_TRUE(read) << c.name;
            EXPECT_TRUE(run.folderEntries().empty()) << c.name;  // neither the file nor its temporary
            EXPECT_EQ(file.localFlags().missing(), c.missing) << c.name;
            // Stays set even in the first case, where missing is already false: the flag goes with
            // placing the fetched bytes, and these were dropped.
            EXPECT_TRUE(file.localFlags().notDownloaded()) << c.name;
            run.fetcher.shutdown();
        });
    }
}

// The download holds no lock while the bytes arrive, so the file's folder
// may be renamed meanwhile (as an organize pass does when its event is
// renamed): the bytes are discarded, and neither a temporary file nor a
// folder made again at the old place is left behind.
TEST(FileFetcherRunTest, AFolderRenamedWhileTheBytesArriveKeepsNoTemporaryAndIsNotMadeAgain)
{
    struct Case {
        const char* name;
        bool folderOnDisk; // or made by the download
        bool duringCopy;   // or before the download makes the folder
    };
    const Case cases[] = {
        {"renamed before the folder is made", true, false},
        {"renamed while the bytes are copied", true, true},
        {"made for the download, renamed while the bytes are copied", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            FetchFixture run;
            auto file = run.addServedFile("a.jpg", 1);
            const std::filesystem::path renamed = run.temp.path() / "lib" / "Trip at dusk";
            if (c.folderOnDisk) {
                // event.txt stands for content that has to travel with the folder. Without
                // folderOnDisk the download makes the folder itself, and after the rename that
                // folder must end up empty.
                std::filesystem::create_directories(run.folder());
                run.temp.write("lib/Trip/event.txt", "kept");
            }
            bool moved = false;
            // The folder moves on disk first and the event's location follows in the same call, so
            // the file's URL resolves to the new place afterwards, as the tryGetURL check shows.
            auto rename = [&] {
                moved = true;
                std::filesystem::rename(run.folder(), renamed);
                setLocation(run.event, urlNode(renamed));
            };
            // onFirstChunk comes once the target folder exists, made by the test or by the
            // download. onRead comes before the download makes one, so there is something to
            // rename then only if the test created the folder.
            if (c.duringCopy)
                run.handler.onFirstChunk = rename;
            else
                run.handler.onRead = [&] {
                    if (c.folderOnDisk)
                        rename();
                };
            EXPECT_TRUE(FileFetcher::downloadFile(file));
            EXPECT_TRUE(moved);
            EXPECT_FALSE(std::filesystem::exists(run.folder()));
            // Compares the whole listing instead of looking for one temporary name, so a leftover
            // of any name fails the test.
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(renamed))
                left.push_back(entry.path().filename().string());
            EXPECT_EQ(left, c.folderOnDisk ? std::vector<std::string>{"event.txt"} : std::vector<std::string>{});
            EXPECT_EQ(file.tryGetURL(), urlNode(renamed / "a.jpg"));
            EXPECT_TRUE(file.localFlags().missing());
            run.fetcher.shutdown();
        });
    }
}

// Ten files are requested and the first attempt takes one off the queue, so the first report is 1
// done of 9. The last report still has 9 as its total: later attempts raise the done count and do
// not work the total out again.
TEST(FileFetcherRunTest, TheTotalIsTheQueueLeftAfterTheFirstAttempt)
{
    test::runInLoopWithDrives([] {
        FetchFixture run;
        std::vector<Node<FileNodeData>> files;
        for (std::uint8_t i = 1; i <= 10; ++i)
            files.push_back(run.addServedFile("f" + std::to_string(i) + ".jpg", i));
        std::vector<std::pair<std::int64_t, std::int64_t>> amounts;  // done, total
        std::shared_ptr<Activity> fetching;
        ConnectionContainer connections;
        // Looks for the activity whenever the list of activities changes, so its amounts are
        // followed from the first report on. Once fetching is set, further changes are passed
        // over; a second connection would record each amount twice.
        connections += activitiesChangedSignal().connect([&] {
            for (const auto& activity : activeActivities()) {
                if (fetching || activity->title() != "Downloading Missing Files\u2026")
                    continue;
                fetching = activity;
                connections += fetching->amountChangeSignal().connect(
                    [&](std::int64_t done, std::int64_t total) { amounts.emplace_back(done, total); });
            }
        });
        for (const auto& file : files)
            run.fetcher.requestFile(file);
        waitUntil([&] {
            return std::none_of(files.begin(), files.end(), [](auto f) { return f.localFlags().missing(); });
        });
        ASSERT_FALSE(amounts.empty());
        EXPECT_EQ(amounts.front(), std::make_pair(std::int64_t{1}, std::int64_t{9}));
        EXPECT_EQ(amounts.back().second, 9);
        run.fetcher.shutdown();
    });
}

// The superscript plus at the end of both texts is the mark of a text that was looked up and had
// no translation. A text that bypassed the catalogs would appear without it and fail the
// comparison.
TEST(FileFetcherRunTest, TheActivityTextsComeFromTheTranslationCatalogs)
{
    // German has no translations of them yet: each text shows the mark.
    test::ScopedLanguage german("de_DE");
    test::runInLoopWithDrives([] {
        FetchFixture run;
        auto file = run.addServedFile("a.jpg", 1);
        // Collects the texts at each change of the list, because the activity may be gone by the
        // time the file has arrived. Title and message are kept as a pair, so both must have been
        // shown by the same activity.
        std::vector<std::pair<std::string, std::string>> shown;
        ConnectionContainer connections;
        connections += activitiesChangedSignal().connect([&] {
            for (const auto& activity : activeActivities())
                shown.emplace_back(activity->title(), activity->message());
        });
        run.fetcher.requestFile(file);
        waitUntil([&] { return !file.localFlags().missing(); });
        const std::pair<std::string, std::string> expected{
            "Downloading Missing Files\u2026\u207A", "Synchronizing missing local files from remote instances\u207A"};
        EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end());
        run.fetcher.shutdown();
    });
}

} // namespace
} // namespace quillo::registry
