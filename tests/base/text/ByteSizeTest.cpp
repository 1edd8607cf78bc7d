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
        {1000, 0, "0.98 KiB"},
        {1023, 0, "1.00 KiB"},
        {1536, 0, "1.50 KiB"},
        {10240, 0, "10.0 KiB"},
        {102400, 0, "100 KiB"},
        {1023999, 0, "1000 KiB"},
        {1048576, 0, "1.00 MiB"},
        {1024ull * 1024 * 1024 * 5 / 2, 0, "2.50 GiB"},
        {1024ull << 40, 0, "1.00 PiB"},
        // A photo library of 80,424,550 bytes: 76.7 of the 1024² bytes the unit names.
        {80'424'550, 0, "76.7 MiB"},
        {500, 2000000, "0.00 MiB"},
        {5000, 500, "5000 B"},
        {1536, 1048576, "0.00 MiB"},
        {5242880, 1048576, "5.00 MiB"},
        {std::numeric_limits<std::uint64_t>::max(), 0, "16.0 EiB"},
        // a part much larger than the size that fixes the unit keeps every digit
        {std::numeric_limits<std::uint64_t>::max(), 1000, "18014398509481984.00 KiB"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytesString(c.val, c.scaleRef), c.expected) << c.val << " / " << c.scaleRef;
}

} // namespace
} // namespace quillo
