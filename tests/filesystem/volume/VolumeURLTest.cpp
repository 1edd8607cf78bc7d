/*
 * Checks the translation of file URLs into quillo-volume URLs, which name a volume by its ID
 * instead of its mount point, and the way back. The fixture tests load recorded drive lists, and
 * what resolveVolumeURL answers depends on the lists loaded so far, not just on the current one.
 * The last test hands its drives straight to toVolumeURL and so needs neither the loop nor the
 * drive watcher.
 */
#include "filesystem/volume/VolumeURL.h"

#include <gtest/gtest.h>

#include "DriveFixture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

using test::machineLsblk;
using test::messageOf;
using test::runInLoop;

class VolumeURLTest : public test::DriveFixture {};

TEST_F(VolumeURLTest, FilesOnRemovableVolumesFollowTheirVolume)
{
    runInLoop([&] {
        useDrives(machineLsblk);
        struct Case {
            const char* path;
            const char* volumeURL;
        };
        // The mount point itself gives a URL that ends after the ID. In the ID "my vol/1" the
        // slash is escaped as "%2F", so that it stays one path segment and is not taken for a
        // folder.
        const Case cases[] = {
            {"/media/u/CARD/DCIM/x.jpg", "quillo-volume:/ABCD-1234/DCIM/x.jpg"},
            {"/media/u/CARD", "quillo-volume:/ABCD-1234"},
            {"/media/u/My Card/a b.jpg", "quillo-volume:/my%20vol%2F1/a%20b.jpg"},
        };
        for (const auto& c : cases) {
            URLNode file = urlNode(std::filesystem::path(c.path));
            URLNode volume = toVolumeURL(file);
            EXPECT_EQ(volume.toString(), c.volumeURL) << c.path;
            EXPECT_EQ(resolveVolumeURL(volume), file) << c.path;
            // The second way back starts from the text alone, so the escaped form must carry
            // everything needed to find the file.
            EXPECT_EQ(resolveVolumeURL(parseURLNode(c.volumeURL)), file) << c.path;
        }

        // The card comes back under another mount point, then goes away:
        // its last mount point is kept.
        std::string moved = machineLsblk;
        // The closing quote belongs to the 14 characters searched for, so only a mount point that
        // ends in CARD matches. The uuid stays the same, which is why the old volume URL must now
        // lead to CARD1.
        moved.replace(moved.find("/media/u/CARD\""), 14, "/media/u/CARD1\"");
        useDrives(moved);
        URLNode volume = parseURLNode("quillo-volume:/ABCD-1234/DCIM/x.jpg");
        EXPECT_EQ(resolveVolumeURL(volume).toString(), "file:///media/u/CARD1/DCIM/x.jpg");
        useDrives(R"({"blockdevices": []})");
        EXPECT_EQ(resolveVolumeURL(volume).toString(), "file:///media/u/CARD1/DCIM/x.jpg");
        shutdownDriveWatcher();
    });
}

TEST_F(VolumeURLTest, OtherLocationsStayAsTheyAre)
{
    runInLoop([&] {
        // Has to exist before useDrives, which reads the drive sources at once.
        std::filesystem::create_directories(gvfsFolder() / "smb-share:server=nas,share=photos");
        useDrives(machineLsblk);
        for (const auto& path : {std::filesystem::path("/home/u/x.jpg"),                        // system disk
                                 std::filesystem::path("/data/x.jpg"),                           // fixed disk
                                 gvfsFolder() / "smb-share:server=nas,share=photos" / "x.jpg"}) { // network
            URLNode file = urlNode(path);
            EXPECT_EQ(toVolumeURL(file), file) << path;
        }
        // The paths look like files on the card, but only file URLs are turned into volume URLs
        // and only volume URLs are resolved. Other schemes pass through both functions unchanged.
        for (const char* text : {"http://host/media/u/CARD/x", "vfs:/media/u/CARD/x"}) {
            URLNode node = parseURLNode(text);
            EXPECT_EQ(toVolumeURL(node), node) << text;
            EXPECT_EQ(resolveVolumeURL(node), node) << text;
        }
        // An unknown ID gives an empty result, while a URL with no ID at all is an error. Since
        // earlier mount points are kept, the ID must be one that no list has carried.
        EXPECT_FALSE(resolveVolumeURL(parseURLNode("quillo-volume:/never-seen/x.jpg")));
        EXPECT_EQ(messageOf([] { resolveVolumeURL(parseURLNode("quillo-volume:/")); }),
                  "Malformed volume URL (missing volume ID): quillo-volume:/");
        shutdownDriveWatcher();
    });
}

TEST_F(VolumeURLTest, DrivesWithoutMediumDoNotBreakTheVolumeMap)
{
    runInLoop([&] {
        // An empty card slot and an optical drive without a disc have no mount point.
        useDrives(R"({"blockdevices": [
          {"name": "mmcblk0", "type": "disk", "serial": "0x1"},
          {"name": "sr0", "type": "rom", "serial": "DVD"},
          {"name": "sdb", "type": "disk", "model": "Card Reader", "children": [
            {"name": "sdb1", "mountpoint": "/media/u/EMPTYSLOT", "uuid": "slot-uuid"}]}]})");
        // The entries without a mount point come first in the list, so this ID is found only if
        // the map is built past them.
        EXPECT_EQ(resolveVolumeURL(parseURLNode("quillo-volume:/slot-uuid/a")).toString(),
                  "file:///media/u/EMPTYSLOT/a");
        shutdownDriveWatcher();
    });
}

TEST(VolumeURLOfDrives, TakesTheLastContainingDriveThatQualifies)
{
    // The defaults describe a drive whose files get a volume URL, so a case has to spell out just
    // the property that matters to it.
    auto removable = [](const char* mount, const char* id, DriveKind kind = DriveKind::cardReader) {
        DriveInfo drive;
        drive.mountPoint = mount;
        drive.kind = kind;
        drive.canUnmount = true;
        drive.mediaPresent = true;
        drive.volumeID = id;
        return drive;
    };
    URLNode file = urlNode(std::filesystem::path("/media/u/CARD/x.jpg"));
    struct Case {
        std::vector<DriveInfo> drives;
        std::string expected;
    };
    // The last drive that contains the file decides alone. With OUTER at "/media/u" last,
    // "CARD/x.jpg" remains below the ID; with INNER last, just "x.jpg". If that drive has no ID,
    // is a network drive or is the fixed disk at "/", the file URL stays, with no return to the
    // earlier drive A. An empty mount point contains nothing, and CARDS is another folder than
    // CARD.
    const Case cases[] = {
        // the last one in list order, not the deepest
        {{removable("/media/u/CARD", "INNER"), removable("/media/u", "OUTER")}, "quillo-volume:/OUTER/CARD/x.jpg"},
        {{removable("/media/u", "OUTER"), removable("/media/u/CARD", "INNER")}, "quillo-volume:/INNER/x.jpg"},
        {{removable("/media/u/CARD", "")}, "file:///media/u/CARD/x.jpg"},
        {{removable("/media/u/CARD", "NAS", DriveKind::networkDrive)}, "file:///media/u/CARD/x.jpg"},
        {{removable("/media/u/CARD", "A"), DriveInfo{"/", DriveKind::hardDisk, false, true, "", "root"}},
         "file:///media/u/CARD/x.jpg"},
        {{removable("", "A"), removable("/media/u/CARDS", "B")}, "file:///media/u/CARD/x.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toVolumeURL(file, c.drives).toString(), c.expected);
}

} // namespace
} // namespace quillo
