// A fetch run as it goes: its progress, and files whose state changes while
// their bytes are on the way.
#include "librarystorage/registry/FileFetcher.h"

#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "base/storage/Storage.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

using namespace fakes;

// A library whose event "Trip" (not on disk, stored here) holds files missing
// here, each served by the "quillo-file" handler; another instance is online.
struct FetchRun {
    FetchRun()
    {
        payload = std::make_shared<FakePayload>(temp.path() / "lib", journal, NodeID::generate());
        Library& library = payload->library();
        library.rootNode().loadURL(urlNode(temp.path() / "lib"));
        library.rootNode().shoeBox(library.create(ShoeBoxNodeData{}));
        EventNodeData eventData;
        eventData.localPath = NodePath(Text("Trip"));
        event = library.create(std::move(eventData));
        event.localFlags().missing(true);
        event.runtimeFlags().storeLocally(true);
        library.rootNode().events().add(event);
        payload->instance(payload->addInstance(host(9))).runtimeFlags().online(true);
    }

    Node<FileNodeData> addServedFile(const std::string& name, std::uint8_t checksum)
    {
        FileNodeData data;
        data.path = NodePath(Text(name));
        data.checksum.fill(checksum);
        auto file = payload->library().create(std::move(data));
        file.localFlags().missing(true);
        file.localFlags().notDownloaded(true);
        event.files().add(file);
        handler.sources[getQuilloFileURL(file).toString()] = urlNode(temp.write("source-" + name, "bytes")).url();
        return file;
    }

    std::filesystem::path folder() const { return temp.path() / "lib" / "Trip"; }

    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> names;
        if (std::filesystem::exists(folder())) {
            for (const auto& entry : std::filesystem::directory_iterator(folder()))
                names.push_back(entry.path().filename().string());
        }
        return names;
    }

    test::TempDir temp;
    FakeQuilloFileHandler& handler = FakeQuilloFileHandler::fresh();
    std::vector<std::string> journal;
    std::shared_ptr<FakePayload> payload;
    Node<EventNodeData> event;
    FileFetcher fetcher{[this] { return std::vector<PayloadRef>{payload}; }};
};

void waitUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 600 && !condition(); ++i)
        sleep(std::chrono::milliseconds(50));
}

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
            FetchRun run;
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
        FetchRun run;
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

} // namespace
} // namespace quillo::registry
