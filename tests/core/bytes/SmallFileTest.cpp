/*
 * Checks readSmallFile against real files: content that fits the bound comes back whole, a larger
 * file gives an empty result, and one that cannot be read throws. The fixture owns a folder made
 * before each test body and removed after it; write() puts the content there and hands back the
 * path to read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/bytes/SmallFile.h"

namespace quillo {
namespace {

class SmallFileTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& bytes)
    {
        const auto file = m_folder / "record";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is returned.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::filesystem::path m_folder = [] {
        auto folder = std::filesystem::temp_directory_path() / ("small-file-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        return folder;
    }();
};

TEST_F(SmallFileTest, AFileUpToTheBoundIsReadWholeAndALargerOneNot)
{
    const std::string large(200 * 1024 + 7, 'x'); // spans several read steps
    struct Case {
        std::size_t size;
        std::size_t bound;
        bool read;
    };
    for (const Case& c : {Case{0, 10, true}, Case{10, 10, true}, Case{11, 10, false}, Case{large.size(), large.size(), true},
                          Case{large.size(), large.size() - 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, bound " << c.bound);
        const std::string bytes = large.substr(0, c.size);
        const auto text = readSmallFile(write(bytes), c.bound);
        ASSERT_EQ(text.has_value(), c.read);
        if (c.read) {
            EXPECT_EQ(*text, bytes);
        }
    }
}

TEST_F(SmallFileTest, AnEndlessFileIsReadNoFurtherThanTheBound)
{
    // /dev/zero has no end, so a reader that first looked for one would never return.
    EXPECT_FALSE(readSmallFile("/dev/zero", 1 << 20).has_value());
}

TEST_F(SmallFileTest, AFileThatCannotBeReadIsAnError)
{
    EXPECT_THROW(readSmallFile(m_folder / "missing", 10), std::runtime_error);
    EXPECT_THROW(readSmallFile(m_folder, 10), std::runtime_error); // a folder
}

} // namespace
} // namespace quillo
