/*
 * Checks that checksums turn into cache names and paths and back again, and that near misses are
 * turned away. The first test goes from checksum to name and path, the second feeds folder and
 * name pairs back in, and the third covers the numeric names of downloads.
 */
#include <gtest/gtest.h>

#include "librarystorage/jit/CacheEntryNames.h"

namespace quillo::jit {
namespace {

// These 56 upper-case digits spell 28 bytes, and the first two, 01, give the folder.
const std::string hex = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF01234567";

TEST(CacheEntryNames, NamesAndPathsOfCopies)
{
    const StrongChecksum checksum = toStrongChecksum(hex);
    EXPECT_EQ(checksumName(checksum), hex);
    EXPECT_EQ(cachedFilePath(checksum), std::filesystem::path("01") / hex);
}

TEST(CacheEntryNames, OnlyTheCanonicalNameInItsOwnFolderIsACopy)
{
    std::string lower = hex;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return std::tolower(c); });
    struct Case {
        std::string folder, name;
        bool copy;
    };
    const Case cases[] = {
        {"01", hex, true},
        {"01", lower, false},
        {"02", hex, false},
        {"01", hex + "0", false},
        {"01", hex.substr(0, 55), false},
        {"01", hex.substr(0, 55) + "G", false},
        {"01", hex.substr(0, 55) + " ", false},
        {"01", "", false},
        {"", hex, false},
    };
    for (const Case& c : cases) {
        auto checksum = cachedFileChecksum(c.folder, c.name);
        EXPECT_EQ(checksum.has_value(), c.copy) << c.folder << "/" << c.name;
        if (checksum) {
            EXPECT_EQ(checksumName(*checksum), c.name);
        }
    }
}

TEST(CacheEntryNames, DownloadTemporariesAreDecimalNumbers)
{
    EXPECT_TRUE(isDownloadTemporaryName("0"));
    // The largest 32-bit number has ten digits, so the eleven digits refused below are already too
    // many.
    EXPECT_TRUE(isDownloadTemporaryName(downloadTemporaryName(4294967295u)));
    EXPECT_FALSE(isDownloadTemporaryName(""));
    EXPECT_FALSE(isDownloadTemporaryName("12345678901"));
    EXPECT_FALSE(isDownloadTemporaryName("12a"));
    EXPECT_FALSE(isDownloadTemporaryName("-1"));
    EXPECT_FALSE(isDownloadTemporaryName(".123"));
}

} // namespace
} // namespace quillo::jit
