#include "librarystorage/sync/CachedFileInfoFetcher.h"

#include <gtest/gtest.h>

#include <chrono>

#include "filesystem/metadata/MetadataTime.h"
#include "tests/librarystorage/sync/SyncWorld.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo::sync {
namespace {

// The first byte is the one that differs between calls, and it matches the keys 1, 2 and 3 of the
// peer's answers.
StrongChecksum checksumStarting(std::uint8_t first)
{
    StrongChecksum checksum{};
    checksum[0] = first;
    checksum[27] = 0x5a;
    return checksum;
}

TEST(CachedFileInfoFetcherTest, TheBasicAnswerIsAskedOncePerChecksumAndFullAnswersAlways)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        world::SyncPair pair(temp.path());
        FileInformation readable;
        readable.accessible = true;
        readable.fileSize = 10;
        FileInformation sidecarOnly;
        sidecarOnly.xmpMetadata = "<x:xmpmeta/>";
        // Key 4 is left out on purpose, so that a question about it fails.
        pair.peer.fileInformation = {{1, readable}, {2, sidecarOnly}, {3, FileInformation{}}};
        CachedFileInfoFetcher fetcher(pair.peer.getter(), pair.sourceID);
        // Reads the counter afresh at each call, so the numbers expected below are running totals.
        const auto asked = [&] { return pair.peer.requests; };

        // No strong checksum: no question, nothing cached.
        EXPECT_FALSE(fetcher.getBasicFileInformation(StrongChecksum{}).accessible);
        EXPECT_EQ(fetcher.getFileInformation(StrongChecksum{}, 256), FileInformation{});
        EXPECT_EQ(asked(), 0);

        EXPECT_TRUE(fetcher.getBasicFileInformation(checksumStarting(1)).accessible);
        EXPECT_TRUE(fetcher.getBasicFileInformation(checksumStarting(1)).accessible);
        EXPECT_EQ(asked(), 1);
        // The basic answer for this checksum is cached by now, yet the full question still reaches
        // the peer and brings the total to 2.
        EXPECT_EQ(fetcher.getFileInformation(checksumStarting(1), 1024).fileSize, 10u);
        EXPECT_EQ(asked(), 2);
        // A newer answer replaces the cached one.
        pair.peer.fileInformation[1].accessible = false;
        // Called for its effect on the cache: it is the third request, and the basic question
        // after it sees the changed answer without a fourth.
        fetcher.getFileInformation(checksumStarting(1), 0);
        EXPECT_FALSE(fetcher.getBasicFileInformation(checksumStarting(1)).accessible);
        EXPECT_EQ(asked(), 3);

        // An XMP text alone counts as readable.
        EXPECT_TRUE(fetcher.getBasicFileInformation(checksumStarting(2)).accessible);
        EXPECT_FALSE(fetcher.getBasicFileInformation(checksumStarting(3)).accessible);
        EXPECT_EQ(asked(), 5);

        // A failure caches nothing: the next question asks again.
        EXPECT_EQ(test::messageOf([&] { fetcher.getBasicFileInformation(checksumStarting(4)); }), "No such file");
        EXPECT_EQ(test::messageOf([&] { fetcher.getBasicFileInformation(checksumStarting(4)); }), "No such file");
        EXPECT_EQ(asked(), 7);
    });
}

// The source's time arrives to the millisecond (the BSON form); its record
// of the file carries the ticks, which a transferred file gets.
TEST(CachedFileInfoFetcherTest, TheBasicTimeKeepsTheTicksOfTheSourcesRecord)
{
    test::runInLoopWithDrives([] {
        test::TempDir temp;
        world::SyncPair pair(temp.path());
        const FileTime ticks = FileTime(std::chrono::seconds(1'237'032'000)) + FileTime::duration(1'234'567);
        FileInformation information;
        information.accessible = true;
        information.fileSize = 10;
        // Rounding down drops the part below a millisecond, so this time differs from the recorded
        // one below and the check can tell which was used.
        information.timeModified = std::chrono::floor<std::chrono::milliseconds>(ticks);
        information.cachedMetadata.fileSize = 10;
        information.cachedMetadata.modifiedStdTime = stdTimeOf(ticks);
        pair.peer.fileInformation = {{1, information}};
        CachedFileInfoFetcher fetcher(pair.peer.getter(), pair.sourceID);
        EXPECT_EQ(stdTimeOf(fetcher.getBasicFileInformation(checksumStarting(1)).timeModified), stdTimeOf(ticks));
    });
}

} // namespace
} // namespace quillo::sync
