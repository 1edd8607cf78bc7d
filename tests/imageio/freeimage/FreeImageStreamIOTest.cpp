/*
 * Tests the callbacks through which FreeImage reads, writes and seeks on our streams, and which
 * follow the conventions of fread, fwrite and fseek. The two stream classes work in memory and
 * throw on demand, to show that a callback turns an exception into a short count. Within a test
 * the calls share one stream and start where the previous one stopped, so their order matters.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imageio/freeimage/FreeImageStreamIO.h"
#include "imageio/ImageStreams.h"

namespace quillo::freeimage_stream_io_test {
namespace {

using namespace freeimage_io;

// An input stream whose reads can fail after a byte budget.
class FailingInput final : public ImageInputStream {
public:
    explicit FailingInput(std::string bytes) : m_bytes(std::move(bytes)) {}

    std::uint64_t size() const override { return m_bytes.size(); }
    std::uint64_t tell() const override { return m_position; }
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::size_t read(std::span<std::uint8_t> buffer) override
    {
        // seek accepts any offset, so this also keeps the subtraction below from wrapping when the
        // position lies past the end.
        if (m_position >= m_bytes.size())
            return 0;
        std::size_t n = std::min<std::size_t>(buffer.size(), m_bytes.size() - m_position);
        // Decided before n is cut down to the budget. With 6 bytes left and 16 asked for, 6 are
        // copied, the position moves by 6, and then the read throws. A request that exactly uses
        // up the budget succeeds.
        const bool fail = n > m_readBudget;
        n = std::min(n, m_readBudget);
        std::memcpy(buffer.data(), m_bytes.data() + m_position, n);
        m_position += n;
        m_readBudget -= n;
        if (fail)
            throw std::runtime_error("read failed");
        return n;
    }

    // Counts from this call on, not from the start of the stream.
    void failReadsAfter(std::size_t bytes) { m_readBudget = bytes; }

private:
    std::string m_bytes;
    std::uint64_t m_position = 0;
    std::size_t m_readBudget = SIZE_MAX;
};

class FailingOutput final : public ImageOutputStream {
public:
    void write(std::span<const std::uint8_t> bytes) override
    {
        // Throws before anything is passed on, so the inner stream keeps what it had.
        if (failWrites)
            throw std::runtime_error("write failed");
        inner.write(bytes);
    }
    void seek(std::uint64_t offset) override { inner.seek(offset); }
    std::uint64_t tell() const override { return inner.tell(); }
    std::uint64_t size() const override { return inner.size(); }

    MemoryOutputStream inner;
    bool failWrites = false;
};

TEST(FreeImageStreamIO, ReadsWholeItemsOnly)
{
    FailingInput stream("0123456789");
    char out[16] = {};
    // Items of size zero answer 0, as fread does, and leave the position alone.
    EXPECT_EQ(fiRead(out, 0, 5, &stream), 0u);
    EXPECT_EQ(fiRead(out, 4, 3, &stream), 2u); // 10 bytes: two items of 4
    EXPECT_EQ(std::string(out, 8), "01234567");
    // The two bytes that do not fill a third item must stay unread: the position is 8, not 10. The
    // next request for an item of 4 gets none, and single bytes then deliver both.
    EXPECT_EQ(fiTellInput(&stream), 8);
    EXPECT_EQ(fiRead(out, 4, 1, &stream), 0u);
    EXPECT_EQ(fiRead(out, 1, 5, &stream), 2u);
    EXPECT_EQ(fiRead(out, 1, 5, &stream), 0u);
}

TEST(FreeImageStreamIO, FailedReadAnswersTheItemsActuallyRead)
{
    FailingInput stream("0123456789ABCDEF");
    stream.failReadsAfter(6);
    char out[16];
    std::memset(out, 'x', sizeof out);
    // Six bytes arrive before the failure: one whole item of 4.
    EXPECT_EQ(fiRead(out, 4, 4, &stream), 1u);
    EXPECT_EQ(std::string(out, 4), "0123");
    EXPECT_EQ(std::string(out + 4, 12), std::string(12, '\0')); // not delivered: cleared
    // The stream itself had moved to 6, so the callback has to go back to the end of the last
    // whole item.
    EXPECT_EQ(fiTellInput(&stream), 4);
    // The budget is used up, so this read fails without delivering a byte.
    EXPECT_EQ(fiRead(out, 4, 4, &stream), 0u);
}

TEST(FreeImageStreamIO, WritesAndReportsFailedWritesAsNothingWritten)
{
    FailingOutput stream;
    char data[] = "abcdef";
    EXPECT_EQ(fiWrite(data, 0, 3, &stream), 0u);
    EXPECT_EQ(fiWrite(data, 2, 3, &stream), 3u);
    EXPECT_EQ(std::string(stream.inner.bytes().begin(), stream.inner.bytes().end()), "abcdef");
    stream.failWrites = true;
    // The count is the sole sign of failure, as the exception must not pass through the C library.
    EXPECT_EQ(fiWrite(data, 2, 3, &stream), 0u);
}

TEST(FreeImageStreamIO, Seeks)
{
    FailingInput stream("0123456789");
    // Origins 0, 1 and 2 are SEEK_SET, SEEK_CUR and SEEK_END, and 3 is invalid. The cases build on
    // each other: from 3, an offset of 2 leads to 5, where -6 would end at -1 and is refused. A
    // refused seek leaves the position as it was.
    struct Case {
        long offset;
        int origin;
        int answer;
        long position;
    };
    const Case cases[] = {
        {3, 0, 0, 3},   {-1, 0, -1, 3}, {2, 1, 0, 5}, {-6, 1, -1, 5}, {0, 2, 0, 10},
        {-4, 2, 0, 6},  {1, 3, -1, 6},  {-11, 2, -1, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fiSeekInput(&stream, c.offset, c.origin), c.answer) << c.offset << " " << c.origin;
        EXPECT_EQ(fiTellInput(&stream), c.position) << c.offset << " " << c.origin;
    }
    // Seeking exactly to the end is allowed, and a read there answers 0.
    ASSERT_EQ(fiSeekInput(&stream, 0, 2), 0);
    char out[4];
    EXPECT_EQ(fiRead(out, 1, 4, &stream), 0u);
}

} // namespace
} // namespace quillo::freeimage_stream_io_test
