/*
 * Holds the buffered, memory-input and memory-output streams to plain file behaviour. The buffered
 * stream is compared byte for byte with known content under jumps forwards and backwards, and its
 * fetch count is checked apart from that. The memory streams are tested at and past their ends,
 * where reads come up short and writes leave gaps.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/storage/PosixFileStream.h"
#include "imageio/ImageStreams.h"
#include "support/RandomBytes.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

TEST(BufferedInputStream, ReadsLikeTheFileWhateverTheAccessPattern)
{
    test::TempDir dir;
    std::string content(300000, 0);
    // The fixed seed gives the same bytes on each run, and their irregular order makes a read from
    // a wrong offset show up in the comparison.
    std::uint32_t seed = 3;
    for (char& c : content) {
        seed = seed * 1664525u + 1013904223u;
        c = char(seed >> 24);
    }
    const auto path = dir.write("data", content);
    FileStream file(CountedRef<RandomAccessStream>(CountedRef<PosixFileStream>::create(path, FileMode::read)));
    BufferedInputStream stream(file, 3, 4096);
    EXPECT_EQ(stream.size(), content.size());

    struct Read {
        std::uint64_t offset;
        std::size_t length;
    };
    const Read reads[] = {{0, 3}, {0, 100}, {4000, 200}, {1, 20000}, {8192, 8192}, {299990, 100}, {300000, 5},
                          {123457, 50000}, {0, 300000}, {5, 3}};
    for (const Read& r : reads) {
        std::vector<std::uint8_t> buffer(r.length);
        stream.seek(r.offset);
        const std::size_t count = stream.read(buffer);
        // A read across the end is cut short: 100 bytes at 299990 give 10, and 5 bytes at 300000
        // give 0.
        const std::size_t expected = r.offset >= content.size() ? 0 : std::min(r.length, content.size() - r.offset);
        ASSERT_EQ(count, expected) << r.offset;
        EXPECT_EQ(std::memcmp(buffer.data(), content.data() + r.offset, count), 0) << r.offset;
        // The position moves by the bytes delivered, not by the bytes asked for.
        EXPECT_EQ(stream.tell(), r.offset + count);
    }
    std::vector<std::uint8_t> tooMuch(10);
    stream.seek(299995);
    // Five bytes are left and ten are wanted; readExactly throws where read would return 5.
    EXPECT_THROW(stream.readExactly(tooMuch), EndOfStreamError);
}

TEST(BufferedInputStream, FetchesLittleMoreThanTheReadsNeed)
{
    test::TempDir dir;
    const auto path = dir.write("data", std::string(1000000, 'a'));
    FileStream file(CountedRef<RandomAccessStream>(CountedRef<PosixFileStream>::create(path, FileMode::read)));
    BufferedInputStream stream(file);
    std::uint8_t probe[3];
    stream.readExactly(probe);
    EXPECT_LE(stream.bytesFetched(), 16384u);
    std::vector<std::uint8_t> prefix(98304);
    stream.seek(0);
    stream.readExactly(prefix);
    // The total counts the probe's bytes too, so growing the buffer must not fetch them a second
    // time.
    EXPECT_EQ(stream.bytesFetched(), 98304u);
    // Rewinding is served from the buffer.
    stream.seek(0);
    stream.readExactly(probe);
    EXPECT_EQ(stream.bytesFetched(), 98304u);
}

TEST(MemoryStreams, ReadAndWriteAtThePosition)
{
    MemoryInputStream input(std::string("abcdef"));
    std::uint8_t buffer[4];
    input.seek(4);
    EXPECT_EQ(input.read(buffer), 2u);
    EXPECT_EQ(input.remaining(), 0u);
    // Seeking past the end is allowed, and the next read just returns 0.
    input.seek(10);
    EXPECT_EQ(input.read(buffer), 0u);
    ASSERT_TRUE(input.contiguousBytes());
    EXPECT_EQ(input.contiguousBytes()->size(), 6u);

    MemoryOutputStream output;
    const std::uint8_t bytes[] = {1, 2, 3, 4};
    output.write(bytes);
    output.seek(2);
    output.write(std::span(bytes).first(1));
    output.seek(6);
    output.write(std::span(bytes).first(1));
    // The write at 2 replaces the 3 with a 1. The write at 6 starts two bytes past the end at 4,
    // and the gap is filled with zeros.
    EXPECT_EQ(output.bytes(), std::vector<std::uint8_t>({1, 2, 1, 4, 0, 0, 1}));
}

} // namespace
} // namespace quillo
