// What a clone and a later pull leave on disk and in the catalog: the
// folders of the containers stored here with their catalog files, moved
// files at their new places, a trashed event's folder cleared; and nothing
// that another round of storage flags, organising and saving would change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "librarybase/rules/NodeURLs.h"
#include "librarystorage/changes/ContainerFileMarker.h"
#include "librarystorage/storage/StorageRules.h"
#include "librarystorage/sync/SynchronizeFrom.h"
#include "tests/librarystorage/storage/CatalogRecords.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"

namespace quillo::sync::clone_structure_test {
namespace {

namespace fs = std::filesystem;
using world::LibraryInstance;
using world::SyncPair;

const SyncProgressCallback goOn = [](const SyncProgress&) { return true; };

// Every file below the library folder (hidden ones skipped) with its bytes,
// and every folder.
std::map<std::string, std::string> diskOf(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (it->path().filename().string().front() == '.') {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        const std::string relative = fs::relative(it->path(), folder).string();
        entries[relative] = it->is_directory() ? std::string("<folder>") : test::readNative(it->path());
    }
    return entries;
}

// The entries whose bytes differ, or that only one of the two has.
std::string differences(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after)
{
    std::string found;
    for (const auto& [path, bytes] : before) {
        const auto other = after.find(path);
        if (other == after.end())
            found += path + " is gone\n";
        else if (other->second != bytes)
            found += path + " changed from\n" + bytes + "\nto\n" + other->second + "\n";
    }
    for (const auto& [path, bytes] : after)
        if (!before.contains(path))
            found += path + " is new\n";
    return found;
}

std::string urlText(URLNode url) { return url ? url.toString() : std::string("-"); }

// Places and flags of every container and file, one line each.
std::string catalogOf(Library& library)
{
    std::string lines;
    const auto root = library.rootNode();
    root.events().get().forEach([&](Node<EventNodeData> event) {
        lines += fmt::format("event {} at {} local {} flags {} stored {} remote {}\n", event.caption().view(),
            event.localPath().view(), event.localFlags().get().bits(), event.flags().get().bits(),
            event.runtimeFlags().storeLocally(), event.runtimeFlags().storeRemotely());
    });
    root.shoeBox().folders().get().forEach([&](Node<ShoeBoxFolderNodeData> folder) {
        lines += fmt::format("folder {} at {} local {} stored {}\n", folder.path().view(), folder.localPath().view(),
            folder.localFlags().get().bits(), folder.runtimeFlags().storeLocally());
    });
    for (const auto file : allFiles(library))
        lines += fmt::format("file {} at {} local {} flags {}\n", file.path().view(), urlText(file.tryGetURL()),
            file.localFlags().get().bits(), file.flags().get().bits());
    return lines;
}

// The steps of the structure stage once more, with every catalog file
// written again: nothing on disk or in the catalog may change.
void expectNothingLeftToDo(LibraryInstance& target, const fs::path& folder)
{
    const auto disk = diskOf(folder);
    const std::string catalog = catalogOf(target.library());
    BramoLibraryStorageFolder& storage = *target.storage;
    updateLocalStorageFlags(storage);
    storage.organize(false);
    const auto root = target.library().rootNode();
    root.events().get().forEach([](Node<EventNodeData> event) { event.runtimeFlags().dirty(true); });
    root.shoeBox().folders().get().forEach(
        [](Node<ShoeBoxFolderNodeData> shoeBoxFolder) { shoeBoxFolder.runtimeFlags().dirty(true); });
    storage.organize(true);
    storage.save();
    EXPECT_EQ(catalogOf(target.library()), catalog);
    EXPECT_EQ(differences(disk, diskOf(folder)), "");
    EXPECT_EQ(test::catalogDisagreements(folder), "");
}

Node<EventNodeData> eventNamed(LibraryInstance& instance, std::string_view caption)
{
    Node<EventNodeData> found;
    instance.library().rootNode().events().get().forEach([&](Node<EventNodeData> event) {
        if (event.caption().view() == caption)
            found = event;
    });
    return found;
}

// The sample library with a second event and a second shoe-box folder.
void addSecondEventAndFolder(LibraryInstance& source)
{
    Library& library = source.library();
    EventNodeData eventData;
    eventData.caption = Text("Party");
    eventData.keyTime = DateTime{2021, 3, 4, 20, 0, 0};
    for (const char* name : {"a.jpg", "b.jpg"}) {
        FileNodeData file;
        file.path = NodePath(Text(name));
        file.checksum[0] = static_cast<std::uint8_t>(name[0]);
        eventData.files.add(library.create(std::move(file)));
    }
    library.rootNode().events().add(library.create(std::move(eventData)));
    FileNodeData file;
    file.path = NodePath(Text("c.jpg"));
    file.checksum[0] = 'c';
    ShoeBoxFolderNodeData folderData;
    folderData.path = NodePath(Text("2021/Individual%20Photos"));
    folderData.files.add(library.create(std::move(file)));
    library.rootNode().shoeBox().folders().add(library.create(std::move(folderData)));
}

TEST(CloneStructureTest, ACloneAndAPullLeaveTheFoldersAndCatalogFilesThatAnotherRoundKeeps)
{
    test::runInLoopWithDrives([&] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        const fs::path folder = temp.path() / "B";
        addSecondEventAndFolder(pair.source);
        pair.source.commit();

        // As a clone after an invitation: the new instance keeps every container.
        LibraryInstance& target = pair.target;
        const auto setUp = [&] {
            target.library().rootNode().instance().syncLimitMode(SyncLimitMode::none);
            target.storage->save();
        };
        synchronizeFrom(*target.storage, *target.revisions, pair.peer.getter(), pair.sourceID, false, goOn, {}, setUp);
        target.storage->save();
        for (const char* made : {"2020/07-01 Trip", "2021/03-04 Party", "2020/Individual Photos",
                 "2021/Individual Photos"})
            EXPECT_TRUE(fs::is_directory(folder / made)) << made;
        EXPECT_TRUE(fs::exists(folder / "2021/03-04 Party" / test::eventFileName));
        for (const auto file : allFiles(target.library()))
            EXPECT_TRUE(file.localFlags().missing()) << file.path().view();
        expectNothingLeftToDo(target, folder);

        // The files arrive, as the change regulator takes them in.
        {
            const ContainerFileMarker marker(target.library());
            for (const auto file : allFiles(target.library())) {
                std::ofstream(file.url().toNativePath()) << "bytes of " << file.path().view();
                file.localFlags().missing(false);
            }
            target.storage->save();
        }

        // Elsewhere a file moves to the other event under a new name, and the event it left goes into the trash.
        const auto party = eventNamed(pair.source, "Party");
        const auto moved = pair.source.fileWithPath("a.jpg");
        party.files().remove(moved);
        eventNamed(pair.source, "Trip").files().add(moved);
        moved.path(NodePath(Text("moved.jpg")));
        party.flags().inTrash(true);
        pair.source.commit();
        synchronizeFrom(*target.storage, *target.revisions, pair.peer.getter(), pair.sourceID, false, goOn, {}, {});
        target.storage->save();

        EXPECT_EQ(test::readNative(folder / "2020/07-01 Trip/moved.jpg"), "bytes of a.jpg");
        EXPECT_FALSE(fs::exists(folder / "2021/03-04 Party/a.jpg"));
        EXPECT_FALSE(fs::exists(folder / "2021/03-04 Party" / test::eventFileName));
        EXPECT_EQ(test::readNative(folder / "remotely-deleted/2021/03-04 Party/b.jpg"), "bytes of b.jpg");
        EXPECT_TRUE(eventNamed(target, "Party").localPath().empty());
        EXPECT_FALSE(target.fileWithPath("moved.jpg").localFlags().missing());
        expectNothingLeftToDo(target, folder);
    });
}

} // namespace
} // namespace quillo::sync::clone_structure_test
