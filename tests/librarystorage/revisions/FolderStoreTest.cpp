/*
 * Tests the revision store that keeps each revision as a file named by its id in one folder,
 * beside HEAD and HEAD.old. The fixture opens a store on a temporary folder, and storeHeads fills
 * it with a chain r0, r1, r2 and so on, each the parent of the next. Tests then move HEAD, delete,
 * add received diffs or rewrite files by hand, and look at both the store's answers and the bytes
 * on disk. Opening the folder a second time shows what survives without the first store's memory.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "librarybase/revision/RevisionPatch.h"
#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "librarystorage/revisions/RevisionFile.h"
#include "tests/librarystorage/revisions/RevisionStoreSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using test::messageOf;
using test::readNative;
using test::runInLoop;

constexpr int itemCount = 5;

class FolderStoreTest : public ::testing::Test {
protected:
    // Runs the body in a loop with the store opened on the folder.
    void withStore(const std::function<void(FolderLibraryRevStorage&)>& body)
    {
        // Each call opens a new store and drops it before the loop ends, so a second call in one
        // test depends on the files alone.
        runInLoop([&] {
            auto store = openRevStorage(folder);
            body(*store);
        });
    }

    // r0 (no parent) to r{count-1}, each one caption on from the previous, stored as new heads.
    std::vector<LibraryRevision> storeHeads(FolderLibraryRevStorage& store, int count)
    {
        std::vector<LibraryRevision> revisions{test::sampleRevision(itemCount)};
        for (int i = 1; i < count; ++i)
            revisions.push_back(test::nextRevision(revisions.back(), itemCount, i));
        // Oldest first, so the parent is held before its child arrives. The false asks for storing
        // even when no node differs from HEAD; see UnchangedRevisionsAreSkipped for what true
        // does.
        for (const auto& revision : revisions)
            EXPECT_TRUE(store.storeNewHeadRevision(revision, false));
        return revisions;
    }

    test::TempDir temp;
    // Built from temp, so temp must stay declared above it.
    fs::path folder = temp.path() / ".revs";
};

TEST_F(FolderStoreTest, TenHeadStoresLeaveTheTenthStoredFull)
{
    withStore([&](FolderLibraryRevStorage& store) {
        const auto revisions = storeHeads(store, 11);
        std::vector<bool> diffs;
        for (const auto& revision : revisions)
            diffs.push_back(store.isStoredAsDiff(revision.info.hash));
        // r0 is full, having nothing before it to differ from. r1 to r8 are diffs, r9, the tenth
        // stored, is full again, and r10 is a diff once more. A full revision now and then bounds
        // how many diffs a load has to apply.
        EXPECT_EQ(diffs, (std::vector<bool>{false, true, true, true, true, true, true, true, true, false, true}));
        EXPECT_EQ(store.head(), revisions.back().info.hash);
        // The first four bytes of a file tell the two forms apart: BS02 for the full r9, BD02 for
        // the diff r8.
        EXPECT_EQ(readNative(folder / revisions[9].info.hash.toHexString()).substr(0, 4), "BS02");
        EXPECT_EQ(readNative(folder / revisions[8].info.hash.toHexString()).substr(0, 4), "BD02");
    });
    // A fresh store loads every revision from its chain, with its own id.
    withStore([&](FolderLibraryRevStorage& store) {
        for (const RevisionInfo& info : store.getRevisions()) {
            const LibraryRevision loaded = store.loadFullRevision(info.hash);
            EXPECT_EQ(loaded.info, info);
            EXPECT_NO_THROW(loaded.verifyHash());
        }
    });
}

TEST_F(FolderStoreTest, DiffsOfHeldRevisions)
{
    withStore([&](FolderLibraryRevStorage& store) {
        const auto revisions = storeHeads(store, 4);
        const RevisionID& r1 = revisions[1].info.hash;
        const RevisionID& r3 = revisions[3].info.hash;
        // The stored diff as it is.
        const RevisionDiff stored = store.diffRevisions(revisions[2].info.hash, r3);
        EXPECT_EQ(stored.baseRevision, revisions[2].info.hash);
        EXPECT_EQ(stored.nodes.size(), 2u); // the new caption, and the previous edit undone
        // A computed one across two steps.
        const RevisionDiff computed = store.diffRevisions(r1, r3);
        EXPECT_EQ(computed.baseRevision, r1);
        EXPECT_EQ(computed.info, revisions[3].info);
        // Applying the diff to r1 must give r3's id, which shows that it leaves out no change made
        // in either step.
        EXPECT_EQ(patchRevision(revisions[1], computed).info.hash, r3);
        EXPECT_TRUE(store.diffRevisions(r3, r3).empty());
        // A well-formed id of 128 hex digits that no revision here has: the call throws instead of
        // returning an empty diff.
        EXPECT_THROW(store.diffRevisions(r1, RevisionID::fromHexString(std::string(128, 'A'))), std::exception);
    });
}

TEST_F(FolderStoreTest, StoringRefusesWhatIsHeldOrDoesNotMatchItsId)
{
    withStore([&](FolderLibraryRevStorage& store) {
        const auto revisions = storeHeads(store, 2);
        EXPECT_EQ(messageOf([&] { store.storeRevision(revisions[1], false); }),
                  "Adding revision that is already present");
        int signals = 0;
        const auto connection = store.revisionsChangeSignal().connect([&] { ++signals; });
        // With true, a revision already held is accepted, where false made the same call throw.
        // The one signal shows that listeners still hear of it.
        store.storeRevision(revisions[1], true);
        EXPECT_EQ(signals, 1);
        // r0 is already held, so this only moves HEAD back to it. Its nodes differ from those of
        // r1, the current HEAD, so the true does not make the store skip it.
        EXPECT_TRUE(store.storeNewHeadRevision(revisions[0], true));
        EXPECT_EQ(store.head(), revisions[0].info.hash);

        // A full revision from outside whose content was changed after its id was computed.
        LibraryRevision forged = test::nextRevision(revisions[1], itemCount, 7);
        // Only the nodes are replaced. The info keeps the id computed for the earlier content, so
        // id and content now disagree.
        forged.nodes = revisions[0].nodes;
        const std::string message = messageOf([&] { store.storeRevision(forged, false); });
        EXPECT_NE(message.find("does not match its id"), std::string::npos) << message;
        // The check must come before anything is kept: the refused revision is neither listed nor
        // left behind as a file.
        EXPECT_FALSE(store.getRevision(forged.info.hash));
        EXPECT_FALSE(fs::exists(folder / forged.info.hash.toHexString()));
        // Storing as a new head goes through the same check and gives the same text.
        EXPECT_EQ(messageOf([&] { store.storeNewHeadRevision(forged, false); }), message);
        EXPECT_EQ(messageOf([&] { store.storeRevision(LibraryRevision{}, false); }),
                  "Attempt to store a revision without an id");
        // The file keys headers by name: two of one name cannot be stored.
        const LibraryRevision twice = test::sampleRevision(
            itemCount, {revisions[1].info.hash}, {{Text("Seq"), Text("1")}, {Text("Seq"), Text("2")}});
        EXPECT_EQ(messageOf([&] { store.storeRevision(twice, false); }), "Duplicate revision header name: Seq");
        // The same headers arriving inside a diff are refused too, so neither form gets round the
        // rule.
        EXPECT_EQ(messageOf([&] { store.storeRevision(diffRevisions(revisions[1], twice), false); }),
                  "Duplicate revision header name: Seq");
    });
}

TEST_F(FolderStoreTest, UnchangedRevisionsAreSkipped)
{
    withStore([&](FolderLibraryRevStorage& store) {
        const auto revisions = storeHeads(store, 2);
        // Same nodes, other headers: another id, but no node changes.
        const LibraryRevision same = test::sampleRevision(itemCount, {revisions[1].info.hash},
                                                          {{Text("Seq"), Text("again")}}, {{1, "edit 1"}});
        // The case only means something if the ids differ; otherwise the revision would already be
        // held.
        ASSERT_NE(same.info.hash, revisions[1].info.hash);
        // With true, the store compares nodes with HEAD, finds none changed and returns false,
        // leaving HEAD alone and writing no file. With false, the same revision is stored and
        // becomes HEAD.
        EXPECT_FALSE(store.storeNewHeadRevision(same, true));
        EXPECT_EQ(store.head(), revisions[1].info.hash);
        EXPECT_FALSE(fs::exists(folder / same.info.hash.toHexString()));
        EXPECT_TRUE(store.storeNewHeadRevision(same, false));
        EXPECT_EQ(store.head(), same.info.hash);
    });
}

TEST_F(FolderStoreTest, ResetHeadRefusesAndRewrites)
{
    withStore([&](FolderLibraryRevStorage& store) {
        // Asked for while the store is still empty: a zero id is refused whatever HEAD is.
        EXPECT_EQ(messageOf([&] { store.resetHead(RevisionID()); }), "Attempt to clear HEAD revision");
        const auto revisions = storeHeads(store, 2);
        EXPECT_EQ(messageOf([&] { store.resetHead(RevisionID::fromHexString(std::string(128, '1'))); }),
                  "Attempt to set unknown HEAD revision");
        int signals = 0;
        const auto connection = store.revisionsChangeSignal().connect([&] { ++signals; });
        // HEAD is r1 already, yet the reset still signals and writes both files again.
        store.resetHead(revisions[1].info.hash);
        EXPECT_EQ(signals, 1);
        // The file holds a UTF-8 byte order mark and the id in hex, with no line end after it.
        const std::string head = "\xEF\xBB\xBF" + revisions[1].info.hash.toHexString();
        EXPECT_EQ(readNative(folder / "HEAD"), head);
        // HEAD.old takes the HEAD from just before the move. That was r1 as well, so both files
        // now name r1 and r0 is no longer in either.
        EXPECT_EQ(readNative(folder / "HEAD.old"), head);
        EXPECT_EQ(messageOf([&] { store.countFileSizes(revisions[1].info.hash); }),
                  "The folder revision store does not count file sizes.");
    });
}

TEST_F(FolderStoreTest, HeadMovesAreSerialised)
{
    // A reset and a head store at the same time: whichever moves HEAD last,
    // HEAD names it and HEAD.old the one before it.
    runInLoop([&] {
        auto store = openRevStorage(folder);
        const auto revisions = storeHeads(*store, 2);
        const LibraryRevision next = test::nextRevision(revisions[1], itemCount, 2);
        // Both tasks use next, revisions and store by reference, so they must be joined before
        // these go out of scope and before HEAD is read.
        Task storing = runTask([&] { store->storeNewHeadRevision(next, false); });
        Task resetting = runTask([&] { store->resetHead(revisions[0].info.hash); });
        storing.join();
        resetting.join();
        const RevisionID last = store->head();
        ASSERT_TRUE(last == revisions[0].info.hash || last == next.info.hash);
        // If the store runs last, HEAD is next and HEAD.old is r0; if the reset runs last, it is
        // the other way round. r1 in HEAD.old would mean that both moves had started from the same
        // old HEAD.
        const RevisionID before = last == next.info.hash ? revisions[0].info.hash : next.info.hash;
        EXPECT_EQ(readNative(folder / "HEAD"), "\xEF\xBB\xBF" + last.toHexString());
        EXPECT_EQ(readNative(folder / "HEAD.old"), "\xEF\xBB\xBF" + before.toHexString());
    });
}

TEST_F(FolderStoreTest, ADeleteWaitsForTheCheckOfAReceivedDiffOnItsBase)
{
    // The received diff is patched and checked on a worker; a delete of its
    // base asked for meanwhile runs after it is stored, and rewrites it in full.
    runInLoop([&] {
        auto store = openRevStorage(folder);
        const auto revisions = storeHeads(*store, 3);
        const LibraryRevision next = test::nextRevision(revisions[1], itemCount, 7);
        const RevisionDiff diff = diffRevisions(revisions[1], next);
        // r1 is itself a diff, so the base of the received diff has a base of its own in r0.
        ASSERT_TRUE(store->isStoredAsDiff(revisions[1].info.hash));
        // Started before the delete, and this order matters: the delete has to find the new diff
        // in place to know that it rests on r1.
        Task storing = runTask([&] { store->storeRevision(diff, false); });
        Task deleting = runTask([&] { store->deleteRevision(revisions[1].info.hash); });
        storing.join();
        deleting.join();
        EXPECT_FALSE(store->getRevision(revisions[1].info.hash));
        // The diff rested on r1, which is gone, so the revision can only be loaded if it was
        // written out in full.
        EXPECT_FALSE(store->isStoredAsDiff(next.info.hash));
        EXPECT_EQ(store->loadFullRevision(next.info.hash), next);
    });
    withStore([&](FolderLibraryRevStorage& store) {
        // HEAD is r2, whose diff also rested on r1. Loading it from a newly opened store shows
        // that its file was rewritten as well.
        EXPECT_EQ(store.loadFullRevision(store.head()).info.hash, store.head());
    });
}

TEST_F(FolderStoreTest, DeletingABaseRewritesItsDiffsInFull)
{
    withStore([&](FolderLibraryRevStorage& store) {
        const auto revisions = storeHeads(store, 4);
        EXPECT_EQ(messageOf([&] { store.deleteRevision(revisions[3].info.hash); }),
                  "Attempting to delete HEAD revision");
        ASSERT_TRUE(store.isStoredAsDiff(revisions[2].info.hash));
        // Only r2 rests directly on r1, so only r2 is rewritten in full. r3 rests on r2, which
        // keeps its id and content, so r3 can stay a diff.
        store.deleteRevision(revisions[1].info.hash);
        EXPECT_FALSE(store.getRevision(revisions[1].info.hash));
        EXPECT_FALSE(fs::exists(folder / revisions[1].info.hash.toHexString()));
        EXPECT_FALSE(store.isStoredAsDiff(revisions[2].info.hash));
        EXPECT_TRUE(store.isStoredAsDiff(revisions[3].info.hash));
        EXPECT_EQ(store.loadFullRevision(revisions[3].info.hash).info.hash, revisions[3].info.hash);
        store.deleteRevision(revisions[1].info.hash); // gone already: nothing happens
    });
    withStore([&](FolderLibraryRevStorage& store) {
        EXPECT_EQ(store.getRevisions().size(), 2u); // r0 is no longer reachable from HEAD
        EXPECT_EQ(store.loadFullRevision(store.head()).info.hash, store.head());
    });
}

TEST_F(FolderStoreTest, ReceivedDiffsAreCheckedAndTrackedByTheirBase)
{
    withStore([&](FolderLibraryRevStorage& store) {
        const auto revisions = storeHeads(store, 3);
        // A merge-like revision whose first parent is r2 and whose diff is against r0.
        const LibraryRevision merged = test::sampleRevision(
            itemCount, {revisions[2].info.hash, revisions[0].info.hash}, {{Text("Seq"), Text("m")}}, {{4, "m"}});
        const RevisionDiff received = diffRevisions(revisions[0], merged);
        store.storeRevision(received, false);
        // The store keeps the received diff against r0 and does not make a new one against the
        // first parent, r2. Dependants must therefore be found by a diff's base, not by its
        // parents.
        ASSERT_TRUE(store.isStoredAsDiff(merged.info.hash));
        EXPECT_EQ(store.diffRevisions(revisions[0].info.hash, merged.info.hash), received);

        // Deleting r0, the diff's base but not its first parent, keeps it loadable.
        store.resetHead(merged.info.hash);
        // A store that looked only at first parents would miss that merged needs r0, and merged
        // could no longer be loaded.
        store.deleteRevision(revisions[0].info.hash);
        EXPECT_FALSE(store.isStoredAsDiff(merged.info.hash));
        EXPECT_EQ(store.loadFullRevision(merged.info.hash).info.hash, merged.info.hash);

        // A diff that does not give its own id is refused with one error line
        // naming ids and sizes, nothing fatal and no node dumped.
        RevisionDiff bad = diffRevisions(revisions[1], test::nextRevision(revisions[2], itemCount, 9));
        // The diff was made against r1 but now claims r2 as its base. Applied to r2, it gives
        // other content than the id stands for.
        bad.baseRevision = revisions[2].info.hash;
        // Created only now, so the single line counted below comes from the refused store and not
        // from the earlier ones.
        test::LogCapture log;
        EXPECT_EQ(messageOf([&] { store.storeRevision(bad, false); }),
                  "Applying diff to base revision yielded a different hash!?");
        EXPECT_FALSE(store.getRevision(bad.info.hash));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("[error]"), std::string::npos) << log.lines()[0];
        EXPECT_NE(log.lines()[0].find(bad.info.hash.toHexString()), std::string::npos);
        // The text "edit 9" belongs to the changed node, so finding it in the log would mean node
        // content had been written there.
        EXPECT_EQ(log.lines()[0].find("edit 9"), std::string::npos);
    });
}

TEST_F(FolderStoreTest, ARevisionFileThatNoLongerMatchesItsNameIsRefusedWhenLoaded)
{
    std::vector<LibraryRevision> revisions;
    // This store is closed again before the file is replaced, so the next one has to read the
    // changed file.
    withStore([&](FolderLibraryRevStorage& store) { revisions = storeHeads(store, 1); });
    // The file keeps its id but holds other nodes.
    LibraryRevision changed = test::nextRevision(revisions[0], itemCount, 3);
    // Puts back r0's info, id included, while the nodes stay those of the edited revision.
    changed.info = revisions[0].info;
    temp.write(".revs/" + revisions[0].info.hash.toHexString(), serializeRevisionFile(changed));
    withStore([&](FolderLibraryRevStorage& store) {
        // Opening the folder succeeds with such a file; the mismatch comes out when the content is
        // loaded.
        const std::string message = messageOf([&] { store.loadFullRevision(revisions[0].info.hash); });
        EXPECT_EQ(message, "Revision content does not match its id " + revisions[0].info.hash.toHexString() + ".");
    });
}

TEST_F(FolderStoreTest, DiffsWhoseBasesFormALoopFailToLoad)
{
    std::vector<LibraryRevision> revisions;
    withStore([&](FolderLibraryRevStorage& store) { revisions = storeHeads(store, 3); });
    // r1 and r2 rewritten as diffs on each other: both bases are held.
    RevisionDiff first = diffRevisions(revisions[2], revisions[1]);
    RevisionDiff second = diffRevisions(revisions[1], revisions[2]);
    // One file now gives r1 from r2 and the other gives r2 from r1. Each is a proper diff with a
    // held base, so checking them one at a time finds nothing wrong.
    temp.write(".revs/" + revisions[1].info.hash.toHexString(), serializeRevisionFile(first));
    temp.write(".revs/" + revisions[2].info.hash.toHexString(), serializeRevisionFile(second));
    withStore([&](FolderLibraryRevStorage& store) {
        // Opening does not follow the bases, so r2 is still listed. Loading it needs r1, which
        // needs r2 again, and the load must stop with an error instead of going round for ever.
        ASSERT_TRUE(store.getRevision(revisions[2].info.hash));
        EXPECT_EQ(messageOf([&] { store.loadFullRevision(revisions[2].info.hash); }),
                  "The diffs of revision " + revisions[2].info.hash.toHexString() + " form a loop.");
    });
}

} // namespace
} // namespace quillo
