// Power loss at every moment of a catalog save: each state loads, and every
// catalog file holds the bytes it had before the save or after it.
#include <map>

#include <gtest/gtest.h>

#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// The catalog files below the folder, by relative name.
std::map<std::string, std::string> catalogFiles(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".quillonode")
            files[entry.path().lexically_relative(folder).string()] = test::readNative(entry.path());
    return files;
}

TEST(CatalogPowerLoss, EveryStateLoadsWithEachFileOldOrNew)
{
    test::TempDir temp;
    const auto folder = temp.path() / "lib";
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(folder));
        storage.assignLibrary(test::sampleLibrary(folder));
        storage.dispose(false);
        shutdownDriveWatcher();
    });
    const auto before = catalogFiles(folder);
    test::PowerLossStorage recording(temp.path());
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(folder));
        Library& library = storage.load();
        recording.start();
        // A change that moves no folder: the storage does not follow folder renames.
        library.rootNode().name(Text("Library after the save"));
        storage.organize(false);
        recording.stop();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
    const auto after = catalogFiles(folder);
    ASSERT_NE(before, after);

    test::TempDir scratch;
    auto result = recording.forEachState(scratch.path() / "state", [&](const fs::path& state, const std::string& what) {
        SCOPED_TRACE(what);
        for (const auto& [name, content] : catalogFiles(state / "lib")) {
            auto old = before.find(name);
            auto now = after.find(name);
            EXPECT_TRUE((old != before.end() && old->second == content) || (now != after.end() && now->second == content))
                << name << " is neither its old nor its new version";
        }
        for (const auto& [name, content] : before)
            EXPECT_TRUE(fs::exists(state / "lib" / name)) << name << " was lost";
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(state / "lib"));
            try {
                Library& library = storage.load();
                EXPECT_TRUE(test::onlyEvent(library));
            } catch (const std::exception& error) {
                ADD_FAILURE() << "does not load: " << error.what();
            }
            storage.dispose(true);
            shutdownDriveWatcher();
        });
    });
    test::reportPowerLossStates("catalog save", "catalog", result, recording);
}

} // namespace
} // namespace quillo
