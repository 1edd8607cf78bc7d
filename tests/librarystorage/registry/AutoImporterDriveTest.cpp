// Auto-import sources on a removable drive: unplugging the drive stops the
// watcher, plugging it in again starts one that imports the folder.
#include "librarystorage/registry/AutoImporter.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/drives/DriveEnumeration.h"
#include "base/drives/DriveList.h"
#include "core/runtime/Task.h"
#include "filesystem/volume/VolumeURL.h"
#include "librarystorage/storage/BramoLibraryStorageFolder.h"
#include "tests/librarystorage/storage/StorageSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::eventually;

// lsblk's answer with a memory card mounted at "mountpoint", or without it.
std::string blockDevices(const fs::path& mountpoint, bool withCard)
{
    // Starts with a comma because it is appended after the entry of the system disk in the same
    // array.
    std::string card = R"(,
  {"name": "sdb", "type": "disk", "model": "SD Card", "serial": "CR1", "children": [
    {"name": "sdb1", "type": "part", "mountpoint": ")" + mountpoint.string() + R"(", "uuid": "CARD-1", "label": "CARD"}]})";
    return std::string(R"({"blockdevices": [
  {"name": "sda", "type": "disk", "serial": "S1", "children": [
    {"name": "sda1", "type": "part", "mountpoint": "/", "uuid": "root-uuid"}]})")
        + (withCard ? card : "") + "\n]}";
}

TEST(AutoImporterDriveTest, UnpluggingTheSourcesDriveStopsItsWatcherAndPluggingItInImportsAgain)
{
    test::TempDir temp;
    const fs::path mountpoint = temp.path() / "mnt" / "card";
    const fs::path library = temp.path() / "lib";
    fs::create_directories(mountpoint / "DCIM");
    std::ofstream(mountpoint / "DCIM" / "a.jpg") << "photo";
    // Shared with the command set as drive source below, so overwriting the string changes what
    // the next refresh reads.
    auto lsblk = std::make_shared<std::string>(blockDevices(mountpoint, true));
    // Unmounted, the card's files are gone and its mount point stays empty.
    auto useDrives = [&](bool withCard) {
        // The watcher is stopped before files and lsblk answer change, and the refresh at the end
        // picks up both together. The first call has to be the one without the card, since only
        // that one creates the "unmounted" folder the other moves back.
        shutdownDriveWatcher();
        if (withCard)
            fs::rename(temp.path() / "unmounted", mountpoint / "DCIM");
        else
            fs::rename(mountpoint / "DCIM", temp.path() / "unmounted");
        *lsblk = blockDevices(mountpoint, withCard);
        refreshDrivesNow();
    };
    test::runInLoop([&] {
        shutdownDriveWatcher();
        // The fake command stands in for lsblk with exit code 0, and the second path lies in the
        // temporary folder, so the real drives of the machine play no part.
        setDriveSources(DriveSources{[lsblk] { return CommandResult{0, *lsblk}; }, temp.path() / "gvfs"});
        refreshDrivesNow();

        // The library lies beside the mount point, not on the card, so it stays reachable when the
        // card is gone.
        BramoLibraryStorageFolder storage(urlNode(library));
        storage.assignLibrary(test::sampleLibrary(library));
        Library& lib = storage.library();
        const auto instance = lib.create(InstanceNodeData{}, NodeID::generate());
        lib.rootNode().instances().add(instance);
        lib.rootNode().instance(instance);
        AutoImportNodeData data;
        // Converted after the fake drives are in place, because the volume is found through the
        // drive list.
        data.url = toVolumeURL(urlNode(mountpoint / "DCIM"));
        const auto source = lib.create(std::move(data), NodeID::generate());
        instance.autoImports().add(source);
        storage.save();
        ASSERT_NE(source.url(), urlNode(mountpoint / "DCIM"));  // named by its volume

        std::vector<AutoImporterEvent> events;
        // With an import delay of 100 ms and at most 2 s, the waits below can stay short.
        AutoImporter importer(lib, storage, nullptr,
                              [&](const AutoImporterEvent& event) { events.push_back(event); },
                              {.updateDelay = 20ms, .importDelay = 100ms, .importMaxDelay = 2s});
        importer.startWatching();
        EXPECT_TRUE(eventually([&] { return events.size() == 1; }));
        EXPECT_EQ(importer.watchedFolders(), std::vector<URLNode>{urlNode(mountpoint / "DCIM")});
        // The importer has filled in these three values itself; the test only set the URL.
        EXPECT_EQ(source.volumeName().view(), "CARD");
        EXPECT_EQ(source.driveKind(), getDriveForPath(mountpoint).kind);
        EXPECT_EQ(source.lastKnownPath(), urlNode(mountpoint / "DCIM"));

        useDrives(false);
        EXPECT_TRUE(eventually([&] { return importer.watchedFolders().empty(); }));
        // Three times the import delay: an import set off by the vanishing files would have
        // arrived by now.
        sleep(300ms);
        EXPECT_EQ(events.size(), 1u);

        useDrives(true);
        // The second event comes from a new watcher, which imports the folder as it finds it,
        // although a.jpg is the same file as before.
        EXPECT_TRUE(eventually([&] { return events.size() == 2; }));
        EXPECT_EQ(importer.watchedFolders().size(), 1u);

        // The importer refers to the library and its storage, so it is disposed before them.
        importer.dispose();
        storage.dispose(true);
        setDriveSources(DriveSources::system());  // later tests on this thread see the real drives
        refreshDrivesNow();
        shutdownDriveWatcher();
    });
}

} // namespace
} // namespace quillo::registry
