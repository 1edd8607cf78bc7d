/*
 * Checks that UUID text is read in several spellings but written in one, that broken text throws,
 * and that random UUIDs carry the right marker bits.
 */
#include <gtest/gtest.h>

#include "base/text/Uuid.h"

namespace quillo {
namespace {

TEST(Uuid, ParsesLenientlyAndWritesCanonicalText)
{
    const std::string canonical = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";
    for (const char* text : {"0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9", "{0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9}\n",
                             "0a1b2c3d4e5f40718293a4b5c6d7e8f9", "0a-1b-2c-3d4e5f40718293a4b5c6d7e8f9"})
        EXPECT_EQ(uuidToString(parseUuid(text)), canonical) << text;
}

TEST(Uuid, RejectsBrokenText)
{
    // The third text has 31 digits and the fourth 34 instead of 32; the sixth has a hyphen inside
    // a byte.
    for (const char* text : {"", "garbage", "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f", "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9aa",
                             "0a1b2c3d--4e5f-4071-8293-a4b5c6d7e8f9", "0a1-b2c3d4e5f40718293a4b5c6d7e8f9", "0a1b2c3d 4e5f40718293a4b5c6d7e8f9"})
        EXPECT_THROW(parseUuid(text), std::runtime_error) << text;
}

TEST(Uuid, RandomOnesAreVersionFourAndDiffer)
{
    auto a = randomUuid();
    auto b = randomUuid();
    EXPECT_NE(a, b);
    EXPECT_EQ(a[6] >> 4, 4);
    EXPECT_EQ(a[8] >> 6, 2);
    // Six bytes give 12 digits and two hyphens, so index 14 is the version digit.
    EXPECT_EQ(uuidToString(a)[14], '4');
}

} // namespace
} // namespace quillo
