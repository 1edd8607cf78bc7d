// Power loss at every moment of storing a new HEAD revision: each state
// reopens with HEAD naming the old or the new revision, which loads whole.
// A store opened on a library without a revision folder makes one: once the
// first revision is stored, no state loses the folder with HEAD in it.

#include <gtest/gtest.h>

#include "librarystorage/revisions/FolderLibraryRevStorage.h"
#include "tests/librarystorage/revisions/RevisionStoreSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/PowerLossStorage.h"
#include "tests/support/TempDir.h"

namespace quillo {
namespace {

TEST(RevisionPowerLoss, HeadNamesTheOldOrTheNewRevision)
{
    struct Case {
        const char* name;
        const char* key;
        bool hadHead;
        bool newFolder; // the store is opened, making its folder, while recording
    };
    const Case cases[] = {
        {"next revision", "next", true, false},
        {"first revision", "first", false, false},
        {"first revision in a new folder", "new_folder", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const auto folder = temp.path() / ".revs";
        test::PowerLossStorage storage(temp.path());
        RevisionID before{}, after{};
        test::runInLoop([&] {
            if (c.newFolder)
                storage.start();
            auto store = openRevStorage(folder);
            LibraryRevision first = test::sampleRevision(20);
            if (c.hadHead) {
                store->storeNewHeadRevision(first, false);
                before = store->head();
            }
            LibraryRevision next = c.hadHead ? test::nextRevision(first, 20, 1) : first;
            if (!c.newFolder)
                storage.start();
            store->storeNewHeadRevision(next, false);
            storage.stop();
            after = store->head();
        });
        test::TempDir scratch;
        auto result = storage.forEachState(scratch.path() / "state", [&](const auto& state, const std::string& what) {
            SCOPED_TRACE(what);
            test::runInLoop([&] {
                try {
                    auto store = openRevStorage(state / ".revs");
                    const RevisionID head = store->head();
                    if (head.isZero()) {
                        EXPECT_FALSE(c.hadHead) << "HEAD was lost";
                        return;
                    }
                    EXPECT_TRUE(head == before || head == after) << "HEAD names another revision";
                    const LibraryRevision loaded = store->loadFullRevision(head);
                    EXPECT_TRUE(loaded.info.hash == head);
                    loaded.verifyHash();
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "does not reopen: " << error.what();
                }
            });
        });
        test::reportPowerLossStates(std::string("HEAD revision store, ") + c.name, c.key, result, storage);
    }
}

} // namespace
} // namespace quillo
