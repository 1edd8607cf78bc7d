#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imageio/freeimage/FreeImageStreamIO.h"

namespace quillo {
namespace {

using namespace freeimage_io;

// A stream over bytes whose reads and writes can fail after a byte budget.
class TestStream final : public ByteStream {
public:
    explicit TestStream(std::string bytes) : m_bytes(std::move(bytes)) {}

    std::size_t read(std::span<std::byte> buffer) override
    {
        std::size_t n = std::min<std::size_t>(buffer.size(), m_bytes.size() - m_position);
        if (n > m_readBudget) {
            std::memcpy(buffer.data(), m_bytes.data() + m_position, m_readBudget);
            m_position += m_readBudget;
            m_readBudget = 0;
            throw std::runtime_error("read failed");
        }
        m_readBudget -= n;
        std::memcpy(buffer.data(), m_bytes.data() + m_position, n);
        m_position += n;
        return n;
    }
    void write(std::span<const std::byte> bytes) override
    {
        if (failWrites)
            throw std::runtime_error("write failed");
        m_bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        m_position = m_bytes.size();
    }
    void seek(std::uint64_t offset) override
    {
        if (offset > m_bytes.size())
            throw std::runtime_error("seek beyond the end");
        m_position = offset;
    }
    std::uint64_t tell() override { return m_position; }
    std::uint64_t size() override { return m_bytes.size(); }

    void failReadsAfter(std::size_t bytes) { m_readBudget = bytes; }
    const std::string& bytes() const { return m_bytes; }
    bool failWrites = false;

private:
    std::string m_bytes;
    std::size_t m_position = 0;
    std::size_t m_readBudget = SIZE_MAX;
};

TEST(FreeImageStreamIO, ReadsWholeItemsOnly)
{
    TestStream stream("0123456789");
    char out[16] = {};
    EXPECT_EQ(fiRead(out, 0, 5, &stream), 0u);
    EXPECT_EQ(fiRead(out, 4, 3, &stream), 2u); // 10 bytes: two items of 4
    EXPECT_EQ(std::string(out, 8), "01234567");
    EXPECT_EQ(fiTell(&stream), 8);
    EXPECT_EQ(fiRead(out, 4, 1, &stream), 0u);
    EXPECT_EQ(fiRead(out, 1, 5, &stream), 2u);
    EXPECT_EQ(fiRead(out, 1, 5, &stream), 0u);
}

TEST(FreeImageStreamIO, FailedReadAnswersTheItemsActuallyRead)
{
    TestStream stream("0123456789ABCDEF");
    stream.failReadsAfter(6);
    char out[16];
    std::memset(out, 'x', sizeof out);
    // Six bytes arrive before the failure: one whole item of 4.
    EXPECT_EQ(fiRead(out, 4, 4, &stream), 1u);
    EXPECT_EQ(std::string(out, 4), "0123");
    EXPECT_EQ(fiTell(&stream), 4);
    EXPECT_EQ(fiRead(out, 4, 4, &stream), 0u);
}

TEST(FreeImageStreamIO, WritesAndReportsFailedWritesAsNothingWritten)
{
    TestStream stream("");
    char data[] = "abcdef";
    EXPECT_EQ(fiWrite(data, 0, 3, &stream), 0u);
    EXPECT_EQ(fiWrite(data, 2, 3, &stream), 3u);
    EXPECT_EQ(stream.bytes(), "abcdef");
    stream.failWrites = true;
    EXPECT_EQ(fiWrite(data, 2, 3, &stream), 0u);
}

TEST(FreeImageStreamIO, Seeks)
{
    TestStream stream("0123456789");
    struct Case {
        long offset;
        int origin;
        int answer;
        long position;
    };
    const Case cases[] = {
        {3, 0, 0, 3},   {-1, 0, -1, 3}, {2, 1, 0, 5}, {-6, 1, -1, 5}, {0, 2, 0, 10},
        {-4, 2, 0, 6},  {1, 3, -1, 6},  {5, 2, -1, 6}, // beyond the end: the stream refuses
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fiSeek(&stream, c.offset, c.origin), c.answer) << c.offset << " " << c.origin;
        EXPECT_EQ(fiTell(&stream), c.position) << c.offset << " " << c.origin;
    }
    ASSERT_EQ(fiSeek(&stream, 0, 2), 0);
    char out[4];
    EXPECT_EQ(fiRead(out, 1, 4, &stream), 0u);
}

} // namespace
} // namespace quillo
