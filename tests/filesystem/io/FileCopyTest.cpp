/*
 * Checks copying and moving of files and folders between a local temp folder and an in-memory
 * "mem:" storage. Test bodies run inside runInLoop, act through the copy and move functions, then
 * compare both the content and the complete folder listing, so that a leftover temporary or
 * partial file fails the test too. Failures are injected through MemoryStorage, and the expected
 * outcome is an untouched old target, the original error text and a checksum still at its default
 * value. Functions ending in Locked take a lock that has to cover the source and the target before
 * the call; the death tests show that misuse ends the process instead of throwing.
 */
#include "filesystem/io/FileCopy.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "support/MemoryStorage.h"
#include "support/MessageOf.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using test::MemoryStorage;
using test::runInLoop;
using test::TempDir;
using test::readNative;
using test::listFiles;

using test::messageOf;

// Builds the same bytes for the same size, so a test can call it again to get the expected
// content. The i / 7 term matters: i * 31 alone repeats every 256 bytes, and a copy that swapped
// or repeated a 1 MiB chunk would look correct. With it the pattern repeats every 1792 bytes,
// which does not divide 1 MiB. Size 0 gives an empty string.
std::string bigContent(std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>(i * 31 + i / 7);
    return content;
}

class FileCopyTest : public ::testing::Test {
protected:
    // Paths are relative to this test's own folder, while mem() needs an absolute path with a
    // leading slash, as in mem("/src").
    URLNode local(const std::string& relative) const { return urlNode(dir.path() / relative); }
    static URLNode mem(const std::string& path) { return parseURLNode("mem:" + path); }

    TempDir dir;
};

// A temporary name is a dot, the target's name and ".tmp"; if that is not free, a number counting
// from 1 goes before ".tmp". The call also creates the empty file, which is what reserves the
// name.
TEST_F(FileCopyTest, TemporaryNames)
{
    runInLoop([&] {
        URLNode target = local("photo.jpg");
        URLNode first = createTempFilePath(target);
        EXPECT_EQ(first, local(".photo.jpg.tmp"));
        EXPECT_TRUE(std::filesystem::exists(dir.path() / ".photo.jpg.tmp"));
        EXPECT_EQ(std::filesystem::file_size(dir.path() / ".photo.jpg.tmp"), 0u);
        // The first temporary file still exists, so the same target now gets the numbered name.
        EXPECT_EQ(createTempFilePath(target), local(".photo.jpg.1.tmp"));

        // "taken" is asked first; a folder of a candidate's name is not free either.
        std::filesystem::create_directory(dir.path() / ".x.tmp");
        // Records each candidate in order, which shows that the callback sees names that later
        // turn out to be occupied on disk.
        std::vector<std::string> asked;
        // Traced: ".x.tmp" passes the callback but is a folder, ".x.1.tmp" is refused by the
        // callback, and ".x.2.tmp" passes both checks.
        URLNode chosen = createTempFilePath(local("x"), [&](URLNode candidate) {
            asked.emplace_back(candidate.encodedName());
            return candidate.encodedName() == ".x.1.tmp";
        });
        EXPECT_EQ(chosen, local(".x.2.tmp"));
        EXPECT_EQ(asked, (std::vector<std::string>{".x.tmp", ".x.1.tmp", ".x.2.tmp"}));

        // With every candidate refused, the search has to end in an error instead of running on
        // forever.
        EXPECT_EQ(messageOf([&] { createTempFilePath(target, [](URLNode) { return true; }); }),
                  "Failed to find a suitable temporary file name for " + target.toString());
        // Compared as text, so that a space encoded twice on the way from target to temporary name
        // would show.
        EXPECT_EQ(createTempFilePath(local("My Photo.jpg")).toString(), local(".My Photo.jpg.tmp").toString());
    });
}

// The naming rule is the same on a storage without native paths: an existing "/d/.f.tmp" pushes
// the choice on to ".f.1.tmp", which is created empty.
TEST_F(FileCopyTest, TemporaryNamesOnOtherSchemes)
{
    runInLoop([&] {
        MemoryStorage& storage = MemoryStorage::fresh();
        storage.put("/d/.f.tmp", "taken");
        EXPECT_EQ(createTempFilePath(mem("/d/f")), mem("/d/.f.1.tmp"));
        // Has to be an ASSERT, because the next line dereferences the returned pointer.
        ASSERT_TRUE(storage.get("/d/.f.1.tmp"));
        EXPECT_EQ(storage.get("/d/.f.1.tmp")->content, "");
    });
}

// Each case checks content, source, folder listing and modification time, as a copy and a move
// both have to carry the time over.
TEST_F(FileCopyTest, CopyAndMoveLocalFiles)
{
    struct Case {
        const char* name;
        bool move;
        bool useTemporaryFile;
        bool targetExists;
    };
    const Case cases[] = {
        {"copy", false, false, false},         {"copy with temporary", false, true, false},
        {"copy over target", false, false, true}, {"move", true, false, false},
        {"move over target", true, true, true},
    };
    runInLoop([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A folder per case keeps the exact listing below free of files from earlier cases.
            TempDir folder;
            auto source = folder.write("src", bigContent(100000));
            // A fixed time in whole hours survives file systems that store times coarsely, and it
            // cannot be mistaken for the moment of the copy.
            std::filesystem::last_write_time(source, std::filesystem::file_time_type(std::chrono::hours(400000)));
            if (c.targetExists)
                folder.write("dst", "old");
            URLNode from = urlNode(source);
            URLNode to = urlNode(folder.path() / "dst");
            if (c.move)
                moveFile(from, to, c.useTemporaryFile);
            else
                copyFile(from, to, c.useTemporaryFile);
            EXPECT_EQ(readNative(folder.path() / "dst"), bigContent(100000));
            EXPECT_EQ(std::filesystem::exists(source), !c.move);
            // The exact listing also proves that no temporary file stayed behind. The two-element
            // list needs its parentheses, since the macro would otherwise split its arguments at
            // the comma between the braces.
            EXPECT_EQ(listFiles(folder.path()), c.move ? std::vector<std::string>{"dst"}
                                                       : (std::vector<std::string>{"dst", "src"}));
            EXPECT_EQ(std::filesystem::last_write_time(folder.path() / "dst"),
                      std::filesystem::file_time_type(std::chrono::hours(400000)));
        }
    });
}

// Source and target are on different storages, so no native copy can carry the time over; the copy
// has to set it on the target itself.
TEST_F(FileCopyTest, StreamCopyRestoresTheModificationTime)
{
    runInLoop([&] {
        MemoryStorage& storage = MemoryStorage::fresh();
        auto file = storage.put("/src", "remote bytes");
        copyFile(mem("/src"), local("dst"), true);
        EXPECT_EQ(readNative(dir.path() / "dst"), "remote bytes");
        EXPECT_EQ(listFiles(dir.path()), std::vector<std::string>{"dst"});
        // file_clock may count from another epoch than the system clock, so the time is converted
        // first. Both sides are then cut to seconds, as finer digits may not survive the file
        // system.
        auto time = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(dir.path() / "dst"));
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()),
                  std::chrono::duration_cast<std::chrono::seconds>(file->modified.time_since_epoch()));
    });
}

// Covers the failure halfway through a copy, with and without a temporary file. An existing target
// has to survive even when useTemporaryFile is false, so the flag gives no licence to overwrite it
// in place.
TEST_F(FileCopyTest, AFailedCopyLeavesNoPartialFileAndNoDamagedTarget)
{
    struct Case {
        const char* name;
        bool withChecksum;
        bool useTemporaryFile;
        bool targetExists;
    };
    const Case cases[] = {
        {"new target", false, false, false},
        {"new target, temporary", false, true, false},
        {"existing target", false, false, true},
        {"existing target, temporary", false, true, true},
        {"checksum, new target", true, false, false},
        {"checksum, existing target", true, false, true},
        {"checksum, existing target, temporary", true, true, true},
    };
    runInLoop([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            TempDir folder;
            MemoryStorage& storage = MemoryStorage::fresh();
            // The source has 3145728 bytes and its reads fail from 2097157 on, so much of the
            // content can already be written when the error comes.
            storage.put("/src", bigContent(3 * 1024 * 1024))->failReadsFrom = 2 * 1024 * 1024 + 5;
            if (c.targetExists)
                folder.write("dst", "precious");
            URLNode target = urlNode(folder.path() / "dst");
            // Starts at the default value; the last check of the loop requires that a failed
            // checksum copy leaves it so.
            StrongChecksum checksum{};
            std::string message = messageOf([&] {
                if (c.withChecksum)
                    copyFileWithChecksum(mem("/src"), target, checksum, c.useTemporaryFile);
                else
                    copyFile(mem("/src"), target, c.useTemporaryFile);
            });
            // The caller has to see the read error itself, not a later one from cleaning up.
            EXPECT_EQ(message, "Simulated read failure");
            // A target that did not exist before has to be gone again, so the folder is empty in
            // that case.
            EXPECT_EQ(listFiles(folder.path()), c.targetExists ? std::vector<std::string>{"dst"}
                                                               : std::vector<std::string>{});
            if (c.targetExists) {
                EXPECT_EQ(readNative(folder.path() / "dst"), "precious");
            }
            EXPECT_EQ(checksum, StrongChecksum{});
        }
    });
}

// Local to local, where the failure comes from the source: a folder cannot be copied as a file,
// and a missing file cannot be opened. Neither may touch or create the target.
TEST_F(FileCopyTest, AFailedNativeCopyKeepsAnExistingTarget)
{
    runInLoop([&] {
        dir.write("dst", "precious");
        std::filesystem::create_directory(dir.path() / "folder");
        EXPECT_THROW(copyFile(local("folder"), local("dst"), false), std::exception);
        EXPECT_EQ(readNative(dir.path() / "dst"), "precious");
        // listFiles names folders as well, hence "folder" in the expected list.
        EXPECT_EQ(listFiles(dir.path()), (std::vector<std::string>{"dst", "folder"}));
        EXPECT_THROW(copyFile(local("missing"), local("new"), false), std::exception);
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));
    });
}

// The checksum returned by the copy is compared with one calculated afterwards from the target, so
// it has to describe the bytes that really arrived.
TEST_F(FileCopyTest, CopyWithChecksum)
{
    runInLoop([&] {
        struct Case {
            const char* name;
            std::string content;
            bool useTemporaryFile;
        };
        // The last case has 5242883 bytes, an odd number, so that its final chunk is shorter than
        // the others for any even chunk size.
        const Case cases[] = {
            {"empty", "", false},
            {"small", "abc", true},
            {"several chunks", bigContent(5 * 1024 * 1024 + 3), false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto source = dir.write(std::string("src-") + c.name, c.content);
            URLNode target = local(std::string("dst-") + c.name);
            StrongChecksum checksum{};
            copyFileWithChecksum(urlNode(source), target, checksum, c.useTemporaryFile);
            EXPECT_EQ(readNative(target.toNativePath()), c.content);
            EXPECT_EQ(checksum, calculateChecksum(target.url()));
            if (c.content.empty()) {
                EXPECT_EQ(checksum, emptyStrongChecksum());
            }
        }
        // The cases share one folder: three sources and three targets make 6.
        EXPECT_EQ(listFiles(dir.path()).size(), 6u); // no temporary files left
    });
}

// First a move that works directly, then one that takes the fallback; the captured log tells the
// two paths apart.
TEST_F(FileCopyTest, MoveWithChecksum)
{
    runInLoop([&] {
        test::LogCapture log;
        dir.write("src", "abc");
        StrongChecksum checksum{};
        moveFileWithChecksum(local("src"), local("dst"), checksum, false);
        // Written out instead of calculated, so that a change to the checksum or to toHex is
        // noticed here.
        EXPECT_EQ(toHex(checksum), "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa");
        EXPECT_FALSE(log.contains("Couldn't move file"));

        // A failed move falls back to copy and delete, which fails for a missing source.
        URLNode missing = local("missing");
        // The error that reaches the caller comes from the fallback's copy; the reason why the
        // direct move failed is found only in the log.
        EXPECT_EQ(messageOf([&] { moveFileWithChecksum(missing, local("x"), checksum, false); }),
                  "Failed to open " + missing.toString() + " for reading");
        EXPECT_TRUE(log.contains("Couldn't move file " + missing.toString() + " to " + local("x").toString() + ": "));
        EXPECT_TRUE(log.contains("Attempting copy+delete instead..."));
        // The variable still held the checksum of "abc" from the first move, so the failed call
        // must have reset it.
        EXPECT_EQ(checksum, StrongChecksum{});
    });
}

// Once the move is done, a checksum failure needs its own error type: the source is gone, and a
// caller that simply tried again would find nothing to move.
TEST_F(FileCopyTest, AChecksumFailureAfterTheMoveReportsTheMoveAsDone)
{
    runInLoop([&] {
        MemoryStorage& storage = MemoryStorage::fresh();
        storage.put("/src", "moved bytes");
        StrongChecksum checksum{};
        // The storage reads the source once, then breaks before the moved target is read back.
        std::string message;
        try {
            storage.put("/dst", "old");
            // Allows 11 bytes of reading, the length of "moved bytes", before reads fail with EIO.
            // It is set after both files are in place.
            storage.failAfterBytes(test::StorageStep::read, std::string("moved bytes").size(), EIO);
            moveFileWithChecksum(mem("/src"), mem("/dst"), checksum, false);
        } catch (const ChecksumAfterMoveError& e) {
            message = e.what();
        }
        // If nothing was thrown, message is still empty and this check fails, so the try block
        // needs no separate failure call.
        EXPECT_NE(message.find("but failed to compute its checksum: Failed to read file: Input/output error"),
                  std::string::npos)
            << message;
        EXPECT_FALSE(storage.get("/src"));
        EXPECT_EQ(storage.get("/dst")->content, "moved bytes");
        EXPECT_EQ(checksum, StrongChecksum{});
    });
}

// Between storages a move is a copy followed by a delete. If the delete fails, the move reports an
// error but keeps the finished copy, so the content then exists on both sides.
TEST_F(FileCopyTest, MoveAcrossSchemesNeedsTheSourceRemoved)
{
    runInLoop([&] {
        MemoryStorage& storage = MemoryStorage::fresh();
        storage.put("/src", "x")->removable = false;
        EXPECT_EQ(messageOf([&] { moveFile(mem("/src"), local("dst"), false); }),
                  "Failed to remove source file after copy");
        EXPECT_EQ(readNative(dir.path() / "dst"), "x");
    });
}

// Goes through three paths: a move onto itself, a move to a free name and a merge into a folder
// with content.
TEST_F(FileCopyTest, MoveFolders)
{
    runInLoop([&] {
        dir.write("lib/a/one", "1");
        dir.write("lib/a/sub/two", "2");
        // A write lock on "lib" covers everything below it, so this one lock serves as source and
        // target lock for all three moves.
        URLLock lock = writeLockURLNodes({local("lib")});
        moveFolderLocked(lock, local("lib/a"), local("lib/a")); // onto itself: nothing
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "lib/a/one"));

        moveFolderLocked(lock, local("lib/a"), local("lib/b"));
        EXPECT_EQ(readNative(dir.path() / "lib/b/sub/two"), "2");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "lib/a"));

        // A target folder that is not empty cannot be renamed onto: the
        // content moves file by file.
        dir.write("lib/c/three", "3");
        moveFolderLocked(lock, local("lib/b"), local("lib/c"));
        EXPECT_EQ(readNative(dir.path() / "lib/c/one"), "1");
        EXPECT_EQ(readNative(dir.path() / "lib/c/sub/two"), "2");
        // The merge has to keep what the target folder already held.
        EXPECT_EQ(readNative(dir.path() / "lib/c/three"), "3");
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "lib/b"));
    });
}

// One lock holds a file and a folder. "b/f" and "b/g" are not named in it and do not exist yet,
// but they are covered because they lie below "b".
TEST_F(FileCopyTest, LockedMovesAndCopies)
{
    runInLoop([&] {
        dir.write("a/f", "x");
        std::filesystem::create_directory(dir.path() / "b");
        URLLock lock = writeLockURLNodes({local("a/f"), local("b")});
        moveFileLocked(lock, local("a/f"), local("b/f"), false);
        EXPECT_EQ(readNative(dir.path() / "b/f"), "x");
        copyFileLocked(lock, local("b/f"), local("b/g"), true);
        EXPECT_EQ(readNative(dir.path() / "b/g"), "x");
    });
}

// EXPECT_DEATH runs its statement in a child process, so the loop and the locks are set up inside
// the statement and nothing of them remains for the next check.
TEST(FileCopyDeathTest, LockAndFolderMisuse)
{
    TempDir dir;
    dir.write("a/f", "x");
    auto local = [&](const char* relative) { return urlNode(dir.path() / relative); };
    EXPECT_DEATH(runInLoop([&] {
                     URLLock lock = writeLockURLNodes({local("a")});
                     moveFolderLocked(lock, local("a"), local("a/sub"));
                 }),
                 "Attempt to move a folder into itself");
    // A move removes its source, so a read lock on "a/f" is not enough. The expected text stops
    // before the node's name.
    EXPECT_DEATH(runInLoop([&] {
                     URLLock lock = readLockURLNodes({local("a/f")});
                     URLLock target = writeLockURLNodes({local("b")});
                     moveFileLocked(lock, local("a/f"), local("b/f"), false);
                 }),
                 "Expected node is not locked for writing: ");
}

} // namespace
} // namespace quillo
