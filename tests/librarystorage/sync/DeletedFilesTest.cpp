// Files deleted elsewhere: their data goes to "remotely-deleted" under its
// place in the library, never out of the library's own folders, and nothing
// set aside is ever replaced or deleted. Files whose content changed elsewhere
// are collected, and their old bytes never stand for their new content.
#include "librarystorage/sync/DeletedAndModifiedFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "library/relations/FileRelations.h"
#include "librarystorage/changes/ChangeRegulator.h"
#include "librarystorage/changes/ImageCacheFileStates.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/librarystorage/sync/FileStageSupport.h"
#include "tests/support/LogCapture.h"

namespace quillo::sync {
namespace {

namespace fs = std::filesystem;

class DeletedFilesTest : public ::testing::Test {
protected:
    test::TempDir temp;
    test::UserTrashHome home{temp.path() / "data"};
    fs::path lib() const { return temp.path() / "lib"; }
    fs::path setAside() const { return lib() / "remotely-deleted"; }

    // Where the disk and the catalog disagree: a file below the library
    // folder (outside "remotely-deleted" and hidden folders) that no file
    // listed present names as its place, or one of `written` (the sample
    // library's other files have no bytes) listed present without a place
    // or where nothing lies.
    std::vector<std::string> disagreements(Library& library, const std::vector<FileNode>& written) const
    {
        std::vector<std::string> found;
        std::set<fs::path> places;
        for (const FileNode file : allFiles(library)) {
            if (!ownedByRootNode(file.runtimeID()) || file.localFlags().missing())
                continue;
            const URLNode url = file.tryGetURL();
            if (url)
                places.insert(url.toNativePath());
            if (std::find(written.begin(), written.end(), file) == written.end())
                continue;
            if (!url)
                found.push_back(std::string(file.path().view()) + " is listed present with no place");
            else if (!fs::is_regular_file(url.toNativePath()))
                found.push_back(url.toNativePath().string() + " is listed present and holds nothing");
        }
        for (auto it = fs::recursive_directory_iterator(lib()); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (name.front() == '.' || it->path() == setAside()) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file() && !places.contains(it->path()))
                found.push_back(it->path().string() + " is listed nowhere");
        }
        return found;
    }
};

// Whether an info line names both texts.
bool toldInfo(const test::LogCapture& log, const std::string& first, const std::string& second)
{
    for (const std::string& line : log.lines())
        if (line.starts_with("[info]") && line.find(first) != std::string::npos &&
            line.find(second) != std::string::npos)
            return true;
    return false;
}

TEST_F(DeletedFilesTest, DataOfFilesDeletedElsewhereIsSetAside)
{
    struct Case {
        const char* name;
        bool inShoeBox;
        // What the catalog update did to the file.
        std::function<void(test::FileWorld&, FileNode)> update;
        // Where its data is afterwards, relative to the library folder;
        // none for its place in this device's trash.
        const char* dataAt;
        bool inCatalog;
        // Whether the file, when it stays in the catalog, is then listed
        // missing here, and a word of the info line that tells it was set
        // aside (none when it stays).
        bool missing;
        const char* told;
    };
    const std::vector<Case> cases = {
        {"removed from its event", false,
         [](test::FileWorld& world, FileNode file) { world.nodes.event.files().remove(file); },
         "remotely-deleted/2020/07-01 Trip/IMG_1.JPG", false, false, "removed"},
        {"removed from its shoe-box folder", true,
         [](test::FileWorld& world, FileNode file) { world.nodes.folder.files().remove(file); },
         "remotely-deleted/2020/Individual Photos/IMG_1.JPG", false, false, "removed"},
        {"in another device's trash", false, [](test::FileWorld&, FileNode file) { file.flags().inTrash(true); },
         "remotely-deleted/2020/07-01 Trip/IMG_1.JPG", true, true, "trash"},
        {"of a shoe-box folder, in another device's trash", true,
         [](test::FileWorld&, FileNode file) { file.flags().inTrash(true); },
         "remotely-deleted/2020/Individual Photos/IMG_1.JPG", true, true, "trash"},
        {"in this device's trash", false,
         [](test::FileWorld& world, FileNode file) { world.storage->moveToLibraryTrash({file}); }, nullptr, true,
         false, nullptr},
        {"its event in the trash", false,
         [](test::FileWorld& world, FileNode) { world.nodes.event.flags().inTrash(true); },
         "remotely-deleted/2020/07-01 Trip/IMG_1.JPG", false, false, "event"},
        {"unchanged", false, [](test::FileWorld&, FileNode) {}, "2020/07-01 Trip/IMG_1.JPG", true, false, nullptr},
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
            test::LogCapture lines;
            handleDeletedFiles(*world.storage, oldFiles, log.callback());
            EXPECT_TRUE(log.errors.empty());
            const fs::path dataAt = c.dataAt ? lib() / c.dataAt : file.url().toNativePath();
            EXPECT_EQ(test::readNative(dataAt), "first photo");
            if (dataAt != before) {
                EXPECT_FALSE(fs::exists(before));
            }
            EXPECT_EQ(ownedByRootNode(file.runtimeID()), c.inCatalog);
            if (c.inCatalog) {
                EXPECT_EQ(file.localFlags().missing(), c.missing);
            }
            if (c.told) {
                EXPECT_TRUE(toldInfo(lines, before.string(), dataAt.string()));
                EXPECT_TRUE(toldInfo(lines, before.string(), c.told));
            } else {
                EXPECT_FALSE(lines.contains("[info]"));
            }
            EXPECT_EQ(disagreements(world.storage->library(), {file}), std::vector<std::string>());
        });
        fs::remove_all(lib());
    }
}

// A photo's sidecar that stays in the library (the trash elsewhere took
// only the photo) stays in its place here too, and a copy of it goes aside
// beside the photo; a sidecar that left the library as well goes aside the
// way the photo does.
TEST_F(DeletedFilesTest, APhotoSetAsideKeepsItsSidecarsWithIt)
{
    struct Case {
        const char* name;
        bool inShoeBox;
        // What the catalog update did to the photo and its sidecar.
        std::function<void(test::FileWorld&, FileNode photo, FileNode sidecar)> update;
        // Whether the sidecar's data went aside too, or else the name of the
        // copy beside the photo set aside.
        bool sidecarAside;
        const char* copyName;
        bool sidecarInCatalog;
        // A photo of its name was set aside before: this one takes a numbered name.
        bool takenBefore = false;
        // The relation computation still relates the two (it drops a
        // trashed photo's relations when it runs in the meantime).
        bool related = true;
    };
    const auto trashPhoto = [](test::FileWorld&, FileNode photo, FileNode) { photo.flags().inTrash(true); };
    const std::vector<Case> cases = {
        {"the photo in another device's trash", false, trashPhoto, false, "IMG_1.xmp", true},
        {"the photo of a shoe-box folder in another device's trash", true, trashPhoto, false, "IMG_1.xmp", true},
        {"the photo removed from the library", false,
         [](test::FileWorld& world, FileNode photo, FileNode) { world.nodes.event.files().remove(photo); }, false,
         "IMG_1.xmp", true},
        {"the photo and its sidecar in another device's trash", false,
         [](test::FileWorld&, FileNode photo, FileNode sidecar) {
             photo.flags().inTrash(true);
             sidecar.flags().inTrash(true);
         },
         true, nullptr, true},
        {"their event in the trash", false,
         [](test::FileWorld& world, FileNode, FileNode) { world.nodes.event.flags().inTrash(true); }, true, nullptr,
         false},
        {"the photo in another device's trash, a photo of its name set aside before", false, trashPhoto, false,
         "IMG_1 (1).xmp", true, true},
        {"the photo in another device's trash, its relations dropped", false, trashPhoto, false, "IMG_1.xmp", true,
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            test::FileWorld world(temp);
            Library& library = world.storage->library();
            const auto add = [&](const std::string& name, const std::string& content) {
                return c.inShoeBox ? world.add(world.nodes.folder, name, content)
                                   : world.add(world.nodes.event, name, content);
            };
            const FileNode photo = add("IMG_1.JPG", "first photo");
            const FileNode sidecar = add("IMG_1.xmp", "its keywords");
            if (c.related)
                addRelation(library, photo, sidecar, FileRelation::sidecar);
            const fs::path folder = c.inShoeBox ? world.box() : world.trip();
            const fs::path aside = setAside() / folder.lexically_relative(lib());
            if (c.takenBefore) {
                fs::create_directories(aside);
                std::ofstream(aside / "IMG_1.JPG") << "set aside before";
            }
            const OldFiles oldFiles = test::recordOldFiles(library);
            c.update(world, photo, sidecar);
            test::ErrorLog log;
            test::LogCapture lines;
            handleDeletedFiles(*world.storage, oldFiles, log.callback());
            EXPECT_TRUE(log.errors.empty());

            const fs::path photoAside = aside / (c.takenBefore ? "IMG_1 (1).JPG" : "IMG_1.JPG");
            EXPECT_EQ(test::readNative(photoAside), "first photo");
            EXPECT_FALSE(fs::exists(folder / "IMG_1.JPG"));
            if (ownedByRootNode(photo.runtimeID())) {
                EXPECT_TRUE(photo.localFlags().missing());
            }
            EXPECT_TRUE(toldInfo(lines, (folder / "IMG_1.JPG").string(), photoAside.string()));

            const fs::path sidecarData = c.sidecarAside ? aside / "IMG_1.xmp" : folder / "IMG_1.xmp";
            EXPECT_EQ(test::readNative(sidecarData), "its keywords");
            EXPECT_EQ(ownedByRootNode(sidecar.runtimeID()), c.sidecarInCatalog);
            if (c.sidecarInCatalog) {
                EXPECT_EQ(sidecar.localFlags().missing(), c.sidecarAside);
            }
            if (c.sidecarAside) {
                EXPECT_FALSE(fs::exists(folder / "IMG_1.xmp"));
                EXPECT_TRUE(toldInfo(lines, (folder / "IMG_1.xmp").string(), sidecarData.string()));
            }
            if (c.copyName) {
                EXPECT_EQ(test::readNative(aside / c.copyName), "its keywords");
                EXPECT_TRUE(toldInfo(lines, (folder / "IMG_1.xmp").string(), (aside / c.copyName).string()));
            }
            // Nothing else went aside: no second copy of the sidecar.
            std::size_t asideCount = 0;
            for (const auto& entry : fs::recursive_directory_iterator(setAside()))
                asideCount += entry.is_regular_file() ? 1 : 0;
            EXPECT_EQ(asideCount, c.takenBefore ? 3u : 2u);
            EXPECT_EQ(disagreements(library, {photo, sidecar}), std::vector<std::string>());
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
        // Its place holds no data of its own.
        EXPECT_TRUE(file.localFlags().missing());
    });
}

// A merge that goes back to the version whose bytes lie here (two merges
// elsewhere took the same conflict apart) leaves the file present: no device
// would offer bytes it holds itself while it waits for them.
TEST_F(DeletedFilesTest, ModifiedFilesAreThoseWhoseChecksumChanged)
{
    struct Case {
        const char* name;
        bool changeChecksum;
        bool hadURL;
        bool backToTheBytesHere;
        bool modified;
    };
    const std::vector<Case> cases = {
        {"checksum changed", true, true, false, true},
        {"checksum unchanged", false, true, false, false},
        {"no URL before", true, false, false, false},
        {"changed back to the bytes here", false, true, true, false},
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
            if (c.backToTheBytesHere) {
                // The catalog listed another version; the update marked the file awaiting this one.
                oldFiles[file].checksum[0] ^= 0xff;
                file.localFlags().missing(true);
                file.localFlags().notDownloaded(true);
            }
            ModifiedFiles modified;
            test::LogCapture log;
            handleModifiedFiles(*world.storage, oldFiles, modified);
            EXPECT_EQ(modified.contains(file), c.modified);
            EXPECT_EQ(file.localFlags().missing(), c.modified);
            EXPECT_EQ(file.localFlags().notDownloaded(), c.modified);
            EXPECT_EQ(test::readNative(world.trip() / "IMG_1.JPG"), "version one");
            EXPECT_FALSE(fs::exists(setAside()));
            EXPECT_FALSE(log.contains("set aside")) << testing::PrintToString(log.lines());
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
