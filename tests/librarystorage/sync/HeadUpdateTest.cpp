#include "librarystorage/sync/HeadUpdate.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "core/runtime/Task.h"
#include "librarybase/revision/RevisionPatch.h"
#include "librarystorage/storage/FileContentFlags.h"
#include "librarystorage/sync/DeletedAndModifiedFiles.h"
#include "librarystorage/sync/MergeBase.h"
#include "librarystorage/sync/MergeSanitizing.h"
#include "librarystorage/sync/NewFiles.h"
#include "librarystorage/sync/RevisionFetching.h"
#include "librarystorage/sync/SynchronizeFrom.h"
#include "tests/librarystorage/support/ForwardingRevStorage.h"
#include "tests/librarystorage/sync/FakeSource.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MessageOf.h"

namespace quillo::sync {
namespace {

using world::SyncPair;

// A revision store that lets a test act as another task right after each
// snapshot the head update takes of the library.
class MeddlingRevStorage final : public test::ForwardingRevStorage {
public:
    using ForwardingRevStorage::ForwardingRevStorage;
    using ForwardingRevStorage::storeNewHeadRevision;

    LibraryRevision storeNewHeadRevision(Library& library) override
    {
        LibraryRevision snapshot = ForwardingRevStorage::storeNewHeadRevision(library);
        if (snapshotDate)
            snapshot.info.headers = test::withDate(snapshot.info, *snapshotDate);
        ++snapshots;
        if (afterSnapshot)
            afterSnapshot(snapshots);
        return snapshot;
    }

    int snapshots = 0;
    std::function<void(int snapshot)> afterSnapshot;
    // The "Date" header the merge sees on each snapshot.
    std::optional<std::string> snapshotDate;
};

// The target holds the first revision; both sides edited since, and the
// source's new HEAD is fetched already.
struct Diverged {
    explicit Diverged(const std::filesystem::path& base) : pair(base), meddling(*pair.target.revisions)
    {
        synchronizeFrom(*pair.target.storage, *pair.target.revisions, pair.peer.getter(), pair.sourceID, false,
            [](const SyncProgress&) { return true; }, {}, {});
        pair.source.fileWithPath("img1.jpg").caption(Text("source caption"));
        sourceHead = pair.source.commit();
        pair.target.event().caption(Text("target caption"));
        fetchRevision(*pair.target.revisions, pair.peer.getter(), pair.sourceID, sourceHead,
            [](std::uint64_t, std::uint64_t) { return true; });
    }

    void update(const MergeAttempts& attempts, const std::function<void()>& synchronized = {})
    {
        update(*pair.target.revisions->getRevision(sourceHead), attempts, synchronized);
    }
    void update(const RevisionInfo& head, const MergeAttempts& attempts, const std::function<void()>& synchronized)
    {
        updateHeadRevision(*pair.target.storage, meddling, pair.sourceID, head, oldFiles, oldEvents, oldShoeBoxFolders,
            synchronized, attempts);
    }

    SyncPair pair;
    MeddlingRevStorage meddling;
    RevisionID sourceHead;
    OldFiles oldFiles;
    OldEvents oldEvents;
    OldShoeBoxFolders oldShoeBoxFolders;
};

const MergeAttempts quickAttempts{20, std::chrono::milliseconds(1)};

TEST(HeadUpdateTest, AMergeThatTheLibraryKeepsOutrunningFailsAfterItsAttemptsAndALaterOneSucceeds)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        Diverged diverged(temp.path());
        int edits = 0;
        diverged.meddling.afterSnapshot = [&](int) {
            diverged.pair.target.fileWithPath("img2.jpg").caption(Text("busy " + std::to_string(++edits)));
        };
        int synchronized = 0;
        EXPECT_EQ(test::messageOf([&] { diverged.update(quickAttempts, [&] { ++synchronized; }); }),
            "Library kept changing while merging remote changes");
        EXPECT_EQ(diverged.meddling.snapshots, 20);
        EXPECT_EQ(synchronized, 0);
        EXPECT_EQ(diverged.pair.target.fileWithPath("img1.jpg").caption().view(), "First");

        // Nothing of the failed run is left over: the next one merges.
        diverged.meddling.afterSnapshot = nullptr;
        diverged.update(quickAttempts, [&] { ++synchronized; });
        EXPECT_EQ(synchronized, 1);
        EXPECT_EQ(diverged.pair.target.fileWithPath("img1.jpg").caption().view(), "source caption");
        EXPECT_EQ(diverged.pair.target.event().caption().view(), "target caption");
        EXPECT_EQ(diverged.pair.target.fileWithPath("img2.jpg").caption().view(), "busy 20");
    });
}

TEST(HeadUpdateTest, AnEditByAnotherTaskWhileTheMergeIsOnAWorkerIsDetectedAndKept)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        Diverged diverged(temp.path());
        // Another task edits as soon as the head update first waits for a
        // worker after its first snapshot (loading, patching or merging).
        Task editor;
        std::vector<RevisionID> snapshots;
        diverged.meddling.afterSnapshot = [&](int snapshot) {
            snapshots.push_back(diverged.pair.target.revisions->head());
            if (snapshot != 1)
                return;
            editor = runTask([&] {
                yield();
                diverged.pair.target.fileWithPath("img2.jpg").caption(Text("edited meanwhile"));
            });
        };
        int synchronized = 0;
        diverged.update(quickAttempts, [&] { ++synchronized; });
        editor.join();
        EXPECT_EQ(synchronized, 1);
        // The first attempt saw the edit and started again from a snapshot that holds it.
        EXPECT_EQ(diverged.meddling.snapshots, 2);
        EXPECT_EQ(diverged.pair.target.fileWithPath("img1.jpg").caption().view(), "source caption");
        EXPECT_EQ(diverged.pair.target.event().caption().view(), "target caption");
        EXPECT_EQ(diverged.pair.target.fileWithPath("img2.jpg").caption().view(), "edited meanwhile");
        // The new HEAD merges the source HEAD with the second snapshot, which holds the edit.
        LibraryRevStorage& store = *diverged.pair.target.revisions;
        const RevisionInfo head = *store.getRevision(store.head());
        ASSERT_EQ(head.parents.size(), 2u);
        ASSERT_EQ(snapshots.size(), 2u);
        EXPECT_NE(snapshots[1], snapshots[0]);
        EXPECT_EQ(head.parents[0], diverged.sourceHead);
        EXPECT_EQ(head.parents[1], snapshots[1]);
    });
}

// A file whose content changed on the source, and a file new from it, are
// marked missing (the changed one also not downloaded) by the head update
// itself, before it saves the merged catalog: a kill right after the save
// must not leave a catalog that takes them for present here, never to be
// fetched.
TEST(HeadUpdateTest, TheTargetsCatalogIsSavedBeforeItsSnapshotBecomesHead)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        Diverged diverged(temp.path());
        // The target's own edit is in no catalog file yet.
        ASSERT_TRUE(diverged.pair.target.storage->dirty());
        std::vector<bool> dirtyAtSnapshot;
        diverged.meddling.afterSnapshot = [&](int) { dirtyAtSnapshot.push_back(diverged.pair.target.storage->dirty()); };
        diverged.update(quickAttempts);
        ASSERT_FALSE(dirtyAtSnapshot.empty());
        EXPECT_FALSE(dirtyAtSnapshot.front()) << "HEAD moved to a state the catalog files do not hold";
    });
}

TEST(HeadUpdateTest, FilesWithoutDataHereAreMarkedMissingBeforeTheMergedCatalogIsSaved)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        Diverged diverged(temp.path());
        // The target's event has its folder, so its files have their places.
        diverged.pair.target.event().localPath(NodePath(Text("2020/07-01%20Trip")));
        const auto held = diverged.pair.target.fileWithPath("img1.jpg");
        held.localFlags().missing(false);
        const auto kept = diverged.pair.target.fileWithPath("img2.jpg");
        kept.localFlags().missing(false);
        auto source = diverged.pair.source.fileWithPath("img1.jpg");
        auto checksum = source.checksum();
        checksum[0] ^= 0xff;
        source.checksum(checksum);
        FileNodeData addedData;
        addedData.path = NodePath(Text("img3.jpg"));
        addedData.checksum[0] = 3;
        diverged.pair.source.event().files().add(diverged.pair.source.library().create(std::move(addedData)));
        diverged.sourceHead = diverged.pair.source.commit();
        fetchRevision(*diverged.pair.target.revisions, diverged.pair.peer.getter(), diverged.pair.sourceID,
            diverged.sourceHead, [](std::uint64_t, std::uint64_t) { return true; });
        diverged.update(quickAttempts);
        EXPECT_EQ(held.checksum(), checksum);
        EXPECT_TRUE(held.localFlags().missing());
        EXPECT_TRUE(held.localFlags().notDownloaded()) << "its old bytes here are not its new content";
        EXPECT_TRUE(diverged.pair.target.fileWithPath("img3.jpg").localFlags().missing());
        EXPECT_FALSE(kept.localFlags().missing()) << "an unchanged file stays held";
    });
}

// Where the library catalog file was, a folder: every save of the library
// file fails, as on a full disk or a folder that cannot be written.
void makeCatalogUnwritable(const std::filesystem::path& library)
{
    const std::filesystem::path catalog = library / test::libraryFileName;
    std::filesystem::remove(catalog);
    std::filesystem::create_directories(catalog / "in the way");
}

void makeCatalogWritable(const std::filesystem::path& library)
{
    std::filesystem::remove_all(library / test::libraryFileName);
}

// A save that does not write everything leaves HEAD where it was and the
// library as before the update, which fails with a line saying so; a later
// update, once the catalog can be written, merges as if none had failed.
TEST(HeadUpdateTest, ACatalogThatCannotBeSavedKeepsHeadAndTheLibraryUntilALaterUpdate)
{
    struct Case {
        const char* name;
        bool beforeTheSnapshot; // else only the merged catalog's save fails
    };
    const Case cases[] = {
        {"unwritable from the start", true},
        {"unwritable once the target's state is stored", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            Diverged diverged(temp.path());
            const std::filesystem::path folder = temp.path() / "B";
            // The source also changed a file's content that is held here.
            diverged.pair.target.event().localPath(NodePath(Text("2020/07-01%20Trip")));
            const auto held = diverged.pair.target.fileWithPath("img1.jpg");
            markContentInPlace(held);
            const auto checksumHere = held.checksum();
            auto changed = checksumHere;
            changed[0] ^= 0xff;
            diverged.pair.source.fileWithPath("img1.jpg").checksum(changed);
            diverged.sourceHead = diverged.pair.source.commit();
            fetchRevision(*diverged.pair.target.revisions, diverged.pair.peer.getter(), diverged.pair.sourceID,
                diverged.sourceHead, [](std::uint64_t, std::uint64_t) { return true; });
            const auto marks = diverged.pair.target.instanceNode(diverged.pair.sourceID);
            const auto syncRevBefore = marks.lastSyncRev();
            const auto mergeRevBefore = marks.lastSyncMergeRev();
            RevisionID headAtSnapshot = diverged.pair.target.revisions->head();
            if (c.beforeTheSnapshot)
                makeCatalogUnwritable(folder);
            else
                diverged.meddling.afterSnapshot = [&](int) {
                    headAtSnapshot = diverged.pair.target.revisions->head();
                    makeCatalogUnwritable(folder);
                };
            int synchronized = 0;
            EXPECT_EQ(test::messageOf([&] { diverged.update(quickAttempts, [&] { ++synchronized; }); }),
                "The library catalog could not be saved, so its HEAD stays where it was; the synchronization is "
                "tried again later");
            EXPECT_EQ(synchronized, 0);
            EXPECT_EQ(diverged.pair.target.revisions->head(), headAtSnapshot);
            EXPECT_NE(getMergeBase(*diverged.pair.target.revisions, headAtSnapshot, diverged.sourceHead),
                diverged.sourceHead);
            // Nothing of the merge is left in the library.
            EXPECT_EQ(diverged.pair.target.fileWithPath("img1.jpg").caption().view(), "First");
            EXPECT_EQ(diverged.pair.target.event().caption().view(), "target caption");
            EXPECT_EQ(held.checksum(), checksumHere);
            EXPECT_FALSE(held.localFlags().missing());
            EXPECT_FALSE(held.localFlags().notDownloaded());
            EXPECT_EQ(marks.lastSyncRev(), syncRevBefore);
            EXPECT_EQ(marks.lastSyncMergeRev(), mergeRevBefore);

            diverged.meddling.afterSnapshot = nullptr;
            makeCatalogWritable(folder);
            diverged.update(quickAttempts, [&] { ++synchronized; });
            EXPECT_EQ(synchronized, 1);
            EXPECT_EQ(diverged.pair.target.fileWithPath("img1.jpg").caption().view(), "source caption");
            EXPECT_EQ(diverged.pair.target.event().caption().view(), "target caption");
            EXPECT_EQ(held.checksum(), changed);
            EXPECT_TRUE(held.localFlags().notDownloaded());
            EXPECT_TRUE(diverged.oldFiles.contains(held));
            EXPECT_EQ(diverged.oldFiles.at(held).checksum, checksumHere) << "the update starts from the state before";
            EXPECT_EQ(marks.lastSyncRev(), diverged.sourceHead.bytes);
            EXPECT_EQ(getMergeBase(*diverged.pair.target.revisions, diverged.pair.target.revisions->head(),
                          diverged.sourceHead),
                diverged.sourceHead);
            EXPECT_TRUE(std::filesystem::is_regular_file(folder / test::libraryFileName));
        });
    }
}

// A first synchronisation whose catalog cannot be saved sets no HEAD.
TEST(HeadUpdateTest, AnEmptyTargetWhoseCatalogCannotBeSavedGetsNoHead)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        pair.target.storage->save();
        makeCatalogUnwritable(temp.path() / "B");
        EXPECT_EQ(test::messageOf([&] {
            synchronizeFrom(*pair.target.storage, *pair.target.revisions, pair.peer.getter(), pair.sourceID, false,
                [](const SyncProgress&) { return true; }, {}, {});
        }),
            "The library catalog could not be saved, so its HEAD stays where it was; the synchronization is tried "
            "again later");
        EXPECT_TRUE(pair.target.revisions->head().isZero());
        makeCatalogWritable(temp.path() / "B");
        synchronizeFrom(*pair.target.storage, *pair.target.revisions, pair.peer.getter(), pair.sourceID, false,
            [](const SyncProgress&) { return true; }, {}, {});
        EXPECT_EQ(pair.target.revisions->head(), pair.firstHead);
    });
}

TEST(HeadUpdateTest, ARetryWhoseTargetAlreadyHoldsTheSourceHeadHasNothingToMerge)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        Diverged diverged(temp.path());
        // Another task takes the source HEAD in while the first attempt merges.
        diverged.meddling.afterSnapshot = [&](int snapshot) {
            if (snapshot == 1)
                diverged.pair.target.revisions->resetHead(diverged.sourceHead);
        };
        int synchronized = 0;
        diverged.update(quickAttempts, [&] { ++synchronized; });
        EXPECT_EQ(synchronized, 1);
        EXPECT_EQ(diverged.meddling.snapshots, 2);
        // The second snapshot holds the local edit on top of the source HEAD; nothing was merged.
        const RevisionID head = diverged.pair.target.revisions->head();
        EXPECT_EQ(diverged.pair.target.revisions->getRevision(head)->parents.size(), 1u);
        EXPECT_EQ(getMergeBase(*diverged.pair.target.revisions, head, diverged.sourceHead), diverged.sourceHead);
        EXPECT_EQ(diverged.pair.target.instanceNode(diverged.pair.sourceID).lastSyncRev(), diverged.sourceHead.bytes);
        EXPECT_EQ(diverged.oldFiles.size(), 2u);
    });
}

// Both sides changed the same caption: the later "Date" header wins, the
// larger revision ID on equal dates, so that the source's own merge picks
// the same side. An unreadable date counts as none, the earliest.
TEST(HeadUpdateTest, AConflictingEditGoesToTheSideWithTheLaterDate)
{
    const std::string earlier = "Sat, 19 Dec 2026 09:00:00 +0000";
    const std::string later = "Sat, 19 Dec 2026 11:00:00 +0100";
    const std::string earlierInParis = "Sat, 19 Dec 2026 10:00:00 +0100"; // the instant of `earlier`
    const std::string unreadable = "the day after tomorrow";
    struct Case {
        const char* name;
        std::string target;
        std::string source;
        const char* winner; // null: the side with the larger revision ID
        bool warned;
    };
    const Case cases[] = {
        {"target later", later, earlier, "target caption", false},
        {"source later", earlier, later, "source caption", false},
        {"equal dates", earlier, earlier, nullptr, false},
        {"equal instants in other zones", earlierInParis, earlier, nullptr, false},
        {"unreadable at the source", earlier, unreadable, "target caption", true},
        {"unreadable here", unreadable, earlier, "source caption", true},
        {"both unreadable", unreadable, unreadable, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            Diverged diverged(temp.path());
            diverged.pair.target.fileWithPath("img1.jpg").caption(Text("target caption"));
            diverged.meddling.snapshotDate = c.target;
            RevisionInfo head = *diverged.pair.target.revisions->getRevision(diverged.sourceHead);
            head.headers = test::withDate(head, c.source);
            test::LogCapture log;
            diverged.update(head, quickAttempts, {});
            const auto merged = diverged.pair.target.revisions->getRevision(diverged.pair.target.revisions->head());
            ASSERT_TRUE(merged);
            ASSERT_EQ(merged->parents.size(), 2u);
            const char* byID = merged->parents[1] > merged->parents[0] ? "target caption" : "source caption";
            EXPECT_EQ(diverged.pair.target.fileWithPath("img1.jpg").caption().view(), c.winner ? c.winner : byID);
            // The edits that do not conflict are both kept.
            EXPECT_EQ(diverged.pair.target.event().caption().view(), "target caption");
            EXPECT_EQ(log.contains("has an unreadable Date header; it counts as no date"), c.warned);
        });
    }
}

// Two devices that merged each other's HEAD at once hold the same records
// under two revisions. Merging them makes no third revision: HEAD becomes
// the one the conflict rule names (the later "Date", on equal dates the
// larger ID), so that the other device, pulling the other way, picks the
// same; pulling again changes nothing.
TEST(HeadUpdateTest, TwoHeadsHoldingTheSameRecordsBecomeTheOneBothSidesPick)
{
    struct Case {
        const char* name;
        // The "Date" the source's HEAD shows; none: the date of the target's.
        std::optional<std::string> source;
        std::optional<bool> targetKept; // none: the larger revision ID
    };
    const Case cases[] = {
        {"target later", "Mon, 01 Jan 2001 09:00:00 +0000", true},
        {"source later", "Fri, 31 Dec 2100 09:00:00 +0000", false},
        {"equal dates", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            Diverged diverged(temp.path());
            // The target takes the source's caption edit and undoes its own.
            diverged.pair.target.fileWithPath("img1.jpg").caption(Text("source caption"));
            diverged.pair.target.event().caption(diverged.pair.source.event().caption());
            const RevisionID targetHead = diverged.pair.target.commit();
            ASSERT_FALSE(targetHead.isZero());
            ASSERT_NE(targetHead, diverged.sourceHead);
            const RevisionInfo targetInfo = *diverged.pair.target.revisions->getRevision(targetHead);
            RevisionInfo head = *diverged.pair.target.revisions->getRevision(diverged.sourceHead);
            const std::string sourceDate = c.source ? *c.source : targetInfo.findHeader("Date")->str();
            head.headers = test::withDate(head, sourceDate);
            const bool targetKept = c.targetKept ? *c.targetKept : targetHead > diverged.sourceHead;
            const RevisionID expected = targetKept ? targetHead : diverged.sourceHead;
            for (int pull = 1; pull <= 2; ++pull) {
                SCOPED_TRACE("pull " + std::to_string(pull));
                diverged.update(head, quickAttempts, {});
                EXPECT_EQ(diverged.pair.target.revisions->head().toHexString(), expected.toHexString());
                EXPECT_EQ(diverged.pair.target.fileWithPath("img1.jpg").caption().view(), "source caption");
                EXPECT_EQ(diverged.pair.target.instanceNode(diverged.pair.sourceID).lastSyncRev(),
                    diverged.sourceHead.bytes);
            }
        });
    }
}

// The source merged this device's HEAD as the second parent of its merge
// (its own line first): taking it is a fast-forward to that merge, not a new
// merge of the two, so both devices share its HEAD.
TEST(HeadUpdateTest, ASourceMergeHoldingThisHeadAsItsOtherParentIsAFastForward)
{
    test::runInLoopWithDrives([&] {
        test::TempDir temp;
        Diverged diverged(temp.path());
        LibraryRevStorage& revisions = *diverged.pair.target.revisions;
        const RevisionID targetHead = diverged.pair.target.commit();
        const RevisionID base = getMergeBase(revisions, targetHead, diverged.sourceHead);
        ASSERT_NE(base, targetHead);
        const LibraryRevision baseRevision = revisions.loadFullRevision(base);
        const LibraryRevision merged = mergeSanitized(baseRevision,
            diffRevisions(baseRevision, revisions.loadFullRevision(diverged.sourceHead)),
            diffRevisions(baseRevision, revisions.loadFullRevision(targetHead)), true);
        ASSERT_EQ(merged.info.parents[0], diverged.sourceHead);
        revisions.storeRevision(merged, false);
        test::LogCapture log;
        diverged.update(merged.info, quickAttempts, {});
        EXPECT_EQ(revisions.head().toHexString(), merged.info.hash.toHexString());
        EXPECT_TRUE(log.contains("Fast-forward merging"));
        EXPECT_EQ(diverged.pair.target.fileWithPath("img1.jpg").caption().view(), "source caption");
        EXPECT_EQ(diverged.pair.target.event().caption().view(), "target caption");
    });
}

// The same sidecar changed here and on the source, whose edit wins: after
// the update and the download both versions exist, the one made here set
// aside in "remotely-deleted" with one warning that names the file. A local
// edit the catalog holds already makes a three-way merge, one not yet
// detected a fast-forward. An unchanged file is replaced in place.
TEST(HeadUpdateTest, AVersionMadeHereThatTheSourceReplacesIsSetAside)
{
    namespace fs = std::filesystem;
    const std::string baseText = "<x:xmpmeta>Trip</x:xmpmeta>";
    const std::string hereText = "<x:xmpmeta>Trip, Beach</x:xmpmeta>";
    const std::string thereText = "<x:xmpmeta>Trip, Sunset</x:xmpmeta>";
    struct Case {
        const char* name;
        bool editedHere;
        bool inCatalog;
    };
    const Case cases[] = {
        {"edit in the catalog here", true, true},
        {"edit not yet detected here", true, false},
        {"unchanged here", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            SyncPair pair(temp.path());
            FileNodeData sidecarData;
            sidecarData.path = NodePath(Text("img1.xmp"));
            sidecarData.checksum = test::checksumOf(baseText);
            pair.source.event().files().add(pair.source.library().create(std::move(sidecarData)));
            pair.source.commit();
            synchronizeFrom(*pair.target.storage, *pair.target.revisions, pair.peer.getter(), pair.sourceID, false,
                [](const SyncProgress&) { return true; }, {}, {});
            pair.target.event().localPath(NodePath(Text("2020/07-01%20Trip")));
            const fs::path place = temp.path() / "B/2020/07-01 Trip/img1.xmp";
            const fs::path setAside = temp.path() / "B/remotely-deleted/2020/07-01 Trip/img1.xmp";
            fs::create_directories(place.parent_path());
            temp.write("B/2020/07-01 Trip/img1.xmp", baseText);
            const auto sidecar = pair.target.fileWithPath("img1.xmp");
            ASSERT_TRUE(sidecar);
            markContentInPlace(sidecar);

            pair.source.fileWithPath("img1.xmp").checksum(test::checksumOf(thereText));
            const RevisionID sourceHead = pair.source.commit();
            fetchRevision(*pair.target.revisions, pair.peer.getter(), pair.sourceID, sourceHead,
                [](std::uint64_t, std::uint64_t) { return true; });
            if (c.editedHere)
                temp.write("B/2020/07-01 Trip/img1.xmp", hereText);
            if (c.inCatalog)
                sidecar.checksum(test::checksumOf(hereText));

            // The source's edit is the later one.
            MeddlingRevStorage meddling(*pair.target.revisions);
            meddling.snapshotDate = "Sat, 19 Dec 2026 09:00:00 +0000";
            RevisionInfo head = *pair.target.revisions->getRevision(sourceHead);
            head.headers = test::withDate(head, "Sat, 19 Dec 2026 11:00:00 +0000");
            OldFiles oldFiles;
            OldEvents oldEvents;
            OldShoeBoxFolders oldShoeBoxFolders;
            updateHeadRevision(*pair.target.storage, meddling, pair.sourceID, head, oldFiles, oldEvents,
                oldShoeBoxFolders, {}, quickAttempts);
            EXPECT_EQ(pair.target.revisions->getRevision(pair.target.revisions->head())->parents.size(),
                c.inCatalog ? 2u : 1u);
            ASSERT_EQ(sidecar.checksum(), test::checksumOf(thereText));

            test::LogCapture log;
            ModifiedFiles modified;
            handleModifiedFiles(*pair.target.storage, oldFiles, modified);
            EXPECT_TRUE(modified.contains(sidecar));
            test::SourceGetter source;
            source.source->library.files[test::bytesOf(test::checksumOf(thereText))] = thereText;
            const SourceFileTime time = [](const StrongChecksum&) { return FileTime(std::chrono::seconds(1)); };
            EXPECT_TRUE(handleNewFiles(
                *pair.target.storage, source.getter(), pair.sourceID, time, oldFiles, {sidecar}, true, {}, {}));

            EXPECT_EQ(test::readNative(place), thereText);
            EXPECT_FALSE(sidecar.localFlags().missing());
            int setAsideLines = 0;
            for (const std::string& line : log.lines()) {
                if (line.find("set aside") != std::string::npos) {
                    ++setAsideLines;
                    // Plain paths, the file's and the one it now has.
                    EXPECT_NE(line.find(place.string() + " changed here and on another device; the version made "
                                                         "here was set aside as " + setAside.string()),
                        std::string::npos)
                        << line;
                }
            }
            if (c.editedHere) {
                EXPECT_EQ(test::readNative(setAside), hereText);
                EXPECT_EQ(setAsideLines, 1) << testing::PrintToString(log.lines());
            } else {
                EXPECT_FALSE(fs::exists(temp.path() / "B/remotely-deleted"));
                EXPECT_EQ(setAsideLines, 0) << testing::PrintToString(log.lines());
            }
        });
    }
}

TEST(HeadUpdateTest, TheMergeBaseIsOnTheSourcesFirstParentLine)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        Diverged diverged(temp.path());
        LibraryRevStorage& store = *diverged.pair.target.revisions;
        const RevisionID first = diverged.pair.firstHead;
        EXPECT_EQ(getMergeBase(store, RevisionID{}, diverged.sourceHead), RevisionID{});
        EXPECT_EQ(getMergeBase(store, first, diverged.sourceHead), first);
        EXPECT_EQ(getMergeBase(store, diverged.sourceHead, first), first);
        const RevisionID unknown = RevisionID::fromHexString(std::string(128, 'E'));
        EXPECT_EQ(
            test::messageOf([&] { getMergeBase(store, first, unknown); }), "Source revision not available locally");

        // An unrelated history never meets this one.
        test::TempDir other;
        world::LibraryInstance stranger(
            other.path() / "C", world::sourceLibrary(other.path() / "C", NodeID::generate(), NodeID::generate()));
        const RevisionID strangerHead = stranger.commit();
        store.storeRevision(stranger.revisions->loadFullRevision(strangerHead), false);
        EXPECT_EQ(test::messageOf([&] { getMergeBase(store, first, strangerHead); }),
            "Synchronization source has no common base revision");
    });
}

} // namespace
} // namespace quillo::sync
