/*
 * Checks that FileStream::readAll() returns what lies between the current position and the real
 * end, up to a limit, however wrong the reported size is. A stream over a string, whose reported
 * size is chosen apart from its content, takes the place of a file and counts its reads. A table
 * runs through right, low, high and zero sizes, and further tests cover the start position and the
 * memory and reads spent.
 */
#include "base/storage/FileStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace quillo {
namespace {

// Content in memory behind a size that may be out of date, as for a file
// that grew or shrank after its size was read, or one that reports none.
class ContentStream final : public RandomAccessStream {
public:
    ContentStream(std::string content, std::uint64_t reportedSize)
        : m_content(std::move(content)), m_reportedSize(reportedSize)
    {
    }
    bool isOpen() const override { return true; }
    bool readable() const override { return true; }
    bool writable() const override { return false; }
    std::size_t read(std::span<std::byte> buffer) override
    {
        // The inner min keeps the unsigned subtraction from wrapping when the position is beyond
        // the end: for 10 bytes at position 12 it gives 10 - 10 = 0. A count of 0 is how the end
        // is reported.
        const std::size_t count = std::min(buffer.size(), m_content.size() - std::min(m_content.size(), m_position));
        std::memcpy(buffer.data(), m_content.data() + m_position, count);
        m_position += count;
        ++reads;
        return count;
    }
    void write(std::span<const std::byte>) override {}
    void seek(std::uint64_t offset) override { m_position = offset; }
    std::uint64_t tell() const override { return m_position; }
    std::uint64_t size() const override { return m_reportedSize; }
    void truncate(std::uint64_t) override {}
    void flush() override {}
    void finalize() override {}
    void close() override {}

    // Counts every call, including the one that finds the end.
    int reads = 0;

private:
    std::string m_content;
    std::uint64_t m_reportedSize;
    std::size_t m_position = 0;
};

// The period of 23 shares no factor with power-of-two buffer sizes, so a piece that is lost,
// doubled or swapped shows up as a difference.
std::string pattern(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + i % 23);
    return s;
}

// Adding one to this value wraps to 0, so the extra byte that readAll() reads beyond a limit must
// not be computed blindly.
constexpr std::uint64_t noLimit = std::numeric_limits<std::uint64_t>::max();

TEST(FileStreamReadAll, ReadsToTheEndWhateverTheSizeSays)
{
    struct Case {
        const char* what;
        std::size_t contentSize;
        std::uint64_t reportedSize;
        std::uint64_t limit;
        std::size_t expectedSize;
    };
    // 9 MiB and 5 bytes, 9,437,189 in all; the 5 makes the last piece a partial one.
    const std::size_t big = (std::size_t(9) << 20) + 5; // beyond several read pieces
    const Case cases[] = {
        {"empty", 0, 0, noLimit, 0},
        {"small", 5, 5, noLimit, 5},
        {"large", big, big, noLimit, big},
        {"grew a little", 100, 60, noLimit, 100},
        {"grew a lot", big, 3, noLimit, big},
        {"reports no size", 70'000, 0, noLimit, 70'000},
        {"shrank", 10, 4000, noLimit, 10},
        {"at the limit", 100, 100, 100, 100},
        // One byte beyond the limit tells the caller that there is more.
        {"above the limit", 100, 100, 99, 100},
        {"far above the limit", big, big, 1000, 1001},
        {"grew above the limit", big, 10, 1000, 1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string content = pattern(c.contentSize);
        FileStream stream(CountedRef<ContentStream>::create(content, c.reportedSize));
        const std::string read = stream.readAll(c.limit);
        EXPECT_EQ(read.size(), c.expectedSize);
        // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of text.
        EXPECT_TRUE(read == content.substr(0, c.expectedSize));
    }
}

TEST(FileStreamReadAll, StartsAtThePosition)
{
    FileStream stream(CountedRef<ContentStream>::create("0123456789", 10));
    stream.seek(4);
    EXPECT_EQ(stream.readAll(), "456789");
    // At the end a further call gives an empty string, not an error.
    EXPECT_EQ(stream.readAll(), "");
}

TEST(FileStreamReadAll, ReadsAKnownSizeWithoutSpareRoom)
{
    // The smallest size commonly fits into the string object itself; the other two need memory
    // from the heap.
    for (std::size_t size : {std::size_t(5), std::size_t(3000), std::size_t(300'000)}) {
        SCOPED_TRACE(size);
        auto impl = CountedRef<ContentStream>::create(pattern(size), size);
        // The test keeps its own reference to the stream behind it, so that it can read the
        // counter afterwards.
        FileStream stream(impl);
        const std::string read = stream.readAll();
        EXPECT_EQ(read.size(), size);
        EXPECT_LE(read.capacity(), std::max<std::size_t>(size, 15)); // 15: what a string holds in place
        // The reported size may be out of date, so a second read has to confirm the end by
        // returning 0. That check must not enlarge the string, which the capacity above would
        // show.
        EXPECT_EQ(impl->reads, 2); // the content, then its end
    }
}

} // namespace
} // namespace quillo
