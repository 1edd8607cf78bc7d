#include "app-web/server/ServerApp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/drives/DriveList.h"
#include "core/runtime/Task.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/app-web/server/LibraryFolders.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

class ServerAppTest : public ::testing::Test {
protected:
    BramoServerApp::Options options() const
    {
        BramoServerApp::Options result;
        result.paths.globalCachePath = temp.path() / "cache";
        result.paths.jitCachePath = temp.path() / "jitcache";
        result.paths.librariesPath = libraries();
        return result;
    }
    fs::path libraries() const { return temp.path() / "data" / "libraries"; }

    // Starts the application, waits for its start activity, runs the body and shuts it down.
    void run(const std::function<void(BramoServerApp&)>& body)
    {
        test::runInLoop([&] {
            {
                BramoServerApp app(options());
                app.startActivity()->joinUninterruptible();
                body(app);
                app.shutdown();
            }
            shutdownDriveWatcher();
        });
    }

    test::TempDir temp;
};

TEST_F(ServerAppTest, AMissingLibrariesFolderIsCreatedAndHoldsNoLibrary)
{
    run([&](BramoServerApp& app) {
        EXPECT_TRUE(fs::is_directory(libraries()));
        EXPECT_TRUE(app.libraryRegistry().libraries().empty());
    });
}

TEST_F(ServerAppTest, StartLoadsEveryLibraryFolderAndActivatesIt)
{
    test::writeLibrary(libraries() / "a");
    test::writeLibrary(libraries() / "legacy", test::CatalogName::legacy);
    test::writeLibrary(libraries() / "with.dot");
    test::writeLibrary(libraries() / ".hidden");
    fs::create_directories(libraries() / "no catalog");
    temp.write("data/libraries/plain", "not a library");
    test::LogCapture log;
    run([&](BramoServerApp& app) {
        auto& registry = app.libraryRegistry();
        ASSERT_EQ(registry.libraries().size(), 3u);
        for (const auto& payload : registry.loadedPayloads()) {
            EXPECT_TRUE(payload->isActive()) << payload->path();
            EXPECT_TRUE(fs::exists(payload->path() / ".lock"));
        }
        EXPECT_FALSE(fs::exists(libraries() / ".hidden" / ".lock"));
        EXPECT_TRUE(log.contains("Failed to load library '" + (libraries() / "no catalog").string() +
                                 "': Library file does not exist"));
        int enabled = 0;
        for (const auto& line : log.lines())
            enabled += line.find("ENABLE FOR ") != std::string::npos;
        EXPECT_EQ(enabled, 3);

        // The list follows the registry's records once the update action ran.
        while (app.libraries().size() < 3)
            sleep(std::chrono::milliseconds(20));
        for (const auto& info : app.libraries()) {
            EXPECT_EQ(info->name, "Holiday Library");
            EXPECT_EQ(info->state, registry::PayloadState::open);
            EXPECT_FALSE(info->instanceID.empty());
        }
        // Each record gets its numbers from its statistics task.
        auto counted = [&] {
            for (const auto& info : app.libraries())
                if (info->numberOfImages != 2)
                    return false;
            return true;
        };
        for (int i = 0; i < 500 && !counted(); ++i)
            sleep(std::chrono::milliseconds(10));
        EXPECT_TRUE(counted());
        for (const auto& info : app.libraries())
            EXPECT_EQ(info->size, static_cast<std::int64_t>(test::sampleFileBytes));
    });
    for (const char* name : {"a", "legacy", "with.dot"})
        EXPECT_FALSE(fs::exists(libraries() / name / ".lock")) << name;
    EXPECT_GE(log.find("Local libraries dispose complete."), 0);
}

} // namespace
} // namespace quillo
