/*
 * Checks how FileOutputRange splits its output into stream writes and how it encodes code points.
 * A recording stream takes the place of a real target and keeps what arrives. The buffering cases
 * compare write sizes and the buffered count before calling flush, because flush empties the
 * buffer and would add a write. The joined bytes are compared afterwards, when nothing is held
 * back.
 */
#include "base/structuredlog/FileOutputRange.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillo::file_output_range_test {
namespace {

// Keeps every write as it arrived.
class RecordingStream : public FileOutputRange::Stream {
public:
    // Copies the bytes, because the view may point into a buffer that is refilled after this call.
    void write(std::string_view bytes) override { writes.emplace_back(bytes); }
    void flush() override { ++flushes; }

    std::vector<std::size_t> writeSizes() const
    {
        std::vector<std::size_t> sizes;
        for (const auto& w : writes)
            sizes.push_back(w.size());
        return sizes;
    }
    std::string joined() const
    {
        std::string all;
        for (const auto& w : writes)
            all += w;
        return all;
    }

    std::vector<std::string> writes;
    int flushes = 0;
};

// Distinct bytes so that order errors show.
std::string pattern(std::size_t n, std::size_t seed = 0)
{
    std::string s;
    // With seed 7 the text starts at 'h', so swapping the two puts of a case changes the joined
    // result.
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + (i + seed) % 26));
    return s;
}

struct BufferingCase {
    // Also used as the test name, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    std::size_t first;  // bytes put first
    std::size_t second; // bytes put next (0: none)
    std::vector<std::size_t> writes;
    std::size_t buffered;
    friend void PrintTo(const BufferingCase& c, std::ostream* os) { *os << c.name; }
};

class FileOutputRangeBufferingTest : public testing::TestWithParam<BufferingCase> {};

TEST_P(FileOutputRangeBufferingTest, WritesThroughTheBufferOrDirectly)
{
    const BufferingCase& c = GetParam();
    RecordingStream stream;
    FileOutputRange range(stream);
    const std::string first = pattern(c.first);
    const std::string second = pattern(c.second, 7);
    range.put(first);
    if (c.second > 0)
        range.put(second);

    EXPECT_EQ(stream.writeSizes(), c.writes);
    EXPECT_EQ(range.buffered(), c.buffered);
    range.flush();
    EXPECT_EQ(stream.joined(), first + second);
    // One flush in total means that put must not flush the stream itself.
    EXPECT_EQ(stream.flushes, 1);
}

// Held plus new bytes decide the path: 10 + 1013 = 1023 still goes through the 512-byte buffer and
// leaves 511, while 10 + 1014 = 1024 writes the 10 held bytes, then the 1014 in one piece.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FileOutputRangeBufferingTest,
    testing::Values(BufferingCase{"below_buffer", 511, 0, {}, 511},
                    BufferingCase{"exactly_512_fills_and_writes_the_buffer", 512, 0, {512}, 0},
                    BufferingCase{"1023_goes_through_the_buffer", 1023, 0, {512}, 511},
                    BufferingCase{"1024_bypasses_the_buffer", 1024, 0, {1024}, 0},
                    BufferingCase{"buffered_bytes_go_first_when_the_sum_reaches_1024", 10, 1014, {10, 1014}, 0},
                    BufferingCase{"sum_1023_stays_buffered", 10, 1013, {512}, 511},
                    BufferingCase{"buffer_fills_across_puts", 300, 300, {512}, 88}),
    [](const testing::TestParamInfo<BufferingCase>& info) { return std::string(info.param.name); });

TEST(FileOutputRangeTest, FlushOfAnEmptyBufferOnlyFlushesTheStream)
{
    RecordingStream stream;
    FileOutputRange range(stream);
    range.flush();
    EXPECT_TRUE(stream.writes.empty());
    EXPECT_EQ(stream.flushes, 1);
}

TEST(FileOutputRangeTest, CodePointsAreWrittenAsUtf8AndInvalidOnesAsReplacement)
{
    RecordingStream stream;
    FileOutputRange range(stream);
    range.put('A');
    range.put(U'\u00E9');
    range.put(U'\u20AC');
    range.put(U'\U0001F600');
    // Built by casts, because a character literal cannot name a surrogate or a value above
    // 0x10FFFF.
    range.put(char32_t(0xD800));   // surrogate
    range.put(char32_t(0x110000)); // beyond Unicode
    range.put(std::u32string_view(U"x\u00FC"));
    range.flush();
    // The four valid characters take 1, 2, 3 and 4 bytes; EF BF BD is U+FFFD, once per invalid
    // value.
    EXPECT_EQ(stream.joined(), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBDx\xC3\xBC");
}

} // namespace
} // namespace quillo::file_output_range_test
