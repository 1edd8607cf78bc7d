// Following another device's catalog changes on disk: files moved or
// renamed, containers deleted, and the helpers the file stages share.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "librarybase/rules/NodeQueries.h"
#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/sync/LibraryStructureChanges.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/support/LogCapture.h"

namespace quillo::sync {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the head update records before it changes the catalog.
struct StructureBefore {
    // Keyed by node, not by path or URL, so an entry is still found after the test renames the
    // node or puts it in another container.
    OldFiles files;
    OldEvents events;
    OldShoeBoxFolders folders;

    // Reads the live nodes, so a test must build this before it edits the catalog; built later,
    // old and new places would be equal and there would be nothing to follow. Files are recorded
    // even when tryGetURL gives no URL, while events and folders without one are left out.
    explicit StructureBefore(Library& library)
    {
        for (const FileNode file : allFiles(library)) {
            OldFileInfo info;
            info.url = file.tryGetURL();
            info.path = file.path().str();
            info.checksum = file.checksum();
            files[file] = info;
        }
        const auto root = library.rootNode();
        root.events().get().forEach([&](Node<EventNodeData> event) {
            // An event already in the trash is not recorded, so one that is recorded here and
            // trashed later counts as deleted since the snapshot.
            if (const URLNode url = event.tryGetURL(); url && !event.flags().inTrash())
                events[event] = url;
        });
        root.shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
            // No trash check here: a shoe-box folder shows its deletion by being gone from the
            // shoe box's list, as the test for deleted containers does it.
            if (const URLNode url = folder.tryGetURL())
                folders[folder] = url;
        });
    }
};

// One call of the error callback, kept so that a test can check which file failed as well as the
// texts.
struct ReportedFileError {
    FileNode file;
    std::string message;
    std::string detail;
};

// Runs the stage under test once and gathers its per-file errors. The callback appends and
// returns, so a refused file does not end the run, and an empty list means that no file was
// reported.
struct StructureRun {
    std::vector<ReportedFileError> errors;

    void operator()(test::FileWorld& world, StructureBefore& before)
    {
        handleChangedLibraryStructure(*world.storage, before.files, before.events, before.folders,
                                      [&](FileNode file, const std::string& message, const std::string& detail) {
                                          errors.push_back({file, message, detail});
                                      });
    }
};

// Changes the catalog's path alone; the bytes stay where they are until a StructureRun moves them.
// The path is relative to the file's container and URL-encoded, so a space is written %20.
void renameInCatalog(FileNode file, const char* path) { file.path(NodePath(Text(path))); }

// Covers a rename in place (A), a move to another container and subfolder (C) and an untouched
// file (D). Contents are compared as well as names, so that swapped files would show.
TEST(LibraryStructureChangesTest, FilesRenamedOrMovedElsewhereAreMovedOnDisk)
{
    test::TempDir temp;
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto a = world.add(world.nodes.event, "A.JPG", "a");
        const auto c = world.add(world.nodes.event, "sub/C.JPG", "c");
        const auto d = world.add(world.nodes.event, "D.JPG", "d");
        StructureBefore before(world.storage->library());

        renameInCatalog(a, "B.JPG");
        // C leaves the event before it joins the folder, and gets its new path last. Its place
        // thus goes from sub/C.JPG under the trip to deeper/C.JPG under the box, a directory that
        // the test does not create, so the move has to make it.
        world.nodes.event.files().remove(c);
        world.nodes.folder.files().add(c);
        renameInCatalog(c, "deeper/C.JPG");
        StructureRun run;
        run(world, before);

        EXPECT_TRUE(run.errors.empty());
        EXPECT_EQ(test::readNative(world.trip() / "B.JPG"), "a");
        EXPECT_FALSE(fs::exists(world.trip() / "A.JPG"));
        EXPECT_EQ(test::readNative(world.box() / "deeper/C.JPG"), "c");
        EXPECT_FALSE(fs::exists(world.trip() / "sub/C.JPG"));
        EXPECT_EQ(test::readNative(world.trip() / "D.JPG"), "d") << "an unchanged file stays";
        EXPECT_EQ(d.url(), urlNode(world.trip() / "D.JPG"));
    });
}

TEST(LibraryStructureChangesTest, ConflictingRenamesMoveWhatIsInTheWayAsideFirst)
{
    test::TempDir temp;
    test::runInLoop([&] {
        test::FileWorld world(temp);
        // A -> B, B -> C, C -> A: whichever goes first finds another in its way.
        const auto a = world.add(world.nodes.event, "A.JPG", "a");
        const auto b = world.add(world.nodes.event, "B.JPG", "b");
        const auto c = world.add(world.nodes.event, "C.JPG", "c");
        // A file the catalog does not know lies where D goes.
        const auto d = world.add(world.nodes.event, "D.JPG", "d");
        // Written straight to disk with no node, so the snapshot has no entry for it and the stage
        // can learn of it just by finding E.JPG occupied.
        std::ofstream(world.trip() / "E.JPG") << "stranger";
        // The stage sees this snapshot and the final catalog, not the steps between. For C that is
        // C.JPG before and A.JPG after; tmp.JPG exists in the catalog for a moment and must not
        // matter on disk.
        StructureBefore before(world.storage->library());

        // In this order no two files share a URL in the catalog on the way.
        renameInCatalog(c, "tmp.JPG");
        renameInCatalog(b, "C.JPG");
        renameInCatalog(a, "B.JPG");
        renameInCatalog(c, "A.JPG");
        renameInCatalog(d, "E.JPG");
        StructureRun run;
        run(world, before);

        EXPECT_TRUE(run.errors.empty());
        EXPECT_EQ(test::readNative(world.trip() / "B.JPG"), "a");
        EXPECT_EQ(test::readNative(world.trip() / "C.JPG"), "b");
        EXPECT_EQ(test::readNative(world.trip() / "A.JPG"), "c");
        EXPECT_EQ(test::readNative(world.trip() / "E.JPG"), "d");
        // The stranger has no catalog entry to give it another place, so it keeps the name it got
        // when moved aside: E.JPG is taken by D's bytes, and the first free name is E (1).JPG.
        EXPECT_EQ(test::readNative(world.trip() / "E (1).JPG"), "stranger");
        EXPECT_FALSE(fs::exists(world.trip() / "D.JPG"));
        // Within the cycle, a file moved aside is still owed its own new place. A leftover
        // numbered name would mean that its bytes were parked and then not brought on from there.
        EXPECT_FALSE(fs::exists(world.trip() / "A (1).JPG"));
        EXPECT_FALSE(fs::exists(world.trip() / "B (1).JPG"));
        EXPECT_FALSE(fs::exists(world.trip() / "C (1).JPG"));
    });
}

// The organiser moves an event's folder when its name changed elsewhere;
// the files' old places are followed into the moved folder.
TEST(LibraryStructureChangesTest, FilesAreFoundInTheFoldersTheOrganiserMoved)
{
    // The container a file starts in and the one it ends in; the holder lambda below turns it into
    // a node.
    enum class In { event, folder };
    struct Case {
        const char* name;
        In from;
        const char* caption;    // null: the event keeps its name
        const char* folderPath; // null: the shoe-box folder keeps its path
        In to;
        // Relative to the container named by `to`. X%20(1).xmp is therefore X (1).xmp on disk.
        const char* path; // encoded
    };
    // In the second case the file's own path stays X.xmp, yet its URL changes because the event's
    // folder does. The recorded URL then names a folder that has already been moved away, so a
    // plain move from old URL to new would not find the bytes.
    const Case cases[] = {
        {"renamed in its event", In::event, nullptr, nullptr, In::event, "X%20(1).xmp"},
        {"in an event renamed", In::event, "Trip Renamed", nullptr, In::event, "X.xmp"},
        {"renamed in an event renamed", In::event, "Trip Renamed", nullptr, In::event, "X%20(1).xmp"},
        {"moved into a subfolder of an event renamed", In::event, "Trip Renamed", nullptr, In::event, "sub/X.xmp"},
        {"moved out of an event renamed", In::event, "Trip Renamed", nullptr, In::folder, "X.xmp"},
        {"renamed in a shoe-box folder given another path", In::folder, nullptr, "2020/Other%20Photos", In::folder,
         "X%20(1).xmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        test::runInLoop([&] {
            test::FileWorld world(temp);
            // Puts the containers' own files into their folders before the test adds its files, so
            // there are folders on disk to be moved.
            world.storage->save();
            // Returns a runtime ID because the event and the folder are nodes of different types,
            // and both branches need one type to share.
            const auto holder = [&](In in) -> RuntimeNodeID {
                return in == In::event ? world.nodes.event.runtimeID() : world.nodes.folder.runtimeID();
            };
            const auto file = c.from == In::event ? world.add(world.nodes.event, "X.xmp", "mine")
                                                  : world.add(world.nodes.folder, "X.xmp", "mine");
            // A bystander whose catalog entry is not edited. When the event is renamed it has to
            // travel with the folder and still be found at its own URL.
            const auto other = world.add(world.nodes.event, "other.jpg", "other");
            // Taken now because tryContainerURL answers for the present state; after the run the
            // same call gives the moved folder.
            const fs::path oldFolder = tryContainerURL(holder(c.from)).toNativePath();
            StructureBefore before(world.storage->library());

            if (c.caption)
                world.nodes.event.caption(Text(c.caption));
            if (c.folderPath)
                world.nodes.folder.path(NodePath(Text(c.folderPath)));
            // Skipped when the container stays the same, so that those cases change nothing but
            // the path or the folder.
            if (c.to != c.from) {
                removeFromContainer(holder(c.from), file);
                addToContainer(holder(c.to), file);
            }
            renameInCatalog(file, c.path);
            StructureRun run;
            run(world, before);

            EXPECT_TRUE(run.errors.empty());
            const bool folderMoved = c.caption || c.folderPath;
            // Guards the case itself: the container's folder must have changed exactly when a
            // caption or folder path was given. Otherwise a case could pass without the situation
            // it is named after.
            ASSERT_EQ(tryContainerURL(holder(c.from)).toNativePath() != oldFolder, folderMoved);
            // Asks the catalog for the place after the run, so the test need not spell out which
            // folder name the organiser makes from the new caption.
            const fs::path placed = file.url().toNativePath();
            ASSERT_TRUE(fs::exists(placed)) << placed;
            EXPECT_EQ(test::readNative(placed), "mine");
            EXPECT_FALSE(file.localFlags().missing());
            EXPECT_EQ(test::readNative(other.url().toNativePath()), "other");
            const fs::path newFolder = tryContainerURL(holder(c.from)).toNativePath();
            // Where the file keeps its name and container, X.xmp in the new folder is the file
            // itself and has to exist. In the other cases, such as X (1).xmp or sub/X.xmp, a file
            // still at that spot would be a copy carried along with the folder and left behind.
            if (placed != newFolder / "X.xmp") {
                EXPECT_FALSE(fs::exists(newFolder / "X.xmp"));
            }
            if (folderMoved) {
                EXPECT_FALSE(fs::exists(oldFolder / "X.xmp")) << "the old folder is left";
            }
        });
    }
}

// A file whose bytes are not at its old place is listed present only
// where they lie at its new place already.
TEST(LibraryStructureChangesTest, AFileNotAtItsOldPlaceIsMarkedMissingUnlessItIsInPlaceAlready)
{
    struct Case {
        const char* name;
        const char* atNewPlace; // null: nothing there
        bool missing;
    };
    // The file was "mine" when recorded. With "mine" at new.jpg it counts as present; with
    // "stranger" there it is missing although a file of the right name exists, so the name alone
    // does not decide.
    const Case cases[] = {
        {"nothing at either place", nullptr, true},
        {"its bytes at the new place", "mine", false},
        {"other bytes at the new place", "stranger", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        test::runInLoop([&] {
            test::FileWorld world(temp);
            const auto file = world.add(world.nodes.event, "old.jpg", "mine");
            StructureBefore before(world.storage->library());
            // Removed after the snapshot, so the record still names old.jpg as the place to fetch
            // from.
            fs::remove(world.trip() / "old.jpg");
            if (c.atNewPlace)
                std::ofstream(world.trip() / "new.jpg") << c.atNewPlace;

            renameInCatalog(file, "new.jpg");
            StructureRun run;
            run(world, before);

            EXPECT_TRUE(run.errors.empty());
            EXPECT_EQ(file.localFlags().missing(), c.missing);
            if (c.atNewPlace) {
                // What lies at the new place stays put, even the stranger's bytes. Moving it aside
                // is for the case where there is a file to put there, as with E.JPG in the test of
                // conflicting renames.
                EXPECT_EQ(test::readNative(world.trip() / "new.jpg"), c.atNewPlace) << "nothing found is moved";
            }
        });
    }
}

TEST(LibraryStructureChangesTest, AFileThatCannotBeMovedIsReportedAndMarkedMissingAtItsNewPlace)
{
    test::TempDir temp;
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto file = world.add(world.nodes.event, "a.jpg", "a");
        // A plain file where the new place's folder would be made.
        std::ofstream(world.trip() / "blocked") << "in the way";
        StructureBefore before(world.storage->library());

        // The new place needs a directory called blocked, and a plain file has that name, so the
        // directory cannot be made and the move fails.
        renameInCatalog(file, "blocked/a.jpg");
        StructureRun run;
        run(world, before);

        // ASSERT, not EXPECT, because the next lines index errors[0], which must not happen on an
        // empty vector.
        ASSERT_EQ(run.errors.size(), 1u);
        EXPECT_EQ(run.errors[0].file, file);
        EXPECT_THAT(run.errors[0].message, HasSubstr("Failed to move file to "));
        // Missing although the bytes still exist: the catalog now says blocked/a.jpg, and nothing
        // lies there. The flag speaks of the catalog's place, not the old one.
        EXPECT_TRUE(file.localFlags().missing());
        EXPECT_EQ(test::readNative(world.trip() / "a.jpg"), "a") << "its bytes stay where they were";
        EXPECT_EQ(test::readNative(world.trip() / "blocked"), "in the way");
    });
}

// Two reasons for not moving a file: its source no longer exists, or it is in the trash. Neither
// counts as an error; the first is logged and marks the file missing, the second leaves its flag
// alone.
TEST(LibraryStructureChangesTest, GoneAndTrashedFilesAreNotMoved)
{
    test::TempDir temp;
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto gone = world.add(world.nodes.event, "gone.jpg", "gone");
        const auto trashed = world.add(world.nodes.event, "trashed.jpg", "trashed");
        StructureBefore before(world.storage->library());
        fs::remove(world.trip() / "gone.jpg");

        renameInCatalog(gone, "moved.jpg");
        // Makes the trashed file look moved: recorded at elsewhere.jpg, listed at trashed.jpg.
        // With real bytes at both places, a move that ignored the trash flag would change what the
        // last two checks read.
        before.files[trashed].url = urlNode(world.trip() / "elsewhere.jpg");
        std::ofstream(world.trip() / "elsewhere.jpg") << "kept";
        trashed.flags().inTrash(true);
        // Made just before the run, whose log line about the gone file it has to catch.
        test::LogCapture log;
        StructureRun run;
        run(world, before);

        EXPECT_TRUE(run.errors.empty());
        EXPECT_TRUE(log.contains("Skipping moving remotely moved file " + urlNode(world.trip() / "gone.jpg").toString()
                                 + ", as it does not exist"));
        EXPECT_FALSE(fs::exists(world.trip() / "moved.jpg"));
        EXPECT_TRUE(gone.localFlags().missing());
        EXPECT_FALSE(trashed.localFlags().missing());
        EXPECT_EQ(test::readNative(world.trip() / "elsewhere.jpg"), "kept");
        EXPECT_EQ(test::readNative(world.trip() / "trashed.jpg"), "trashed");
    });
}

TEST(LibraryStructureChangesTest, MovesOutsideTheLibraryAndItsReferencedFoldersAreRefusedPerFile)
{
    test::TempDir temp;
    const fs::path outside = temp.path() / "outside";
    const fs::path referenced = temp.path() / "referenced";
    fs::create_directories(outside);
    fs::create_directories(referenced);
    test::runInLoop([&] {
        test::FileWorld world(temp);
        // An event whose folder lies outside the library folder but is marked as referenced on
        // this device. It shows that the limit on moves is not simply the library folder: ref.jpg
        // may go here, while the sibling directory outside is refused.
        EventNodeData data;
        data.caption = Text("Kept Where It Is");
        data.keyTime = DateTime{2019, 1, 1, 0, 0, 0};
        const auto kept = world.storage->library().create(std::move(data));
        world.storage->library().rootNode().events().add(kept);
        setLocation(kept, urlNode(referenced));
        kept.localFlags().referenced(true);

        const auto leaving = world.add(world.nodes.event, "leaving.jpg", "leaving");
        const auto arriving = world.add(world.nodes.event, "arriving.jpg", "arriving");
        const auto toReferenced = world.add(world.nodes.event, "ref.jpg", "ref");
        const auto stays = world.add(world.nodes.event, "stays.jpg", "stays");
        StructureBefore before(world.storage->library());

        // An absolute path names a place outside every folder of the library.
        leaving.path(NodePath(Text(urlToAbsoluteNodePath(urlNode(outside / "leaving.jpg")))));
        // A file recorded outside is not taken in either.
        std::ofstream(outside / "secret.txt") << "secret";
        // The opposite direction to leaving.jpg: the catalog still places this file in the trip,
        // but its recorded old place is outside. Following the record would pull secret.txt into
        // the library.
        before.files[arriving].url = urlNode(outside / "secret.txt");
        world.nodes.event.files().remove(toReferenced);
        kept.files().add(toReferenced);
        // An ordinary rename in the same run, to show that the refusals do not stop the files that
        // are allowed to move.
        renameInCatalog(stays, "renamed.jpg");
        StructureRun run;
        run(world, before);

        // Two of the four changed files are refused, the one going out and the one coming in. The
        // loop accepts them in either order, as the order of moves is not part of what is tested.
        ASSERT_EQ(run.errors.size(), 2u);
        for (const ReportedFileError& error : run.errors) {
            EXPECT_TRUE(error.file == leaving || error.file == arriving);
            EXPECT_THAT(error.message, HasSubstr("Failed to move file to "));
            EXPECT_THAT(error.detail, HasSubstr("leaves the library folder and its referenced folders"));
        }
        EXPECT_FALSE(fs::exists(outside / "leaving.jpg"));
        EXPECT_EQ(test::readNative(world.trip() / "leaving.jpg"), "leaving");
        EXPECT_EQ(test::readNative(outside / "secret.txt"), "secret");
        // The trip's arriving.jpg may be there or not; what counts is that it does not hold the
        // outside file's bytes.
        EXPECT_FALSE(fs::exists(world.trip() / "arriving.jpg") && test::readNative(world.trip() / "arriving.jpg") == "secret");
        EXPECT_EQ(test::readNative(referenced / "ref.jpg"), "ref") << "a referenced folder of this device is fine";
        EXPECT_EQ(test::readNative(world.trip() / "renamed.jpg"), "stays") << "the other files still move";
    });
}

TEST(LibraryStructureChangesTest, FoldersOfContainersDeletedElsewhereAreClearedAndLiveOnesStay)
{
    test::TempDir temp;
    test::runInLoop([&] {
        test::FileWorld world(temp);
        world.storage->save();
        // Both paths are kept before the run, because afterwards the nodes' localPath is empty and
        // no longer leads to the folders.
        const fs::path tripFolder = world.trip();
        const fs::path boxFolder = world.box();
        // Without these files on disk beforehand, the later checks that they are gone would prove
        // nothing.
        ASSERT_TRUE(fs::exists(tripFolder / test::eventFileName));
        ASSERT_TRUE(fs::exists(boxFolder / test::shoeBoxFileName));
        std::ofstream(tripFolder / "notes.txt") << "the user's";
        StructureBefore before(world.storage->library());

        // The two kinds of container are deleted differently: the event stays in the catalog with
        // its trash and hidden flags set, while the folder is taken out of the shoe box's list.
        world.nodes.event.flags().inTrash(true);
        world.nodes.event.flags().hidden(true);
        world.storage->library().rootNode().shoeBox().folders().remove(world.nodes.folder);
        StructureRun run;
        run(world, before);

        EXPECT_TRUE(run.errors.empty());
        EXPECT_TRUE(world.nodes.event.localPath().empty());
        EXPECT_TRUE(world.nodes.folder.localPath().empty());
        EXPECT_FALSE(fs::exists(tripFolder / test::eventFileName));
        EXPECT_EQ(test::readNative(tripFolder / "notes.txt"), "the user's") << "what is not the event's stays";
        EXPECT_FALSE(fs::exists(boxFolder / test::shoeBoxFileName));
    });
}

// The counterpart of the test above: the event's recorded URL no longer fits its new caption, but
// it is not in the trash. It must keep a localPath, its event file and its photo, not be cleared
// as a deleted one.
TEST(LibraryStructureChangesTest, ALiveEventIsLeftAloneEvenWhenItsFolderChanged)
{
    test::TempDir temp;
    test::runInLoop([&] {
        test::FileWorld world(temp);
        world.storage->save();
        const auto file = world.add(world.nodes.event, "a.jpg", "a");
        StructureBefore before(world.storage->library());
        world.nodes.event.caption(Text("Renamed Trip"));
        StructureRun run;
        run(world, before);

        EXPECT_TRUE(run.errors.empty());
        EXPECT_FALSE(world.nodes.event.localPath().empty());
        EXPECT_EQ(test::readNative(file.url().toNativePath()), "a");
        EXPECT_TRUE(fs::exists(world.nodes.event.url().toNativePath() / test::eventFileName));
    });
}

TEST(LibraryStructureChangesTest, UnusedURLsCountUpFromOne)
{
    test::TempDir temp;
    const fs::path dir = temp.path();
    for (const char* name : {"a.jpg", "a (1).jpg", "README", "b.tar.gz"})
        std::ofstream(dir / name) << "x";
    // A directory with a file's name, to show that a name counts as taken whatever kind of entry
    // holds it.
    fs::create_directories(dir / "folder.jpg");
    struct Case {
        const char* name;
        const char* expected;
    };
    // For a.jpg both a.jpg and a (1).jpg exist, so the count goes on to 2. The number goes before
    // the last extension, hence b.tar (1).gz, and at the end when there is none, as in README (1).
    // A free name comes back unchanged.
    const std::vector<Case> cases{
        {"free.jpg", "free.jpg"},
        {"a.jpg", "a (2).jpg"},
        {"README", "README (1)"},
        {"b.tar.gz", "b.tar (1).gz"},
        {"folder.jpg", "folder (1).jpg"},
    };
    test::runInLoop([&] {
        for (const Case& c : cases)
            EXPECT_EQ(getUnusedURL(urlNode(dir / c.name)), urlNode(dir / c.expected)) << c.name;
    });
}

TEST(LibraryStructureChangesTest, MissingFilesAreThoseWithoutLocalDataUnlessServedOnDemand)
{
    test::TempDir temp;
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto present = world.add(world.nodes.event, "present.jpg", "p");
        const auto missing = world.add(world.nodes.event, "missing.jpg", "m");
        const auto trashed = world.add(world.nodes.event, "trashed.jpg", "t");
        const auto noURL = world.add(world.nodes.event, "nourl.jpg", "n");
        const auto cachedMissing = world.add(world.nodes.event, "cached.jpg", "c");
        const auto inFolder = world.add(world.nodes.folder, "folder.jpg", "f");
        // Taken between the two groups of files, so the three added below have no entry in it.
        // That absence is what makes a file newly arrived.
        OldFiles old = StructureBefore(world.storage->library()).files;
        const auto arrived = world.add(world.nodes.event, "arrived.jpg", "a");
        const auto cachedArrived = world.add(world.nodes.event, "cachedarrived.jpg", "ca");
        const auto arrivedInFolder = world.add(world.nodes.folder, "arrivedfolder.jpg", "af");

        missing.localFlags().missing(true);
        trashed.flags().inTrash(true);
        // An entry that exists but holds no URL has to count like no local data.
        old[noURL].url = URLNode();
        cachedMissing.localFlags().missing(true);
        // The jitCache flag keeps a file off the list, both when it is flagged missing and, as for
        // cachedArrived, when it has no old entry.
        cachedMissing.localFlags().jitCache(true);
        cachedArrived.localFlags().jitCache(true);
        (void)present;
        (void)inFolder;

        // Each listed file has its own reason: missing by its flag, trashed despite having an old
        // URL, noURL by its emptied record, and the two arrived ones by having no record. The
        // files present and in the folder have a URL and no such flag, so they are left out.
        const FileList files = missingFiles(world.storage->library(), old);
        EXPECT_THAT(files, ::testing::UnorderedElementsAre(missing, trashed, noURL, arrived, arrivedInFolder));
        ASSERT_FALSE(files.empty());
        // The matcher above ignores order, so the one promise about order is checked apart:
        // arrivedInFolder was added last of all, yet it leads the list.
        EXPECT_EQ(files.front(), arrivedInFolder) << "the shoe-box folders' files come first";
    });
}

} // namespace
} // namespace quillo::sync
