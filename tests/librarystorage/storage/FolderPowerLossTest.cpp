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
#include "librarystorage/changes/ContainerDuplicates.h"
#include "librarystorage/changes/DecisionOperations.h"
#include "librarystorage/storage/FsAccess.h"
#include "librarystorage/storage/UserTrash.h"
#include "tests/librarystorage/changes/ContainerWorld.h"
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
    // One entry goes in, so the node of a.jpg is element 0 of what adoptFiles returns. The library
    // trash case needs this node because moveToLibraryTrash takes nodes, not paths.
    std::vector<BramoLibraryStorageFolder::AdoptedFileInfo> files(1);
    files[0].subPath = "a.jpg";
    // Only the first byte of each checksum is set here, and neither is computed from the photo.
    // The test compares file contents, never these values.
    files[0].checksum[0] = 1;
    files[0].weakChecksum[0] = 1;
    return storage.adoptFiles(test::onlyEvent(storage.library()), files)[0];
}

// How many files below the folder hold exactly these bytes.
int wholeCopiesBelow(const fs::path& folder, const std::string& content)
{
    // The whole content is compared, so a truncated file counts as 0. The name and place of a copy
    // play no part: a whole copy under a temporary name or in the trash counts as well.
    int whole = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && test::readNative(entry.path()) == content)
            ++whole;
    return whole;
}

// For each case a fresh library is built, the move runs between start() and stop(), and the states
// gathered from that span are then rebuilt one by one and checked. A case differs from the next in
// its `move` function and in whether an old place exists.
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
    // With random content, a file that was cut short, or that has the right length but lost part
    // of its data, compares unequal to the photo.
    const std::string photo = test::randomBytes(200'000, 7);
    const Case cases[] = {
        {"a move into a new year folder", "new_year_folder", false, "2021/Individual Photos/a.jpg",
         [](BramoLibraryStorageFolder& storage, URLNode source, URLNode target) {
             // The lock names both ends of the move: the source file and the folder that receives
             // it. That folder does not exist yet. The last argument, false, asks for a move
             // rather than a copy.
             URLLock lock = writeLockURLNodes({source, target.parent()});
             return moveOrCopyFile(lock, source, target, storage.library().rootNode().runtimeID(), false);
         }},
        // As the set-aside of a synchronisation does.
        {"a set-aside into new folders of \"remotely-deleted\"", "set_aside", false,
         "remotely-deleted/2020/07-01 Trip/a.jpg",
         [](BramoLibraryStorageFolder&, URLNode source, URLNode target) {
             URLLock lock = writeLockURLNodes({source, target.parent()});
             // Three levels are missing here: remotely-deleted, 2020 and 07-01 Trip. They are made
             // before the move, so states in which the folders exist and the photo has not arrived
             // are part of what is checked.
             createDirectory(target.parent().url(), true);
             moveFileLocked(lock, source, target, true);
             return target;
         }},
        {"a move into the library trash, its folder new", "library_trash", false, ".trash",
         [](BramoLibraryStorageFolder& storage, URLNode, URLNode) {
             // Source and target are ignored in this case: the trash chooses the place, and the
             // node's URL tells it after the move. The builtin nodes and the adoption come first
             // because the move works on a node in the catalog. Both steps run after start(), so
             // they are recorded too.
             createMissingBuiltinNodes(storage.library(), nullptr);
             const auto file = adoptPhoto(storage);
             storage.moveToLibraryTrash({file});
             return file.url();
         }},
        {"a new file in new folders", "new_file", true, "2020/07-01 Trip/New/Sub/b.jpg",
         [&photo](BramoLibraryStorageFolder& storage, URLNode, URLNode) {
             // The path is relative to the event's folder 2020/07-01 Trip, which gives the case's
             // target below the library. The content comes from the callback writing to the
             // stream, so there is no old place to fall back on.
             const auto file = storage.createFile(test::onlyEvent(storage.library()), "New/Sub/b.jpg",
                                                  [&photo](FileStream& out) { out.write(photo); });
             return file.url();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const fs::path library = dir.path() / "lib";
        // The photo is written before start(), so its own creation is not among the recorded
        // operations.
        const fs::path source = dir.write("lib/2020/07-01 Trip/a.jpg", photo);
        test::PowerLossStorage storage(dir.path());
        // Declared outside the loop's lambda because the checks that need it run after the loop
        // has ended.
        fs::path placed;
        test::runInLoop([&] {
            BramoLibraryStorageFolder folder(urlNode(library));
            folder.assignLibrary(test::sampleLibrary(library));
            // Recording begins after the library is assigned and ends before the folder is
            // disposed. Set-up and teardown would otherwise add states that have nothing to do
            // with the move.
            storage.start();
            placed = c.move(folder, urlNode(source), urlNode(library / c.target)).toNativePath();
            storage.stop();
            folder.dispose(true);
            shutdownDriveWatcher();
        });
        // The live end result is asserted first. If the photo were not whole at `placed`,
        // comparing the states against that path would prove nothing.
        ASSERT_EQ(test::readNative(placed), photo);
        // Each state is rebuilt under another root, so both places are kept relative to the
        // temporary folder. The source becomes lib/2020/07-01 Trip/a.jpg and is looked up below
        // `state`.
        const fs::path from = source.lexically_relative(dir.path());
        const fs::path to = placed.lexically_relative(dir.path());
        test::TempDir scratch;
        const auto result = storage.forEachState(scratch.path() / "state", [&](const fs::path& state,
                                                                              const std::string& what) {
            SCOPED_TRACE(what);
            // In the new-file case a.jpg also lies at the source path, but it is not the file
            // being made. Leaving it out keeps it from standing in for b.jpg.
            const bool atSource = !c.made && fs::exists(state / from);
            const bool atTarget = fs::exists(state / to);
            // A new file may be absent in a state, since power can fail before it is finished. The
            // checks below still demand that it is whole wherever it does appear.
            EXPECT_TRUE(c.made || atSource || atTarget) << "the photo was lost";
            // Both places are checked on their own: a half-written target fails even while the
            // source is still whole, because a reader would find a broken photo under its final
            // name.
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
    // The user's trash is placed in data, below the recorded folder. The file that loses to the
    // duplicate therefore stays inside the states and is found by wholeCopiesBelow.
    test::UserTrashHome home(temp.path() / "data");
    const std::string photo = test::randomBytes(100'000, 8);
    test::PowerLossStorage storage(temp.path());
    test::runInLoop([&] {
        test::FileWorld world(temp);
        // The file is added with its content, then its folder is deleted and the node marked
        // missing. The catalog still knows sub/old.jpg while nothing is left of it on disk.
        const auto missing = world.add(world.nodes.folder, "sub/old.jpg", photo);
        fs::remove_all(world.box() / "sub");
        missing.localFlags().missing(true);
        const auto file = world.add(world.nodes.event, "new.jpg", photo);
        // This flag makes the new file the one that gives way, so its bytes must serve to restore
        // old.jpg before or while it leaves its own place.
        file.localFlags().removeIfDuplicate(true);
        // The trash folders are made before start(), which keeps their creation out of the
        // recording. The folder made during it is sub; a trash that is still new is covered by
        // AFileMovedToTheUserTrashKeepsItsRecord.
        fs::create_directories(temp.path() / "data/Trash/files");
        fs::create_directories(temp.path() / "data/Trash/info");
        storage.start();
        EXPECT_TRUE(world.storage->organizeImage(file));
        storage.stop();
        EXPECT_EQ(test::readNative(world.box() / "sub/old.jpg"), photo);
    });
    test::TempDir scratch;
    const auto result = storage.forEachState(scratch.path() / "state", [&](const fs::path& state,
                                                                          const std::string& what) {
        SCOPED_TRACE(what);
        // At least one copy is asked for, not exactly one, because the restored file and the old
        // one may exist side by side for a while.
        EXPECT_GE(wholeCopiesBelow(state, photo), 1) << "the photo was lost";
    });
    test::reportPowerLossStates("a duplicate restored into its lost folder", "restored_duplicate", result, storage);
}

// What the resolution of changes found on disk moves into folders it makes:
// in every state the photo is whole somewhere, and once the operation has
// returned, where it went.
TEST(FolderPowerLoss, ChangeResolutionsIntoNewFoldersKeepThePhoto)
{
    using test::ContainerWorld;
    // Prepares the library, calls `record` and moves the photo; returns where it went.
    using Run = std::function<fs::path(ContainerWorld&, const std::function<void()>& record)>;
    // A case first brings the library into the damaged condition, then calls `record`, then runs
    // the operation. Damage done after `record` would itself be recorded and could look like a
    // loss caused by the operation.
    struct Case {
        const char* name;
        const char* key;
        const char* photo; // the content of the sample's file that moves
        Run run;
    };
    const Case cases[] = {
        {"a shoe-box folder moved back into its lost parent", "shoe_box_moved_back", "second photo",
         [](ContainerWorld& world, const std::function<void()>& record) {
             // Renaming 2020 to Old takes the parent away from the shoe-box folder. Moving
             // Old/Individual Photos back therefore has to make 2020 again before the folder can
             // go into it.
             fs::rename(world.base / "2020", world.base / "Old");
             std::vector<Node<FileNodeData>> added;
             const MoveShoeBox moved{{urlNode(world.base / "Old/Individual Photos"),
                                      FolderOwner(world.library->rootNode()), world.folder}};
             record();
             world.regulator->processDetection(moved, added);
             return world.shoeBoxFolder() / "img2.jpg";
         }},
        {"a file moved back into its lost folder", "file_moved_back", "second photo",
         [](ContainerWorld& world, const std::function<void()>& record) {
             // The photo is brought to Found before its folder is deleted, so Found/img2.jpg
             // survives, and moveBackToSource must make the shoe-box folder anew.
             fs::create_directories(world.base / "Found");
             fs::rename(world.shoeBoxFolder() / "img2.jpg", world.base / "Found/img2.jpg");
             fs::remove_all(world.shoeBoxFolder());
             record();
             moveBackToSource(world.second, urlNode(world.base / "Found/img2.jpg"));
             return world.shoeBoxFolder() / "img2.jpg";
         }},
        {"a file put into lost-and-found", "lost_and_found", "second photo",
         [](ContainerWorld& world, const std::function<void()>& record) {
             // Nothing is damaged here: the photo is still at its usual place when recording
             // starts. The operation picks the name in lost-and-found, so its return value is the
             // place to check.
             record();
             return moveToLostAndFound(urlNode(world.base), urlNode(world.shoeBoxFolder() / "img2.jpg"))
                 .toNativePath();
         }},
        {"a copy merged back into its original's lost folder", "merged_back", "first photo content",
         [](ContainerWorld& world, const std::function<void()>& record) {
             // The event folder is copied and the copy registered as a duplicate; only then is the
             // original deleted and its first file marked missing. After that, the merge has to
             // take the photo from Trip Copy and rebuild the event's folder.
             fs::copy(world.eventFolder(), world.base / "Trip Copy", fs::copy_options::recursive);
             const auto copy = keepAsDuplicate(*world.storage, world.event, urlNode(world.base / "Trip Copy"));
             fs::remove_all(world.eventFolder());
             world.first.localFlags().missing(true);
             record();
             mergeBack(*world.storage, world.event, copy);
             return world.eventFolder() / "img1.jpg";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        test::UserTrashHome home(temp.path() / "data");
        test::PowerLossStorage storage(temp.path());
        fs::path placed;
        test::runInLoop([&] {
            {
                ContainerWorld world(temp.path() / "lib");
                placed = c.run(world, [&storage] { storage.start(); });
                storage.stop();
            }
            shutdownDriveWatcher();
        });
        // `photo` repeats text that the sample library writes itself. Should the two differ, this
        // assertion stops the case before its states are searched for content that never existed.
        ASSERT_EQ(test::readNative(placed), c.photo);
        test::TempDir scratch;
        const auto result = storage.forEachState(scratch.path() / "state", [&](const fs::path& state,
                                                                              const std::string& what) {
            SCOPED_TRACE(what);
            EXPECT_GE(wholeCopiesBelow(state, c.photo), 1) << "the photo was lost";
        });
        test::reportPowerLossStates(c.name, c.key, result, storage);
    }
}

// A photo moved to the user's trash is at its old place or in the trash's
// "files" with its whole record in "info", in every state; once the move has
// returned, in the trash with its record.
TEST(FolderPowerLoss, AFileMovedToTheUserTrashKeepsItsRecord)
{
    // This test needs no library and no loop: moveToUserTrash is called directly with a native
    // path.
    const std::string photo = test::randomBytes(100'000, 9);
    // Both starts matter: with a new trash, the files and info folders are themselves made during
    // the recording, while in the other round they exist beforehand.
    for (const bool trashExists : {false, true}) {
        SCOPED_TRACE(trashExists ? "the trash exists" : "the trash is new");
        test::TempDir temp;
        test::UserTrashHome home(temp.path() / "data");
        if (trashExists) {
            fs::create_directories(temp.path() / "data/Trash/files");
            fs::create_directories(temp.path() / "data/Trash/info");
        }
        const fs::path source = temp.write("lib/2020/a.jpg", photo);
        test::PowerLossStorage storage(temp.path());
        storage.start();
        const TrashedItem trashed = moveToUserTrash(source);
        storage.stop();
        ASSERT_EQ(test::readNative(trashed.trashedPath), photo);
        // The record left by the finished move is the reference for the states. Its header and
        // Path line are asserted first, since an empty record would otherwise be matched by an
        // empty one in a state.
        const std::string record = test::readNative(trashed.infoPath);
        ASSERT_TRUE(record.starts_with("[Trash Info]\nPath=")) << record;
        const fs::path from = source.lexically_relative(temp.path());
        const fs::path to = trashed.trashedPath.lexically_relative(temp.path());
        const fs::path info = trashed.infoPath.lexically_relative(temp.path());
        test::TempDir scratch;
        const auto result = storage.forEachState(scratch.path() / "state", [&](const fs::path& state,
                                                                              const std::string& what) {
            SCOPED_TRACE(what);
            const bool atSource = fs::exists(state / from);
            const bool inTrash = fs::exists(state / to);
            EXPECT_TRUE(atSource || inTrash) << "the photo was lost";
            if (atSource) {
                EXPECT_EQ(test::readNative(state / from), photo);
            }
            // The record is required as soon as the photo appears in the trash. The reverse is
            // allowed: a state with the photo at its source and a record already in info passes.
            if (inTrash) {
                EXPECT_EQ(test::readNative(state / to), photo);
                EXPECT_EQ(test::readNative(state / info), record) << "the trashed photo has no whole record";
            }
        });
        // Name and key differ between the two rounds, so their results are reported separately.
        test::reportPowerLossStates(trashExists ? "a move into the user's trash" : "a move into a new user's trash",
                                    trashExists ? "user_trash" : "new_user_trash", result, storage);
    }
}

} // namespace
} // namespace quillo
