// Power loss at every moment of a move into folders made for it: in every
// state the photo is whole at its old place or its new one, and once the
// move has returned, at its new one.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/storage/Storage.h"
#include "filesystem/io/FileCopy.h"
#include "librarybase/rules/BuiltinNodes.h"
#include "librarystorage/storage/FsAccess.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// The sample event's file a.jpg, in the catalog.
Node<FileNodeData> adoptPhoto(BramoLibraryStorageFolder& storage)
{
    std::vector<BramoLibraryStorageFolder::AdoptedFileInfo> files(1);
    files[0].subPath = "a.jpg";
    files[0].checksum[0] = 1;
    files[0].weakChecksum[0] = 1;
    return storage.adoptFiles(test::onlyEvent(storage.library()), files)[0];
}

TEST(FolderPowerLoss, AFileMovedIntoNewFoldersIsAlwaysSomewhere)
{
    struct Case {
        const char* name;
        const char* key;
        bool made;          // the file is new: it has no old place
        const char* target; // below the library folder; its folders are new
        // Puts lib/2020/07-01 Trip/a.jpg (or a new file) at the target; returns where it went.
        std::function<URLNode(BramoLibraryStorageFolder&, URLNode source, URLNode target)> move;
    };
    const std::string photo = test::randomBytes(200'000, 7);
    const Case cases[] = {
        {"a move into a new year folder", "new_year_folder", false, "2021/Individual Photos/a.jpg",
         [](BramoLibraryStorageFolder& storage, URLNode source, URLNode target) {
             URLLock lock = writeLockURLNodes({source, target.parent()});
             return moveOrCopyFile(lock, source, target, storage.library().rootNode().runtimeID(), false);
         }},
        // As the set-aside of a synchronisation does.
        {"a set-aside into new folders of \"remotely-deleted\"", "set_aside", false,
         "remotely-deleted/2020/07-01 Trip/a.jpg",
         [](BramoLibraryStorageFolder&, URLNode source, URLNode target) {
             URLLock lock = writeLockURLNodes({source, target.parent()});
             createDirectory(target.parent().url(), true);
             moveFileLocked(lock, source, target, true);
             return target;
         }},
        {"a move into the library trash, its folder new", "library_trash", false, ".trash",
         [](BramoLibraryStorageFolder& storage, URLNode, URLNode) {
             createMissingBuiltinNodes(storage.library(), nullptr);
             const auto file = adoptPhoto(storage);
             storage.moveToLibraryTrash({file});
             return file.url();
         }},
        {"a new file in new folders", "new_file", true, "2020/07-01 Trip/New/Sub/b.jpg",
         [&photo](BramoLibraryStorageFolder& storage, URLNode, URLNode) {
             const auto file = storage.createFile(test::onlyEvent(storage.library()), "New/Sub/b.jpg",
                                                  [&photo](FileStream& out) { out.write(photo); });
             return file.url();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path library = dir.path() / "lib";
        const fs::path source = dir.write("lib/2020/07-01 Trip/a.jpg", photo);
        test::PowerLossStorage storage(dir.path());
        fs::path placed;
        test::runInLoop([&] {
            BramoLibraryStorageFolder folder(urlNode(library));
            folder.assignLibrary(test::sampleLibrary(library));
            storage.start();
            placed = c.move(folder, urlNode(source), urlNode(library / c.target)).toNativePath();
            storage.stop();
            folder.dispose(true);
            shutdownDriveWatcher();
        });
        ASSERT_EQ(test::readNative(placed), photo);
        const fs::path from = source.lexically_relative(dir.path());
        const fs::path to = placed.lexically_relative(dir.path());
        test::TempDir scratch;
        const auto result = storage.forEachState(scratch.path() / "state", [&](const fs::path& state,
                                                                              const std::string& what) {
            SCOPED_TRACE(what);
            const bool atSource = !c.made && fs::exists(state / from);
            const bool atTarget = fs::exists(state / to);
            EXPECT_TRUE(c.made || atSource || atTarget) << "the photo was lost";
            if (atSource) {
                EXPECT_EQ(test::readNative(state / from), photo);
            }
            if (atTarget) {
                EXPECT_EQ(test::readNative(state / to), photo);
            }
        });
        test::reportPowerLossStates(c.name, c.key, result, storage);
    }
}

// A duplicate whose folder is gone is restored from the file that loses to
// it: in every state the photo is somewhere, in the library or the trash.
TEST(FolderPowerLoss, ADuplicateRestoredIntoItsLostFolderIsAlwaysSomewhere)
{
    test::TempDir temp;
    test::UserTrashHome home(temp.path() / "data");
    const std::string photo = test::randomBytes(100'000, 8);
    test::PowerLossStorage storage(temp.path());
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto missing = world.add(world.nodes.folder, "sub/old.jpg", photo);
        fs::remove_all(world.box() / "sub");
        missing.localFlags().missing(true);
        const auto file = world.add(world.nodes.event, "new.jpg", photo);
        file.localFlags().removeIfDuplicate(true);
        fs::create_directories(temp.path() / "data/Trash/files");
        fs::create_directories(temp.path() / "data/Trash/info");
        storage.start();
        EXPECT_TRUE(world.storage->organizeImage(file));
        storage.stop();
        EXPECT_EQ(test::readNative(world.box() / "sub/old.jpg"), photo);
    });
    test::TempDir scratch;
    auto result = storage.forEachState(scratch.path() / "state", [&](const fs::path& state,
                                                                    const std::string& what) {
        SCOPED_TRACE(what);
        int whole = 0;
        for (const auto& entry : fs::recursive_directory_iterator(state))
            if (entry.is_regular_file() && entry.path().extension() == ".jpg" &&
                test::readNative(entry.path()) == photo)
                ++whole;
        EXPECT_GE(whole, 1) << "the photo was lost";
    });
    // The user's trash keeps its description beside the file unsynced; the photo is what counts here.
    std::erase_if(result.lostAfterReturn, [](const std::string& lost) { return lost.starts_with("data/Trash/info/"); });
    test::reportPowerLossStates("a duplicate restored into its lost folder", "restored_duplicate", result, storage);
}

} // namespace
} // namespace quillo
