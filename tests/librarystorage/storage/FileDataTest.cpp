// Files read by strong checksum and their weak checksums.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/text/Hex.h"
#include "tests/librarystorage/storage/FileWorld.h"
#include "tests/support/MessageOf.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

std::string readAll(FileStream stream)
{
    std::string bytes(stream.size(), '\0');
    stream.read(std::as_writable_bytes(std::span(bytes.data(), bytes.size())));
    return bytes;
}

class FileDataTest : public ::testing::Test {
protected:
    test::TempDir temp;
};

TEST_F(FileDataTest, AFileIsServedByItsChecksum)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto file = world.add(world.nodes.folder, "sub/a.jpg", "the content");
        EXPECT_EQ(readAll(world.storage->loadFileData(file.checksum(), false)), "the content");

        FixedBytes<28> unknown{};
        unknown[27] = 0xab;
        EXPECT_EQ(test::messageOf([&] { world.storage->loadFileData(unknown, false); }),
            "No matching file found for hash value: " + std::string(54, '0') + "AB");
    });
}

TEST_F(FileDataTest, ALinkIsNeverServed)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        std::ofstream(temp.path() / "secret") << "outside";
        const auto file = world.add(world.nodes.event, "a.jpg", "outside");
        fs::remove(world.trip() / "a.jpg");
        fs::create_symlink(temp.path() / "secret", world.trip() / "a.jpg");
        EXPECT_EQ(test::messageOf([&] { world.storage->loadFileData(file.checksum(), false); }),
            "Failed to physically find file that matches hash value: " + toHex(file.checksum(), true));
        EXPECT_EQ(test::messageOf([&] { world.storage->determineWeakChecksum(file); }),
            "Refusing to read the symbolic link " + file.url().toString());
    });
}

TEST_F(FileDataTest, TheWeakChecksumFollowsTheContentAndIsStored)
{
    test::runInLoop([&] {
        test::FileWorld world(temp);
        const auto file = world.add(world.nodes.event, "a.jpg", "first content");
        const auto first = world.storage->determineWeakChecksum(file);
        EXPECT_EQ(first, calculateWeakChecksum(file.url().url()));
        EXPECT_EQ(file.weakChecksum(), first);

        const auto path = world.trip() / "a.jpg";
        std::ofstream(path) << "second content";
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
        const auto second = world.storage->determineWeakChecksum(file);
        EXPECT_NE(second, first);
        EXPECT_EQ(second, calculateWeakChecksum(file.url().url()));
        EXPECT_EQ(file.weakChecksum(), second);

        fs::remove(path);
        EXPECT_EQ(test::messageOf([&] { world.storage->determineWeakChecksum(file); }),
            "Failed to lookup file " + file.url().toString());
        EXPECT_EQ(file.weakChecksum(), second);
    });
}

} // namespace
} // namespace quillo
