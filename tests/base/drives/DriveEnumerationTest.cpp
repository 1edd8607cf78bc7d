/*
 * Exercises drive detection from raw input to change notices: recorded lsblk JSON and gvfs mount
 * folders become DriveInfo entries, missing volume ids are read from or stored on the volume, and
 * paths are matched to mount points. The parsing and id tests call one step directly on text or
 * temporary folders, so they depend on no real drive. The last test works on the shared drive list
 * inside a loop: it installs its own sources, registers a handler, refreshes by hand and shuts the
 * watcher down at the end.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "base/drives/DriveEnumeration.h"
#include "base/drives/DriveList.h"
#include "base/text/Uuid.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Recorded from a laptop: a system disk, a loop device, an optical drive
// without a disc, an empty card slot and a data disk, with swap and /boot.
constexpr const char* laptopLsblk = R"({
 "blockdevices": [
  {"name": "loop0", "type": "loop", "mountpoint": "/snap/core/1", "uuid": null, "serial": null,
   "children": [{"name": "loop0p1", "type": "part", "mountpoint": "/x"}]},
  {"name": "sda", "type": "disk", "model": "Samsung SSD", "serial": "S1234", "label": null, "mountpoint": null, "uuid": null,
   "children": [
    {"name": "sda1", "type": "part", "mountpoint": "/boot", "uuid": "aaaa-1111", "label": "boot"},
    {"name": "sda2", "type": "part", "mountpoint": "[SWAP]", "uuid": "swap-uuid"},
    {"name": "sda3", "type": "part", "mountpoint": "/", "uuid": "root-uuid", "serial": null}
   ]},
  {"name": "sr0", "type": "rom", "model": "DVD-RW", "serial": "DVD1", "mountpoint": null},
  {"name": "mmcblk0", "type": "disk", "serial": "0x1234", "mountpoint": null},
  {"name": "sdb", "type": "disk", "model": "Generic Card Reader", "serial": "CR1", "children": [
    {"name": "sdb1", "type": "part", "mountpoint": "/media/me/CARD", "uuid": "card-uuid", "label": "CARD"}
  ]},
  {"name": "sdc", "type": "disk", "serial": "DATA9", "unknownKey": 5, "children": [
    {"name": "sdc1", "type": "part", "mountpoint": "/mediastore", "uuid": "data-uuid", "label": "Photos"},
    {"name": "sdc2", "type": "part", "mountpoint": "/mnt/backup/photos", "uuid": "backup-uuid"}
   ]}
 ]
})";

// The values are passed by position, so the parameters must keep the order of the DriveInfo
// fields.
DriveInfo drive(const char* mount, DriveKind kind, bool canUnmount, bool media, const char* device,
                const char* volume, const char* name, bool system, bool main)
{
    return DriveInfo{mount, kind, canUnmount, media, device, volume, name, system, main};
}

TEST(DriveEnumeration, ClassifiesRecordedBlockDevices)
{
    std::vector<DriveInfo> drives;
    appendBlockDevices(laptopLsblk, drives);
    // The loop device with its child, the swap partition and the bare disk entries sda, sdb and
    // sdc yield nothing, whereas sr0 and mmcblk0 are listed without media. Partitions take the
    // device id from their disk: sda3 has a null serial and still gets S1234. The mount
    // /mediastore merely begins with the same letters as /media, so it counts as a system drive
    // while /media/me/CARD does not.
    std::vector<DriveInfo> expected{
        drive("/boot", DriveKind::hardDisk, false, true, "S1234", "aaaa-1111", "boot", true, false),
        drive("/", DriveKind::hardDisk, false, true, "S1234", "root-uuid", "", false, true),
        drive("", DriveKind::opticalDrive, true, false, "DVD1", "", "", false, false),
        drive("", DriveKind::cardReader, true, false, "0x1234", "", "", false, false),
        drive("/media/me/CARD", DriveKind::cardReader, true, true, "CR1", "card-uuid", "CARD", false, false),
        drive("/mediastore", DriveKind::hardDisk, false, true, "DATA9", "data-uuid", "Photos", true, false),
        drive("/mnt/backup/photos", DriveKind::hardDisk, false, true, "DATA9", "backup-uuid", "", false, false),
    };
    // A size mismatch must stop the test here, since the loop indexes both vectors with the same
    // number.
    ASSERT_EQ(drives.size(), expected.size());
    for (size_t i = 0; i < drives.size(); ++i)
        EXPECT_EQ(drives[i], expected[i]) << "drive " << i << " at " << drives[i].mountPoint;
}

TEST(DriveEnumeration, RejectsOutputWithoutDeviceList)
{
    // The inputs go from no JSON at all to valid JSON with a wrongly typed name. Each has to
    // throw, so that a broken listing cannot pass for a machine without drives.
    for (const char* text : {"", "[]", "{}", R"({"blockdevices": 3})", R"({"blockdevices": [{"name": 5}]})"}) {
        std::vector<DriveInfo> drives;
        EXPECT_ANY_THROW(appendBlockDevices(text, drives)) << text;
    }
}

// A disk whose partitions hold partitions, "levels" devices deep, the last one mounted.
std::string nestedLsblk(std::size_t levels)
{
    // The outer object and array make two levels, each wrapping device adds an object and an
    // array, and the innermost device adds one object, so n devices nest 2n + 1 deep.
    std::string text = R"({"blockdevices": [)";
    for (std::size_t i = 1; i < levels; ++i)
        text += R"({"name": "sda", "type": "disk", "children": [)";
    text += R"({"name": "sda1", "type": "part", "mountpoint": "/deep", "uuid": "deep-uuid"})";
    for (std::size_t i = 1; i < levels; ++i)
        text += "]}";
    return text + "]}";
}

TEST(DriveEnumeration, DeeplyNestedDevicesAreRefusedInsideATask)
{
    test::runInLoop([] {
        std::vector<DriveInfo> drives;
        // 31 devices nest 2 * 31 + 1 = 63 levels deep, just inside the limit of 64; one more
        // device would make 65.
        appendBlockDevices(nestedLsblk(31), drives);
        ASSERT_EQ(drives.size(), 1u);
        EXPECT_EQ(drives[0].mountPoint, "/deep");

        drives.clear();
        try {
            // This text nests 30,001 levels deep. A reader that recursed without a limit would
            // need stack for each of them, so the refusal has to come as an exception long before
            // the end.
            appendBlockDevices(nestedLsblk(15'000), drives);
            ADD_FAILURE() << "deep nesting was read";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The JSON value nests arrays and objects more than 64 levels deep.");
        }
        // A refused listing must leave no partial entries behind.
        EXPECT_TRUE(drives.empty());
    });
}

TEST(DriveEnumeration, ReadsSupportedGvfsMounts)
{
    test::TempDir gvfs;
    // Three of these names are expected to become drives. The sftp scheme, the name without a
    // colon, the hidden folder and the plain file written below are passed over.
    for (const char* name : {"smb-share:server=nas,share=photos", "mtp:host=Canon_EOS", "cdda:host=sr0",
                             "sftp:host=box", "no-colon", ".hidden:server=x"})
        fs::create_directories(gvfs.path() / name);
    gvfs.write("afile:host=x", "not a folder");

    std::vector<DriveInfo> drives;
    appendGvfsMounts(gvfs.path(), drives);
    ASSERT_EQ(drives.size(), 3u);
    // Directory listings come in no fixed order, and the folders were created with smb-share
    // first. The indices rely on appendGvfsMounts putting them in order by name: cdda, mtp,
    // smb-share.
    EXPECT_EQ(drives[0].kind, DriveKind::opticalDrive);
    EXPECT_EQ(drives[0].volumeName, "sr0");
    EXPECT_EQ(drives[1].kind, DriveKind::camera);
    EXPECT_EQ(drives[1].volumeName, "Canon_EOS");
    EXPECT_EQ(drives[2].kind, DriveKind::networkDrive);
    // Server and share are joined as a network path; without the C++ escapes the text is
    // \\nas\photos.
    EXPECT_EQ(drives[2].volumeName, "\\\\nas\\photos");
    EXPECT_EQ(drives[2].volumeID, "smb-share:server=nas,share=photos");
    EXPECT_EQ(drives[2].mountPoint, gvfs.path() / "smb-share:server=nas,share=photos");
    EXPECT_TRUE(drives[2].canUnmount);
    EXPECT_TRUE(drives[2].mediaPresent);
    EXPECT_TRUE(drives[2].deviceID.empty());

    drives.clear();
    fs::create_directories(gvfs.path() / "smb-share:server=nas");
    appendGvfsMounts(gvfs.path(), drives);
    // A fourth mount has joined the list, so the entry is looked up by its id instead of a fixed
    // index.
    auto missingShare = std::find_if(drives.begin(), drives.end(),
                                     [](const DriveInfo& d) { return d.volumeID == "smb-share:server=nas"; });
    ASSERT_NE(missingShare, drives.end());
    // A question mark takes the place of the share name that the folder name lacks.
    EXPECT_EQ(missingShare->volumeName, "\\\\nas\\?");
}

TEST(DriveEnumeration, FailingListingGivesAnEmptyListWithoutGvfs)
{
    test::TempDir gvfs;
    fs::create_directories(gvfs.path() / "smb-share:server=nas,share=photos");
    DriveSources failing{[] { return CommandResult{1, ""}; }, gvfs.path()};
    // The gvfs folder holds a mount that could be read, so the empty result shows that a failing
    // block device listing gives up the whole enumeration instead of returning part of it.
    EXPECT_TRUE(enumerateDrivesOnce(failing).empty());

    // The command reports success here but its output does not parse. The parser's exception must
    // be turned into an empty list and not reach the caller.
    DriveSources broken{[] { return CommandResult{0, "not json"}; }, gvfs.path()};
    EXPECT_TRUE(enumerateDrivesOnce(broken).empty());
}

// One volume layout: prepare writes its files into a fresh folder that serves as the root of the
// volume.
struct VolumeIdCase {
    const char* name;
    std::function<void(const test::TempDir&)> prepare;
    std::string expected; // empty: a new random id stored in .driveid
};

TEST(DriveVolumeIds, ComeFromTheFilesOtherSystemsLeave)
{
    // The two ids differ, so the result tells which file it was taken from.
    const std::string windowsId = "0a1b2c3d-0000-4000-8000-00000000000a";
    const std::string macId = "11111111-2222-4333-8444-555555555555";
    // Builds little-endian UTF-16 with a byte order mark and braces around the id. A zero byte
    // after each character is enough because the text is ASCII; a 36-character id gives 2 + 38 * 2
    // = 78 bytes.
    auto utf16 = [](const std::string& text) {
        std::string bytes("\xFF\xFE", 2);
        for (char c : "{" + text + "}") {
            bytes += c;
            bytes += '\0';
        }
        return bytes;
    };
    // The lenient case expects upper case, braces and the line break to be normalized to the bare
    // lower-case id. Three bytes cannot hold whole UTF-16 units, so the odd-length file counts as
    // having no id.
    std::vector<VolumeIdCase> cases{
        {"own file, lenient", [](const test::TempDir& d) { d.write(".driveid", "{0A1B2C3D-0000-4000-8000-00000000000A}\n"); },
         windowsId},
        {"windows file", [&](const test::TempDir& d) { d.write("System Volume Information/indexerVolumeGuid", utf16(windowsId)); },
         windowsId},
        {"mac file", [&](const test::TempDir& d) { d.write(".fseventsd/fseventsd-uuid", macId); }, macId},
        {"older mac file wins", [&](const test::TempDir& d) {
             auto mac = d.write(".fseventsd/fseventsd-uuid", macId);
             auto win = d.write("System Volume Information/indexerVolumeGuid", utf16(windowsId));
             // The two files are written moments apart and could carry equal times, so one is
             // moved back an hour to make the order certain. The older file decides the id.
             fs::last_write_time(mac, fs::last_write_time(win) - std::chrono::hours(1));
         }, macId},
        {"older windows file wins", [&](const test::TempDir& d) {
             auto mac = d.write(".fseventsd/fseventsd-uuid", macId);
             auto win = d.write("System Volume Information/indexerVolumeGuid", utf16(windowsId));
             fs::last_write_time(win, fs::last_write_time(mac) - std::chrono::hours(1));
         }, windowsId},
        {"broken own file is replaced", [](const test::TempDir& d) { d.write(".driveid", "garbage"); }, ""},
        {"odd-length windows file", [](const test::TempDir& d) { d.write("System Volume Information/indexerVolumeGuid", "abc"); }, ""},
        {"nothing", [](const test::TempDir&) {}, ""},
    };
    for (const auto& c : cases) {
        test::TempDir volume;
        c.prepare(volume);
        // The volume id is left empty and media is present, which together make this a drive to be
        // filled in.
        std::vector<DriveInfo> drives{DriveInfo{volume.path(), DriveKind::hardDisk, false, true}};
        UnsavedVolumeIDs unsaved;
        fillMissingVolumeIDs(drives, unsaved);
        if (!c.expected.empty()) {
            EXPECT_EQ(drives[0].volumeID, c.expected) << c.name;
            continue;
        }
        // A new id, stored, and found again on the next pass.
        EXPECT_EQ(drives[0].volumeID.size(), 36u) << c.name;
        std::ifstream stored(volume.path() / ".driveid");
        std::string text((std::istreambuf_iterator<char>(stored)), {});
        // The file must hold the bare id, with no braces or line break.
        EXPECT_EQ(text, drives[0].volumeID) << c.name;
        std::vector<DriveInfo> again{DriveInfo{volume.path(), DriveKind::hardDisk, false, true}};
        fillMissingVolumeIDs(again, unsaved);
        EXPECT_EQ(again[0].volumeID, drives[0].volumeID) << c.name;
        // Both passes share this store, so its being empty shows that the second pass found the id
        // in the file and not in memory.
        EXPECT_TRUE(unsaved.empty()) << c.name;
    }
}

TEST(DriveVolumeIds, VolumeWhereNoIdCanBeStoredKeepsItsMadeUpId)
{
    // A folder in the place of ".driveid" can be neither read, removed nor
    // replaced, as on a read-only volume (and also for root).
    test::TempDir volume;
    // The file inside makes the folder non-empty, so a plain remove of ".driveid" fails.
    volume.write(".driveid/keep", "");
    UnsavedVolumeIDs unsaved;
    std::vector<DriveInfo> first{DriveInfo{volume.path(), DriveKind::hardDisk, false, true}};
    fillMissingVolumeIDs(first, unsaved);
    std::vector<DriveInfo> second{DriveInfo{volume.path(), DriveKind::hardDisk, false, true}};
    // The second pass has to take the made-up id from unsaved. With a new random id on each pass,
    // sameDrives would see a change although the volume stayed the same.
    fillMissingVolumeIDs(second, unsaved);
    EXPECT_EQ(first[0].volumeID.size(), 36u);
    EXPECT_EQ(first[0].volumeID, second[0].volumeID);
    EXPECT_TRUE(sameDrives(first, second));
}

TEST(DriveVolumeIds, OnlyMountedDrivesWithoutIdAreTouched)
{
    test::TempDir volume;
    // The first drive is left alone because it has no media, the second because it already has an
    // id. Neither may cause a file to be written.
    std::vector<DriveInfo> drives{DriveInfo{volume.path(), DriveKind::hardDisk, false, false},
                                  DriveInfo{volume.path(), DriveKind::hardDisk, false, true, "", "given"}};
    UnsavedVolumeIDs unsaved;
    fillMissingVolumeIDs(drives, unsaved);
    EXPECT_EQ(drives[0].volumeID, "");
    EXPECT_EQ(drives[1].volumeID, "given");
    EXPECT_FALSE(fs::exists(volume.path() / ".driveid"));
}

TEST(DriveForPath, PicksTheMountPointWithMostSegments)
{
    std::vector<DriveInfo> drives{DriveInfo{"/"}, DriveInfo{"/media/me/CARD"}, DriveInfo{"/media/me/CARD2"}};
    EXPECT_EQ(driveForPath(drives, "/media/me/CARD/DCIM/1.jpg").mountPoint, "/media/me/CARD");
    // Mount points are compared by whole segments: CARDS merely starts with the letters of CARD,
    // so the root drive is the sole match.
    EXPECT_EQ(driveForPath(drives, "/media/me/CARDS/x").mountPoint, "/");
    EXPECT_EQ(driveForPath(drives, "/home/me").mountPoint, "/");
    // With no matching mount point the result is a default DriveInfo, not the nearest entry.
    EXPECT_EQ(driveForPath({DriveInfo{"/media"}}, "/home/me"), DriveInfo{});
}

TEST(DriveList, NotifiesHandlersOnlyWhenTheSetOfDrivesChanges)
{
    test::runInLoop([] {
        test::TempDir volume;
        std::string json = laptopLsblk;
        // The lambda refers to json, so giving that string a new value changes what the next
        // refresh reads. The folder "none" is not created, which keeps gvfs mounts out of the
        // list.
        setDriveSources(DriveSources{[&] { return CommandResult{0, json}; }, volume.path() / "none"});
        EXPECT_EQ(getDrives().size(), 7u);
        int calls = 0;
        auto connection = registerDriveEventHandler([&] { ++calls; });
        // The listing is the same as the one behind the seven drives above, so the handler must
        // stay silent.
        refreshDrivesNow();
        EXPECT_EQ(calls, 0);

        // The same devices in another order: no change.
        json = R"({"blockdevices": [)"
               R"({"name": "b", "type": "disk", "mountpoint": "/b", "uuid": "2"},)"
               R"({"name": "a", "type": "disk", "mountpoint": "/a", "uuid": "1"}]})";
        // Two drives replace the seven from the laptop here, which is one change. The listing that
        // differs in order alone comes with the next refresh.
        refreshDrivesNow();
        EXPECT_EQ(calls, 1);
        json = R"({"blockdevices": [)"
               R"({"name": "a", "type": "disk", "mountpoint": "/a", "uuid": "1"},)"
               R"({"name": "b", "type": "disk", "mountpoint": "/b", "uuid": "2"}]})";
        refreshDrivesNow();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(getDriveForPath("/a/photo.jpg").volumeID, "1");

        // The following refresh empties the list, which is a change, so an unchanged count shows
        // that the handler is really disconnected.
        connection.disconnect();
        json = R"({"blockdevices": []})";
        refreshDrivesNow();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(getDrives().empty());
        // The source lambda still refers to the local json, so the watcher is shut down before
        // that string goes away.
        shutdownDriveWatcher();
    });
}

} // namespace
} // namespace quillo
