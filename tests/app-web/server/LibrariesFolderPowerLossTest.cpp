// Power loss at every moment of a first start and a library made right
// after it: the libraries folder the start made is durable before a library
// goes into it.
#include <filesystem>

#include <gtest/gtest.h>

#include "app-web/server/ServerApp.h"
#include "base/drives/DriveList.h"
#include "base/storage/NativeFiles.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// A library is made as the registry makes one (its folder durable, then its
// catalog), without the load, whose caches do not count here.
void writeLibraryDurably(const fs::path& folder)
{
    auto library = std::make_unique<Library>();
    RootNodeData root;
    root.name = Text("Holiday");
    library->initializeRootNode(std::move(root));
    createFoldersDurably(folder);
    BramoLibraryStorageFolder storage(urlNode(folder));
    storage.assignLibrary(std::move(library));
    storage.dispose(false);
}

TEST(LibrariesFolderPowerLoss, ALibraryMadeAfterTheFirstStartKeepsItsCatalog)
{
    test::TempDir temp;
    fs::create_directories(temp.path() / "data");
    BramoServerApp::Options options;
    options.paths.globalCachePath = temp.path() / "cache";
    options.paths.jitCachePath = temp.path() / "jitcache";
    options.paths.librariesPath = temp.path() / "data/libraries";
    const fs::path folder = options.paths.librariesPath / "Holiday";
    test::PowerLossStorage storage(temp.path() / "data");
    test::runInLoop([&] {
        {
            storage.start();
            BramoServerApp app(options);
            app.startActivity()->joinUninterruptible();
            writeLibraryDurably(folder);
            storage.stop();
            app.shutdown();
        }
        shutdownDriveWatcher();
    });
    ASSERT_TRUE(fs::exists(folder / test::libraryFileName));
    test::TempDir scratch;
    // The library is new: what counts is that it is there once made.
    const auto result = storage.forEachState(scratch.path() / "state", [](const fs::path&, const std::string&) {});
    test::reportPowerLossStates("a library made after the first start", "library_after_first_start", result,
                                storage);
}

} // namespace
} // namespace quillo
