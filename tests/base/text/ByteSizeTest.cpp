#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "base/text/ByteSize.h"

namespace quillo {
namespace {

TEST(ByteSizeTest, Texts)
{
    struct Case {
        std::uint64_t val;
        std::uint64_t scaleRef;
        const char* expected;
    };
    const Case cases[] = {
        {0, 0, "0 B"},
        {999, 0, "999 B"},
        {1000, 0, "0.98 KB"},
        {1023, 0, "1.00 KB"},
        {1536, 0, "1.50 KB"},
        {10240, 0, "10.0 KB"},
        {102400, 0, "100 KB"},
        {1023999, 0, "1000 KB"},
        {1048576, 0, "1.00 MB"},
        {1024ull * 1024 * 1024 * 5 / 2, 0, "2.50 GB"},
        {1024ull << 40, 0, "1.00 PB"},
        {500, 2000000, "0.00 MB"},
        {5000, 500, "5000 B"},
        {1536, 1048576, "0.00 MB"},
        {5242880, 1048576, "5.00 MB"},
        {std::numeric_limits<std::uint64_t>::max(), 0, "16.0 EB"},
        // a part much larger than the size that fixes the unit keeps every digit
        {std::numeric_limits<std::uint64_t>::max(), 1000, "18014398509481984.00 KB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytesString(c.val, c.scaleRef), c.expected) << c.val << " / " << c.scaleRef;
}

} // namespace
} // namespace quillo
