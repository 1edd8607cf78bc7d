// Files deleted elsewhere: their data goes to "remotely-deleted" under its
// place in the library, never out of the library's own folders, and nothing
// set aside is ever replaced or deleted. Files whose content changed elsewhere
// are collected, and their old bytes never stand for their new content.
#include "librarystorage/sync/DeletedAndModifiedFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "librarystorage/changes/ChangeRegulator.h"
#include "librarystorage/changes/ImageCacheFileStates.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/librarystorage/sync/FileStageSupport.h"

namespace quillo::sync {
namespace {

namespace fs = std::filesystem;

class DeletedFilesTest : public ::testing::Test {
protected:
    test::TempDir temp;
    test::UserTrashHome home{temp.path() / "data"};
    fs::path lib() const { return temp.path() / "lib"; }
    fs::path setAside() const { return lib() / "remotely-deleted"; }
};

TEST_F(DeletedFilesTest, DataOfFilesDeletedElsewhereIsSetAside)
{
    struct Case {
        const char* name;
        bool inShoeBox;
        // What the catalog update did to the file.
        std::function<void(test::FileWorld&, FileNode)> update;
        // Where its data is afterwards, relative to the library folder.
        const char* dataAt;
        bool inCatalog;
    };
    const std::vector<Case> cases = {
        {"removed from its event", false,
         [](test::FileWorld& world, FileNode file) { world.nodes.event.files().remove(file); },
         "remotely-deleted/2020/07-01 Trip/IMG_1.JPG", false},
        {"removed from its shoe-box folder", true,
         [](test::FileWorld& world, FileNode file) { world.nodes.folder.files().remove(file); },
         "remotely-deleted/2020/Individual Photos/IMG_1.JPG", false},
        {"in another device's trash", false, [](test::FileWorld&, FileNode file) { file.flags().inTrash(true); },
         "remotely-deleted/2020/07-01 Trip/IMG_1.JPG", true},
        {"in this device's trash", false,
         [](test::FileWorld& world, FileNode file) {
             file.flags().inTrash(true);
             world.storage->library().rootNode().instance().trashCan().files().add(file);
         },
         "2020/07-01 Trip/IMG_1.JPG", true},
        {"its event in the trash", false,
         [](test::FileWorld& world, FileNode) { world.nodes.event.flags().inTrash(true); },
         "remotely-deleted/2020/07-01 Trip/IMG_1.JPG", false},
        {"unchanged", false, [](test::FileWorld&, FileNode) {}, "2020/07-01 Trip/IMG_1.JPG", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            test::FileWorld world(temp);
            const FileNode file = c.inShoeBox ? world.add(world.nodes.folder, "IMG_1.JPG", "first photo")
                                              : world.add(world.nodes.event, "IMG_1.JPG", "first photo");
            const fs::path before = file.tryGetURL().toNativePath();
            const OldFiles oldFiles = test::recordOldFiles(world.storage->library());
            c.update(world, file);
            test::ErrorLog log;
            handleDeletedFiles(*world.storage, oldFiles, log.callback());
            EXPECT_TRUE(log.errors.empty());
            EXPECT_EQ(test::readNative(lib() / c.dataAt), "first photo");
            if (lib() / c.dataAt != before) {
                EXPECT_FALSE(fs::exists(before));
            }
            EXPECT_EQ(ownedByRootNode(file.runtimeID()), c.inCatalog);
        });
        fs::remove_all(lib());
    }
}

TEST_F(DeletedFilesTest, AFileOfAReferencedFolderKeepsItsFolderName)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        Library& library = world.storage->library();
        const auto outside = temp.path() / "Summer 2019";
        fs::create_directories(outside);
        const auto event = library.create(EventNodeData{});
        library.rootNode().events().add(event);
        setLocation(event, urlNode(outside));
        event.localFlags().referenced(true);
        const FileNode file = world.add(event, "beach.jpg", "sand");
        const OldFiles oldFiles = test::recordOldFiles(library);
        event.files().remove(file);
        test::ErrorLog log;
        handleDeletedFiles(*world.storage, oldFiles, log.callback());
        EXPECT_TRUE(log.errors.empty());
        EXPECT_EQ(test::readNative(setAside() / "Summer 2019/beach.jpg"), "sand");
        EXPECT_FALSE(fs::exists(outside / "beach.jpg"));
    });
}

TEST_F(DeletedFilesTest, NothingLeavesAPlaceOutsideTheLibrary)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        Library& library = world.storage->library();
        // An event placed outside the library folder that this device does not reference.
        const auto outside = temp.path() / "home";
        fs::create_directories(outside);
        const auto event = library.create(EventNodeData{});
        library.rootNode().events().add(event);
        setLocation(event, urlNode(outside));
        const FileNode file = world.add(event, "notes.txt", "private");
        const OldFiles oldFiles = test::recordOldFiles(library);
        event.files().remove(file);
        test::ErrorLog log;
        handleDeletedFiles(*world.storage, oldFiles, log.callback());
        ASSERT_EQ(log.errors.size(), 1u);
        EXPECT_EQ(log.errors[0].file, file);
        EXPECT_EQ(log.errors[0].message, "Failed to move remotely deleted file to remotely-deleted");
        EXPECT_NE(log.errors[0].detail.find("lies outside the library folder"), std::string::npos);
        EXPECT_EQ(test::readNative(outside / "notes.txt"), "private");
        EXPECT_FALSE(fs::exists(setAside()));
    });
}

TEST_F(DeletedFilesTest, WhatWasSetAsideBeforeIsNeverReplaced)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        temp.write("lib/remotely-deleted/2020/07-01 Trip/IMG_1.JPG", "set aside last week");
        const FileNode file = world.add(world.nodes.event, "IMG_1.JPG", "today's photo");
        const OldFiles oldFiles = test::recordOldFiles(world.storage->library());
        world.nodes.event.files().remove(file);
        handleDeletedFiles(*world.storage, oldFiles, {});
        EXPECT_EQ(test::readNative(setAside() / "2020/07-01 Trip/IMG_1.JPG"), "set aside last week");
        // Beside it under a free name, or where it was when no free name was given.
        const bool besideIt = test::readNative(setAside() / "2020/07-01 Trip/IMG_1 (1).JPG") == "today's photo";
        const bool stayed = test::readNative(world.trip() / "IMG_1.JPG") == "today's photo";
        EXPECT_TRUE(besideIt || stayed);
    });
}

TEST_F(DeletedFilesTest, DataGoneAlreadyIsNoError)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const FileNode file = world.add(world.nodes.event, "IMG_1.JPG", "photo");
        const OldFiles oldFiles = test::recordOldFiles(world.storage->library());
        fs::remove(world.trip() / "IMG_1.JPG");
        world.nodes.event.files().remove(file);
        test::ErrorLog log;
        handleDeletedFiles(*world.storage, oldFiles, log.callback());
        EXPECT_TRUE(log.errors.empty());
        EXPECT_FALSE(fs::exists(setAside()));
    });
}

TEST_F(DeletedFilesTest, ATrashedEventsFileNeverDeletesDataThatTookItsPlace)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const FileNode file = world.add(world.nodes.event, "A.JPG", "the file's own data");
        const OldFiles oldFiles = test::recordOldFiles(world.storage->library());
        // Elsewhere the file was renamed and its event trashed; B.JPG here is another file's data.
        std::ofstream(world.trip() / "B.JPG") << "someone else's data";
        setLocation(file, urlNode(world.trip() / "B.JPG"));
        world.nodes.event.flags().inTrash(true);
        EXPECT_THROW(handleDeletedFiles(*world.storage, oldFiles, {}), std::runtime_error);
        EXPECT_EQ(test::readNative(setAside() / "2020/07-01 Trip/A.JPG"), "the file's own data");
        EXPECT_EQ(test::readNative(world.trip() / "B.JPG"), "someone else's data");
    });
}

TEST_F(DeletedFilesTest, ModifiedFilesAreThoseWhoseChecksumChanged)
{
    struct Case {
        const char* name;
        bool changeChecksum;
        bool hadURL;
        bool modified;
    };
    const std::vector<Case> cases = {
        {"checksum changed", true, true, true},
        {"checksum unchanged", false, true, false},
        {"no URL before", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            test::FileWorld world(temp);
            const FileNode file = world.add(world.nodes.event, "IMG_1.JPG", "version one");
            OldFiles oldFiles = test::recordOldFiles(world.storage->library());
            if (!c.hadURL)
                oldFiles[file].url = URLNode();
            if (c.changeChecksum) {
                auto checksum = file.checksum();
                checksum[0] ^= 0xff;
                file.checksum(checksum);
            }
            ModifiedFiles modified;
            handleModifiedFiles(*world.storage, oldFiles, modified);
            EXPECT_EQ(modified.contains(file), c.modified);
            EXPECT_EQ(file.localFlags().missing(), c.modified);
            EXPECT_EQ(test::readNative(world.trip() / "IMG_1.JPG"), "version one");
        });
        fs::remove_all(lib());
    }
}

// A file whose content changed elsewhere waits, missing, for its new content
// while the old bytes stay on disk and the cache already describes the new
// content. Scans and organizes meanwhile must not take the old bytes for the
// file's content; a file deleted here and put back edited is still taken in.
TEST_F(DeletedFilesTest, OldBytesOfAFileChangedElsewhereNeverReplaceItsNewContent)
{
    struct Case {
        const char* name;
        bool changedElsewhere;
    };
    for (const Case& c : {Case{"changed elsewhere", true}, Case{"deleted here and put back edited", false}}) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            test::FileWorld world(temp);
            Library& library = world.storage->library();
            const FileNode file = world.add(world.nodes.event, "IMG_1.JPG", "version one");
            const fs::path photo = world.trip() / "IMG_1.JPG";
            const ULID fileID = library.getNodeID(file.runtimeID()).id;
            world.cache->reloadMetadata(fileID, file.url());
            const fs::path edited = temp.path() / "edited.jpg";
            std::ofstream(edited, std::ios::binary) << "version two, edited and a little longer";
            const auto editedChecksum = calculateChecksum(URL::fromNativePath(edited));

            if (c.changedElsewhere) {
                // The pull: the new checksum, then the peer's metadata of the new content.
                const OldFiles oldFiles = test::recordOldFiles(library);
                file.checksum(editedChecksum);
                ModifiedFiles modified;
                handleModifiedFiles(*world.storage, oldFiles, modified);
                ExtendedMetadataFields fields{};
                const ULID peerID = ULID::generate();
                const Metadata peer = world.cache->reloadMetadata(peerID, urlNode(edited), &fields);
                world.cache->setMetadata(fileID, peer, fields);
            } else {
                // Removed here, then put back edited.
                file.localFlags().missing(true);
                fs::copy_file(edited, photo, fs::copy_options::overwrite_existing);
            }

            ImageCacheFileStates states(*world.cache);
            ChangeDetector detector(library, urlNode(world.base()), states, world.storage->duplicateDetector());
            ChangeRegulator regulator(library, detector);
            const auto scanAndOrganize = [&] {
                detector.markFolderForScan(urlNode(world.base()));
                EXPECT_TRUE(regulator.processDetections());
                world.storage->organizeImage(file);
            };
            // The first round takes in an edit, the second finds the file back.
            scanAndOrganize();
            EXPECT_EQ(file.checksum(), editedChecksum);
            scanAndOrganize();
            EXPECT_EQ(file.checksum(), editedChecksum);
            EXPECT_EQ(file.localFlags().missing(), c.changedElsewhere);
            if (!c.changedElsewhere)
                return;
            EXPECT_EQ(test::readNative(photo), "version one");

            // The new content arrives: the file is back and its checksum kept.
            fs::copy_file(edited, photo, fs::copy_options::overwrite_existing);
            scanAndOrganize();
            EXPECT_EQ(file.checksum(), editedChecksum);
            EXPECT_FALSE(file.localFlags().missing());
            EXPECT_FALSE(file.localFlags().notDownloaded());
            EXPECT_FALSE(file.localFlags().checkForChanges());
        });
        fs::remove_all(lib());
    }
}

} // namespace
} // namespace quillo::sync
