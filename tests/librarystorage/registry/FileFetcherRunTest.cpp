// A fetch run as it goes: its progress, and files whose state changes while
// their bytes are on the way.
#include "librarystorage/registry/FileFetcher.h"

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "base/storage/Storage.h"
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

TEST(FileFetcherRunTest, AFileThatChangesWhileItsBytesAreCopiedIsNotMovedIntoPlace)
{
    struct Case {
        const char* name;
        std::function<void(Node<FileNodeData>)> change;
        bool missing;
    };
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
            run.handler.onRead = [&] {
                read = true;
                c.change(file);
            };
            EXPECT_TRUE(FileFetcher::downloadFile(file)) << c.name;
            EXPECT_TRUE(read) << c.name;
            EXPECT_TRUE(run.folderEntries().empty()) << c.name;  // neither the file nor its temporary
            EXPECT_EQ(file.localFlags().missing(), c.missing) << c.name;
            EXPECT_TRUE(file.localFlags().notDownloaded()) << c.name;
            run.fetcher.shutdown();
        });
    }
}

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

TEST(FileFetcherRunTest, TheActivityTextsComeFromTheTranslationCatalogs)
{
    // German has no translations of them yet: each text shows the mark.
    test::ScopedLanguage german("de_DE");
    test::runInLoopWithDrives([] {
        FetchFixture run;
        auto file = run.addServedFile("a.jpg", 1);
        std::vector<std::pair<std::string, std::string>> shown;
        ConnectionContainer connections;
        connections += activitiesChangedSignal().connect([&] {
            for (const auto& activity : activeActivities())
                shown.emplace_back(activity->title(), activity->message());
        });
        run.fetcher.requestFile(file);
        waitUntil([&] { return !file.localFlags().missing(); });
        const std::pair<std::string, std::string> expected{
            "Downloading Missing Files\u2026\u207A", "Synchronzing missing local files from remote instances\u207A"};
        EXPECT_NE(std::find(shown.begin(), shown.end(), expected), shown.end());
        run.fetcher.shutdown();
    });
}

} // namespace
} // namespace quillo::registry
