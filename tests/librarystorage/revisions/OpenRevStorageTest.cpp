/*
 * Checks what opening a revision folder does with the files it finds there: which revision becomes
 * HEAD, which revisions are listed, and which files are changed or removed. SetUp lets a store
 * write three revisions to a temporary folder; a test then damages, renames or removes files and
 * opens the folder again. The outcome is read from the new store, from the folder itself and from
 * the log. A LogCapture therefore has to exist before the store is opened.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
using test::readNative;
using test::runInLoop;

// The three bytes a store writes before the digits in HEAD; with 128 digits they make the 131
// bytes checked below.
const std::string bom = "\xEF\xBB\xBF";

std::string lower(std::string text)
{
    // The cast through unsigned char is needed because std::tolower is undefined for a negative
    // char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void setAge(const fs::path& file, int secondsAgo)
{
    // Sets explicit ages, since files written in quick succession could carry equal times and
    // leave the newest undecided.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

// A folder holding a history of three revisions r0 <- r1 <- r2 written by
// a store, HEAD at r2.
class OpenRevStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        runInLoop([&] {
            auto store = openRevStorage(folder);
            revisions.push_back(test::sampleRevision(3));
            for (int i = 1; i < 3; ++i)
                revisions.push_back(test::nextRevision(revisions.back(), 3, i));
            // Storing in order matters: the former HEAD ends up in HEAD.old, so the folder is left
            // with r2 in HEAD and r1 in HEAD.old.
            for (const auto& revision : revisions)
                store->storeNewHeadRevision(revision, false);
        });
    }

    std::string hex(int i) const { return revisions[static_cast<std::size_t>(i)].info.hash.toHexString(); }
    fs::path file(int i) const { return folder / hex(i); }

    std::unique_ptr<FolderLibraryRevStorage> open()
    {
        std::unique_ptr<FolderLibraryRevStorage> store;
        runInLoop([&] { store = openRevStorage(folder); });
        return store;
    }

    test::TempDir temp;
    // Built from temp, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    fs::path folder = temp.path() / "lib" / ".revs";
    std::vector<LibraryRevision> revisions;
};

TEST_F(OpenRevStorageTest, AMissingFolderIsCreatedEmpty)
{
    const fs::path fresh = temp.path() / "a" / "b" / ".revs";
    test::LogCapture log;
    std::unique_ptr<FolderLibraryRevStorage> store;
    runInLoop([&] { store = openRevStorage(fresh); });
    EXPECT_TRUE(fs::is_directory(fresh));
    EXPECT_TRUE(store->head().isZero());
    EXPECT_TRUE(store->getRevisions().empty());
    EXPECT_TRUE(log.contains("Creating empty revision store in " + fresh.string()));
}

TEST_F(OpenRevStorageTest, HeadIsAByteOrderMarkAndTheDigits)
{
    const std::string head = readNative(folder / "HEAD");
    EXPECT_EQ(head.size(), 131u);
    EXPECT_EQ(head, bom + hex(2));
    EXPECT_EQ(readNative(folder / "HEAD.old"), bom + hex(1));
    EXPECT_FALSE(fs::exists(folder / "HEAD.tmp"));

    const auto store = open();
    EXPECT_EQ(store->head(), revisions[2].info.hash);
    ASSERT_EQ(store->getRevisions().size(), 3u);
    // Oldest first, HEAD last.
    EXPECT_EQ(store->getRevisions()[0].hash, revisions[0].info.hash);
    EXPECT_EQ(store->getRevisions()[2].hash, revisions[2].info.hash);
}

TEST_F(OpenRevStorageTest, ADeletedHeadIsRecoveredFromHeadOld)
{
    // HEAD.old is one revision behind, so the store comes back with r1 although r2's file is still
    // there. The recovery uses HEAD.old up.
    fs::remove(folder / "HEAD");
    test::LogCapture log;
    const auto store = open();
    EXPECT_EQ(store->head(), revisions[1].info.hash);
    EXPECT_EQ(readNative(folder / "HEAD"), bom + hex(1));
    EXPECT_FALSE(fs::exists(folder / "HEAD.old"));
    EXPECT_TRUE(log.contains("Found no HEAD revision, but a HEAD.old. Recovering old HEAD revision"));
}

// HEAD texts that open as they are, and damaged ones that send the opening to HEAD.old.
TEST_F(OpenRevStorageTest, HeadTextsAcceptedAndDamaged)
{
    struct Case {
        const char* name;
        std::string head;
        bool damaged;
    };
    // Digits of either case and a missing byte-order mark are accepted, but length and characters
    // are strict: substr(1) leaves 127 of the 128 digits, and replacing the last digit by G keeps
    // the length right with one wrong character.
    const std::vector<Case> cases{
        {"lower case", bom + lower(hex(2)), false},
        {"without byte-order mark", hex(2), false},
        {"127 digits", bom + hex(2).substr(1), true},
        {"empty", "", true},
        {"line end", bom + hex(2) + "\n", true},
        {"not a digit", bom + hex(2).substr(0, 127) + "G", true},
    };
    // Kept in memory because a damaged case uses up HEAD.old. Each round writes both files afresh
    // and clears HEAD.corrupted, so the existence of that file tells about the current case alone.
    const std::string old = readNative(folder / "HEAD.old");
    for (const Case& c : cases) {
        temp.write("lib/.revs/HEAD", c.head);
        temp.write("lib/.revs/HEAD.old", old);
        fs::remove(folder / "HEAD.corrupted");
        const auto store = open();
        EXPECT_EQ(store->head(), revisions[c.damaged ? 1 : 2].info.hash) << c.name;
        EXPECT_EQ(fs::exists(folder / "HEAD.corrupted"), c.damaged) << c.name;
        if (c.damaged) {
            EXPECT_EQ(readNative(folder / "HEAD.corrupted"), c.head) << c.name;
            EXPECT_EQ(readNative(folder / "HEAD"), old) << c.name;
        }
    }
}

TEST_F(OpenRevStorageTest, WithoutHeadFilesTheNewestRevisionFileBecomesHead)
{
    fs::remove(folder / "HEAD");
    fs::remove(folder / "HEAD.old");
    // The ages run against the history: r0 is the oldest revision but has the newest file, so it
    // wins at 10 seconds against 20 and 30. Modification time decides, not descent.
    setAge(file(0), 10);
    setAge(file(2), 20);
    setAge(file(1), 30);
    // A newer file named in lower case is a candidate too, and a temporary is not.
    fs::rename(file(0), folder / lower(hex(0)));
    temp.write("lib/.revs/" + hex(1) + ".tmp", "x");
    test::LogCapture log;
    const auto store = open();
    EXPECT_EQ(readNative(folder / "HEAD"), bom + hex(0));
    EXPECT_TRUE(log.contains("Recovering HEAD to latest revision: " + hex(0)));
    // The loader asks for upper-case names only.
    EXPECT_EQ(store->head(), revisions[0].info.hash);
    // The files of r1 and r2 are intact, but HEAD names r0, whose upper-case file is gone. The
    // test needs a file system that tells the two cases apart.
    EXPECT_TRUE(store->getRevisions().empty());
}

TEST_F(OpenRevStorageTest, AFolderWithoutRevisionsOpensEmpty)
{
    const fs::path empty = temp.path() / "empty";
    fs::create_directories(empty);
    test::LogCapture log;
    std::unique_ptr<FolderLibraryRevStorage> store;
    runInLoop([&] { store = openRevStorage(empty); });
    EXPECT_TRUE(store->head().isZero());
    EXPECT_FALSE(fs::exists(empty / "HEAD"));
    EXPECT_TRUE(log.contains("Found no revision to recover HEAD from. Assuming empty revision history."));
}

TEST_F(OpenRevStorageTest, ADamagedHeadWithNothingToRecoverFromFailsTheOpening)
{
    const fs::path bare = temp.path() / "bare";
    temp.write("bare/HEAD", "damaged");
    std::string message;
    // The exception is caught inside the loop callback, so it does not have to pass through
    // runInLoop.
    runInLoop([&] { message = test::messageOf([&] { openRevStorage(bare); }); });
    EXPECT_EQ(message, "Revision hash has the wrong size");
}

TEST_F(OpenRevStorageTest, ALegacyFileClearsTheHistory)
{
    temp.write("lib/.revs/" + hex(0), "BS01 an older format");
    const std::string lowerName = lower(hex(1));
    fs::copy_file(file(1), folder / lowerName);
    test::LogCapture log;
    const auto store = open();
    EXPECT_TRUE(store->head().isZero());
    EXPECT_TRUE(store->getRevisions().empty());
    // The clearing takes HEAD and the files with upper-case hash names and leaves these two.
    // Sorting is needed because the first digit of the lower-case name decides its place: 0 to 9
    // come before the H of HEAD.old, a to f after it.
    std::vector<std::string> left{"HEAD.old", lowerName};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::listFiles(folder), left);
    EXPECT_TRUE(log.contains("Detected legacy revision file - clearing revision history: " + folder.string()));
}

TEST_F(OpenRevStorageTest, AFileHoldingAnotherRevisionIsSkippedWithTheDiffsOnIt)
{
    // r0's file holds r1's diff: its name does not match what it holds. The
    // diffs on r0 and on r1 cannot be loaded then, and go too.
    fs::copy_file(file(1), file(0), fs::copy_options::overwrite_existing);
    test::LogCapture log;
    const auto store = open();
    EXPECT_TRUE(log.contains("Failed loading revision " + hex(0) + " - skipping!"));
    EXPECT_TRUE(log.contains("Missing revision " + hex(1) + " merge base parent " + hex(0) + " - skipping!"));
    EXPECT_TRUE(log.contains("Missing revision " + hex(2) + " merge base parent " + hex(1) + " - skipping!"));
    EXPECT_TRUE(store->getRevisions().empty());
    EXPECT_EQ(store->head(), revisions[2].info.hash);
}

TEST_F(OpenRevStorageTest, ADiffWhoseBaseIsMissingIsLeftOut)
{
    // r1 and r2 are stored as diffs on their first parents.
    ASSERT_TRUE(open()->isStoredAsDiff(revisions[2].info.hash));
    fs::remove(file(1));
    test::LogCapture log;
    const auto store = open();
    EXPECT_TRUE(log.contains("Missing revision " + hex(2) + " merge base parent " + hex(1) + " - skipping!"));
    // r0's file is untouched, yet it is not listed either once r2 is skipped.
    EXPECT_TRUE(store->getRevisions().empty());
    EXPECT_TRUE(fs::exists(file(2)));
    EXPECT_EQ(store->head(), revisions[2].info.hash);
}

// A kill while a revision or HEAD is written leaves its temporary behind,
// up to the size of a whole revision; the next opening removes it, and
// leaves alone what the store does not write.
TEST_F(OpenRevStorageTest, TemporariesLeftByAKillAreRemovedWhenTheStoreOpens)
{
    // The form of the name decides: 128 upper-case digits or HEAD, with .tmp at the very end. The
    // second name, four fixed digits plus 124 of r2's, shows that the digits need not belong to a
    // stored revision.
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {hex(1) + ".tmp", true},
        {"0123" + hex(2).substr(4) + ".tmp", true},
        {"HEAD.tmp", true},
        {lower(hex(1)) + ".tmp", false},
        {"notes.tmp", false},
        {hex(1) + ".tmp.bak", false},
    };
    for (const auto& c : cases)
        temp.write("lib/.revs/" + c.name, std::string(4096, 'x'));
    test::LogCapture log;
    const auto store = open();
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    EXPECT_TRUE(log.contains("Removed 3 leftover temporary files from " + folder.string()));
    EXPECT_EQ(store->head(), revisions[2].info.hash);
    EXPECT_EQ(store->getRevisions().size(), 3u);
    EXPECT_TRUE(fs::exists(file(1)));
}

} // namespace
} // namespace quillo
