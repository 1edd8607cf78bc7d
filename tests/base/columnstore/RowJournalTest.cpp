/*
 * Checks the journal of modified rows against the raw bytes of its file. An entry is a row number
 * in eight little-endian bytes; notifications collect in memory until sync appends them, and open
 * reads them back sorted.
 */
#include "base/columnstore/RowJournal.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace quillo::columnstore {
namespace {

std::string le64(std::uint64_t value)
{
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

TEST(RowJournal, ReplaysRowsSortedAndIgnoresATrailingPiece)
{
    test::TempDir dir;
    // Two whole entries and half of a third make 20 bytes; the last four are no entry and are
    // skipped.
    auto path = dir.write("journal", le64(9) + le64(2) + "\x01\x02\x03\x04");
    RowJournal journal(path);
    EXPECT_EQ(journal.open(), (std::vector<std::uint64_t>{2, 9}));
    journal.clear();
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(RowJournal, NamesEachRowOnceBetweenFlushes)
{
    test::TempDir dir;
    auto path = dir.path() / "journal";
    RowJournal journal(path);
    EXPECT_TRUE(journal.open().empty());
    EXPECT_TRUE(std::filesystem::exists(path));
    journal.notifyModifiedRow(7);
    journal.notifyModifiedRow(3);
    journal.notifyModifiedRow(7);
    // The entries wait for the sync and are written in one append.
    EXPECT_EQ(test::readNative(path), "");
    journal.sync();
    EXPECT_EQ(test::readNative(path), le64(7) + le64(3));
    journal.notifyModifiedRow(5);
    // Row 3 is already in the file from the first sync, so only 5 is appended.
    journal.notifyModifiedRow(3);
    journal.sync();
    EXPECT_EQ(test::readNative(path), le64(7) + le64(3) + le64(5));
    journal.clear();
    // Clearing also forgets which rows were named, so 7 is written again.
    journal.notifyModifiedRow(7);
    journal.sync();
    EXPECT_EQ(test::readNative(path), le64(7));
}

} // namespace
} // namespace quillo::columnstore
