// Scans of a sample library on real folders: what each outside change
// gives, and outside input that must be left alone.
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/drives/DriveList.h"
#include "base/url/URLEncoding.h"
#include "tests/librarystorage/changes/DetectorSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

// Drives the change detector against a sample library on real folders in a temporary directory and
// checks which entries come out. A typical test body changes files behind the library's back, runs
// the world's scan, and filters the mixed list with entriesOf; a check of the total beside it
// makes a surplus entry fail as well. The bodies run inside a loop, in a world that is gone before
// the drive watcher is shut down. The later tests drive the detector directly, marking folders and
// then scanning or consuming, to see what a cancelled or disturbed run leaves behind.
class ScanTest : public ::testing::Test {
protected:
    void inWorld(const std::function<void(test::DetectorWorld&)>& body) { inWorld("lib", body); }
    // The name keeps worlds of one test apart: they share temp, which lives as long as the
    // fixture, so a second world under the same name could meet the folders of the first.
    void inWorld(const std::string& name, const std::function<void(test::DetectorWorld&)>& body)
    {
        test::runInLoop([&] {
            {
                test::DetectorWorld world(temp.path() / name);
                body(world);
            }
            // Has to run inside the loop but after the block above, whose braces end the world's
            // life first. Without them the world would be destroyed only after the watcher was
            // shut down.
            shutdownDriveWatcher();
        });
    }

    // Made anew for each test, because gtest builds a fixture object per test, and it outlives the
    // worlds created in it.
    test::TempDir temp;
};

// Counts lines, not occurrences: a line that holds the text twice adds one, since the comparison
// yields a bool that is added as 0 or 1.
int countLines(const test::LogCapture& log, std::string_view text)
{
    int count = 0;
    for (const auto& line : log.lines())
        count += line.find(text) != std::string::npos;
    return count;
}

// Copies the entries of one alternative out of the mixed list and keeps their order. std::get_if
// gives null for another alternative, so those are passed over without an exception, and an empty
// result means that no entry had this type.
template <class T>
std::vector<T> entriesOf(const std::vector<DetectedChange>& entries)
{
    std::vector<T> found;
    for (const auto& entry : entries)
        if (const auto* typed = std::get_if<T>(&entry))
            found.push_back(*typed);
    return found;
}

TEST_F(ScanTest, AnUnchangedLibraryGivesNothing)
{
    inWorld([](test::DetectorWorld& world) {
        // Bookkeeping of the library is never media.
        test::writeFile(world.base / ".revs/xyz", "r");
        test::writeFile(world.base / ".cache/thumb", "c");
        test::writeFile(world.base / ".lock", "l");
        test::writeFile(world.eventFolder() / "Quillo Event File.quillonode.tmp", "t");
        test::writeFile(world.eventFolder() / "Quillo Event File.quillonode", "e");
        // The name contains .jpg but does not end in it, so the file must not be taken for a
        // photo.
        test::writeFile(world.eventFolder() / "photo.jpg.tmp", "t");
        EXPECT_TRUE(world.scan().empty());
    });
}

TEST_F(ScanTest, ANewFileInAnEventIsAddedWithItsChecksums)
{
    inWorld([](test::DetectorWorld& world) {
        test::writeFile(world.eventFolder() / "new.jpg", "entirely new content");
        const auto entries = world.scan();
        // The total is checked before the filtered list, so the untouched files of the sample must
        // give no entry of their own.
        ASSERT_EQ(entries.size(), 1u);
        const auto added = entriesOf<AddFile>(entries);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].file, urlNode(world.eventFolder() / "new.jpg"));
        EXPECT_EQ(added[0].targetContainer, FolderOwner(world.nodes.event));
        // "entirely new content" has 8 + 1 + 3 + 1 + 7 = 20 bytes.
        EXPECT_EQ(added[0].fileSize, 20u);
        // Its weak checksum matches nothing, so no strong one was computed.
        EXPECT_NE(added[0].weakChecksum, ChangeWeakChecksum{});
        // A default checksum means that none was computed. The copy test further down has the
        // opposite case, where the weak checksum does match a known file.
        EXPECT_EQ(added[0].checksum, ChangeChecksum{});
    });
}

TEST_F(ScanTest, ARenameInAnEventIsAMoveOfTheSameNodeAndNoRemove)
{
    inWorld([](test::DetectorWorld& world) {
        fs::rename(world.eventFolder() / "img1.jpg", world.eventFolder() / "renamed.jpg");
        const auto entries = world.scan();
        // On disk a rename is one path gone and another one new. A single entry proves that the
        // scan joined the two, with no RemoveFile or AddFile left over.
        ASSERT_EQ(entries.size(), 1u);
        const auto moves = entriesOf<MoveFile>(entries);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(moves[0].originalFileNode, world.first);
        EXPECT_EQ(moves[0].file, urlNode(world.eventFolder() / "renamed.jpg"));
    });
}

// A file whose checksums are not computed yet is told by the size and time
// last known for it: renamed or moved it keeps its node; a copy beside it,
// or a file of other content, is a new file.
TEST_F(ScanTest, AFileWithoutChecksumsIsFollowedByItsKnownSizeAndTime)
{
    // The first two changes carry the old file to a new path. The copy leaves the original in
    // place, and the replacement takes it away but brings other bytes.
    enum class Outside { rename, moveToShoeBox, copy, replaceBySameSizeAndTime };
    struct Case {
        const char* name;
        // False wipes the node's weak checksum as well; the strong one is wiped for every row.
        bool weakKnown;
        Outside change;
        // True when the new path must be tied to world.first, false when it must come out as an
        // AddFile.
        bool moved;
    };
    // The last row keeps the weak checksum, because the replacement agrees with the old file in
    // size and time and only its content tells it from a rename.
    const Case cases[] = {
        {"renamed, no checksum at all", false, Outside::rename, true},
        {"moved, no checksum at all", false, Outside::moveToShoeBox, true},
        {"renamed, only the weak checksum known", true, Outside::rename, true},
        {"moved, only the weak checksum known", true, Outside::moveToShoeBox, true},
        {"copied", false, Outside::copy, false},
        {"other content of the same size and time", true, Outside::replaceBySameSizeAndTime, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        // Every row gets a world of its own, case1 to case6, so that no outside change reaches
        // into the next row.
        inWorld("case" + std::to_string(++number), [&](test::DetectorWorld& world) {
            const fs::path old = world.eventFolder() / "img1.jpg";
            // Only the node loses its checksum; the file on disk is not touched, so its size and
            // time still agree with what was known of it.
            world.first.checksum(FixedBytes<28>{});
            if (!c.weakKnown)
                world.first.weakChecksum(FixedBytes<16>{});
            fs::path now;
            switch (c.change) {
            case Outside::rename:
                now = world.eventFolder() / "renamed.jpg";
                // Renaming leaves bytes, size and modification time alone, so no time has to be
                // set here, unlike in the last two cases.
                fs::rename(old, now);
                break;
            case Outside::moveToShoeBox:
                now = world.shoeBoxFolder() / "img1.jpg";
                fs::rename(old, now);
                break;
            case Outside::copy:
                now = world.eventFolder() / "img1 copy.jpg";
                fs::copy_file(old, now);
                // A copy need not inherit the modification time, so it is set by hand. Size, time
                // and content then all agree, and only the original still lying in its place shows
                // that this is no move.
                fs::last_write_time(now, fs::last_write_time(old));
                break;
            case Outside::replaceBySameSizeAndTime:
                now = world.eventFolder() / "other.jpg";
                // These 19 bytes must match img1.jpg in length but not in content; a text of
                // another length would already be told apart by its size and would not test the
                // checksum.
                test::writeFile(now, "FIRST PHOTO CONTENT");
                // Reads the time of old and therefore has to come before the remove, since
                // last_write_time throws for a path that is gone.
                fs::last_write_time(now, fs::last_write_time(old));
                fs::remove(old);
                break;
            }
            const auto entries = world.scan();
            const auto moves = entriesOf<MoveFile>(entries);
            // A move must be the only entry. In the other cases the total is left open, because
            // the replacement also takes img1.jpg away while the copy does not.
            if (c.moved) {
                // A failing ASSERT leaves only this lambda, so the loop goes on with the next row;
                // the name in the message tells which row it was.
                ASSERT_EQ(entries.size(), 1u) << c.name;
                ASSERT_EQ(moves.size(), 1u) << c.name;
                EXPECT_EQ(moves[0].originalFileNode, world.first) << c.name;
                EXPECT_EQ(moves[0].file, urlNode(now)) << c.name;
            } else {
                EXPECT_TRUE(moves.empty()) << c.name;
                const auto added = entriesOf<AddFile>(entries);
                ASSERT_EQ(added.size(), 1u) << c.name;
                EXPECT_EQ(added[0].file, urlNode(now)) << c.name;
            }
        });
    }
}

// Two such files of one size and time renamed at once: the weak checksums
// last recorded for them tell which is which; without them neither is
// taken for the other.
TEST_F(ScanTest, FilesWithoutChecksumsOfOneSizeAndTimeAreToldByTheirRecordedContent)
{
    for (const bool recorded : {true, false}) {
        inWorld(recorded ? "recorded" : "unrecorded", [&](test::DetectorWorld& world) {
            FileNodeData data;
            data.path = NodePath(Text("img3.jpg"));
            const auto third = world.library->create(std::move(data));
            world.nodes.event.files().add(third);
            // The text has the length of img1.jpg, and the next line copies that file's time, so
            // that neither size nor time can tell the two files apart.
            world.place(third, world.eventFolder() / "img3.jpg", "FIRST PHOTO CONTENT");
            fs::last_write_time(world.eventFolder() / "img3.jpg", fs::last_write_time(world.eventFolder() / "img1.jpg"));
            for (const auto file : {world.first, third}) {
                // Recorded while the file still lies at its old path and before its node is wiped.
                // After that, world.states alone holds what can tell the files apart.
                world.states.record(file, file.url().toNativePath());
                file.checksum(FixedBytes<28>{});
                file.weakChecksum(FixedBytes<16>{});
                // The clear sits inside the loop and empties the whole map after each record, so
                // after the second file no weak checksum is left for either.
                if (!recorded)
                    world.states.weakChecksums.clear();
            }
            fs::rename(world.eventFolder() / "img1.jpg", world.eventFolder() / "a.jpg");
            fs::rename(world.eventFolder() / "img3.jpg", world.eventFolder() / "b.jpg");
            const auto entries = world.scan();
            const auto moves = entriesOf<MoveFile>(entries);
            if (recorded) {
                ASSERT_EQ(entries.size(), 2u);
                ASSERT_EQ(moves.size(), 2u);
                // The order of the moves is not fixed, so each is judged by its new name: a.jpg
                // must belong to the first node and b.jpg to the third.
                for (const auto& move : moves)
                    EXPECT_EQ(move.originalFileNode, move.file.encodedName() == "a.jpg" ? world.first : third);
            } else {
                // Where size and time fit both pairings, the scan must not guess, or one photo
                // could get the node of the other. Both links are given up, which leaves two
                // additions and two removals.
                EXPECT_TRUE(moves.empty());
                EXPECT_EQ(entriesOf<AddFile>(entries).size(), 2u);
                EXPECT_EQ(entriesOf<RemoveFile>(entries).size(), 2u);
            }
        });
    }
}

TEST_F(ScanTest, ACopyIsACopyOfTheOriginal)
{
    inWorld([](test::DetectorWorld& world) {
        // The original stays where it is, so equal content at a second path is a copy and not a
        // move.
        fs::copy_file(world.eventFolder() / "img1.jpg", world.shoeBoxFolder() / "img1 copy.jpg");
        const auto entries = world.scan();
        const auto copies = entriesOf<CopyFile>(entries);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_EQ(copies[0].originalFileNode, world.first);
        EXPECT_EQ(copies[0].targetContainer, FolderOwner(world.nodes.folder));
        // A copied file that is not media is an addition with both checksums.
        fs::copy_file(world.eventFolder() / "img1.jpg", world.shoeBoxFolder() / "notes.txt");
        // Only the additions are looked at, because the copy found by the first scan was never
        // consumed and may still be in the list.
        const auto later = entriesOf<AddFile>(world.scan());
        ASSERT_EQ(later.size(), 1u);
        // notes.txt has the content of img1.jpg, so its weak checksum matches a known file and the
        // strong one is computed too.
        EXPECT_EQ(later[0].checksum, world.first.checksum());
    });
}

// The catalog may name places on other storage (a referenced folder, a
// file); the scan cannot list them and passes over them.
TEST_F(ScanTest, PlacesOnOtherStorageArePassedOver)
{
    inWorld([](test::DetectorWorld& world) {
        Library& library = *world.library;
        EventNodeData eventData;
        eventData.localPath = NodePath(Text("/zip:///far/Trip.zip/Trip"));
        const auto far = library.create(std::move(eventData));
        far.localFlags().referenced(true);
        library.rootNode().events().add(far);
        // A file of the same content in that folder.
        FileNodeData twinData;
        twinData.path = NodePath(Text("img1.jpg"));
        // With these checksums a search by content finds two possible originals: one on disk and
        // one in a place the scan cannot list.
        twinData.checksum = world.first.checksum();
        twinData.weakChecksum = world.first.weakChecksum();
        far.files().add(library.create(std::move(twinData)));
        const URLNode place = far.tryGetURL();
        ASSERT_TRUE(place);
        // Makes sure that the path really became a zip URL; with an ordinary local one the test
        // would prove nothing about other storage.
        ASSERT_EQ(place.schema(), "zip");

        fs::copy_file(world.eventFolder() / "img1.jpg", world.shoeBoxFolder() / "img1 copy.jpg");
        // Marks the unlistable place itself, so the scan meets it as a folder to work on and not
        // just through the catalog.
        world.detector->markFolderForScan(place);
        const auto entries = world.scan();
        const auto copies = entriesOf<CopyFile>(entries);
        ASSERT_EQ(copies.size(), 1u);
        // Which node it is a copy of is not checked, since img1.jpg and its twin have the same
        // content.
        EXPECT_EQ(copies[0].file, urlNode(world.shoeBoxFolder() / "img1 copy.jpg"));
    });
}

TEST_F(ScanTest, AChangedFileAndARemovedFile)
{
    inWorld([](test::DetectorWorld& world) {
        // Same path but other bytes: the node is kept and reported as changed, not as a removal
        // plus an addition.
        test::writeFile(world.eventFolder() / "img1.jpg", "edited by another program");
        fs::remove(world.shoeBoxFolder() / "img2.jpg");
        const auto entries = world.scan();
        ASSERT_EQ(entries.size(), 2u);
        // With two entries in all and at(0) throwing on an empty list, these two lines together
        // prove exactly one entry of each type.
        EXPECT_EQ(entriesOf<ChangeFile>(entries).at(0).fileNode, world.first);
        EXPECT_EQ(entriesOf<RemoveFile>(entries).at(0).fileNode, world.second);
    });
}

TEST_F(ScanTest, ARemovedEventFolderIsOneRemoveEventAndPuttingItBackRecoversIt)
{
    inWorld([](test::DetectorWorld& world) {
        // Lies beside the library and not in it; inside, the scan would come across the folder
        // again at its new place.
        const fs::path aside = world.base.parent_path() / "aside";
        fs::rename(world.eventFolder(), aside);
        auto entries = world.scan();
        // The event speaks for its content: img1.jpg is gone too but gets no RemoveFile of its
        // own.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entriesOf<RemoveEvent>(entries).at(0).event, world.nodes.event);

        // What the regulator would do: mark the event and its files missing.
        world.detector->consumeChanges([](DetectedChange&, std::size_t, std::size_t) { return true; });
        // The second scan goes by these flags, which let it report known nodes as recovered. Event
        // and file both need one, because on the way back each gives an entry of its own, unlike
        // on the way out.
        world.nodes.event.localFlags().missing(true);
        world.first.localFlags().missing(true);
        fs::rename(aside, world.eventFolder());
        entries = world.scan();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entriesOf<RecoverEvent>(entries).at(0).event, world.nodes.event);
        EXPECT_EQ(entriesOf<RecoverFile>(entries).at(0).fileNode, world.first);
    });
}

TEST_F(ScanTest, AScanOfOneFolderKeepsTheEntriesElsewhere)
{
    inWorld([](test::DetectorWorld& world) {
        test::writeFile(world.eventFolder() / "a.jpg", "a content");
        test::writeFile(world.shoeBoxFolder() / "b.jpg", "b content");
        EXPECT_EQ(world.scan().size(), 2u);
        fs::remove(world.eventFolder() / "a.jpg");
        // Limited to the event's folder. The pending addition of a.jpg is dropped because the file
        // is gone again, while that of b.jpg stays although its folder is not visited this time.
        const auto entries = world.scan(urlNode(world.eventFolder()));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entriesOf<AddFile>(entries).at(0).file, urlNode(world.shoeBoxFolder() / "b.jpg"));
    });
}

TEST_F(ScanTest, OutsideNamesAreLeftAlone)
{
    inWorld([](test::DetectorWorld& world) {
        // Symbolic links are neither reported nor descended into.
        fs::create_directories(world.base.parent_path() / "elsewhere");
        test::writeFile(world.base.parent_path() / "elsewhere/far.jpg", "far");
        fs::create_directory_symlink(world.base.parent_path() / "elsewhere", world.eventFolder() / "link");
        // Following this link would report a second img1.jpg, and following the folder link above
        // would report far.jpg.
        fs::create_symlink(world.eventFolder() / "img1.jpg", world.eventFolder() / "img1 link.jpg");
        // Two names of one normal form are both left.
        test::writeFile(world.eventFolder() / "caf\xC3\xA9.jpg", "composed");
        // C3 A9 is é as one code point, while CC 81 is a combining accent after a plain e. Both
        // spellings have the same normal form, so neither file can be given the name without
        // doubt.
        test::writeFile(world.eventFolder() / "cafe\xCC\x81.jpg", "decomposed");
        // A name that is not UTF-8, twice: logged once.
        test::writeFile(world.eventFolder() / "bad\xFF.jpg", "bad");
        // The bytes FF and FE occur in no valid UTF-8. The two names lie in different folders, so
        // the single log line expected below holds for the whole scan and not per folder.
        test::writeFile(world.shoeBoxFolder() / "bad\xFE.jpg", "bad");
        // Created right before the scan, so that nothing logged while the world was set up is
        // counted.
        test::LogCapture log;
        EXPECT_TRUE(world.scan().empty());
        EXPECT_EQ(countLines(log, "not valid UTF-8"), 1);
        EXPECT_EQ(countLines(log, "share the normal form"), 1);
    });
}

TEST_F(ScanTest, ADecomposedNameMatchesItsComposedNode)
{
    inWorld([](test::DetectorWorld& world) {
        // The node is named in composed form; the disk holds the decomposed one.
        world.first.path(NodePath(Text(encodePathSegment("caf\xC3\xA9.jpg"))));
        fs::rename(world.eventFolder() / "img1.jpg", world.eventFolder() / "cafe\xCC\x81.jpg");
        // Recorded after the rename and under the name on disk, so the file counts as unchanged
        // and only the matching of the two spellings is tested.
        world.states.record(world.first, world.eventFolder() / "cafe\xCC\x81.jpg");
        EXPECT_TRUE(world.scan().empty());
    });
}

TEST_F(ScanTest, ConsumingStopsWhereTheCallbackSaysNo)
{
    inWorld([](test::DetectorWorld& world) {
        for (int i = 0; i < 5; ++i)
            test::writeFile(world.eventFolder() / fmt::format("n{}.jpg", i), "content " + std::to_string(i));
        // The folder is only marked and no scan is called; the five entries offered below show
        // that consumeChanges works off marked folders first.
        world.detector->markFolderForScan(urlNode(world.base));
        std::vector<std::size_t> seen;
        auto status = world.detector->consumeChanges([&](DetectedChange&, std::size_t index, std::size_t count) {
            EXPECT_EQ(count, 5u);
            seen.push_back(index);
            return index != 2;
        });
        EXPECT_EQ(status, ChangeDetector::Status::canceled);
        EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2}));
        std::size_t left = 0;
        world.detector->peekChanges([&](const auto& entries) { left = entries.size(); });
        // The entry the callback refuses is kept. Indexes 0 and 1 were consumed, which leaves 5 -
        // 2 = 3: the refused one and two that were never offered.
        EXPECT_EQ(left, 3u);
    });
}

TEST_F(ScanTest, ACancelledScanPutsTheFolderBack)
{
    inWorld([](test::DetectorWorld& world) {
        world.detector->markFolderForScan(urlNode(world.base));
        // Counts only reports that name a folder; those without one always go on. The first and
        // second folder pass (1 < 3, 2 < 3), and the third stops the scan.
        int folders = 0;
        auto status = world.detector->scanOutstandingURLs([&](const ChangeDetector::ScanProgress& progress) {
            return !progress.currentFolder || ++folders < 3;
        });
        EXPECT_EQ(status, ChangeDetector::Status::canceled);
        // The base was not covered to its end, so its mark has to come back, or the folders not
        // reached would go unscanned until something marks them again.
        EXPECT_TRUE(world.detector->outstandingURLs().contains(urlNode(world.base)));
    });
}

// A photo put into a folder the scan has already listed, and reported by the
// watcher while the scan goes on, is found by the next scan.
TEST_F(ScanTest, AChangeReportedDuringTheScanBelowAListedFolderIsScannedNextTime)
{
    inWorld([](test::DetectorWorld& world) {
        // No order is assumed between the two: whichever the walk reports first becomes
        // leavesSeen[0].
        const std::vector<fs::path> leaves = {world.eventFolder(), world.shoeBoxFolder()};
        std::vector<fs::path> leavesSeen;
        world.detector->markFolderForScan(urlNode(world.base));
        auto status = world.detector->scanOutstandingURLs([&](const ChangeDetector::ScanProgress& progress) {
            for (const fs::path& leaf : leaves)
                if (progress.currentFolder == urlNode(leaf)
                    && std::find(leavesSeen.begin(), leavesSeen.end(), leaf) == leavesSeen.end()) {
                    // The find above lets a leaf in only once, so repeated reports for one folder
                    // cannot be mistaken for the second leaf.
                    leavesSeen.push_back(leaf);
                    // The walk is in the second leaf: the first one has been listed.
                    if (leavesSeen.size() == 2) {
                        test::writeFile(leavesSeen[0] / "new.jpg", "copied in during the scan");
                        // Plays the watcher's part from inside the running scan. The folder lies
                        // below the base being scanned, yet its mark must not be dropped as
                        // already covered.
                        world.detector->markFolderForScan(urlNode(leavesSeen[0]));
                    }
                }
            return true;
        });
        EXPECT_EQ(status, ChangeDetector::Status::ok);
        ASSERT_EQ(leavesSeen.size(), 2u);
        // The mark outlives a scan that ended with ok.
        EXPECT_TRUE(world.detector->outstandingURLs().contains(urlNode(leavesSeen[0])));

        // Nothing is marked anew, so this scan has only the surviving mark to work from.
        world.detector->scanOutstandingURLs();
        std::vector<DetectedChange> entries;
        world.detector->peekChanges([&](const auto& held) { entries = held; });
        const auto added = entriesOf<AddFile>(entries);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].file, urlNode(leavesSeen[0] / "new.jpg"));
    });
}

// Folders marked before the scan below a folder it scans are covered by it.
TEST_F(ScanTest, FoldersMarkedBeforeTheScanAreCoveredByTheirScannedParent)
{
    inWorld([](test::DetectorWorld& world) {
        world.detector->markFolderForScan(urlNode(world.base));
        world.detector->markFolderForScan(urlNode(world.eventFolder()));
        world.detector->markFolderForScan(urlNode(world.shoeBoxFolder()));
        EXPECT_EQ(world.detector->scanOutstandingURLs(), ChangeDetector::Status::ok);
        // All three marks are older than the scan and go with it; in the test above, a mark made
        // while the scan ran had to stay.
        EXPECT_TRUE(world.detector->outstandingURLs().empty());
    });
}

} // namespace
} // namespace quillo
