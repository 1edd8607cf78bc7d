/*
 * Exercises version storage from the bottom up: byte differences between two strings, their
 * encoding into revision blocks, and a history that appends such blocks to a ".history" file next
 * to the document. Expected bytes are written out by hand, so a change of the disk format fails
 * here even if writing and reading still agree. The history tests share a fixture with a temporary
 * directory and a content string, which the history's data callback reads. Damage is produced by
 * cutting or extending a valid two-block history of 68 bytes and reopening it.
 */
#include "base/history/FileHistory.h"

#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/history/ByteDiff.h"
#include "base/undo/UndoManager.h"
#include "core/text/Utf8.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using namespace std::string_literals;

std::string filled(std::size_t n, char c) { return std::string(n, c); }

// Bytes that do not repeat within 251 positions.
std::string varied(std::size_t n, unsigned seed)
{
    std::string s;
    // Since 7 and 251 share no factor, a different seed gives the same cycle from another starting
    // point: seed 5 equals seed 3 shifted by 72 positions, as 72 * 7 = 504, which is 2 modulo 251.
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>((i * 7 + seed) % 251));
    return s;
}

// Replays records front to back. Their offsets count in the old data, so they must ascend, and
// each is shifted by what earlier records added or removed. After a record that inserts 2 bytes
// and deletes none, a record at offset 10 is applied at 12.
std::string applyDifferences(std::string data, const std::vector<ByteDifference>& differences)
{
    // Signed because deletions can outweigh insertions and make the shift negative.
    std::int64_t growth = 0;
    for (const auto& d : differences) {
        data.replace(static_cast<std::size_t>(static_cast<std::int64_t>(d.offset) + growth), d.deletions, d.inserted);
        growth += static_cast<std::int64_t>(d.inserted.size()) - static_cast<std::int64_t>(d.deletions);
    }
    return data;
}

} // namespace

// Googletest finds PrintTo by argument-dependent lookup, which does not see members of an unnamed
// namespace. That is why the unnamed namespace is closed before this function and reopened after
// it.
void PrintTo(const ByteDifference& d, std::ostream* os) { *os << "{" << d.offset << ", " << d.deletions << ", '" << d.inserted << "'}"; }

namespace {

struct DiffCase {
    const char* name;
    std::string oldData;
    std::string newData;
    std::vector<ByteDifference> expected;
    friend void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }
};

class ByteDiffTest : public testing::TestWithParam<DiffCase> {};

// Checks the exact records as well as the round trip: one record replacing everything would also
// rebuild the new data, so the round trip alone would not notice poorer differences.
TEST_P(ByteDiffTest, RecordsTurnTheOldDataIntoTheNew)
{
    const DiffCase& c = GetParam();
    const auto differences = computeByteDifferences(c.oldData, c.newData);
    EXPECT_EQ(differences, c.expected);
    EXPECT_EQ(applyDifferences(c.oldData, differences), c.newData);
}

// These two lengths sit on either side of the merge limit. With 31 equal bytes between two changes
// one record covers all 33 bytes; with 32 the second change keeps its own record at offset 1 + 32
// = 33.
const std::string gap31 = filled(31, '.');
const std::string gap32 = filled(32, '.');

INSTANTIATE_TEST_SUITE_P(
    Changes, ByteDiffTest,
    testing::Values(
        DiffCase{"equal", "abc", "abc", {}},
        DiffCase{"both_empty", "", "", {}},
        DiffCase{"from_empty", "", "abc", {{0, 0, "abc"}}},
        DiffCase{"to_empty", "abc", "", {{0, 3, ""}}},
        DiffCase{"append", "abc", "abcde", {{3, 0, "de"}}},
        DiffCase{"truncate", "abcde", "ab", {{2, 3, ""}}},
        DiffCase{"replace_one_byte", "abcdef", "abXdef", {{2, 1, "X"}}},
        DiffCase{"insert_in_the_middle", "abcdef", "abcXYdef", {{3, 0, "XY"}}},
        DiffCase{"delete_in_the_middle", "abcdefghij", "abefghij", {{2, 2, ""}}},
        // The search window is bounded by the shorter rest, so near the end a
        // deletion is found as a replacement.
        DiffCase{"delete_near_the_end", "abcdef", "abef", {{2, 4, "ef"}}},
        DiffCase{"changes_31_apart_merge", "x" + gap31 + "y", "X" + gap31 + "Y", {{0, 33, "X" + gap31 + "Y"}}},
        DiffCase{"changes_32_apart_stay_two", "x" + gap32 + "y", "X" + gap32 + "Y", {{0, 1, "X"}, {33, 1, "Y"}}},
        DiffCase{"all_different_beyond_the_window", filled(3000, 'a'), filled(3000, 'b'), {{0, 3000, filled(3000, 'b')}}}),
    [](const testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

// The parameterized suite runs under the name "Changes/ByteDiffTest", so this plain test can use
// the bare suite name beside it.
TEST(ByteDiffTest, ScatteredChangesInLongDataRoundTrip)
{
    const std::string oldData = varied(5000, 1);
    std::string newData = oldData;
    // The order matters because each position counts in the already edited string. The erase moves
    // the text inserted at 4000 to 3700, and the replacement at 3000 then pushes it on by 1500 - 5
    // = 1495 bytes.
    newData.insert(4000, "inserted");
    newData.erase(2000, 300);
    newData[10] = 'z';
    newData.replace(3000, 5, varied(1500, 9));
    EXPECT_EQ(applyDifferences(oldData, computeByteDifferences(oldData, newData)), newData);
}

class FileHistoryTest : public testing::Test {
protected:
    std::filesystem::path file() const { return dir.path() / "doc.txt"; }
    std::filesystem::path historyFile() const { return dir.path() / "doc.txt.history"; }
    std::string historyBytes() const { return readFileUTF8(historyFile()); }

    // The callback captures the fixture and reads content when it is called, so later changes to
    // content are seen. The returned history must not outlive the fixture.
    std::unique_ptr<FileHistory> makeHistory()
    {
        return std::make_unique<FileHistory>(file(), [this](const FileHistory::ContentSink& sink) { sink(content); });
    }

    test::TempDir dir;
    std::string content; // what the data callback hands out
};

TEST_F(FileHistoryTest, FirstVersionOfAbcIsOneBlockOf35Bytes)
{
    auto history = makeHistory();
    history->addNewVersion("abc");
    EXPECT_EQ(history->revisionCount(), 1u);
    EXPECT_EQ(history->getCurrentData(), "abc");
    EXPECT_EQ(readFileUTF8(file()), "abc");
    // The s suffix keeps the zero bytes, at which a plain C string would end. "abc" stands in its
    // own literal because a, b and c are hex digits and would otherwise be read as part of the
    // \xDD escape. The size byte 0xDD is -35 as a signed byte: 32 for a full record plus 3
    // inserted bytes, although the compact record takes 8.
    const std::string expected = "\x3B\0\0\0\0\0\0\0"s // size 24 + 32 + 3 = 59
                                 "\0\0\0\0"s           // description size
                                 "\0\0\0\0"s           // parent revision
                                 "\0\0\0\0\0\0\0\0"s   // time
                                 "\0\0\0\0"s           // offset
                                 "\x00\x03\x00\xDD"s   // deletions, insertions, padding, size -35
                                 "abc"s;
    EXPECT_EQ(historyBytes(), expected);
    EXPECT_EQ(historyBytes().size(), 35u);
}

TEST_F(FileHistoryTest, AVersionEqualToTheCurrentDataWritesNothing)
{
    auto history = makeHistory();
    history->addNewVersion("abc");
    history->addNewVersion("abc");
    EXPECT_EQ(history->revisionCount(), 1u);
    EXPECT_EQ(historyBytes().size(), 35u);

    // The current data of a fresh history is empty, so adding an empty version changes nothing and
    // must not even create the history file.
    auto empty = std::make_unique<FileHistory>(dir.path() / "other.txt", nullptr);
    empty->addNewVersion("");
    EXPECT_EQ(empty->revisionCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.txt.history"));
}

TEST_F(FileHistoryTest, HundredInsertedBytesUseTheFullRecord)
{
    auto history = makeHistory();
    history->addNewVersion(filled(100, 'x'));
    const std::string bytes = historyBytes();
    ASSERT_EQ(bytes.size(), 24u + 32u + 100u);
    // One hundred inserted bytes are too many for the compact form. The full record stores its
    // size as a positive 64-bit number, 32 + 100 = 132, where the compact one has a negative byte.
    EXPECT_EQ(bytes.substr(0, 8), "\x9C\0\0\0\0\0\0\0"s); // 24 + 32 + 100 = 156
    EXPECT_EQ(bytes.substr(24, 32), "\x84\0\0\0\0\0\0\0"s  // size 132
                                    "\0\0\0\0\0\0\0\0"s    // offset
                                    "\0\0\0\0\0\0\0\0"s    // deletions
                                    "\x64\0\0\0\0\0\0\0"s); // insertions 100
}

struct EncodingCase {
    const char* name;
    ByteDifference difference;
    std::size_t recordSize; // 8 compact, 32 full
    friend void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }
};

class RevisionBlockEncodingTest : public testing::TestWithParam<EncodingCase> {};

// The size in the header does not depend on the form chosen. With 95 inserted bytes the block
// takes 24 + 8 + 95 = 127 bytes, yet its header says 24 + 32 + 95 = 151. A reader therefore can't
// use that number to skip to the next block.
TEST_P(RevisionBlockEncodingTest, CompactRecordsOnlyWhereTheyFit)
{
    const ByteDifference& d = GetParam().difference;
    const std::string block = encodeRevisionBlock({d});
    EXPECT_EQ(block.size(), FileRevision::headerSize + GetParam().recordSize + d.inserted.size());
    // The header's size counts every record as 32 bytes.
    EXPECT_EQ(static_cast<unsigned char>(block[0]) | static_cast<unsigned char>(block[1]) << 8,
              static_cast<int>(24 + 32 + d.inserted.size()));
}

// The pairs straddle the three limits of the compact form: 32 + 95 = 127 is the largest size it
// takes, deletions must fit one byte, and the offset must fit four.
INSTANTIATE_TEST_SUITE_P(
    Records, RevisionBlockEncodingTest,
    testing::Values(EncodingCase{"insert_95", {0, 0, filled(95, 'i')}, 8}, EncodingCase{"insert_96", {0, 0, filled(96, 'i')}, 32},
                    EncodingCase{"delete_255", {7, 255, ""}, 8}, EncodingCase{"delete_256", {7, 256, ""}, 32},
                    EncodingCase{"offset_below_2_32", {0xFFFFFFFFu, 1, "x"}, 8},
                    EncodingCase{"offset_2_32", {0x100000000u, 1, "x"}, 32}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

TEST_F(FileHistoryTest, AStaleTemporaryFileIsLeftAlone)
{
    dir.write(".doc.txt.tmp", "stale");
    auto history = makeHistory();
    history->addNewVersion("abc");
    EXPECT_EQ(readFileUTF8(file()), "abc");
    EXPECT_EQ(readFileUTF8(dir.path() / ".doc.txt.tmp"), "stale");
    // No numbered temporary file may remain after the write either.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".doc.txt.1.tmp"));
}

TEST_F(FileHistoryTest, EarlierVersionsAreRebuilt)
{
    auto history = makeHistory();
    // Includes growth, shrinking, an empty version in the middle and long data, so that rebuilding
    // passes through each kind of change.
    const std::vector<std::string> versions{"first version", "first edited version!", "", "x" + gap32 + "y",
                                            varied(4000, 3), varied(3000, 5) + "tail"};
    for (const auto& v : versions)
        history->addNewVersion(v);
    ASSERT_EQ(history->revisionCount(), versions.size());
    for (std::size_t i = 0; i < versions.size(); ++i) {
        EXPECT_EQ(history->getRevision(i), versions[i]) << i;
        EXPECT_EQ(history->getRevisionSize(i), versions[i].size()) << i;
    }
    // An index past the end gives an empty string, just like the stored empty version at index 2.
    // Callers have to compare with revisionCount() to tell them apart.
    EXPECT_EQ(history->getRevision(versions.size()), "");
    EXPECT_EQ(history->getRevisionSize(versions.size()), 0u);
    EXPECT_EQ(readFileUTF8(file()), versions.back());
}

TEST_F(FileHistoryTest, TwoVersions)
{
    auto history = makeHistory();
    history->addNewVersion("one");
    history->addNewVersion("one two");
    EXPECT_EQ(history->getRevision(0), "one");
    EXPECT_EQ(history->getRevision(2), "");
    EXPECT_EQ(history->getRevisionSize(1), 7u);
}

TEST_F(FileHistoryTest, AnExistingHistoryIsContinued)
{
    // Each temporary history is destroyed at the end of its statement, so the next one has to pick
    // up the earlier versions from disk.
    makeHistory()->addNewVersion("alpha");
    makeHistory()->addNewVersion("alpha beta");
    auto history = makeHistory();
    EXPECT_EQ(history->revisionCount(), 2u);
    EXPECT_EQ(history->getCurrentData(), "alpha beta");
    history->addNewVersion("beta");
    EXPECT_EQ(history->getRevision(0), "alpha");
    EXPECT_EQ(history->getRevision(1), "alpha beta");
    EXPECT_EQ(history->getRevision(2), "beta");
}

TEST_F(FileHistoryTest, ParseHistoryPassesHeadersAndRecords)
{
    auto history = makeHistory();
    history->addNewVersion("abc");
    history->addNewVersion("aXc" + filled(100, 'y'));
    std::vector<std::string> seen;
    const HistoryWalk walk = history->parseHistory(
        [&](std::uint64_t r, const FileRevision& header, std::string_view description) {
            seen.push_back(fmt::format("rev {} size {} description '{}'", r, header.size, description));
            return true;
        },
        [&](std::uint64_t i, const FileDifference& d, std::string_view inserted) {
            seen.push_back(fmt::format("diff {} size {} at {} -{} +{} '{}'", i, d.size, d.offset, d.deletions, d.insertions,
                                       inserted.substr(0, 3)));
            return true;
        });
    EXPECT_FALSE(walk.corrupt);
    EXPECT_EQ(walk.completeBlocks, 2u);
    // The second version turns "abc" into "aXc" plus 100 bytes. The unchanged c is taken into the
    // replacement, giving 2 deletions and 102 insertions, a record size of 32 + 102 = 134 and a
    // block size of 24 + 134 = 158. The difference index starts at 0 again in each revision.
    EXPECT_EQ(seen, (std::vector<std::string>{"rev 0 size 59 description ''", "diff 0 size 35 at 0 -0 +3 'abc'",
                                              "rev 1 size 158 description ''", "diff 0 size 134 at 1 -2 +102 'Xcy'"}));

    // Returning false from the header callback ends the whole walk, so revision 1 is not reported.
    seen.clear();
    history->parseHistory([&](std::uint64_t r, const FileRevision&, std::string_view) {
        seen.push_back(fmt::format("rev {}", r));
        return false;
    },
                          [&](std::uint64_t, const FileDifference&, std::string_view) { return true; });
    EXPECT_EQ(seen, (std::vector<std::string>{"rev 0"}));
}

TEST_F(FileHistoryTest, AMissingHistoryCannotBeWalked)
{
    auto history = makeHistory();
    // A history file that does not exist is an error, unlike an unknown index in an existing one,
    // which yields an empty string.
    EXPECT_THROW(history->getRevision(0), std::runtime_error);
}

struct CorruptCase {
    const char* name;
    std::size_t keep;      // bytes of the two-block history kept (0: all)
    std::string appended;  // bytes added after them
    bool firstRebuilt;
    friend void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }
};

// FileHistoryTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class FileHistoryCorruptTest : public FileHistoryTest, public testing::WithParamInterface<CorruptCase> {};

TEST_P(FileHistoryCorruptTest, IsReportedAndWalkedUpToTheDamage)
{
    const CorruptCase& c = GetParam();
    {
        // The inner scope destroys the writing history before its file is replaced with the
        // damaged bytes.
        auto history = makeHistory();
        history->addNewVersion("abc"); // 35 bytes
        history->addNewVersion("abcd"); // 24 + 8 + 1 = 33 bytes
    }
    std::string bytes = historyBytes();
    ASSERT_EQ(bytes.size(), 68u);
    if (c.keep)
        bytes.resize(c.keep);
    dir.write("doc.txt.history", bytes + c.appended);

    // Capturing starts before the history is reopened, so a warning is caught whether it is logged
    // on opening or on the first read.
    test::LogCapture log;
    auto history = makeHistory();
    EXPECT_EQ(history->getRevision(0), c.firstRebuilt ? "abc" : "");
    EXPECT_EQ(history->getRevision(1), "");
    EXPECT_TRUE(log.contains("[warn] [nurvel.utils.filehistory] Truncated or corrupted history file: " + file().string() +
                             ".history"));
}

// A header whose description runs past the end.
const std::string longDescription = "\x18\0\0\0\0\0\0\0"s "\xFF\0\0\0"s "\0\0\0\0"s "\0\0\0\0\0\0\0\0"s;

// A block for the 3-byte first version: "d" appended, then a full record
// changing nothing at the given offset.
std::string appendThenOffset(const std::string& offset)
{
    // The first record makes the version one byte longer, so the second is applied with a growth
    // of 1. An offset of all FF bytes plus 1 wraps to 0, and the signed maximum plus 1 overflows.
    // Both must be rejected by their own value, before the growth is added.
    return "\x59\0\0\0\0\0\0\0"s "\0\0\0\0"s "\0\0\0\0"s "\0\0\0\0\0\0\0\0"s // size 24 + 33 + 32 = 89
           "\x03\0\0\0"s "\x00\x01\x00\xDF"s "d"s                                   // at 3 -0 +1
           "\x20\0\0\0\0\0\0\0"s + offset + "\0\0\0\0\0\0\0\0"s "\0\0\0\0\0\0\0\0"s;
}

// The cuts hit different parts of the second block, which starts at byte 35: 67 loses the inserted
// byte, 61 leaves 2 of the record's 8 bytes and 50 leaves 15 of the header's 24. A cut at 30
// damages the first block, so even revision 0 is lost. The cases with 35 keep the first block
// whole and append a bad second one.
INSTANTIATE_TEST_SUITE_P(
    Damage, FileHistoryCorruptTest,
    testing::Values(CorruptCase{"inserted_bytes_cut", 67, "", true}, CorruptCase{"record_cut", 61, "", true},
                    CorruptCase{"header_cut", 50, "", true}, CorruptCase{"first_block_cut", 30, "", false},
                    CorruptCase{"description_too_long", 35, longDescription, true},
                    CorruptCase{"record_outside_the_data", 35,
                                "\x39\0\0\0\0\0\0\0"s "\0\0\0\0\0\0\0\0"s "\0\0\0\0\0\0\0\0"s
                                "\x09\0\0\0"s "\x00\x01\x00\xDF"s "Z"s, // offset 9 in a 3-byte version
                                true},
                    // Offsets that only land inside the version when added to the growth with wrap-around.
                    CorruptCase{"offset_wrapping_to_the_start", 35, appendThenOffset("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s), true},
                    CorruptCase{"offset_at_the_signed_maximum", 35, appendThenOffset("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F"s), true}),
    [](const testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

TEST_F(FileHistoryTest, AFailedRewriteKeepsHistoryAndMemoryInStep)
{
    // A directory at the document's path makes the replacement fail after the history block has
    // been written. The version therefore counts in the file and in memory despite the exception,
    // and the next one is stored as a difference against it.
    std::filesystem::create_directory(file()); // the file cannot be replaced
    auto history = makeHistory();
    EXPECT_THROW(history->addNewVersion("abc"), std::runtime_error);
    EXPECT_EQ(history->revisionCount(), 1u);
    EXPECT_EQ(history->getCurrentData(), "abc");
    EXPECT_THROW(history->addNewVersion("abcd"), std::runtime_error);
    EXPECT_EQ(history->getRevision(1), "abcd");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / ".doc.txt.tmp"));
}

TEST_F(FileHistoryTest, FollowsTheUndoManager)
{
    auto history = makeHistory();
    UndoManager manager;
    class SetContent : public UndoCommand {
    public:
        SetContent(std::string& target, std::string value) : UndoCommand("set"), m_target(target), m_value(std::move(value)) {}
        void execute() override
        {
            UndoCommand::execute();
            // After the swap m_value holds the previous text, so the same swap serves undo and
            // redo, as long as they alternate.
            std::swap(m_target, m_value);
        }
        bool isRedundant() const override { return m_target == m_value; }
        // Refusing to merge keeps the two commands separate, so each execute leads to its own
        // revision.
        bool mergeAndExecute(const CountedRef<ICommand>&) override { return false; }
        void undo() override { std::swap(m_target, m_value); }
        void redo() override { std::swap(m_target, m_value); }

    private:
        std::string& m_target;
        std::string m_value;
    };

    history->connectToUndoManager(&manager);
    manager.execute(CountedRef<SetContent>::create(content, "one"));
    manager.execute(CountedRef<SetContent>::create(content, "one two"));
    manager.undo();
    // Undo adds a revision with the restored text instead of removing the last one: "one", "one
    // two", "one".
    EXPECT_EQ(history->revisionCount(), 3u);
    EXPECT_EQ(history->getRevision(2), "one");

    // Passing null disconnects the history, so the redo changes content but adds no revision.
    history->connectToUndoManager(nullptr);
    manager.redo();
    EXPECT_EQ(history->revisionCount(), 3u);
}

} // namespace
} // namespace quillo
