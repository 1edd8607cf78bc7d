/*
 * Checks the life of a temporary key folder: distinct names under one base, access for the owner
 * alone, and removal with its contents either by remove() or at the end of the scope.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "librarybase/pairing/TransientKeyFolder.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

TEST(TransientKeyFolder, IsFreshAndPrivateAndGoesWithItsContents)
{
    test::TempDir base;
    // Copied out of the scope so that the path can still be checked after the folder object is
    // destroyed.
    fs::path kept;
    {
        TransientKeyFolder first(base.path());
        TransientKeyFolder second(base.path());
        kept = first.path();
        EXPECT_EQ(first.path().parent_path(), base.path());
        EXPECT_TRUE(first.path().filename().string().starts_with(TransientKeyFolder::namePrefix));
        EXPECT_NE(first.path(), second.path());
        struct stat info{};
        ASSERT_EQ(::stat(first.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700);
        // Nested contents make the destructor prove that it deletes recursively.
        base.write((first.path().filename() / "devices" / "peer.json").string(), "{}");
        base.write((first.path().filename() / "key.pem").string(), "key");
        // False goes with a folder that is gone, as the next check shows; second's destructor then
        // meets a folder already removed.
        EXPECT_FALSE(second.remove());
        EXPECT_FALSE(fs::exists(second.path()));
        EXPECT_FALSE(second.remove()); // once only
    }
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(test::listFiles(base.path()).empty());
}

TEST(TransientKeyFolder, ABaseThatCannotHoldItIsRefused)
{
    test::TempDir base;
    base.write("file", "");
    EXPECT_THROW(TransientKeyFolder(base.path() / "file"), std::system_error);
    EXPECT_THROW(TransientKeyFolder(base.path() / "missing"), std::system_error);
}

} // namespace
} // namespace quillo
