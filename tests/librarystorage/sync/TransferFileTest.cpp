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
#include "tests/support/LogCapture.h"
#include "tests/support/LoopTest.h"
#include "tests/support/RandomBytes.h"
#include "tests/support/TempDir.h"

namespace quillo::sync {
namespace {

// Names of all entries ending in ".tmp" at any depth below the folder. The tests pass the whole
// temporary folder, so a leftover is found wherever it was put, not just beside the target.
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
    // The checksum wanted is that of the whole content in every case, so a case differs only in
    // what is sent, which size is announced and where it fails. "Cut short" ends like a complete
    // stream and, with no size given, only the checksum can tell. For "connection lost", full
    // reads of 65,536 bytes bring 655,360 after ten; the eleventh finds the limit of 600,000
    // passed and throws before all 700,000 are out.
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
        // A failure has two outcomes to check: an old file must keep its content, and a target
        // that was absent must stay absent.
        for (const bool targetExists : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (targetExists ? ", over an old version" : ""));
            test::TempDir temp;
            const auto folder = temp.path() / "lib" / "Trip";
            const auto target = folder / "IMG_1.JPG";
            // Without an old version not even lib/Trip exists in the fresh temporary folder, so
            // the transfer has to make the folders itself.
            if (targetExists)
                temp.write("lib/Trip/IMG_1.JPG", previous);
            const FileTime time = FileTime(std::chrono::seconds(1'700'000'000));
            bool placed = false;
            test::runInLoop([&] {
                TransferPlacing placing;
                // Throwing here refuses the file although size and checksum match. The error has
                // to come out of transferFile, with placed not called.
                placing.check = [&] {
                    if (c.refuseAtPlacing)
                        throw std::runtime_error("The file changed meanwhile");
                };
                placing.placed = [&] { placed = true; };
                const TransferTarget wanted{urlNode(target), test::checksumOf(content), c.size, time};
                try {
                    transferFile(test::contentStream(c.sent, 65'536, c.failAfter), wanted, placing);
                    // Reached only when nothing was thrown, so it fails for a case that names an
                    // error. The handler checks the reverse: a case without an error must not get
                    // there.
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
                // The file system reports times on the file clock, so the wanted system time is
                // converted before comparing. It is a whole number of seconds, which leaves no
                // fraction to be rounded away.
                EXPECT_TRUE(std::filesystem::last_write_time(target) == std::chrono::file_clock::from_sys(time));
            } else if (targetExists) {
                EXPECT_EQ(test::readNative(target), previous);
            } else {
                EXPECT_FALSE(std::filesystem::exists(target));
            }
        }
    }
}

// With a place to set aside into, a file found at the target is replaced
// only when it holds the received content or the version known before; any
// other is set aside first, under a free name, with a warning naming both
// plain paths.
TEST(TransferFileTest, AnotherVersionAtTheTargetIsSetAsideBeforeTheFileIsPlaced)
{
    const std::string content = "<x:xmpmeta>Sunset</x:xmpmeta>";
    const std::string known = "<x:xmpmeta>Trip</x:xmpmeta>";
    const std::string madeHere = "<x:xmpmeta>Beach</x:xmpmeta>";
    struct Case {
        const char* name;
        std::optional<std::string> atTarget;
        bool knownReplaceable;
        bool asideTaken;
        const char* setAsideAs; // null: nothing set aside
    };
    // The last three cases hold a version that is neither the received content nor an accepted old
    // one. Knowing an earlier checksum does not help when the target differs from it, and a taken
    // name yields "IMG 1 (1).xmp" instead of overwriting.
    const Case cases[] = {
        {"nothing at the target", std::nullopt, false, false, nullptr},
        {"the received content", content, false, false, nullptr},
        {"the version known before", known, true, false, nullptr},
        {"a version made here", madeHere, false, false, "remotely-deleted/Trip Two/IMG 1.xmp"},
        {"a version made here, not the one known before", madeHere, true, false,
         "remotely-deleted/Trip Two/IMG 1.xmp"},
        {"a version made here, its name taken in remotely-deleted", madeHere, false, true,
         "remotely-deleted/Trip Two/IMG 1 (1).xmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir temp;
        const auto library = temp.path() / "lib";
        const auto target = library / "Trip Two/IMG 1.xmp";
        if (c.atTarget)
            temp.write("lib/Trip Two/IMG 1.xmp", *c.atTarget);
        if (c.asideTaken)
            temp.write("lib/remotely-deleted/Trip Two/IMG 1.xmp", "set aside before");
        test::LogCapture log;
        test::runInLoop([&] {
            TransferPlacing placing;
            placing.asideTarget = urlNode(library / "remotely-deleted/Trip Two/IMG 1.xmp");
            // Left unset otherwise, so "the received content" is accepted because it equals what
            // is wanted, not because it was declared replaceable.
            if (c.knownReplaceable)
                placing.replaceable = test::checksumOf(known);
            const TransferTarget wanted{urlNode(target), test::checksumOf(content), std::nullopt, FileTime{}};
            transferFile(test::contentStream(content), wanted, placing);
        });
        EXPECT_EQ(test::readNative(target), content);
        if (c.asideTaken) {
            // The file set aside earlier must survive; the newcomer takes the next free name.
            EXPECT_EQ(test::readNative(library / "remotely-deleted/Trip Two/IMG 1.xmp"), "set aside before");
        }
        std::vector<std::string> warnings;
        // Only lines about setting aside are counted, so other log output does not disturb the
        // expected number.
        for (const std::string& line : log.lines())
            if (line.find("set aside") != std::string::npos)
                warnings.push_back(line);
        if (!c.setAsideAs) {
            EXPECT_FALSE(std::filesystem::exists(library / "remotely-deleted/Trip Two/IMG 1 (1).xmp"));
            // No case without a set-aside file has a taken name, so here the folder must not have
            // been created at all.
            EXPECT_EQ(std::filesystem::exists(library / "remotely-deleted"), c.asideTaken);
            // The streamed message is evaluated only when the expectation fails, that is, when
            // there is a first warning to show.
            EXPECT_TRUE(warnings.empty()) << warnings.front();
            continue;
        }
        EXPECT_EQ(test::readNative(library / c.setAsideAs), madeHere);
        // ASSERT leaves the test on a mismatch, which keeps the index below within the list.
        ASSERT_EQ(warnings.size(), 1u);
        // Both paths are expected as native paths with their spaces, as in "Trip Two/IMG 1.xmp",
        // not in the percent-encoded form of a URL.
        EXPECT_NE(warnings[0].find(target.string() + " was made here and on another device; the version made here "
                                                     "was set aside as " + (library / c.setAsideAs).string()),
                  std::string::npos)
            << warnings[0];
        EXPECT_TRUE(temporaryFilesBelow(temp.path()).empty());
    }
}

} // namespace
} // namespace quillo::sync
