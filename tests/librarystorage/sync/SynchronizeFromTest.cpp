/*
 * Runs whole pulls between two library instances in temporary folders and checks what the target
 * holds afterwards: its HEAD, its nodes, the sync marks on the source's instance node and the
 * missing flags of its files. The source is played by an in-process peer that records each
 * request, so the tests can also tell what was asked for and what was not. A change at the source
 * has to be committed before a pull can see it, because the peer answers from the revision store.
 * Each scenario runs inside a drive loop with a fresh folder and a fresh pair, so none depends on
 * another.
 */
#include "librarystorage/sync/SynchronizeFrom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cache/imagecache/ImageCache.h"
#include "librarybase/node/NodeSnapshot.h"
#include "librarybase/revision/LibraryRevision.h"
#include "librarystorage/sync/SyncHooks.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MessageOf.h"

namespace quillo::sync {
namespace {

using world::LibraryInstance;
using world::SourcePeer;
using world::SyncPair;
using world::goOn;
using world::pull;

// Pulls any instance from any peer, where the pull of SyncWorld.h is bound to the pair's own
// direction. That allows a pull from target back to source, or one that names a wrong source
// instance. File transfer stays off, and file errors have no callback.
RevisionID pull(LibraryInstance& target, SourcePeer& peer, const NodeID& sourceInstance,
    const SyncProgressCallback& progress = goOn, const std::function<void()>& synchronized = {})
{
    return synchronizeFrom(
        *target.storage, *target.revisions, peer.getter(), sourceInstance, false, progress, {}, synchronized);
}

std::string captionOf(Node<FileNodeData> file) { return std::string(file.caption().view()); }

// The library structure stage is expected twice because the metadata stage lies between its two
// parts. The previews and files stages are entered even though no file is transferred.
TEST(SynchronizeFromTest, StagesAreReportedInTheirOrderAndThumbnailsNever)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        std::vector<SyncStage> entered;
        const SyncProgressCallback record = [&](const SyncProgress& progress) {
            // A stage may report many times; only a change of stage is recorded. Reports of A, A,
            // B, A give A, B, A, so a stage that is entered again still shows.
            if (entered.empty() || entered.back() != progress.stage)
                entered.push_back(progress.stage);
            // No file bytes travel in this pull, so both byte counts stay zero in every report.
            EXPECT_EQ(progress.bytesDone, 0u);
            EXPECT_EQ(progress.totalBytes, 0u);
            return true;
        };
        EXPECT_EQ(pull(pair, record), pair.firstHead);
        EXPECT_EQ(entered,
            (std::vector<SyncStage>{SyncStage::revisions, SyncStage::libraryStructure, SyncStage::metadata,
                SyncStage::libraryStructure, SyncStage::previews, SyncStage::files}));
    });
}

TEST(SynchronizeFromTest, ACancelEndsTheRunAtThatStageWithTheHeadTakenInSoFar)
{
    struct Case {
        // Counts entries into stages and not stage values, since the library structure stage comes
        // up twice and its value alone would not tell entry 1 from entry 3.
        int stageEntry; // 0 revisions, 1 library structure, 2 metadata, 3 structure again, 4 previews, 5 files
        bool catalogUpdated;
    };
    // The catalog changes between the reports of entries 1 and 2: a cancel on entering the first
    // structure stage leaves the target as it was, while one at the metadata stage or later finds
    // the source HEAD already applied.
    for (const Case& c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{3, true}, Case{4, true}, Case{5, true}}) {
        SCOPED_TRACE(c.stageEntry);
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            SyncPair pair(temp.path());
            // Starts at -1 so that the first report, which always counts as a new stage, makes it
            // 0.
            int entries = -1;
            int reportsAfterCancel = 0;
            bool cancelled = false;
            std::optional<SyncStage> last;
            const SyncProgressCallback cancelAt = [&](const SyncProgress& progress) {
                // Once the callback has returned false the run must not call it again. Such calls
                // are counted here and not failed at once, so the check below can expect zero.
                if (cancelled) {
                    ++reportsAfterCancel;
                    return false;
                }
                if (!last || *last != progress.stage)
                    ++entries;
                last = progress.stage;
                // With stageEntry 3 the reports count revisions 0, structure 1, metadata 2,
                // structure 3, and the first report of that last entry returns false.
                cancelled = entries == c.stageEntry;
                return !cancelled;
            };
            const RevisionID result = pull(pair, cancelAt);
            // Shows that the chosen stage was reached at all; otherwise a run that ended early
            // could pass as a cancelled one.
            EXPECT_TRUE(cancelled);
            EXPECT_EQ(reportsAfterCancel, 0);
            // A cancelled pull returns normally. Its result is the source HEAD if that was taken
            // in, and the all-zero id if not.
            EXPECT_EQ(result, c.catalogUpdated ? pair.firstHead : RevisionID{});
            EXPECT_EQ(pair.target.revisions->head(), c.catalogUpdated ? pair.firstHead : RevisionID{});
            EXPECT_EQ(static_cast<bool>(pair.target.fileWithPath("img1.jpg")), c.catalogUpdated);
            // The first stage is reported before the peer is asked for anything, so a cancel there
            // costs no request.
            if (c.stageEntry == 0) {
                EXPECT_EQ(pair.peer.requests, 0);
            }
            // Revisions fetched before a cancel stay.
            EXPECT_EQ(pair.target.revisions->getRevision(pair.firstHead).has_value(), c.stageEntry > 0);
        });
    }
}

TEST(SynchronizeFromTest, RefusesItsOwnInstanceAndASourceWithoutHead)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        int reports = 0;
        const SyncProgressCallback count = [&](const SyncProgress&) {
            ++reports;
            return true;
        };
        // The target's own id is given as the source. The refusal comes before the first progress
        // report and the first request, as the two zero counts show.
        EXPECT_EQ(test::messageOf([&] { pull(pair.target, pair.peer, pair.targetID, count); }),
            "Synchronizing instance to itself!?");
        EXPECT_EQ(reports, 0);
        EXPECT_EQ(pair.peer.requests, 0);

        // An info with a zero hash is also what the peer answers when its store has no HEAD.
        pair.peer.headOverride = RevisionInfo{};
        EXPECT_EQ(test::messageOf([&] { pull(pair, count); }), "Source library has no HEAD revision!?");
        // The one report is the revisions stage of this second pull, which is announced before the
        // HEAD is asked for; the refused pull before it added none.
        EXPECT_EQ(reports, 1);
        // The run ends at the HEAD answer: no revision is listed or fetched, and the target's
        // store stays empty.
        EXPECT_EQ(pair.peer.calls, std::vector<std::string>{"getHead"});
        EXPECT_TRUE(pair.target.revisions->getRevisions().empty());
    });
}

TEST(SynchronizeFromTest, AFirstPullAppliesTheSourceHeadToTheEmptyTarget)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        int synchronized = 0;
        EXPECT_EQ(pull(pair.target, pair.peer, pair.sourceID, goOn, [&] { ++synchronized; }), pair.firstHead);
        // The callback runs once for the whole pull, not once for each stage or revision.
        EXPECT_EQ(synchronized, 1);
        EXPECT_EQ(pair.target.revisions->head(), pair.firstHead);
        EXPECT_EQ(pair.target.libraryID(), pair.source.libraryID());
        // The source's revision names device 1 as the library's own instance. Taking it in must
        // not replace the target's own, or the device would go on under the source's identity.
        EXPECT_EQ(pair.target.instanceID(), pair.targetID);
        for (const char* path : {"img1.jpg", "img2.jpg"}) {
            const auto file = pair.target.fileWithPath(path);
            ASSERT_TRUE(file) << path;
            // The pull brings the nodes but no bytes, so each file has to be marked missing on
            // this device.
            EXPECT_TRUE(file.localFlags().get().has(LocalFileFlag::missing)) << path;
        }
        const auto source = pair.target.instanceNode(pair.sourceID);
        // The target began with its own instance only, so this node can have come only with the
        // source's revision.
        ASSERT_TRUE(source);
        EXPECT_EQ(source.lastSyncRev(), pair.firstHead.bytes);
        // The target had no revision of its own before the pull, so there was nothing to merge
        // against and the mark stays zero.
        EXPECT_EQ(source.lastSyncMergeRev(), RevisionID{}.bytes);
        // The first revision has no parent and travels in full.
        EXPECT_EQ(std::count(pair.peer.calls.begin(), pair.peer.calls.end(), "get"), 1);
    });
}

TEST(SynchronizeFromTest, AnUnchangedTargetFastForwardsAndASecondPullFindsNothingToMerge)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        pull(pair);
        pair.source.fileWithPath("img1.jpg").caption(Text("edited at the source"));
        const RevisionID second = pair.source.commit();
        // Forgets the first pull's requests, so that the counts below cover the second one alone.
        pair.peer.calls.clear();

        EXPECT_EQ(pull(pair), second);
        // The HEAD is the source's revision itself and no merge on top of it. The marks that the
        // first pull wrote into the target's library therefore do not count as a local edit.
        EXPECT_EQ(pair.target.revisions->head(), second);
        EXPECT_EQ(captionOf(pair.target.fileWithPath("img1.jpg")), "edited at the source");
        const auto source = pair.target.instanceNode(pair.sourceID);
        EXPECT_EQ(source.lastSyncRev(), second.bytes);
        // Names the target's HEAD from before this pull, which is the first revision.
        EXPECT_EQ(source.lastSyncMergeRev(), pair.firstHead.bytes);
        // Only the change travels: a diff against the revision the target holds.
        EXPECT_EQ(std::count(pair.peer.calls.begin(), pair.peer.calls.end(), "diffWithBase"), 1);
        EXPECT_EQ(std::count(pair.peer.calls.begin(), pair.peer.calls.end(), "get"), 0);

        // A pull with nothing new still returns the source HEAD, but it must store no revision;
        // otherwise repeated pulls would grow the store without end.
        const std::size_t held = pair.target.revisions->getRevisions().size();
        EXPECT_EQ(pull(pair), second);
        EXPECT_EQ(pair.target.revisions->head(), second);
        EXPECT_EQ(pair.target.revisions->getRevisions().size(), held);
    });
}

TEST(SynchronizeFromTest, EditsOnBothSidesAreMergedAndTheSourceFastForwardsToTheMerge)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        pull(pair);
        pair.source.fileWithPath("img1.jpg").caption(Text("source caption"));
        const RevisionID sourceHead = pair.source.commit();
        // Left uncommitted on purpose of the check below: the pull itself stores the target's
        // state as a revision before it merges.
        pair.target.event().caption(Text("target caption"));

        // The result is the source HEAD that was taken in, not the merge, which is read from the
        // target's store.
        EXPECT_EQ(pull(pair), sourceHead);
        EXPECT_EQ(captionOf(pair.target.fileWithPath("img1.jpg")), "source caption");
        EXPECT_EQ(pair.target.event().caption().view(), "target caption");
        const RevisionID merged = pair.target.revisions->head();
        const RevisionInfo info = *pair.target.revisions->getRevision(merged);
        // Stops here unless there are two parents, as the lines below index both. The source HEAD
        // comes first and the local edit second, and that edit descends from the first revision,
        // the common base.
        ASSERT_EQ(info.parents.size(), 2u);
        EXPECT_EQ(info.parents[0], sourceHead);
        const RevisionID localEdit = info.parents[1];
        EXPECT_EQ(pair.target.revisions->getRevision(localEdit)->parents[0], pair.firstHead);
        // The marks name the source HEAD and the local revision it was merged against.
        EXPECT_EQ(pair.target.instanceNode(pair.sourceID).lastSyncMergeRev(), localEdit.bytes);

        // The other direction: the source takes the merge as it is.
        SourcePeer targetPeer(pair.target);
        // The merge already has the source's HEAD as a parent, so the source moves to it without a
        // further merge, and both devices end on the same revision id.
        EXPECT_EQ(pull(pair.source, targetPeer, pair.targetID), merged);
        EXPECT_EQ(pair.source.revisions->head(), merged);
        EXPECT_EQ(pair.source.event().caption().view(), "target caption");
        EXPECT_EQ(captionOf(pair.source.fileWithPath("img1.jpg")), "source caption");
    });
}

// The line of the log that contains the text; empty when none does.
std::string lineWith(const test::LogCapture& log, std::string_view text)
{
    // A negative position means that no line holds the text, so it must be tested before it is
    // used as an index.
    const int at = log.find(text);
    return at < 0 ? std::string() : log.lines()[static_cast<std::size_t>(at)];
}

// With file transfer on, only the missing files that the source holds are
// fetched; each failure of a fetch is reported for its file.
TEST(SynchronizeFromTest, WithTransferOnOnlyFilesTheSourceHoldsAreFetched)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        pull(pair);
        // The target stores every container.
        pair.target.library().rootNode().instance().syncLimitMode(SyncLimitMode::none);
        pair.source.fileWithPath("img1.jpg").caption(Text("edited"));
        pair.source.commit();
        FileInformation held;
        held.accessible = true;
        held.fileSize = 5;
        // The peer looks up its answer by the first byte of the checksum: 1 belongs to img1.jpg
        // and 2 to img2.jpg. Only the first is offered as accessible.
        pair.peer.fileInformation[1] = held;
        pair.peer.fileInformation[2] = FileInformation{}; // not accessible there
        std::vector<std::string> failed;
        const SyncFileErrorCallback onError
            = [&](FileNode file, const std::string&, const std::string&) { failed.emplace_back(file.path().view()); };
        test::LogCapture log;
        // Called directly, because both pull helpers keep file transfer off.
        synchronizeFrom(
            *pair.target.storage, *pair.target.revisions, pair.peer.getter(), pair.sourceID, true, goOn, onError, {});
        EXPECT_TRUE(log.contains("Add missing file to sync list: "));
        EXPECT_TRUE(log.contains("Skip transfer of missing file because it is missing remotely: "));
        // Has to hold for the next check to mean anything: lineWith gives an empty string when the
        // line is absent, and img2.jpg would not be found in that either.
        EXPECT_NE(lineWith(log, "Files to fetch: ").find("img1.jpg"), std::string::npos);
        EXPECT_EQ(lineWith(log, "Files to fetch: ").find("img2.jpg"), std::string::npos);
        // This peer serves no file data: the one fetch tried fails for its file.
        EXPECT_EQ(failed, std::vector<std::string>{"img1.jpg"});
        // A failed fetch does not end the pull, and the file stays marked missing since no bytes
        // arrived.
        EXPECT_TRUE(pair.target.fileWithPath("img1.jpg").localFlags().missing());

        // With transfer off nothing is asked of the source for the files.
        pair.peer.calls.clear();
        failed.clear();
        pair.source.fileWithPath("img1.jpg").caption(Text("edited again"));
        pair.source.commit();
        pull(pair);
        // The caption edit gives this pull a revision to take in, yet a change of metadata alone
        // asks nothing about the file.
        EXPECT_EQ(std::count(pair.peer.calls.begin(), pair.peer.calls.end(), "getFileInformation"), 0);
        EXPECT_TRUE(failed.empty());
    });
}

// A content change at the source asks for the file's information with its
// 1024 preview, and with no thumbnail at all when this instance skips them.
TEST(SynchronizeFromTest, SkipThumbnailsAsksForNoThumbnails)
{
    for (const bool skip : {false, true}) {
        SCOPED_TRACE(skip ? "skipping thumbnails" : "with thumbnails");
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            SyncPair pair(temp.path());
            pull(pair);
            // Again with an image cache, which the metadata stage fills.
            pair.target.storage->dispose(false);
            // The storage gets its image cache when it is made, so the old one is disposed of and
            // a new one loads the library from the same folder.
            pair.target.storage = std::make_unique<BramoLibraryStorageFolder>(
                urlNode(temp.path() / "B"), std::make_shared<ImageCache>(temp.path() / "cache"));
            pair.target.storage->load();
            // Set after the load, on the library that the next pull uses; the nodes of the
            // disposed storage are no longer in play.
            if (skip)
                pair.target.library().rootNode().instance().flags().skipThumbnails(true);
            const auto file = pair.source.fileWithPath("img1.jpg");
            auto checksum = file.checksum();
            // A new first byte stands for changed content and also marks the request, since the
            // peer records that byte. The peer has no information under 7 and answers 404, which
            // the pull has to survive.
            checksum[0] = 7;
            file.checksum(checksum);
            pair.source.commit();
            pull(pair);
            std::vector<std::int32_t> asked;
            for (const auto& [first, resolution] : pair.peer.fileInformationAsked)
                if (first == 7)
                    asked.push_back(resolution);
            // Exactly one request is expected in both runs: skipping thumbnails asks with
            // resolution 0 and does not drop the request.
            EXPECT_EQ(asked, std::vector<std::int32_t>{skip ? 0 : 1024});
            // Ends the cache while the loop, the storage and the temporary folder still exist.
            pair.target.storage->imageCache().shutdown();
        });
    }
}

TEST(SynchronizeFromTest, TheHooksPullThroughTheFolderStorageAndRefuseATargetWithoutOne)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        const registry::InstanceSyncHooks hooks = instanceSyncHooks();
        int synchronized = 0;
        // The hooks take library, folder storage and revision store together. The two pointers
        // only borrow what the pair owns, so the pair has to outlive each call.
        const registry::SyncTarget target{
            pair.target.library(), pair.target.storage.get(), pair.target.revisions.get()};
        EXPECT_EQ(
            hooks.synchronizeFrom(target, pair.peer.getter(), pair.sourceID, false, goOn, {}, [&] { ++synchronized; }),
            pair.firstHead);
        EXPECT_EQ(synchronized, 1);
        // Only the library is given, so the storage pointer is null and the hook must refuse
        // before it uses it.
        EXPECT_EQ(test::messageOf([&] {
            hooks.synchronizeFrom({pair.target.library()}, pair.peer.getter(), pair.sourceID, false, goOn, {}, {});
        }),
            "Library has no folder storage to synchronize into");
        // A device that offers no peer API (this server's own) is refused, not dereferenced.
        const registry::PeerAPIGetter none = [] { return std::shared_ptr<BramoAPI>(); };
        // Uses the complete target, so the storage check passes and the empty peer pointer is what
        // gets refused.
        EXPECT_EQ(test::messageOf([&] { hooks.synchronizeFrom(target, none, pair.sourceID, false, goOn, {}, {}); }),
            "The source device offers no peer API");
    });
}

} // namespace
} // namespace quillo::sync
