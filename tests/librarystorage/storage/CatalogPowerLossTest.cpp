// Power loss at every moment of a catalog save: each state loads, and every
// catalog file holds the bytes it had before the save or after it.
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "librarystorage/storage/ContainerAccess.h"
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
    // Keys are relative to the folder, so the maps of the real library and of a state rebuilt
    // elsewhere can be compared directly.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".quillonode")
            files[entry.path().lexically_relative(folder).string()] = test::readNative(entry.path());
    return files;
}

// Hidden temporaries of catalog files below the folder.
std::vector<std::string> catalogTemporaries(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The dot after "quillonode" lets both the plain form, ".quillonode.tmp", and the numbered
        // form, ".quillonode.12.tmp", match, but not a finished catalog file.
        if (name.starts_with(".") && name.find(".quillonode.") != std::string::npos && name.ends_with(".tmp"))
            found.push_back(entry.path().lexically_relative(folder).string());
    }
    return found;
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
    // Taken before the recorded save, this is the old version that each state is compared with.
    const auto before = catalogFiles(folder);
    test::PowerLossStorage recording(temp.path());
    test::runInLoop([&] {
        BramoLibraryStorageFolder storage(urlNode(folder));
        Library& library = storage.load();
        // Recording starts after the load and stops before the dispose, so the states come from
        // the save alone.
        recording.start();
        // A change that moves no folder: the storage does not follow folder renames.
        library.rootNode().name(Text("Library after the save"));
        storage.organize(false);
        recording.stop();
        storage.dispose(true);
        shutdownDriveWatcher();
    });
    const auto after = catalogFiles(folder);
    // If the save had changed nothing, old and new would be equal and the comparisons below would
    // prove little.
    ASSERT_NE(before, after);

    // The states are built in a directory of their own, outside the tree that was recorded.
    test::TempDir scratch;
    auto result = recording.forEachState(scratch.path() / "state", [&](const fs::path& state, const std::string& what) {
        SCOPED_TRACE(what);
        // The bytes are compared before the load, since loading itself changes the folder by
        // removing temporaries. Each file is judged on its own, so a state may mix old and new
        // files.
        for (const auto& [name, content] : catalogFiles(state / "lib")) {
            auto old = before.find(name);
            auto now = after.find(name);
            EXPECT_TRUE((old != before.end() && old->second == content) || (now != after.end() && now->second == content))
                << name << " is neither its old nor its new version";
        }
        // The loop above sees just the files that are there; this one catches a file that has
        // disappeared.
        for (const auto& [name, content] : before)
            EXPECT_TRUE(fs::exists(state / "lib" / name)) << name << " was lost";
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(state / "lib"));
            // Catching here reports the failure under this state's trace and still lets the
            // storage be disposed and the watcher shut down.
            try {
                Library& library = storage.load();
                EXPECT_TRUE(test::onlyEvent(library));
                // A state may well hold temporaries of the interrupted save; they have to be gone
                // once the load returns.
                EXPECT_EQ(catalogTemporaries(state / "lib"), std::vector<std::string>{}) << "left after the load";
            } catch (const std::exception& error) {
                ADD_FAILURE() << "does not load: " << error.what();
            }
            storage.dispose(true);
            shutdownDriveWatcher();
        });
    });
    test::reportPowerLossStates("catalog save", "catalog", result, recording);
}

// An event's folder moves by its caption or its date, and a file in it gets
// a new caption: the folder is renamed (into a new year folder for the
// date) and its catalog file rewritten. Each state loads with the old or the
// new captions, and the photo is whole in one of the event's folders.
TEST(CatalogPowerLoss, AnEventMovedByItsCaptionOrDateKeepsItsPhotoAndLoads)
{
    struct Case {
        const char* name;
        const char* key;
        const char* caption;
        DateTime keyTime;
        const char* place; // the photo's new place
    };
    // Both cases set caption and date, but each changes a different part of the path: the first
    // turns "07-01 Trip" into "07-01 Journey" within 2020, the second keeps "07-01 Trip" and moves
    // it from 2020 to 2021.
    const Case cases[] = {
        {"caption", "event_caption", "Journey", DateTime{2020, 7, 1, 12, 0, 0}, "2020/07-01 Journey/img1.jpg"},
        {"date in another year", "event_date", "Trip", DateTime{2021, 7, 1, 12, 0, 0}, "2021/07-01 Trip/img1.jpg"},
    };
    const std::string photo(6000, 'p');
    const std::string oldPlace = "2020/07-01 Trip/img1.jpg";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const auto folder = temp.path() / "lib";
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(folder));
            storage.assignLibrary(test::sampleLibrary(folder));
            storage.dispose(false);
            shutdownDriveWatcher();
        });
        // Written before the recording begins, so the photo belongs to the starting state and its
        // known bytes can be checked in each later one.
        std::ofstream(folder / oldPlace, std::ios::binary) << photo;
        const auto before = catalogFiles(folder);
        test::PowerLossStorage recording(temp.path());
        test::runInLoop([&] {
            BramoLibraryStorageFolder storage(urlNode(folder));
            Library& library = storage.load();
            recording.start();
            const auto event = test::onlyEvent(library);
            event.caption(Text(c.caption));
            event.keyTime(c.keyTime);
            // This changes the catalog file's content as well as the folder's place, so the save
            // has to both move and rewrite.
            filesOf(event.runtimeID()).front().caption(Text("Renamed"));
            storage.organize(false);
            recording.stop();
            storage.dispose(true);
            shutdownDriveWatcher();
        });
        // Makes sure the folder really moved; otherwise the states would say nothing about a
        // rename.
        ASSERT_TRUE(fs::exists(folder / c.place)) << recording.describeSteps();
        const auto after = catalogFiles(folder);

        // Old and new contents go into one set without their names, because the move changes the
        // paths: a file may rightly hold its old bytes at its new place.
        std::set<std::string> contents;
        for (const auto& [name, content] : before)
            contents.insert(content);
        for (const auto& [name, content] : after)
            contents.insert(content);
        test::TempDir scratch;
        auto result = recording.forEachState(scratch.path() / "state", [&](const fs::path& state, const std::string& what) {
            SCOPED_TRACE(what);
            for (const auto& [name, content] : catalogFiles(state / "lib"))
                EXPECT_TRUE(contents.count(content)) << name << " is neither an old nor a new catalog file";
            // Counts the photo over both places. Zero would mean it was lost, two that it was left
            // in both folders; where it exists, its 6000 bytes must be complete.
            int photos = 0;
            for (const std::string& place : {oldPlace, std::string(c.place)})
                if (fs::exists(state / "lib" / place)) {
                    ++photos;
                    EXPECT_EQ(test::readNative(state / "lib" / place), photo) << place;
                }
            EXPECT_EQ(photos, 1) << "the photo is not in exactly one of the event's folders";
            test::runInLoop([&] {
                BramoLibraryStorageFolder storage(urlNode(state / "lib"));
                try {
                    Library& library = storage.load();
                    const auto event = test::onlyEvent(library);
                    EXPECT_EQ(catalogTemporaries(state / "lib"), std::vector<std::string>{}) << "left after the load";
                    ASSERT_TRUE(event);
                    // The two captions are checked separately, so this test does not demand that
                    // they change together. In the date case the new caption is also "Trip", which
                    // leaves that one value.
                    EXPECT_TRUE(event.caption().str() == "Trip" || event.caption().str() == c.caption);
                    const auto file = filesOf(event.runtimeID()).front();
                    EXPECT_TRUE(file.caption().str() == "First" || file.caption().str() == "Renamed");
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "does not load: " << error.what();
                }
                storage.dispose(true);
                shutdownDriveWatcher();
            });
        });
        test::reportPowerLossStates(std::string("event moved by its ") + c.name, c.key, result, recording);
    }
}

} // namespace
} // namespace quillo
