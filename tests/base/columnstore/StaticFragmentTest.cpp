/*
 * Exercises a fragment file, which is a static area of fixed size followed by a dynamic area for
 * values of varying length. A column of size 0 keeps an entry with offset and length in the static
 * area, and the offset counts from the start of the dynamic area. The tests create or open a
 * fragment, write through it and compare entries and file size with hand-computed numbers.
 */
#include "base/columnstore/StaticFragment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/MessageOf.h"
#include "support/TempDir.h"

namespace quillo::columnstore {
namespace {

// A row takes 24 static bytes: 16 for column 0 and 8 for the entry of column 1. Ten rows make 240
// bytes, 25000 make 600000.
const std::vector<std::uint32_t> thumbnailSizes{16, 0};

TEST(StaticFragment, NewFragmentIsItsStaticAreaOfZerosAndSparse)
{
    test::TempDir dir;
    auto path = dir.path() / "0.cs";
    auto fragment = StaticFragment::create(path, 25000, thumbnailSizes, false);
    EXPECT_EQ(fragment->dynamicOffset(), 600000u);
    fragment->close();
    auto bytes = test::readNative(path);
    EXPECT_EQ(bytes.size(), 600000u);
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes. Less than the file length means that the zeros take up
    // no full disk space.
    EXPECT_LT(st.st_blocks * 512, 600000);
    EXPECT_EQ(StaticFragment::staticSize(5000, thumbnailSizes), 120000u);
}

TEST(StaticFragment, CreateRefusesOrReplacesAnExistingFile)
{
    test::TempDir dir;
    auto path = dir.write("0.cs", "old");
    EXPECT_EQ(test::messageOf([&] { StaticFragment::create(path, 10, thumbnailSizes, false); }),
              "Fragment " + path.string() + " already exists. Please remove manually.");
    test::LogCapture log;
    auto fragment = StaticFragment::create(path, 10, thumbnailSizes, true);
    EXPECT_TRUE(log.contains("Fragment " + path.string() + " already exists. Attempting to delete and recreate."));
    // The three old bytes are gone and the static area of ten rows is in place.
    EXPECT_EQ(fragment->fileSize(), 240u);
}

TEST(StaticFragment, OpenChecksTheStaticArea)
{
    test::TempDir dir;
    // One byte short of the static area is refused, while bytes beyond it belong to the dynamic
    // area.
    auto shorter = dir.write("0.cs", std::string(239, '\0'));
    EXPECT_EQ(test::messageOf([&] { StaticFragment::open(shorter, 10, thumbnailSizes); }),
              "Fragment " + shorter.string() + " is too small (239, should be 240).");
    auto longer = dir.write("1.cs", std::string(250, '\0'));
    EXPECT_EQ(StaticFragment::open(longer, 10, thumbnailSizes)->fileSize(), 250u);
}

TEST(StaticFragment, ValuesAreRewrittenInPlaceOrAppended)
{
    test::TempDir dir;
    auto path = dir.path() / "0.cs";
    auto fragment = StaticFragment::create(path, 10, thumbnailSizes, false);
    EXPECT_EQ(fragment->writeValue(1, 3, "0123456789"), (DynamicEntry{0, 10}));
    EXPECT_EQ(fragment->fileSize(), 250u);
    // Four bytes fit into the current ten, so the offset stays and the file does not grow.
    EXPECT_EQ(fragment->writeValue(1, 3, "abcd"), (DynamicEntry{0, 4}));
    EXPECT_EQ(fragment->fileSize(), 250u);
    // What counts is the current length of 4, not the 10 bytes once there, so six bytes go to the
    // end.
    EXPECT_EQ(fragment->writeValue(1, 3, "ABCDEF"), (DynamicEntry{10, 6}));
    EXPECT_EQ(fragment->fileSize(), 256u);
    // An empty value only sets the length to 0 and keeps the offset.
    EXPECT_EQ(fragment->writeValue(1, 3, ""), (DynamicEntry{10, 0}));
    fragment->close();
    // The shorter value overwrote the first four digits; the other six remain as dead bytes.
    EXPECT_EQ(test::readNative(path).substr(240), "abcd456789ABCDEF");

    auto reopened = StaticFragment::open(path, 10, thumbnailSizes);
    EXPECT_EQ(reopened->readEntry(1, 3), (DynamicEntry{10, 0}));
    std::string value(6, '\0');
    reopened->readDynamic({10, 6}, value.data());
    EXPECT_EQ(value, "ABCDEF");
    // The dynamic area is 16 bytes long and this range would end at 17.
    EXPECT_THROW(reopened->readDynamic({10, 7}, value.data()), std::runtime_error);
    // In 32 bits this sum would wrap around to 0x10 and look like a valid end, so the check must
    // not wrap.
    EXPECT_THROW(reopened->checkEntry({0xFFFFFFF0u, 0x20}), std::runtime_error);
}

TEST(StaticFragment, LargeReadsSeeValuesNotYetWrittenBack)
{
    test::TempDir dir;
    auto fragment = StaticFragment::create(dir.path() / "0.cs", 10, thumbnailSizes, false);
    std::string blob(300'000, '\0');
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>(i * 7);
    auto entry = fragment->writeValue(1, 0, blob);
    std::string back(blob.size(), '\0');
    // Nothing has been flushed yet, and the read must still return the new bytes.
    fragment->readDynamic(entry, back.data());
    EXPECT_EQ(back, blob);
    fragment->flush();
    std::string patch(20'000, 'x');
    // The patch lies inside a value that was flushed, so the next read has to combine old and new
    // bytes.
    fragment->writeDynamicAt(entry.offset + 1000, patch);
    fragment->readDynamic(entry, back.data());
    blob.replace(1000, patch.size(), patch);
    EXPECT_EQ(back, blob);
}

TEST(StaticFragment, TruncateDynamicCutsTheFile)
{
    test::TempDir dir;
    auto fragment = StaticFragment::create(dir.path() / "0.cs", 10, thumbnailSizes, false);
    fragment->writeValue(1, 0, std::string(100, 'a'));
    // The cut is made through the file object; fileSize has to follow it and give 240 + 40.
    fragment->file().truncate(fragment->dynamicOffset() + 40);
    EXPECT_EQ(fragment->fileSize(), 280u);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "0.cs"), 280u);
}

} // namespace
} // namespace quillo::columnstore
