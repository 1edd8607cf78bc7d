// Bytes this device holds stay listed whatever another device does with
// their file: moved into an event or shoe-box folder this device does not
// store, the file follows into that container's folder and stays present.
// Checked on the disk: every file there is listed once, present, at its
// place, also after the library is loaded again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "librarystorage/storage/ContainerAccess.h"
#include "librarystorage/sync/HeadUpdate.h"
#include "librarystorage/sync/PendingMoves.h"
#include "librarystorage/sync/RevisionFetching.h"
#include "librarystorage/sync/SynchronizeFrom.h"
#include "tests/librarystorage/support/DiskAgreement.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"

namespace quillo::sync::held_files_test {
namespace {

namespace fs = std::filesystem;
using world::LibraryInstance;
using world::SyncPair;
using world::pull;
using world::reload;
using world::takeFirstPullWithFiles;

// The fixed key time of 28 December 2026 and the caption together decide the folder the tests look
// for: caption "New B" is expected as "2026/12-28 New B". Changing either one means changing the
// expected places too.
Node<EventNodeData> newEvent(LibraryInstance& source, const char* caption)
{
    EventNodeData data;
    data.caption = Text(caption);
    data.keyTime = DateTime{2026, 12, 28, 10, 0, 0};
    const auto event = source.library().create(std::move(data));
    source.library().rootNode().events().add(event);
    return event;
}

// The path is given percent-encoded, unlike the place on the disk: "2019/Individual%20Photos" here
// is the folder "2019/Individual Photos" there.
Node<ShoeBoxFolderNodeData> newShoeBoxFolder(LibraryInstance& source, const char* path)
{
    ShoeBoxFolderNodeData data;
    data.path = NodePath(Text(path));
    const auto folder = source.library().create(std::move(data));
    source.library().rootNode().shoeBox().folders().add(folder);
    return folder;
}

// Changes only the source's catalog: the same file node goes from its present owner to the
// container, and no bytes are touched. It is taken out before it is added, so it is never listed
// in two containers. The other device learns of it only through the next commit.
template <class T>
void moveInto(LibraryInstance& source, Node<FileNodeData> file, Node<T> container)
{
    // The owner may be of several node types, so the check for files() is made per type at compile
    // time. For an owner type without it the visitor does nothing, and the file is just added to
    // the new container.
    source.library().getOwner(file).visit([&](auto owner) {
        if constexpr (requires { owner.files(); })
            owner.files().remove(file);
    });
    container.files().add(file);
}

// Every case starts from a device that already holds the files, moves one photo on the source, and
// brings the change over either by a whole pull or by the single steps up to the save. Both ways
// end in the same checks, so an interrupted run has to reach the same result as an uninterrupted
// one.
TEST(HeldFilesTest, APhotoMovedElsewhereIntoAContainerNotStoredHereFollowsIntoItsFolder)
{
    // Whole, or killed right after the merged catalog was saved, before its
    // moves: the next load makes them.
    enum class Run { whole, killedAfterTheSave };
    // The place is relative to the target's folder and written as on the disk, with plain spaces.
    // The run comes last with a default, so only the killed cases need to name it.
    struct Case {
        const char* name;
        SyncLimitMode mode;
        const char* file;
        std::function<void(LibraryInstance&, Node<FileNodeData>)> move;
        const char* place;
        Run run = Run::whole;
    };
    const Case cases[] = {
        {"an event's photo into a new event", SyncLimitMode::manual, "img1.jpg",
         [](LibraryInstance& source, Node<FileNodeData> file) { moveInto(source, file, newEvent(source, "New B")); },
         "2026/12-28 New B/img1.jpg"},
        {"a shoe-box photo into a new event", SyncLimitMode::manual, "img2.jpg",
         [](LibraryInstance& source, Node<FileNodeData> file) { moveInto(source, file, newEvent(source, "New B")); },
         "2026/12-28 New B/img2.jpg"},
        {"an event's photo into a new shoe-box folder", SyncLimitMode::manual, "img1.jpg",
         [](LibraryInstance& source, Node<FileNodeData> file) {
             moveInto(source, file, newShoeBoxFolder(source, "2019/Individual%20Photos"));
         },
         "2019/Individual Photos/img1.jpg"},
        {"an event's photo into a new event, every container stored", SyncLimitMode::none, "img1.jpg",
         [](LibraryInstance& source, Node<FileNodeData> file) { moveInto(source, file, newEvent(source, "New B")); },
         "2026/12-28 New B/img1.jpg"},
        {"an event's photo into a new event, killed after the save", SyncLimitMode::manual, "img1.jpg",
         [](LibraryInstance& source, Node<FileNodeData> file) { moveInto(source, file, newEvent(source, "New B")); },
         "2026/12-28 New B/img1.jpg", Run::killedAfterTheSave},
        {"an event's photo into a new shoe-box folder, killed after the save", SyncLimitMode::manual, "img1.jpg",
         [](LibraryInstance& source, Node<FileNodeData> file) {
             moveInto(source, file, newShoeBoxFolder(source, "2019/Individual%20Photos"));
         },
         "2019/Individual Photos/img1.jpg", Run::killedAfterTheSave},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            SyncPair pair(temp.path());
            const fs::path folder = temp.path() / "B";
            takeFirstPullWithFiles(pair, c.mode);
            // Catalog and disk must agree before the move; otherwise a disagreement found at the
            // end could not be blamed on it.
            ASSERT_EQ(test::diskDisagreements(pair.target.library(), folder), "");

            c.move(pair.source, pair.source.fileWithPath(c.file));
            const RevisionID head = pair.source.commit();
            if (c.run == Run::whole) {
                pull(pair);
            } else {
                // The steps are called one by one instead of through pull, so that the run can
                // stop between the save of the merged catalog and the moves.
                fetchRevision(*pair.target.revisions, pair.peer.getter(), pair.sourceID, head,
                              [](std::uint64_t, std::uint64_t) { return true; });
                // These three lists are handed to the update and not looked at afterwards: what
                // they hold in memory would be lost in a kill as well.
                OldFiles files;
                OldEvents events;
                OldShoeBoxFolders folders;
                updateHeadRevision(*pair.target.storage, *pair.target.revisions, pair.sourceID,
                                   *pair.target.revisions->getRevision(head), files, events, folders, {});
                // The storage object is thrown away next, so the new one can learn of the
                // outstanding move only from what lies in the folder now.
                ASSERT_TRUE(fs::exists(folder / pendingMovesName));
                // Disposing comes first because the assignment below builds the new storage before
                // it destroys the old one; without it two live storages would be open on the same
                // folder.
                pair.target.storage->dispose(true);
                pair.target.storage = std::make_unique<BramoLibraryStorageFolder>(urlNode(folder));
                pair.target.storage->load();
                updateLocalStorageFlags(*pair.target.storage);
                // Exactly one photo was moved, so one move must be left to finish. A result of 0
                // would mean that the move was forgotten or had already been made before the
                // simulated kill.
                EXPECT_EQ(finishPendingMoves(*pair.target.storage), 1u);
                pair.target.storage->save();
            }

            const auto moved = pair.target.fileWithPath(c.file);
            ASSERT_TRUE(moved);
            EXPECT_FALSE(moved.localFlags().missing());
            const URLNode url = moved.tryGetURL();
            ASSERT_TRUE(url);
            EXPECT_EQ(url.toNativePath(), folder / c.place);
            // The content is compared as well as the place, so an empty or wrong file at the right
            // path fails: img1.jpg must still read "bytes of img1.jpg".
            EXPECT_EQ(test::readNative(folder / c.place), std::string("bytes of ") + c.file);
            EXPECT_EQ(test::diskDisagreements(pair.target.library(), folder), "");

            // Up to here the flags could be right in memory only. After the reload they have to
            // follow from what was saved, and the file is looked up afresh instead of through the
            // node found before.
            reload(pair.target, folder);
            EXPECT_FALSE(pair.target.fileWithPath(c.file).localFlags().missing());
            EXPECT_EQ(test::diskDisagreements(pair.target.library(), folder), "");
        });
    }
}

// A sidecar made here while another device moved its photo into a new
// event (that device had none to take along) follows the photo there, and
// its bytes with it.
TEST(HeldFilesTest, ASidecarMadeHereFollowsItsPhotoThatAnotherDeviceMoved)
{
    // The result must not depend on the limit mode: the sidecar follows its photo whether or not
    // this device stores the new event by rule.
    for (const SyncLimitMode mode : {SyncLimitMode::manual, SyncLimitMode::none}) {
        SCOPED_TRACE(mode == SyncLimitMode::manual ? "this device stores no container by rule" : "it stores all");
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            SyncPair pair(temp.path());
            const fs::path folder = temp.path() / "B";
            takeFirstPullWithFiles(pair, mode);
            // The sidecar exists only in the target's library. It shares the stem "img1" with the
            // photo, and its checksum is that of the text written to the disk below, so that node
            // and bytes belong together.
            FileNodeData data;
            data.path = NodePath(Text("img1.xmp"));
            data.checksum = test::checksumOf("sidecar made here");
            const auto sidecar = pair.target.library().create(std::move(data));
            pair.target.event().files().add(sidecar);
            // The unnamed stream is closed at the end of this statement, so the bytes are in the
            // file before the pull starts.
            std::ofstream(folder / "2020/07-01 Trip/img1.xmp") << "sidecar made here";

            moveInto(pair.source, pair.source.fileWithPath("img1.jpg"), newEvent(pair.source, "New B"));
            pair.source.commit();
            pull(pair);

            const auto photo = pair.target.fileWithPath("img1.jpg");
            ASSERT_TRUE(photo && sidecar);
            // Comparing the owners' IDs shows that both files are in the very same container,
            // which a comparison of captions or folder names would not prove.
            EXPECT_EQ(pair.target.library().getOwner(sidecar).runtimeID(),
                      pair.target.library().getOwner(photo).runtimeID());
            EXPECT_EQ(test::readNative(folder / "2026/12-28 New B/img1.xmp"), "sidecar made here");
            EXPECT_EQ(test::diskDisagreements(pair.target.library(), folder), "");
        });
    }
}

} // namespace
} // namespace quillo::sync::held_files_test
