// One file from a peer into its place: renamed onto the target only once
// its size and checksum match; a failure leaves the target as it was and no
// temporary file.
#include "librarystorage/sync/TransferFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "filesystem/url/URLNode.h"
#include "tests/librarystorage/sync/TransferSupport.h"
#include "tests/support/LoopTest.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"

namespace quillo::sync {
namespace {

std::vector<std::string> temporaryFilesBelow(const std::filesystem::path& folder)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().ends_with(".tmp"))
            found.push_back(entry.path().filename().string());
    }
    return found;
}

TEST(TransferFileTest, PlacesTheFileOnlyWhenSizeAndChecksumMatch)
{
    const std::string content = test::randomBytes(700'000, 11);
    const std::string previous = "the old version";
    struct Case {
        const char* name;
        std::string sent;
        std::optional<std::uint64_t> size;
        std::size_t failAfter;
        bool refuseAtPlacing;
        const char* error; // empty: placed
    };
    const std::vector<Case> cases = {
        {"whole", content, content.size(), std::string::npos, false, ""},
        {"size unknown", content, std::nullopt, std::string::npos, false, ""},
        {"other content", test::randomBytes(700'000, 12), std::nullopt, std::string::npos, false, "checksum"},
        {"cut short", content.substr(0, 600'000), std::nullopt, std::string::npos, false, "checksum"},
        {"size differs", content, content.size() + 1, std::string::npos, false, "expected 700001"},
        {"connection lost", content, std::nullopt, 600'000, false, "Connection lost"},
        {"refused under the lock", content, std::nullopt, std::string::npos, true, "changed meanwhile"},
    };
    for (const Case& c : cases) {
        for (const bool targetExists : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (targetExists ? ", over an old version" : ""));
            test::TempDir temp;
            const auto folder = temp.path() / "lib" / "Trip";
            const auto target = folder / "IMG_1.JPG";
            if (targetExists)
                temp.write("lib/Trip/IMG_1.JPG", previous);
            const FileTime time = FileTime(std::chrono::seconds(1'700'000'000));
            bool placed = false;
            test::runInLoop([&] {
                TransferPlacing placing;
                placing.check = [&] {
                    if (c.refuseAtPlacing)
                        throw std::runtime_error("The file changed meanwhile");
                };
                placing.placed = [&] { placed = true; };
                const TransferTarget wanted{urlNode(target), test::checksumOf(content), c.size, time};
                try {
                    transferFile(test::contentStream(c.sent, 65'536, c.failAfter), wanted, placing);
                    EXPECT_STREQ(c.error, "");
                } catch (const std::runtime_error& e) {
                    EXPECT_NE(std::string(c.error), "");
                    EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
                }
            });
            const bool wantPlaced = std::string(c.error).empty();
            EXPECT_EQ(placed, wantPlaced);
            EXPECT_TRUE(temporaryFilesBelow(temp.path()).empty());
            if (wantPlaced) {
                EXPECT_EQ(test::readNative(target), content);
                EXPECT_TRUE(std::filesystem::last_write_time(target) == std::chrono::file_clock::from_sys(time));
            } else if (targetExists) {
                EXPECT_EQ(test::readNative(target), previous);
            } else {
                EXPECT_FALSE(std::filesystem::exists(target));
            }
        }
    }
}

} // namespace
} // namespace quillo::sync
