/*
 * Checks the record of callbacks through which LibRaw reads an ImageInputStream. Most tests call
 * the callbacks directly on short texts held by a Bridge and compare the return value together
 * with the position left behind, as the next call goes on from there. Two tests hand the record to
 * LibRaw itself, once with a DNG and once with plain text. The last goes the other way and wraps
 * one of LibRaw's own streams in such a record.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include "DngWriter.h"
#include "imageio/ImageStreams.h"
#include "imageio/raw/LibRawStream.h"

namespace quillo {
namespace {

// The bridge's operations over an in-memory stream of "text".
struct Bridge {
    // bytes is declared before stream and therefore initialised first; the stream's initialiser
    // needs the address and size of the text already moved in.
    explicit Bridge(std::string text) : bytes(std::move(text)), stream(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
    {
        LibRawStream::create(stream, record);
    }
    std::string bytes;
    MemoryInputStream stream;
    libraw_abstract_datastream_t record{};
    void* up() { return record.userptr; }
};

TEST(LibRawStream, ReadsWholeElementsOnly)
{
    Bridge b("0123456789");
    char out[16] = {};
    EXPECT_EQ(b.record.valid(b.up()), 1);
    // Elements of size 0 count as read in full, and the position does not move.
    EXPECT_EQ(b.record.read(out, 0, 7, b.up()), 7);
    EXPECT_EQ(b.record.tell(b.up()), 0);
    // Ten bytes hold two whole elements of 4. The last two bytes stay unread, so the position is 8
    // and the next read of 4 gives 0.
    EXPECT_EQ(b.record.read(out, 4, 3, b.up()), 2);
    EXPECT_EQ(std::string(out, 8), "01234567");
    EXPECT_EQ(b.record.tell(b.up()), 8);
    EXPECT_EQ(b.record.read(out, 4, 3, b.up()), 0);
    // The failed read does not set the end; only the position counts. After '9' the end is
    // reported at once, before a read has failed.
    EXPECT_EQ(b.record.eof(b.up()), 0);
    EXPECT_EQ(b.record.get_char(b.up()), '8');
    EXPECT_EQ(b.record.get_char(b.up()), '9');
    EXPECT_EQ(b.record.eof(b.up()), 1);
    EXPECT_EQ(b.record.get_char(b.up()), -1);
}

TEST(LibRawStream, GetCharGivesBytesAbove127AsPositive)
{
    // As a signed char this byte would be -1, the value that marks the end of the data.
    Bridge b("\xFF");
    EXPECT_EQ(b.record.get_char(b.up()), 255);
}

TEST(LibRawStream, SeeksFromEachOrigin)
{
    struct Case {
        std::int64_t start;
        std::int64_t off;
        int whence;
        std::int64_t expected;
    };
    // With ten bytes, -1 from the end is 9. A target before the start becomes 0, and an origin of
    // 3, none of the three, leaves the position at 5. seek returns 0 in all these cases, so its
    // result does not show what happened.
    const Case cases[] = {
        {5, 3, SEEK_SET, 3}, {5, -4, SEEK_SET, 0}, {5, 2, SEEK_CUR, 7}, {5, -2, SEEK_CUR, 3},
        {5, -1, SEEK_END, 9}, {5, 4, 3, 5},
    };
    for (const Case& c : cases) {
        Bridge b("0123456789");
        b.record.seek(c.start, SEEK_SET, b.up());
        EXPECT_EQ(b.record.seek(c.off, c.whence, b.up()), 0);
        EXPECT_EQ(b.record.tell(b.up()), c.expected) << c.off << " from " << c.whence;
    }
    // Past the end the stream stands there and reads fail.
    Bridge b("0123456789");
    EXPECT_EQ(b.record.seek(100, SEEK_SET, b.up()), 0);
    EXPECT_EQ(b.record.eof(b.up()), 1);
    EXPECT_EQ(b.record.get_char(b.up()), -1);
}

TEST(LibRawStream, GetsReadsOneLineAndAlwaysEndsIt)
{
    {
        Bridge b("ab\ncd");
        char line[64];
        // The filler makes a missing NUL visible.
        std::memset(line, 'x', sizeof line);
        EXPECT_EQ(b.record.gets(line, sizeof line, b.up()), line);
        // The newline is consumed but not stored, unlike with fgets, so the next character is 'c'.
        EXPECT_STREQ(line, "ab");
        EXPECT_EQ(b.record.get_char(b.up()), 'c');
    }
    {
        // A last line without a newline ends with the data.
        Bridge b("0123456789");
        char line[64];
        std::memset(line, 'x', sizeof line);
        b.record.gets(line, sizeof line, b.up());
        EXPECT_STREQ(line, "0123456789");
        EXPECT_EQ(b.record.eof(b.up()), 1);
        // At the end: an empty text, not null.
        EXPECT_EQ(b.record.gets(line, sizeof line, b.up()), line);
        EXPECT_STREQ(line, "");
    }
    {
        // A line longer than the buffer fills sz - 1 bytes and a NUL.
        Bridge b(std::string(20, 'a') + "\n");
        char line[9];
        std::memset(line, 'x', sizeof line);
        b.record.gets(line, sizeof line, b.up());
        EXPECT_EQ(std::string(line), std::string(8, 'a'));
        // The other twelve letters and the newline are left for the next call.
        EXPECT_EQ(b.record.tell(b.up()), 8);
    }
    {
        // Several chunks of 128 bytes before the newline.
        Bridge b(std::string(300, 'q') + "\nnext");
        std::vector<char> line(1024, 'x');
        b.record.gets(line.data(), 1024, b.up());
        EXPECT_EQ(std::string(line.data()), std::string(300, 'q'));
        // 300 characters and the newline. Bytes of "next" fetched with the last chunk must not
        // count as read.
        EXPECT_EQ(b.record.tell(b.up()), 301);
    }
    {
        Bridge b("abc");
        char untouched[4] = {'z', 'z', 'z', 'z'};
        // With a size of 0 there is no room even for the NUL, so the buffer stays as it was.
        EXPECT_EQ(b.record.gets(untouched, 0, b.up()), untouched);
        EXPECT_EQ(untouched[0], 'z');
        EXPECT_EQ(b.record.tell(b.up()), 0);
    }
}

TEST(LibRawStream, ScanfOneConvertsOneValueAndMovesPastIt)
{
    {
        Bridge b("123 456");
        int value = 0;
        EXPECT_EQ(b.record.scanf_one("%d", &value, b.up()), 1);
        EXPECT_EQ(value, 123);
        // Stops right behind the digits; the blank is left for the next call.
        EXPECT_EQ(b.record.tell(b.up()), 3);
        EXPECT_EQ(b.record.scanf_one("%d", &value, b.up()), 1);
        EXPECT_EQ(value, 456);
        EXPECT_EQ(b.record.tell(b.up()), 7);
        EXPECT_EQ(b.record.scanf_one("%d", &value, b.up()), 0);
    }
    {
        Bridge b("abc");
        int value = 0;
        EXPECT_EQ(b.record.scanf_one("%d", &value, b.up()), 0);
        // A failed conversion returns 0 but still passes over the text, so a second try would not
        // see it again.
        EXPECT_EQ(b.record.tell(b.up()), 3);
    }
    {
        // Blanks before the value are passed over with it.
        Bridge b("  42 7");
        int value = 0;
        EXPECT_EQ(b.record.scanf_one("%d", &value, b.up()), 1);
        EXPECT_EQ(value, 42);
        EXPECT_EQ(b.record.tell(b.up()), 4);
    }
    {
        // At most 24 bytes are seen.
        Bridge b(std::string(30, 'w'));
        char word[64] = {};
        EXPECT_EQ(b.record.scanf_one("%s", word, b.up()), 1);
        // The longer word is cut, and its last six letters remain in the stream.
        EXPECT_EQ(std::string(word), std::string(24, 'w'));
        EXPECT_EQ(b.record.tell(b.up()), 24);
    }
}

TEST(LibRawStream, LibRawOpensAFileThroughTheBridge)
{
    const auto dng = test::writeDng({});
    MemoryInputStream stream(std::span<const std::uint8_t>(dng.data(), dng.size()));
    libraw_abstract_datastream_t record{};
    // Stream and record have to stay alive until libraw_close, as unpacking reads through them as
    // well.
    LibRawStream::create(stream, record);
    libraw_data_t* data = libraw_init(0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(libraw_open_datastream(data, &record), 0);
    EXPECT_EQ(data->sizes.width, 768);
    EXPECT_EQ(libraw_unpack(data), 0);
    libraw_recycle(data);
    libraw_close(data);
}

TEST(LibRawStream, LibRawRefusesOtherDataThroughTheBridge)
{
    const std::string text(4096, 't');
    MemoryInputStream stream(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    libraw_abstract_datastream_t record{};
    LibRawStream::create(stream, record);
    libraw_data_t* data = libraw_init(0);
    // Any error code will do. The handle has to be released after a failed open too.
    EXPECT_NE(libraw_open_datastream(data, &record), 0);
    libraw_recycle(data);
    libraw_close(data);
}

TEST(LibRawStream, WrappedLibRawStreamForwardsReads)
{
    const std::string text = "line one\nline two";
    // Reads from the memory of text, which must outlive it.
    LibRaw_buffer_datastream inner(const_cast<char*>(text.data()), text.size());
    libraw_abstract_datastream_t record{};
    libraw_wrap_ifp_stream(&inner, &record);
    char buffer[32];
    // One element of four bytes takes "line", so the next character is the blank.
    EXPECT_EQ(record.read(buffer, 4, 1, record.userptr), 1);
    EXPECT_EQ(record.tell(record.userptr), 4);
    EXPECT_EQ(record.size(record.userptr), std::int64_t(text.size()));
    EXPECT_EQ(record.get_char(record.userptr), ' ');
    EXPECT_EQ(record.seek(0, SEEK_END, record.userptr), 0);
    EXPECT_EQ(record.eof(record.userptr), 1);
}

} // namespace
} // namespace quillo
