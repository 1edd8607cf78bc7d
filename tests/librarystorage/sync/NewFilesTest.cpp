// The files stage: new files found as local duplicates instead of fetched,
// files fetched into their places (only inside the library's folders), the
// progress it reports and its cancellation.
#include "librarystorage/sync/NewFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <utility>

#include "librarystorage/sync/CachedFileInfoFetcher.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/librarystorage/sync/FakeSource.h"
#include "tests/librarystorage/sync/FileStageSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RandomBytes.h"

namespace quillo::sync {
namespace {

namespace fs = std::filesystem;

using Reports = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A file the catalog update brought in: in the catalog, no data here. The
// path is encoded.
template <class T>
FileNode arrived(Library& library, Node<T> container, const std::string& path, const StrongChecksum& checksum,
                 bool numbered = false)
{
    // Only the node is made here and nothing is written to disk, so any bytes found at its place
    // later come from the stage or from the test itself.
    FileNodeData data;
    data.path = NodePath(Text(path));
    data.checksum = checksum;
    data.flags.set(FileFlag::deduplicatedFilename, numbered);
    const FileNode file = library.create(std::move(data));
    // The flag belongs to the node's local state, not to FileNodeData, so it can be set only once
    // the library has created the node.
    file.localFlags().missing(true);
    // A null container leaves the file unattached. It then has no URL, which
    // FilesWithoutURLAreSkippedWithoutReport relies on.
    if (container)
        container.files().add(file);
    return file;
}

// Googletest builds a new fixture for each TEST_F, but a test that loops over cases shares one
// fixture among them. Reports, errors and the source's recorded requests therefore carry over from
// case to case unless the loop clears them.
class NewFilesTest : public ::testing::Test {
protected:
    test::TempDir temp;
    test::SourceGetter source;
    const NodeID sourceInstance = NodeID::generate();
    // A fixed time well in the past, so a file stamped with it can be told from one that merely
    // kept the time of its writing.
    const FileTime sourceTime = FileTime(std::chrono::seconds(1'600'000'000));
    Reports reports;
    test::ErrorLog errors;
    // Makes the progress callback answer false at the report with done == 1. The opening report
    // with done == 0 still answers true, so the first file is handled before the stop.
    bool cancelAfterFirst = false;

    // Calls the stage with the fixture's source and callbacks and passes on its result: true when
    // it ran through, even if single files failed, and false when the progress callback stopped
    // it. An empty oldFiles means that no listed file was known before the update.
    bool run(test::FileWorld& world, const FileList& files, bool transfer, const OldFiles& oldFiles = {})
    {
        const SourceFileTime time = [this](const StrongChecksum&) { return sourceTime; };
        const StageProgress progress = [this](std::uint64_t done, std::uint64_t total) {
            reports.emplace_back(done, total);
            return !(cancelAfterFirst && done == 1);
        };
        return handleNewFiles(*world.storage, source.getter(), sourceInstance, time, oldFiles, files, transfer,
                              errors.callback(), progress);
    }
};

// A twin counts when checksum and location match and the name is the same or a numbered variant of
// it. The new file then takes over the twin's on-demand source, and the twin is marked for
// removal.
TEST_F(NewFilesTest, ANewFileWithATwinServedOnDemandIsNotFetched)
{
    const std::string content = "the same photo";
    const StrongChecksum checksum = test::checksumOf(content);
    struct Case {
        const char* name;
        // Makes the twin and the new file; the twin may be null.
        std::function<std::pair<FileNode, FileNode>(test::FileWorld&)> make;
        bool twinFound;
    };
    // Builds a twin with the two properties that a match hands on to the new file: the jitCache
    // flag and the import source URL.
    const auto jitTwin = [&](test::FileWorld& world, auto container, const char* name) {
        const FileNode twin = world.add(container, name, content);
        twin.localFlags().jitCache(true);
        // This test creates no such file on the card. The URL is only compared later, to show that
        // the new file received it.
        twin.importSourceURL(urlNode(temp.path() / "card/DCIM/IMG.jpg"));
        return twin;
    };
    const std::vector<Case> cases = {
        {"same event, numbered name",
         [&](test::FileWorld& world) {
             const FileNode twin = jitTwin(world, world.nodes.event, "IMG.jpg");
             // The path is encoded, so "IMG%20(1).jpg" stands for "IMG (1).jpg". The last argument
             // marks the name as numbered, which lets it match the twin's plain "IMG.jpg".
             return std::pair(twin, arrived(world.storage->library(), world.nodes.event, "IMG%20(1).jpg", checksum, true));
         },
         true},
        {"shoe-box folder of the same path",
         [&](test::FileWorld& world) {
             Library& library = world.storage->library();
             ShoeBoxFolderNodeData data;
             // The two folders differ in localPath, the place on disk, but share the same path.
             // The match expected here shows that shoe-box folders are compared by path and not by
             // their directory.
             data.localPath = NodePath(Text("2020/Individual%20Photos%20(2)"));
             data.path = world.nodes.folder.path();
             const auto other = library.create(std::move(data));
             library.rootNode().shoeBox().folders().add(other);
             fs::create_directories(world.base() / "2020/Individual Photos (2)");
             const FileNode twin = jitTwin(world, other, "IMG.jpg");
             return std::pair(twin, arrived(library, world.nodes.folder, "IMG.jpg", checksum));
         },
         true},
        {"another event",
         [&](test::FileWorld& world) {
             Library& library = world.storage->library();
             EventNodeData data;
             // Name and checksum are equal here and only the event differs, which is enough to
             // rule the twin out.
             data.localPath = NodePath(Text("2020/08-01%20Other"));
             const auto other = library.create(std::move(data));
             library.rootNode().events().add(other);
             fs::create_directories(world.base() / "2020/08-01 Other");
             const FileNode twin = jitTwin(world, other, "IMG.jpg");
             return std::pair(twin, arrived(library, world.nodes.event, "IMG.jpg", checksum));
         },
         false},
        {"other plain name",
         [&](test::FileWorld& world) {
             const FileNode twin = jitTwin(world, world.nodes.event, "IMG.jpg");
             // Event and checksum agree, but "DSC.jpg" is neither the twin's name nor flagged as
             // numbered, so equal content alone does not make a twin.
             return std::pair(twin, arrived(world.storage->library(), world.nodes.event, "DSC.jpg", checksum));
         },
         false},
        {"no checksum",
         [&](test::FileWorld& world) {
             const FileNode twin = jitTwin(world, world.nodes.event, "IMG.jpg");
             // Neither file has a checksum in this case. Two absent checksums must not pass for
             // equal content, although the event and the numbered name would otherwise fit.
             twin.checksum(FixedBytes<28>{});
             return std::pair(twin, arrived(world.storage->library(), world.nodes.event, "IMG%20(1).jpg", {}, true));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            test::FileWorld world(temp);
            const auto [twin, file] = c.make(world);
            // A failed ASSERT returns from this lambda only, so the cleanup after runInLoop still
            // happens and the next case starts properly.
            ASSERT_TRUE(file.tryGetURL());
            // The lookup is checked by itself before the stage runs, because the run changes flags
            // on both nodes. A null node is the answer when there is no twin.
            EXPECT_EQ(findDuplicateInSameLocation(*world.storage, file), c.twinFound ? twin : FileNode());
            reports.clear();
            // The source holds no data for this checksum. In the cases without a twin the fetch
            // therefore fails, yet the stage still returns true.
            EXPECT_TRUE(run(world, {file}, true));
            EXPECT_EQ(twin.localFlags().removeIfDuplicate(), c.twinFound);
            EXPECT_EQ(file.localFlags().jitCache(), c.twinFound);
            // True in both outcomes: with a twin the file is served on demand and has no data of
            // its own, and without one the fetch brought nothing.
            EXPECT_TRUE(file.localFlags().missing());
            if (c.twinFound) {
                EXPECT_EQ(file.importSourceURL(), twin.importSourceURL());
                EXPECT_TRUE(source.source->library.requestedData.empty());
                // A file settled through its twin adds no report of its own. A file that had to be
                // fetched would also give {1, 1}.
                EXPECT_EQ(reports, (Reports{{0, 1}}));
            }
        });
        source.source->library.requestedData.clear();
        // Each case builds its world under the same temp folder, so the library on disk has to go
        // before the next one.
        fs::remove_all(temp.path() / "lib");
    }
}

// Without the jitCache flag the twin has no on-demand source to hand over. It is still marked for
// removal, but the new file's data comes from the source.
TEST_F(NewFilesTest, ATwinNotServedOnDemandIsMarkedAndTheFileStillFetched)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const FileNode twin = world.add(world.nodes.event, "IMG.jpg", "photo");
        const FileNode file = arrived(world.storage->library(), world.nodes.event, "IMG%20(1).jpg", twin.checksum(), true);
        // The fake source looks data up by the bytes of the checksum, so the content must be filed
        // under the checksum the node carries.
        source.source->library.files[test::bytesOf(twin.checksum())] = "photo";
        EXPECT_TRUE(run(world, {file}, true));
        EXPECT_TRUE(twin.localFlags().removeIfDuplicate());
        EXPECT_FALSE(file.localFlags().missing());
        EXPECT_EQ(test::readNative(world.trip() / "IMG (1).jpg"), "photo");
    });
}

TEST_F(NewFilesTest, AFileThatWasThereBeforeIsNotExaminedForTwins)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const FileNode twin = world.add(world.nodes.event, "IMG.jpg", "photo");
        twin.localFlags().jitCache(true);
        const FileNode file = arrived(world.storage->library(), world.nodes.event, "IMG%20(1).jpg", twin.checksum(), true);
        // Recorded after both nodes exist, so the stage sees the file as already known. Name,
        // checksum and event would make a match otherwise, as the first case of the on-demand test
        // shows.
        const OldFiles oldFiles = test::recordOldFiles(world.storage->library());
        EXPECT_TRUE(run(world, {file}, false, oldFiles));
        EXPECT_FALSE(twin.localFlags().removeIfDuplicate());
        EXPECT_FALSE(file.localFlags().jitCache());
    });
}

TEST_F(NewFilesTest, TheStageAsTheDriverCallsItAsksNothingWithoutTransfer)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const FileNode file = arrived(world.storage->library(), world.nodes.event, "a.jpg", test::checksumOf("a"));
        // arrived() sets the flag, so it is cleared first. Otherwise the check after the run would
        // pass even if the stage did nothing.
        file.localFlags().missing(false);
        CachedFileInfoFetcher fetcher(source.getter(), sourceInstance);
        // This call hands over the fetcher itself where run() passes a plain function for the
        // time, and it leaves the error and progress callbacks empty.
        EXPECT_TRUE(handleNewFiles(*world.storage, source.getter(), sourceInstance, fetcher, {}, {file}, false, {},
                                   {}));
        EXPECT_TRUE(file.localFlags().missing());
        EXPECT_EQ(source.calls, 0);
    });
}

TEST_F(NewFilesTest, WithoutTransferEveryListedFileIsMarkedMissingAndNothingIsAsked)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        Library& library = world.storage->library();
        const FileNode first = arrived(library, world.nodes.event, "a.jpg", test::checksumOf("a"));
        const FileNode second = arrived(library, world.nodes.folder, "b.jpg", test::checksumOf("b"));
        first.localFlags().missing(false);
        second.localFlags().missing(false);
        EXPECT_TRUE(run(world, {first, second}, false));
        EXPECT_TRUE(first.localFlags().missing());
        EXPECT_TRUE(second.localFlags().missing());
        EXPECT_EQ(source.calls, 0);
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(run(world, {}, false));
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(run(world, {}, true));
        // With transfer on, even an empty list gives the opening report, here {0, 0}. Without
        // transfer the callback is not called at all.
        EXPECT_EQ(reports, (Reports{{0, 0}}));
    });
}

TEST_F(NewFilesTest, FetchedFilesArriveWithTheSourcesTimeAndLoseMissing)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        Library& library = world.storage->library();
        const std::string content = test::randomBytes(1'200'000, 5);
        // The test does not create the folder "sub", so it has to come into being before the file
        // can land there.
        const FileNode file = arrived(library, world.nodes.event, "sub/new.jpg", test::checksumOf(content));
        source.source->library.files[test::bytesOf(file.checksum())] = content;
        EXPECT_TRUE(run(world, {file}, true));
        EXPECT_TRUE(errors.errors.empty());
        EXPECT_FALSE(file.localFlags().missing());
        const fs::path target = world.trip() / "sub/new.jpg";
        EXPECT_EQ(test::readNative(target), content);
        // The source's time is on the system clock while last_write_time uses the file clock.
        // Their epochs may differ, so the time is converted before comparing.
        EXPECT_TRUE(fs::last_write_time(target) == std::chrono::file_clock::from_sys(sourceTime));
        EXPECT_EQ(source.source->library.requestedInstances, std::vector<NodeID>{sourceInstance});
        EXPECT_EQ(reports, (Reports{{0, 1}, {1, 1}}));
    });
}

// A file fetched onto a place that holds other bytes: a version made here
// (a file no catalog lists yet, or one at the place of a file this device
// lacked) goes to "remotely-deleted" first; the version of the file known
// here before the update is replaced.
TEST_F(NewFilesTest, AVersionMadeHereAtTheFetchedFilesPlaceIsSetAside)
{
    const std::string there = "<x:xmpmeta>Sunset</x:xmpmeta>";
    const std::string here = "<x:xmpmeta>Beach</x:xmpmeta>";
    struct Case {
        const char* name;
        bool knownBefore;   // the file was in the catalog before the update
        bool heldBefore;    // with the bytes found at its place as its content
        // True unless the bytes on disk are the version recorded before the update: only the third
        // case, with knownBefore and heldBefore both true, replaces them without a copy.
        bool setAside;
    };
    const Case cases[] = {
        {"a new file, another made here meanwhile", false, false, true},
        {"a file this device lacked, another at its place", true, false, true},
        {"a file changed elsewhere, its old version here", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoop([&] {
            // Each case gets its own folder, so a copy set aside in an earlier case cannot satisfy
            // or spoil the checks of a later one.
            test::TempDir place;
            test::FileWorld world(place);
            Library& library = world.storage->library();
            const fs::path target = world.trip() / "img1.xmp";
            FileNode file;
            OldFiles oldFiles;
            if (c.knownBefore) {
                file = world.add(world.nodes.event, "img1.xmp", here);
                // The recorded checksum now disagrees with the bytes on disk, so those bytes
                // cannot be taken for the old version of this file.
                if (!c.heldBefore)
                    file.checksum(test::checksumOf("what it was elsewhere"));
                // The record must be taken before the checksum changes to the new content. Taken
                // later, it would hold the new version as the old one, and the third case could
                // not be told from the second.
                oldFiles = test::recordOldFiles(library);
                file.checksum(test::checksumOf(there));
                file.localFlags().missing(true);
            } else {
                // Written straight to disk with no node for it, so the catalog knows nothing of
                // these bytes.
                place.write("lib/2020/07-01 Trip/img1.xmp", here);
                file = arrived(library, world.nodes.event, "img1.xmp", test::checksumOf(there));
            }
            source.source->library.files[test::bytesOf(file.checksum())] = there;
            test::LogCapture log;
            EXPECT_TRUE(run(world, {file}, true, oldFiles));
            EXPECT_TRUE(errors.errors.empty());
            EXPECT_FALSE(file.localFlags().missing());
            EXPECT_EQ(test::readNative(target), there);
            // The copy keeps its path relative to the library's base, so "2020/07-01
            // Trip/img1.xmp" appears unchanged below "remotely-deleted".
            const fs::path aside = world.base() / "remotely-deleted/2020/07-01 Trip/img1.xmp";
            EXPECT_EQ(fs::exists(aside), c.setAside);
            EXPECT_EQ(log.contains("was made here and on another device"), c.setAside);
            if (c.setAside) {
                EXPECT_EQ(test::readNative(aside), here);
            }
            errors.errors.clear();
        });
    }
}

TEST_F(NewFilesTest, DataNotMatchingTheChecksumIsNotKept)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const FileNode file = arrived(world.storage->library(), world.nodes.event, "new.jpg", test::checksumOf("good"));
        // Filed under the checksum of "good", so the request succeeds and the mismatch shows only
        // when the received bytes are checked.
        source.source->library.files[test::bytesOf(file.checksum())] = "tampered";
        EXPECT_TRUE(run(world, {file}, true));
        ASSERT_EQ(errors.errors.size(), 1u);
        EXPECT_EQ(errors.errors[0].file, file);
        EXPECT_EQ(errors.errors[0].message, "Failed to download file");
        EXPECT_NE(errors.errors[0].detail.find("checksum"), std::string::npos);
        EXPECT_TRUE(file.localFlags().missing());
        // The folder must be entirely empty: neither the target nor a partly written file may
        // remain.
        EXPECT_EQ(test::listFiles(world.trip()), std::vector<std::string>{});
        // A failed file still counts as done, so progress reaches the total.
        EXPECT_EQ(reports, (Reports{{0, 1}, {1, 1}}));
    });
}

TEST_F(NewFilesTest, AnInterruptionEndsTheStageAndLeavesNoTemporaryFile)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        Library& library = world.storage->library();
        const FileList files = {arrived(library, world.nodes.event, "1.jpg", test::checksumOf("one")),
                                arrived(library, world.nodes.event, "2.jpg", test::checksumOf("two"))};
        source.source->library.files[test::bytesOf(test::checksumOf("one"))] = "one";
        source.source->library.interruptMidway = true;
        // Unlike a failed download, an interruption leaves the stage as an exception. The error is
        // reported before that, as the next check shows.
        EXPECT_THROW(run(world, files, true), InterruptedException);
        ASSERT_EQ(errors.errors.size(), 1u);
        EXPECT_EQ(errors.errors[0].message, "Interrupted while downloading file");
        EXPECT_EQ(test::listFiles(world.trip()), std::vector<std::string>{});
        EXPECT_TRUE(files[0].localFlags().missing());
        // Only the opening report was made: the interrupted first file does not count as done, and
        // the second is not begun.
        EXPECT_EQ(reports, (Reports{{0, 2}}));
    });
}

TEST_F(NewFilesTest, ATargetOutsideTheLibraryGetsNothing)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const fs::path outside = temp.path() / "home/.profile";
        const FileNode file = arrived(world.storage->library(), world.nodes.event, "x.jpg", test::checksumOf("evil"));
        setLocation(file, urlNode(outside));
        // Confirms that the node really points outside the library. Without this the checks below
        // could pass for another reason.
        ASSERT_EQ(file.tryGetURL(), urlNode(outside));
        source.source->library.files[test::bytesOf(file.checksum())] = "evil";
        EXPECT_TRUE(run(world, {file}, true));
        ASSERT_EQ(errors.errors.size(), 1u);
        EXPECT_NE(errors.errors[0].detail.find("lies outside the library folder"), std::string::npos);
        // Looks at the parent folder and not just the file, since creating directories outside the
        // library would already be wrong.
        EXPECT_FALSE(fs::exists(outside.parent_path()));
        // The location is refused before the source is asked, so no data is fetched for such a
        // file.
        EXPECT_TRUE(source.source->library.requestedData.empty());
    });
}

TEST_F(NewFilesTest, FilesWithoutURLAreSkippedWithoutReport)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        Library& library = world.storage->library();
        FileList files;
        for (int i = 1; i <= 5; ++i) {
            const std::string content = "file " + std::to_string(i);
            // Files 2 and 4 get a null container and so no URL, although the source has data for
            // them as well.
            const bool placed = i != 2 && i != 4;
            files.push_back(arrived(library, placed ? world.nodes.event : Node<EventNodeData>(),
                                    std::to_string(i) + ".jpg", test::checksumOf(content)));
            source.source->library.files[test::bytesOf(test::checksumOf(content))] = content;
        }
        EXPECT_TRUE(run(world, files, true));
        // Skipped files make no report but still advance the count: after {1, 5} file 2 passes
        // silently, so file 3 reports {3, 5}, and file 5 likewise {5, 5}.
        EXPECT_EQ(reports, (Reports{{0, 5}, {1, 5}, {3, 5}, {5, 5}}));
        EXPECT_EQ(test::listFiles(world.trip()), (std::vector<std::string>{"1.jpg", "3.jpg", "5.jpg"}));
    });
}

TEST_F(NewFilesTest, CancellingAfterTheFirstFileLeavesTheOthersMissing)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        Library& library = world.storage->library();
        FileList files;
        for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
            files.push_back(arrived(library, world.nodes.event, name, test::checksumOf(name)));
            source.source->library.files[test::bytesOf(test::checksumOf(name))] = name;
        }
        cancelAfterFirst = true;
        EXPECT_FALSE(run(world, files, true));
        // The false answer to {1, 3} takes effect at once, and no further report follows.
        EXPECT_EQ(reports, (Reports{{0, 3}, {1, 3}}));
        EXPECT_FALSE(files[0].localFlags().missing());
        EXPECT_TRUE(files[1].localFlags().missing());
        EXPECT_TRUE(files[2].localFlags().missing());
        // One request in total: cancelling keeps the stage from asking for the second and third
        // files, not just from storing them.
        EXPECT_EQ(source.source->library.requestedData.size(), 1u);
    });
}

} // namespace
} // namespace quillo::sync
