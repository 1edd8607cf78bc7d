/*
 * Runs synchronizeFrom and fetchRevision between a source and a target library in a temporary
 * folder, through a peer whose answers can be altered. The tests first bring the target to a known
 * state, then commit on the source or tamper with the peer, and fetch again. What counts
 * afterwards is the target's set of revision ids, its head and the failure text. The peer's hooks
 * are set only after the preparing pull, since that pull goes through the same peer.
 */
#include "librarystorage/sync/RevisionFetching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "librarystorage/sync/SynchronizeFrom.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo::sync {
namespace {

using world::SyncPair;

// A failure leaves here as an exception, which the tests turn into text with messageOf. The
// progress callback returns true throughout, so no pull is cancelled.
RevisionID pullAll(SyncPair& pair)
{
    return synchronizeFrom(*pair.target.storage, *pair.target.revisions, pair.peer.getter(), pair.sourceID, false,
        [](const SyncProgress&) { return true; }, {}, {});
}

// Sorted, so that two snapshots compare equal whenever they hold the same ids, in whatever order
// getRevisions lists them.
std::vector<RevisionID> heldRevisions(world::LibraryInstance& instance)
{
    std::vector<RevisionID> ids;
    for (const RevisionInfo& info : instance.revisions->getRevisions())
        ids.push_back(info.hash);
    std::sort(ids.begin(), ids.end());
    return ids;
}

TEST(RevisionFetchingTest, ARevisionThatIsNotTheOneAskedForIsRefusedBeforeItIsStored)
{
    struct Case {
        const char* name;
        bool asDiff; // the target holds the parent: the revision travels as a diff
        std::function<void(world::SourcePeer&)> alter;
        // Only the start of the failure text: the check cuts the real message to this length, so
        // details after it may vary.
        const char* message;
    };
    // 128 hex digits that name none of the revisions made here.
    const RevisionID other = RevisionID::fromHexString(std::string(128, 'A'));
    const std::vector<Case> cases = {
        {"diff naming another id", true,
            [&](world::SourcePeer& peer) { peer.alterDiff = [&](RevisionDiff& diff) { diff.info.hash = other; }; },
            "Source library returned a diff that does not match the requested hash"},
        {"diff against another base", true,
            [&](world::SourcePeer& peer) { peer.alterDiff = [&](RevisionDiff& diff) { diff.baseRevision = other; }; },
            "Source library returned a diff against another base than requested"},
        {"diff whose changes give another revision", true,
            [](world::SourcePeer& peer) { peer.alterDiff = [](RevisionDiff& diff) { diff.nodes.clear(); }; },
            "Applying diff to base revision yielded a different hash!?"},
        {"full revision naming another id", false,
            [&](world::SourcePeer& peer) {
                // Only the id in the info is swapped, the nodes stay as they were, so the refusal
                // comes from comparing ids.
                peer.alterRevision = [&](LibraryRevision& revision) { revision.info.hash = other; };
            },
            "Source library returned a revision with mismatched hash"},
        {"full revision whose content is not its id's", false,
            [](world::SourcePeer& peer) {
                peer.alterRevision = [](LibraryRevision& revision) {
                    // Drops the last node but leaves info.hash alone, so the id no longer fits the
                    // content. The range needs at least one node.
                    std::vector<SerializedNode> nodes(revision.nodes.span().begin(), revision.nodes.span().end() - 1);
                    revision.nodes = SharedArray<SerializedNode>(std::move(nodes));
                };
            },
            "Revision content does not match its id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Loop, folder and pair are new for every case, so an alteration can't reach the next one.
        test::runInLoopWithDrives([&] {
            test::TempDir temp;
            SyncPair pair(temp.path());
            // After this pull the target holds the parent of the commit below, which then travels
            // as a diff. Without it the target is empty, and the oldest revision is fetched first
            // and in full, so the altered answer is met there.
            if (c.asDiff)
                pullAll(pair);
            pair.source.fileWithPath("img1.jpg").caption(Text("changed"));
            pair.source.commit();
            // Taken after the optional pull and before the alteration: the refused fetch must
            // leave exactly this state.
            const std::vector<RevisionID> before = heldRevisions(pair.target);
            const RevisionID head = pair.target.revisions->head();
            c.alter(pair.peer);
            const std::string message = test::messageOf([&] { pullAll(pair); });
            EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message) << message;
            EXPECT_EQ(heldRevisions(pair.target), before);
            EXPECT_EQ(pair.target.revisions->head(), head);
        });
    }
}

TEST(RevisionFetchingTest, RevisionsArriveOldestFirstAsDiffsAndACancelKeepsWhatArrived)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        // The first head and four commits, oldest first: five revisions for the target to fetch.
        std::vector<RevisionID> history{pair.firstHead};
        for (int i = 0; i < 4; ++i) {
            pair.source.fileWithPath("img1.jpg").caption(Text("edit " + std::to_string(i)));
            history.push_back(pair.source.commit());
        }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
        const StageProgress stopAfterThree = [&](std::uint64_t done, std::uint64_t total) {
            reports.emplace_back(done, total);
            // Returns true for 0, 1 and 2 and false for 3. The report comes after a revision is
            // stored, so the third one is kept and the fourth is not fetched.
            return done < 3;
        };
        // A cancel is told by the return value false, not by an exception.
        EXPECT_FALSE(
            fetchRevision(*pair.target.revisions, pair.peer.getter(), pair.sourceID, history.back(), stopAfterThree));
        EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 5}, {1, 5}, {2, 5}, {3, 5}}));
        std::vector<RevisionID> expected(history.begin(), history.begin() + 3);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(heldRevisions(pair.target), expected);
        // The first one in full, its children as diffs.
        EXPECT_EQ(std::count(pair.peer.calls.begin(), pair.peer.calls.end(), "get"), 1);
        // One full revision and two diffs make the three that arrived.
        EXPECT_EQ(std::count(pair.peer.calls.begin(), pair.peer.calls.end(), "diffWithBase"), 2);
        // fetchRevision only stores revisions; it does not move the head, even for those that
        // arrived.
        EXPECT_TRUE(pair.target.revisions->head().isZero());

        reports.clear();
        const StageProgress goOn = [&](std::uint64_t done, std::uint64_t total) {
            reports.emplace_back(done, total);
            return true;
        };
        EXPECT_TRUE(fetchRevision(*pair.target.revisions, pair.peer.getter(), pair.sourceID, history.back(), goOn));
        // The total counts only what is still lacking: 5 - 3 = 2, so the second call resumes where
        // the cancel stopped.
        EXPECT_EQ(reports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {1, 2}, {2, 2}}));
        EXPECT_EQ(heldRevisions(pair.target).size(), history.size());
        // An id the source does not know throws, unlike a cancel, and the text names the id.
        EXPECT_EQ(test::messageOf([&] {
            fetchRevision(*pair.target.revisions, pair.peer.getter(), pair.sourceID,
                RevisionID::fromHexString(std::string(128, 'B')), goOn);
        }),
            "Source library is missing requested HEAD revision: " + std::string(128, 'B'));
    });
}

TEST(RevisionFetchingTest, AHostileSourceIsRefusedAndLeavesTheTargetAsItWas)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        SyncPair pair(temp.path());
        pullAll(pair);
        const std::vector<RevisionID> held = heldRevisions(pair.target);

        // Revision infos that name each other as parents: the walk ends, the fetch fails.
        const RevisionID x = RevisionID::fromHexString(std::string(128, 'C'));
        const RevisionID y = RevisionID::fromHexString(std::string(128, 'D'));
        RevisionInfo xInfo;
        xInfo.hash = x;
        xInfo.parents = SharedArray<RevisionID>{y};
        RevisionInfo yInfo;
        yInfo.hash = y;
        yInfo.parents = SharedArray<RevisionID>{x};
        pair.peer.alteredInfos = {{x, xInfo}, {y, yInfo}};
        // Makes the pull start at x, whose parent is y, whose parent is x again.
        pair.peer.headOverride = xInfo;
        // messageOf gives "(no failure)" when nothing was thrown, so any error text passes here.
        EXPECT_NE(test::messageOf([&] { pullAll(pair); }), "(no failure)");
        EXPECT_EQ(heldRevisions(pair.target), held);
        pair.peer.alteredInfos.clear();

        // A well-formed revision whose file leaves the library folder: the catalog refuses it.
        LibraryRevision hostile = pair.source.revisions->loadFullRevision(pair.firstHead);
        // The nodes are copied out, edited and put back as a new array.
        std::vector<SerializedNode> nodes(hostile.nodes.span().begin(), hostile.nodes.span().end());
        for (SerializedNode& node : nodes) {
            if (node.type.view() == "file" && node.getField<Text>("path", Text()).view() == "img1.jpg")
                node.setField("path", SerializedValue("../../outside.jpg"));
        }
        hostile.nodes = SharedArray<SerializedNode>(std::move(nodes));
        // The target already holds this parent from the first pull, so the history above it is
        // complete.
        hostile.info.parents = SharedArray<RevisionID>{pair.firstHead};
        // Has to follow the edits of nodes and parents: the hash read below must belong to the
        // changed content, or the revision would be refused for its id before the catalog sees the
        // path.
        hostile.finalize(pair.source.libraryID());
        pair.peer.extraRevisions[hostile.info.hash] = hostile;
        pair.peer.headOverride = hostile.info;
        EXPECT_NE(test::messageOf([&] { pullAll(pair); }), "(no failure)");
        // The head stays on the revision pulled at the start, and the file is still found under
        // its old path.
        EXPECT_EQ(pair.target.revisions->head(), pair.firstHead);
        EXPECT_TRUE(pair.target.fileWithPath("img1.jpg"));
        EXPECT_FALSE(pair.target.fileWithPath("../../outside.jpg"));
    });
}

} // namespace
} // namespace quillo::sync
