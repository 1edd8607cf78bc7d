/*
 * Follows a file through FileFetcher: whether it is wanted, how its checksum is queued, how its
 * bytes are copied and put in place, and what stays behind when that fails. FetchFixture supplies
 * a library with one event folder, a remote instance and a handler that maps file URLs to sources.
 * Some tests queue work with collect or requestFile and wait for the fetcher's own pass to take it
 * up, while others call downloadFile directly to see its result. The outcome is read from the
 * file's local flags, the folder on disk and the log. Each test shuts its fetchers down before
 * they go out of scope.
 */
#include "librarystorage/registry/FileFetcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "base/drives/DriveList.h"
#include "base/storage/Storage.h"
#include "base/url/URL.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "tests/library/support/CachedLibraryFolder.h"
#include "tests/librarystorage/registry/FetchFixture.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/DriveLoopTest.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MemoryStorage.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {
namespace {

using namespace fakes;
using test::MemoryStorage;

std::string contentOf(const std::filesystem::path& path)
{
    return test::readNative(path);
}

// The queue holds checksums, not files: the two requests with fill 1 come from two different nodes
// and still give a single entry. The later request for 2 stands in front of 1.
TEST(FileFetcherTest, RequestsQueueNewestFirstOnceAndTheQueueGrowsWithoutLoss)
{
    test::runOnVirtualTime([] {
        FileFetcher fetcher([] { return std::vector<PayloadRef>{}; });
        Library library;
        auto file = [&](std::uint8_t fill) {
            FileNodeData data;
            data.checksum = checksumOf(fill);
            return library.create(std::move(data));
        };
        fetcher.requestFile(file(0));  // no checksum yet
        fetcher.requestFile(file(1));
        fetcher.requestFile(file(1));
        fetcher.requestFile(file(2));
        EXPECT_EQ(fetcher.queue(), (std::deque<StrongChecksum>{checksumOf(2), checksumOf(1)}));

        // Requests one file more than 4096, each with its own checksum, and expects all of them to
        // be kept while the capacity reaches the next power of two, 8192.
        FileFetcher big([] { return std::vector<PayloadRef>{}; });
        for (int i = 0; i < 4097; ++i) {
            StrongChecksum checksum{};
            // The low and high byte of i make the checksums distinct: i = 4096 gives 0 and 16, i =
            // 255 gives 255 and 0.
            checksum[0] = static_cast<std::uint8_t>(i & 0xff);
            checksum[1] = static_cast<std::uint8_t>(i >> 8);
            // Keeps the checksum for i = 0 from being all zero bytes, which could pass for a file
            // without a checksum and leave the queue one short.
            checksum[2] = 1;
            FileNodeData data;
            data.checksum = checksum;
            big.requestFile(library.create(std::move(data)));
        }
        EXPECT_EQ(big.queue().size(), 4097u);
        EXPECT_EQ(big.capacity(), 8192u);
        fetcher.shutdown();
        big.shutdown();
    });
}

// A file is needed when it is missing, neither in the trash nor in the just-in-time cache, and its
// folder is either to be stored locally or already here. Each refused row differs from an accepted
// one in a single flag, so a failure points at the condition that broke.
TEST(FileFetcherTest, OnlyMissingFilesOfWantedFoldersAreFetched)
{
    struct Case {
        const char* name;
        bool storeLocally;
        bool folderMissing;
        bool fileMissing;
        bool inTrash;
        bool jitCache;
        bool needed;
    };
    const Case cases[] = {
        {"folder to be stored locally", true, true, true, false, false, true},
        {"folder exists here", false, false, true, false, false, true},
        {"folder neither stored nor here", false, true, true, false, false, false},
        {"file present", true, true, false, false, false, false},
        {"file in the trash", true, true, true, true, false, false},
        {"file in the just-in-time cache", true, true, true, false, true, false},
    };
    test::runInLoopWithDrives([&] {
        for (const Case& c : cases) {
            FetchFixture f;
            f.event.runtimeFlags().storeLocally(c.storeLocally);
            f.event.localFlags().missing(c.folderMissing);
            auto file = f.addMissingFile("a.jpg", 1);
            file.localFlags().missing(c.fileMissing);
            file.flags().inTrash(c.inTrash);
            file.localFlags().jitCache(c.jitCache);
            EXPECT_EQ(FileFetcher::needsDownload(file), c.needed) << c.name;
            f.fetcher.shutdown();
        }
    });
}

// The modification time of a local file in 100 ns ticks since 1970.
std::int64_t modifiedTicks(const std::filesystem::path& path)
{
    // Returns -1 when the file cannot be read. Otherwise seconds and nanoseconds are joined and
    // the part below 100 ns is cut off: 2 s and 550 ns give 20,000,000 + 5 = 20,000,005.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 10'000'000 + info.st_mtim.tv_nsec / 100;
}

// Bytes that differ from block to block, so a block out of order shows.
std::string patterned(std::size_t size)
{
    // i * 131 alone repeats every 256 bytes, which would make all blocks of 65536 bytes equal.
    // Adding the block number shifts each block: byte 0 is 0, byte 65536 is 1. The pattern as a
    // whole repeats only after 256 such blocks, 16 MiB, which is more than the largest size used
    // here.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 65536) & 0xff);
    return bytes;
}

TEST(FileFetcherTest, AMissingFileIsFetchedIntoItsFolderWithTheSourceTime)
{
    // A source the handler names as a local file, and one it serves as a
    // stream of its own (large enough for several copy blocks).
    struct Case {
        const char* name;
        bool streamed;
        std::size_t size;
    };
    // A size of 7 is the length of "picture" and selects that text as content; the other sizes get
    // patterned bytes. A case with a new size of 7 would therefore get the text too.
    for (const Case& c : {Case{"local file", false, 7}, Case{"local file, 3 MiB", false, 3 << 20},
                          Case{"stream", true, 7}, Case{"stream, 13 MiB", true, 13 << 20}}) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            FetchFixture f;
            auto file = f.addMissingFile("a.jpg", 1);
            const std::string content = c.size == 7 ? std::string("picture") : patterned(c.size);
            std::int64_t expectedTime = 0;
            if (c.streamed) {
                MemoryStorage& memory = MemoryStorage::fresh();
                auto source = memory.put("/source", content);
                // The handler finds a source by the text of the file's URL, so the entry has to be
                // made with the same getQuilloFileURL call that the fetch leads to. The source's
                // time is compared directly with modifiedTicks, so both must count 100 ns ticks
                // since 1970.
                f.handler.sources[getQuilloFileURL(file).toString()] = parseURLNode("mem:/source").url();
                expectedTime = source->modified.time_since_epoch().count();
            } else {
                f.serve(file, content);
                expectedTime = modifiedTicks(f.temp.path() / "source-0");
            }
            // collect only queues: the checksum is still in the queue right after it, and the copy
            // happens while waitUntil lets the loop run.
            f.collect();
            EXPECT_EQ(f.fetcher.queue(), std::deque<StrongChecksum>{checksumOf(1)});
            waitUntil([&] { return !file.localFlags().missing(); });
            ASSERT_TRUE(std::filesystem::exists(f.target("a.jpg")));
            // EXPECT_EQ would print both strings on a failure, up to 13 MiB each.
            EXPECT_TRUE(contentOf(f.target("a.jpg")) == content);
            EXPECT_EQ(modifiedTicks(f.target("a.jpg")), expectedTime);
            EXPECT_FALSE(file.localFlags().missing());
            EXPECT_FALSE(file.localFlags().notDownloaded());
            EXPECT_TRUE(f.leftovers().empty());
            EXPECT_TRUE(f.fetcher.queue().empty());
            f.fetcher.shutdown();
        });
    }
}

// Only the first file is requested, yet both must arrive. The single queue entry stands for the
// checksum, so handling it has to go on until no missing file with that checksum is left to fetch.
TEST(FileFetcherTest, AChecksumHeldByTwoMissingFilesFetchesBothInTurn)
{
    test::runInLoopWithDrives([] {
        FetchFixture f;
        auto first = f.addMissingFile("a.jpg", 1);
        auto second = f.addMissingFile("b.jpg", 1);
        f.serve(first, "same");
        f.serve(second, "same");
        f.fetcher.requestFile(first);
        waitUntil([&] { return !first.localFlags().missing() && !second.localFlags().missing(); });
        EXPECT_FALSE(first.localFlags().missing());
        EXPECT_FALSE(second.localFlags().missing());
        EXPECT_EQ(contentOf(f.target("a.jpg")), "same");
        EXPECT_EQ(contentOf(f.target("b.jpg")), "same");
        f.fetcher.shutdown();
    });
}

// Three reasons for fetching nothing, each with a fixture of its own. They differ in what becomes
// of the queue: an offline source empties it, a failed look-up is logged, and a shutdown leaves
// the entries where they are.
TEST(FileFetcherTest, NothingIsFetchedWithoutAnOnlineSourceAHandlerOrAfterShutdown)
{
    test::runInLoopWithDrives([] {
        test::LogCapture log;
        {
            FetchFixture f;  // no other instance online
            f.remote.runtimeFlags().online(false);
            auto file = f.addMissingFile("a.jpg", 1);
            f.serve(file, "picture");
            // With the remote instance offline, collect does not even queue the file. An explicit
            // request does not depend on collect, so it is tried as well.
            f.collect();
            EXPECT_TRUE(f.fetcher.queue().empty());
            f.fetcher.requestFile(file);
            sleep(std::chrono::milliseconds(1500));
            EXPECT_TRUE(f.fetcher.queue().empty());  // dropped in its pass
            EXPECT_TRUE(file.localFlags().missing());
            f.fetcher.shutdown();
        }
        {
            FetchFixture f;  // the handler does not know the file
            auto file = f.addMissingFile("a.jpg", 1);
            f.fetcher.requestFile(file);
            waitUntil([&] { return log.contains("Failed to look up"); });
            EXPECT_TRUE(log.contains("Failed to look up " + getQuilloFileURL(file).toString() +
                                     " for fetching. Skipping download."));
            // The source is looked up before the target folder is made, so a failed look-up leaves
            // no empty folder behind.
            EXPECT_FALSE(std::filesystem::exists(f.target("a.jpg").parent_path()));
            f.fetcher.shutdown();
        }
        {
            FetchFixture f;
            auto file = f.addMissingFile("a.jpg", 1);
            f.serve(file, "picture");
            f.fetcher.requestFile(file);
            // No wait lies between the request and the shutdown, so the first file is still queued
            // when the fetcher stops. requestFile goes on accepting files after that, which gives
            // two entries, but no pass takes them up.
            f.fetcher.shutdown();
            f.fetcher.requestFile(f.addMissingFile("b.jpg", 2));
            sleep(std::chrono::milliseconds(1500));
            EXPECT_TRUE(file.localFlags().missing());
            EXPECT_EQ(f.fetcher.queue().size(), 2u);
        }
    });
}

TEST(FileFetcherTest, AFailedCopyLeavesNoTemporaryFileAndTheFileMissing)
{
    test::runInLoopWithDrives([] {
        test::LogCapture log;
        FetchFixture f;
        auto file = f.addMissingFile("a.jpg", 1);
        MemoryStorage& memory = MemoryStorage::fresh();
        // The source exists and can be looked up; it is the reading that fails. This reaches the
        // clean-up after a started copy, unlike a file the handler does not know.
        memory.put("/broken", std::string(100000, 'x'))->failReadsFrom = 1000;
        f.handler.sources[getQuilloFileURL(file).toString()] = parseURLNode("mem:/broken").url();
        f.fetcher.requestFile(file);
        waitUntil([&] { return log.contains("Failed to synchronize file a.jpg: "); });
        EXPECT_TRUE(log.contains("Failed to synchronize file a.jpg: "));
        EXPECT_TRUE(file.localFlags().missing());
        EXPECT_FALSE(std::filesystem::exists(f.target("a.jpg")));
        EXPECT_TRUE(f.leftovers().empty());
        f.fetcher.shutdown();
    });
}

// Bytes at a fetched file's place: those of a file that waits for its new
// content are its earlier version and are replaced; at the place of any
// other missing file they were made here and go to "remotely-deleted"
// first, with a warning.
TEST(FileFetcherTest, AVersionMadeHereAtTheFetchedFilesPlaceIsSetAside)
{
    struct Case {
        const char* name;
        bool awaitingContent;
    };
    for (const Case& c : {Case{"a file new from another device", false}, Case{"a file changed elsewhere", true}}) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::LogCapture log;
            FetchFixture f;
            auto file = f.addMissingFile("a.xmp", 1);
            // This flag alone decides what happens to the bytes already there. Set, they count as
            // the file's earlier version and are overwritten; clear, they count as made here and
            // are moved away before the new ones take their place.
            file.localFlags().notDownloaded(c.awaitingContent);
            f.serve(file, "their version");
            f.temp.write("lib/Trip/a.xmp", "made here");
            EXPECT_TRUE(FileFetcher::downloadFile(file));
            EXPECT_FALSE(file.localFlags().missing());
            EXPECT_EQ(contentOf(f.target("a.xmp")), "their version");
            // The path below the library folder is kept under "remotely-deleted": lib/Trip/a.xmp
            // goes to lib/remotely-deleted/Trip/a.xmp.
            const auto aside = f.temp.path() / "lib/remotely-deleted/Trip/a.xmp";
            EXPECT_EQ(std::filesystem::exists(aside), !c.awaitingContent);
            EXPECT_EQ(log.contains(f.target("a.xmp").string() + " was made here and on another device; the version "
                                                                "made here was set aside as " + aside.string()),
                      !c.awaitingContent);
            if (!c.awaitingContent) {
                EXPECT_EQ(contentOf(aside), "made here");
            }
            f.fetcher.shutdown();
        });
    }
}

// A merge that went back to a version this device had set aside lists it
// again while no device offers those bytes: the set-aside copy, under the
// file's name or a numbered form of it in any folder of "remotely-deleted",
// is copied back and also stays. One of other bytes or another name is not
// taken.
TEST(FileFetcherTest, AVersionSetAsideHereThatIsListedAgainIsCopiedBack)
{
    struct Case {
        const char* name;
        const char* setAside;
        const char* content;
        bool copied;
    };
    // A copy has to match in both name and content. The first two rows vary the folder and the
    // number, which do not matter; the others each break one condition, the last because "2x" is
    // not a plain number.
    const Case cases[] = {
        {"under its name, in the folder of an earlier event name", "2026/12-29 Trip renamed/a.xmp", "listed", true},
        {"under a numbered name", "Trip/a (2).xmp", "listed", true},
        {"with other bytes", "Trip/a.xmp", "another version", false},
        {"under another name", "Trip/b.xmp", "listed", false},
        {"under a name that is no numbered form", "Trip/a (2x).xmp", "listed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::runInLoopWithDrives([&] {
            test::LogCapture log;
            FetchFixture f;
            auto file = f.addMissingFile("a.xmp", 1);
            // Gives the file the checksum of the bytes "listed". The helper file lies beside the
            // library folder, not under "remotely-deleted", so it cannot be found as a set-aside
            // copy itself.
            file.checksum(calculateChecksum(URL::fromNativePath(f.temp.write("listed.xmp", "listed"))));
            const auto aside = f.temp.write(std::string("lib/remotely-deleted/") + c.setAside, c.content);
            // No source is served for the file, so the set-aside copy is the only way to get it.
            // The result is false when none fits, because the look-up then fails and no copy is
            // attempted.
            const bool attempted = FileFetcher::downloadFile(file);
            EXPECT_EQ(attempted, c.copied);
            EXPECT_EQ(file.localFlags().missing(), !c.copied);
            EXPECT_EQ(std::filesystem::exists(f.target("a.xmp")), c.copied);
            if (c.copied) {
                EXPECT_EQ(contentOf(f.target("a.xmp")), "listed");
                EXPECT_TRUE(log.contains(f.target("a.xmp").string() + " is listed again with a version set aside "
                                                                      "here; it is copied back from " + aside.string()))
                    << testing::PrintToString(log.lines());
            } else {
                EXPECT_TRUE(log.contains("Failed to look up"));
            }
            EXPECT_EQ(contentOf(aside), c.content);
            f.fetcher.shutdown();
        });
    }
}

// Files that arrive may name keywords that could not be read while they
// were elsewhere: a batch that placed files asks once for a keyword refresh
// of their library, one that placed none does not ask. The cache's record of
// a file that awaited new bytes, of its old ones, is read again from the
// placed bytes; the one another device sent for a new file is kept.
TEST(FileFetcherTest, ABatchThatPlacesFilesAsksForOneKeywordRefreshWithTheirRecordsUpToDate)
{
    test::runInLoopWithDrives([] {
        FetchFixture f;
        // The cache belongs to the payload, through which the fetcher reaches it. The reference
        // stays valid as long as the payload keeps this object.
        f.payload->cache = std::make_unique<ImageCache>(f.temp.path() / "cache", std::shared_ptr<RamImageCache>{}, 1);
        ImageCache& cache = *f.payload->cache;
        int refreshes = 0;
        auto counted = f.payload->signals().triggerKeywordsUpdate.connect([&] { ++refreshes; });
        const auto recordNaming = [&](Node<FileNodeData> file, const std::string& keywords) {
            Metadata record;
            record.fileSize = 5;
            record.modifiedStdTime = 1;
            ExtendedMetadataFields fields;
            fields.keywords = keywords;
            cache.setMetadata(id(file).id, record, fields);
        };
        const auto keywordsOf = [&](Node<FileNodeData> file) {
            // The callback offers an empty URLNode instead of the file, so the keywords have to
            // come from the stored record.
            return cache.loadExtendedMetadata<ImageCache::FieldKind::keywords>(id(file).id, [] { return URLNode(); });
        };
        // This file keeps the state of one that awaits new bytes, so its record "Old" is out of
        // date once they are placed and must become "Sea", the keyword in the served packet.
        auto changed = f.addMissingFile("a.xmp", 1);
        f.serve(changed, test::xmpPacket("", test::subjectBag({"Sea"})));
        recordNaming(changed, "Old");
        auto added = f.addServedFile("b.xmp", 2);
        // Clearing the flag makes this a file new to this device. Its record "Sent" already
        // describes the bytes to come and must outlive the fetch.
        added.localFlags().notDownloaded(false);
        recordNaming(added, "Sent");
        auto photo = f.addServedFile("a.jpg", 3);
        f.collect();
        waitUntil([&] { return refreshes > 0; });
        for (const auto file : {changed, added, photo})
            EXPECT_FALSE(file.localFlags().missing());
        // The wait above ends at the first refresh. This further time lets a second one show
        // itself, which would mean that files of one batch ask separately.
        sleep(std::chrono::milliseconds(1500));
        EXPECT_EQ(refreshes, 1);
        EXPECT_EQ(keywordsOf(changed), "Sea");
        EXPECT_EQ(keywordsOf(added), "Sent");

        // Nothing serves this file, so its batch places nothing and the count has to stay at 1.
        auto unserved = f.addMissingFile("c.jpg", 4);
        f.collect();
        sleep(std::chrono::milliseconds(1500));
        EXPECT_TRUE(unserved.localFlags().missing());
        EXPECT_EQ(refreshes, 1);
        // The fetcher stops before the cache, since it reads records again through the cache when
        // it places files.
        f.fetcher.shutdown();
        cache.shutdown();
    });
}

TEST(FileFetcherTest, AFileOutsideItsLibraryFolderIsNeverWritten)
{
    test::runInLoopWithDrives([] {
        test::LogCapture log;
        FetchFixture f;
        // Puts the event's folder at an absolute path outside the library. The file is served, so
        // the refusal comes from the check of the target and not from the look-up; downloadFile
        // reports an attempt, and the reason goes to the log.
        f.event.localPath(NodePath(Text("/elsewhere/Trip")));
        auto file = f.addMissingFile("a.jpg", 1);
        f.serve(file, "picture");
        EXPECT_TRUE(FileFetcher::downloadFile(file));
        EXPECT_TRUE(log.contains("Failed to synchronize file a.jpg: The file lies outside its library folder"));
        EXPECT_TRUE(file.localFlags().missing());
        f.fetcher.shutdown();
    });
}

} // namespace
} // namespace quillo::registry
