#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "support/TempDir.h"

namespace quillo::test {
namespace {

// A death test runs the test again in a child that dies before its folders
// can go: they are made below the root of the run, which its process removes.
TEST(TempDirDeathTest, TheReRunOfADeathTestMakesItsFolderBelowTheRootOfTheRun)
{
    TempDir dir;
    const char* root = std::getenv("QUILLO_TEST_TEMP_ROOT");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(dir.path().parent_path(), std::filesystem::path(root));
    EXPECT_DEATH(
        {
            std::cerr << "made below " << dir.path().parent_path().string() << "\n";
            std::abort();
        },
        "made below " + std::string(root));
}

} // namespace
} // namespace quillo::test
