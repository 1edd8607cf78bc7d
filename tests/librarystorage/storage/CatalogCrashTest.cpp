// A child process saving the catalog in a loop is killed at random moments;
// every reopen loads.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/librarystorage/revisions/CrashTrial.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/KillSeed.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

// Runs this test binary as its own child to see whether a catalog survives being killed in
// mid-save. The parent saves a sample library, passes its folder in this environment variable and
// starts the child with a filter for the one test that saves in an endless loop. It then kills the
// child after a random delay and loads the library again, five times over on the same folder, so
// each trial starts from what the last kill left.
constexpr const char* childVariable = "QUILLO_CATALOG_CRASH_FOLDER";

TEST(CatalogCrashChild, SavesUntilKilled)
{
    // In an ordinary run the variable is unset and the test skips; without this check the endless
    // loop below would hang the suite.
    const char* folder = std::getenv(childVariable);
    if (!folder)
        GTEST_SKIP() << "runs as the child of CatalogCrashTest";
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(std::filesystem::path(folder)));
        Library& library = storage.load();
        const auto event = test::onlyEvent(library);
        // Each round changes the event's caption and the library's name, so every save has
        // something new to write.
        for (int n = 0;; ++n) {
            event.caption(Text("Trip " + std::to_string(n)));
            library.rootNode().name(Text("Library " + std::to_string(n)));
            storage.organize(false);
        }
    });
    std::_Exit(1);
}

TEST(CatalogCrashTest, EveryReopenLoads)
{
    test::TempDir temp;
    const auto folder = temp.path() / "lib";
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(folder));
        storage.assignLibrary(test::sampleLibrary(folder));
        storage.dispose(false);
        shutdownDriveWatcher();
    });
    ::setenv(childVariable, folder.c_str(), 1);
    std::mt19937_64 random(test::killTestSeed());
    for (int trial = 0; trial < 5; ++trial) {
        // Read afresh for each trial, because the previous child has already changed the file.
        const std::string before = test::readNative(folder / test::libraryFileName);
        const pid_t child
            = test::spawnChild({"catalog-crash-child", "--gtest_filter=CatalogCrashChild.SavesUntilKilled"});
        // Killed while it saves: after its first write, however slowly it started.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Passing the deadline does not fail the trial by itself; the check after the loop catches
        // the case where no child ever saved.
        while (test::readNative(folder / test::libraryFileName) == before
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 300)(random)));
        test::killChild(child);
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(folder));
            EXPECT_NO_THROW({
                Library& library = storage.load();
                EXPECT_TRUE(test::onlyEvent(library));
            }) << "trial "
               << trial;
            storage.dispose(true);
            shutdownDriveWatcher();
        });
    }
    ::unsetenv(childVariable);
    // The quote before the word matters: the sample's own name, "Holiday Library", does not match,
    // while a child's "Library 7" does.
    EXPECT_NE(test::readNative(folder / test::libraryFileName).find("\"Library "), std::string::npos)
        << "the children saved";
}

} // namespace
} // namespace quillo
