/*
 * Checks that replacing a file is all or nothing, and that open streams hold on to their locks. A
 * save writes to a hidden sibling, syncs it and renames it over the target, so the tests look at
 * the folder during the write, after a failure at each step and after simulated power losses.
 * Since the sibling is created next to the target, createFileLocked needs a write lock on the
 * parent folder. Streams from openFileLocked share the lock, which stays held until the last copy
 * is gone.
 */
#include "filesystem/io/FileReplacement.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "core/runtime/Task.h"
#include "filesystem/io/FsLockStream.h"
#include "support/LoopTest.h"
#include "support/MemoryStorage.h"
#include "support/PowerLossStorage.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using test::runInLoop;
using test::TempDir;
using test::readNative;
using test::listFiles;

class FileReplacementTest : public ::testing::Test {
protected:
    URLNode local(const std::string& relative) const { return urlNode(dir.path() / relative); }
    TempDir dir;
};

// Lists the folder from inside the writer, the only moment when the temporary sibling can be seen
// before the rename takes it away.
TEST_F(FileReplacementTest, WritesThroughAHiddenSiblingAndLeavesNothingBehind)
{
    struct Case {
        const char* name;
        std::vector<std::string> present; // files in the folder before
        const char* temporary;            // the sibling the writer sees
    };
    // In the last case ".Catalog.tmp" belongs to someone else: the save has to use
    // ".Catalog.1.tmp" and leave the other file where it is.
    const Case cases[] = {
        {"new file", {}, ".Catalog.tmp"},
        {"replaced file", {"Catalog"}, ".Catalog.tmp"},
        {"first name taken", {"Catalog", ".Catalog.tmp"}, ".Catalog.1.tmp"},
    };
    runInLoop([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir lib;
            for (const auto& name : c.present)
                lib.write(name, "before");
            // The lock is on the folder, because the save creates a second name in it.
            URLLock lock = writeLockURLNodes({urlNode(lib.path())});
            std::vector<std::string> seenWhileWriting;
            createFileLocked(lock, urlNode(lib.path() / "Catalog"), [&](FileStream& out) {
                seenWhileWriting = listFiles(lib.path());
                out.write("new ");
                out.write("content");
            });
            EXPECT_NE(std::find(seenWhileWriting.begin(), seenWhileWriting.end(), c.temporary),
                      seenWhileWriting.end());
            EXPECT_EQ(readNative(lib.path() / "Catalog"), "new content");
            // Saving adds no name except "Catalog" itself, and that only when the folder was empty
            // before.
            std::vector<std::string> expected = c.present;
            if (expected.empty())
                expected.push_back("Catalog");
            // Sorted to match the listing: '.' comes before 'C', so ".Catalog.tmp" moves ahead of
            // "Catalog".
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(listFiles(lib.path()), expected);
        }
    });
}

// The writer throws after part of its output is written. Its exception has to reach the caller,
// the half-written sibling has to go, and the old file is never opened for writing.
TEST_F(FileReplacementTest, AFailingWriterLeavesTheOldContent)
{
    runInLoop([&] {
        dir.write("Catalog", "old content");
        URLLock lock = writeLockURLNodes({urlNode(dir.path())});
        EXPECT_THROW(createFileLocked(lock, local("Catalog"),
                                      [](FileStream& out) {
                                          out.write("half of the new");
                                          throw std::runtime_error("writer failed");
                                      }),
                     std::runtime_error);
        EXPECT_EQ(readNative(dir.path() / "Catalog"), "old content");
        EXPECT_EQ(listFiles(dir.path()), std::vector<std::string>{"Catalog"});
    });
}

// Here the new content is already complete when the rename fails, so the temporary file is kept as
// the only copy of it, unlike after a failing writer.
TEST_F(FileReplacementTest, AFailedRenameKeepsTheTemporaryFile)
{
    runInLoop([&] {
        std::filesystem::create_directories(dir.path() / "Catalog/inside"); // a folder cannot be replaced
        URLLock lock = writeLockURLNodes({urlNode(dir.path())});
        try {
            createFileLocked(lock, local("Catalog"), [](FileStream& out) { out.write("x"); });
            // Reached only if the save succeeds, which would otherwise pass without a check.
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to replace file with new version: " + local("Catalog").toString());
        }
        EXPECT_EQ(readNative(dir.path() / ".Catalog.tmp"), "x");
    });
}

// A catalog save: after a power loss at any moment the catalog is the old
// one or the new one, never empty, cut short or missing when it existed.
TEST_F(FileReplacementTest, ACatalogSaveSurvivesEveryPowerLoss)
{
    // The two versions differ in their first line, filler and length, 5018 against 7018 bytes, so
    // a cut or mixed file equals neither.
    const std::string before = "catalog version 1\n" + std::string(5000, 'a');
    const std::string after = "catalog version 2\n" + std::string(7000, 'b');
    struct Case {
        const char* name;
        bool existed;
    };
    const Case cases[] = {{"replaced", true}, {"first save", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir lib;
        if (c.existed)
            lib.write("Catalog", before);
        test::PowerLossStorage storage(lib.path());
        runInLoop([&] {
            URLLock lock = writeLockURLNodes({urlNode(lib.path())});
            // Recording starts after the old catalog is written and the lock is taken, so the
            // replayed states come from the save alone.
            storage.start();
            createFileLocked(lock, urlNode(lib.path() / "Catalog"), [&](FileStream& out) { out.write(after); });
            storage.stop();
        });
        TempDir scratch;
        auto result = storage.forEachState(scratch.path() / "state", [&](const auto& folder, const std::string& state) {
            SCOPED_TRACE(state);
            bool present = std::filesystem::exists(folder / "Catalog");
            std::string content = readNative(folder / "Catalog");
            // On a first save a missing catalog is a valid outcome, but one that is present has to
            // be complete. When a catalog existed, it is checked even if the file is gone, so a
            // loss fails the test.
            if (c.existed || present) {
                EXPECT_TRUE(content == before || content == after) << content.size() << " bytes";
            }
        });
        // Guards against passing without having looked at anything: with no states, the callback
        // above would never run.
        EXPECT_GE(result.states, 2u);
        test::reportPowerLossStates(std::string("catalog file save, ") + c.name, c.existed ? "replaced" : "first",
                                    result, storage);
    }
}

// Catalog saves on a storage that fails each step in turn: the old content
// stays whole and only a failed rename leaves the temporary sibling.
TEST_F(FileReplacementTest, EveryFailingStepOfASaveKeepsTheOldCatalog)
{
    struct Case {
        const char* name;
        test::StorageStep step;
        bool temporaryLeft;
    };
    const Case cases[] = {
        {"write", test::StorageStep::write, false},
        {"sync", test::StorageStep::sync, false},
        {"rename", test::StorageStep::rename, true},
    };
    runInLoop([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            test::MemoryStorage& memory = test::MemoryStorage::fresh();
            memory.put("/lib/Catalog", "old content");
            // Lets 0 calls of this step succeed, so the very first one fails.
            memory.failAfterCalls(c.step, 0);
            URLNode target = parseURLNode("mem:/lib/Catalog");
            URLLock lock = writeLockURLNodes({target.parent()});
            EXPECT_THROW(createFileLocked(lock, target, [](FileStream& out) { out.write("new content"); }),
                         std::runtime_error);
            EXPECT_EQ(memory.get("/lib/Catalog")->content, "old content");
            // After a failed write or sync the sibling's content cannot be relied on and it is
            // removed; after a failed rename it is whole and stays.
            EXPECT_EQ(memory.get("/lib/.Catalog.tmp") != nullptr, c.temporaryLeft);
        }
        // The same save without a failure, as a counterpart: the content is replaced, the sibling
        // is gone, and exactly one sync was made.
        test::MemoryStorage& memory = test::MemoryStorage::fresh();
        URLNode target = parseURLNode("mem:/lib/Catalog");
        URLLock lock = writeLockURLNodes({target.parent()});
        createFileLocked(lock, target, [](FileStream& out) { out.write("new content"); });
        EXPECT_EQ(memory.get("/lib/Catalog")->content, "new content");
        EXPECT_EQ(memory.paths(), std::vector<std::string>{"/lib/Catalog"});
        EXPECT_EQ(memory.calls(test::StorageStep::sync), 1u);
    });
}

// A single write lock on "lib" serves a reading and an appending stream on the same file at the
// same time.
TEST_F(FileReplacementTest, LockedStreams)
{
    runInLoop([&] {
        dir.write("lib/f", "abc");
        URLLock lock = writeLockURLNodes({local("lib")});
        FsLockStream reading = openFileLocked(lock, local("lib/f"), FileMode::read);
        EXPECT_TRUE(reading.isOpen());
        EXPECT_FALSE(reading.writable());
        EXPECT_EQ(reading.size(), 3u);
        std::byte buffer[2];
        // From offset 1 of "abc" two bytes are left, "bc", which just fill the buffer.
        reading.seek(1);
        EXPECT_EQ(reading.read(buffer), 2u);
        EXPECT_EQ(static_cast<char>(buffer[0]), 'b');

        FsLockStream appending = openFileLocked(lock, local("lib/f"), FileMode::append);
        appending.write("d");
        appending.flush();
        EXPECT_EQ(appending.url(), local("lib/f"));
        // Assigning an empty stream closes the file before its content is compared.
        appending = FsLockStream();
        EXPECT_EQ(readNative(dir.path() / "lib/f"), "abcd");
        // Opening for reading does not create the file.
        EXPECT_THROW(openFileLocked(lock, local("lib/missing"), FileMode::read), std::runtime_error);
    });
}

// Drops the three holders of the lock one by one, the caller's and two stream copies, while
// another task waits for a lock on the same file.
TEST_F(FileReplacementTest, AStreamKeepsItsLockAfterTheCallerDropsIt)
{
    runInLoop([&] {
        dir.write("lib/f", "abc");
        URLLock lock = writeLockURLNodes({local("lib")});
        FsLockStream stream = openFileLocked(lock, local("lib/f"), FileMode::readWrite);
        FsLockStream copy = stream;
        lock.reset();
        bool granted = false;
        Task other = runTask([&] {
            URLLock mine = writeLockURLNodes({local("lib/f")});
            granted = true;
        });
        stream = FsLockStream();
        // Gives the other task turns to run, so that a false flag means it is blocked and not
        // merely that it never started.
        for (int i = 0; i < 20; ++i)
            yield();
        EXPECT_FALSE(granted);
        copy = FsLockStream(); // the last copy: the file closes, then the lock goes
        other.join();
        EXPECT_TRUE(granted);
    });
}

// Both checks hold a lock that is real but too weak, first in its kind and then in its reach.
TEST(FileReplacementDeathTest, LockCoverage)
{
    TempDir dir;
    dir.write("lib/f", "abc");
    auto local = [&](const char* relative) { return urlNode(dir.path() / relative); };
    EXPECT_DEATH(runInLoop([&] {
                     URLLock lock = readLockURLNodes({local("lib")});
                     openFileLocked(lock, local("lib/f"), FileMode::append);
                 }),
                 "Expected node is not locked for writing: ");
    // A write lock on "lib/f" alone does not allow a save, because the temporary sibling is
    // created in "lib".
    EXPECT_DEATH(runInLoop([&] {
                     URLLock lock = writeLockURLNodes({local("lib/f")});
                     createFileLocked(lock, local("lib/f"), [](FileStream&) {});
                 }),
                 "Expected node is not locked for writing: ");
}

} // namespace
} // namespace quillo
