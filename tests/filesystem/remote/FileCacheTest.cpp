/*
 * Checks the local cache of remote files against a fake remote that logs the offset and length of
 * each read it serves. Bodies run inside the event loop, because fetching happens in a copy task
 * while readers wait for it. The usual path is to open a stream with the remote's opener, read
 * through readAt, then compare the bytes with the remote's content and the log with the fetches
 * expected. Bytes alone would not tell a cached read from a repeated fetch; the log does.
 */
#include "filesystem/remote/FileCache.h"

#include <deque>
#include <span>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "RecordingSource.h"
#include "core/runtime/Task.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"

namespace quillo {
namespace {

using test::messageOf;
using test::RemoteFile;
using test::runInLoop;
using test::textOf;
using Range = CachedFile::Range;

// Twice the largest single fetch of 512 KiB, so reading a whole file of this size takes two
// fetches.
constexpr std::size_t MiB = 1024 * 1024;

// The number is the file's identity: the same number reaches the same cache entry again, a new one
// adds an entry.
URL remoteURL(int n)
{
    return URL("quillo-sync", "dev", URLPath::parse("/photos/" + std::to_string(n) + ".jpg"));
}

// Moves the stream's own position, so tell() gives offset + length afterwards. The buffer starts
// zeroed, so bytes that a read left out would show as zeros in the comparison.
std::string readAt(CachedFileStream& stream, std::uint64_t offset, std::size_t length)
{
    std::vector<std::byte> buffer(length);
    stream.seek(offset);
    stream.read(buffer);
    return textOf(buffer);
}

// Counts the direct entries of any kind without descending. A missing folder throws from the
// iterator instead of giving 0.
std::size_t filesIn(const std::filesystem::path& folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

unsigned modeOf(const std::filesystem::path& path)
{
    // lstat looks at the entry itself, so a symbolic link is not mistaken for its target. The mask
    // drops the file type bits: a folder with st_mode 040700 gives 0700.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(FileCacheTest, FetchesTheRequestedRangeUpToTheNext64KiBBoundary)
{
    struct Case {
        std::size_t size;
        std::uint64_t offset;
        std::size_t length;
        std::vector<RemoteFile::Read> fetched;
    };
    // The start is kept as asked and only the end is rounded up. Reading 10 bytes at 70'000 ends
    // at 70'010; the next multiple of 65'536 is 131'072, so 61'072 bytes are fetched. An end
    // already on a boundary moves on to the next one: 65'536 + 65'536 = 131'072 is fetched up to
    // 196'608.
    const Case cases[] = {
        {MiB, 0, 100, {{0, 65'536}}},
        {MiB, 70'000, 10, {{70'000, 61'072}}},
        {MiB, 65'536, 65'536, {{65'536, 131'072}}},
        {MiB, 0, MiB, {{0, 524'288}, {524'288, 524'288}}}, // at most 512 KiB at once
        {MiB, 1'048'000, 576, {{1'048'000, 576}}},          // never past the end
        {1000, 500, 10, {{500, 500}}},
    };
    for (const auto& c : cases) {
        // Each case gets a new cache and remote, so the log holds that case's fetches alone.
        runInLoop([&] {
            FileCache cache;
            RemoteFile remote(c.size);
            CachedFileStream stream = cache.openFile(remoteURL(1), remote.opener());
            EXPECT_EQ(stream.size(), c.size);
            EXPECT_EQ(readAt(stream, c.offset, c.length), remote.content.substr(c.offset, c.length));
            EXPECT_EQ(stream.tell(), c.offset + c.length);
            EXPECT_EQ(remote.reads, c.fetched) << c.offset << "+" << c.length;
        });
    }
}

TEST(FileCacheTest, CopiedRangesAreServedLocallyAndGapsFilled)
{
    runInLoop([] {
        FileCache cache;
        RemoteFile remote(MiB);
        CachedFileStream stream = cache.openFile(remoteURL(1), remote.opener());

        // The fetch runs from 1'000'000 to the end of the file, 48'576 bytes, and leaves a hole of
        // a million bytes before it.
        EXPECT_EQ(readAt(stream, 1'000'000, 10), remote.content.substr(1'000'000, 10));
        // The bytes before come from the source, not from the unwritten temporary file.
        EXPECT_EQ(readAt(stream, 0, 100), remote.content.substr(0, 100));
        EXPECT_EQ(stream.file()->cachedRanges(), (std::vector<Range>{{0, 65'536}, {1'000'000, 48'576}}));
        // Bytes 10 to 60'010 lie inside the copied range 0 to 65'536, so the log stays at two
        // reads.
        EXPECT_EQ(readAt(stream, 10, 60'000), remote.content.substr(10, 60'000));
        EXPECT_EQ(remote.reads.size(), 2u);
        EXPECT_FALSE(remote.closed);

        // Only the gap is fetched, in chunks of at most 512 KiB; then the
        // whole file is local and the source is let go.
        EXPECT_EQ(readAt(stream, 60'000, 940'010), remote.content.substr(60'000, 940'010));
        // The gap from 65'536 to 1'000'000 is 934'464 bytes: one full chunk of 524'288, then
        // 410'176. The second stops where the range copied first begins, since going on to a 64
        // KiB boundary would fetch those bytes again.
        EXPECT_EQ(remote.reads, (std::vector<RemoteFile::Read>{
                                    {1'000'000, 48'576}, {0, 65'536}, {65'536, 524'288}, {589'824, 410'176}}));
        // Ranges that touch are merged, so a complete file is one single range.
        EXPECT_EQ(stream.file()->cachedRanges(), (std::vector<Range>{{0, MiB}}));
        EXPECT_TRUE(remote.closed);
        // The source is closed by now, so this read can only be served from the copy.
        EXPECT_EQ(readAt(stream, 0, MiB), remote.content);
    });
}

TEST(FileCacheTest, ReadsPastTheEndFailWithoutTouchingTheSource)
{
    runInLoop([] {
        FileCache cache;
        RemoteFile remote(1000);
        CachedFileStream stream = cache.openFile(remoteURL(1), remote.opener());
        CachedFile& file = *stream.file();
        std::vector<std::byte> buffer(16);
        struct Case {
            std::uint64_t offset;
            std::size_t length;
            bool fits;
        };
        // A read may end exactly at the size, and an empty read at the size is fine, but an empty
        // read beyond it is not. For UINT64_MAX - 5 and length 10 a plain sum wraps to 4, which
        // would look as if it fitted into 1000 bytes.
        const Case cases[] = {
            {990, 10, true},
            {1000, 0, true},
            {990, 11, false},
            {1001, 0, false},
            {UINT64_MAX - 5, 10, false}, // offset + length wraps around
            {UINT64_MAX, 1, false},
        };
        for (const auto& c : cases) {
            std::string message = messageOf([&] { file.read(c.offset, std::span(buffer).first(c.length)); });
            EXPECT_EQ(message, c.fits ? "(no failure)" : "Attempt to read past EOF of cached file") << c.offset;
        }
        // Just the first case reached the source; the empty read at 1000 fetched nothing.
        EXPECT_EQ(remote.reads, (std::vector<RemoteFile::Read>{{990, 10}}));

        // Seeking is not checked; reading there is.
        stream.seek(UINT64_MAX - 5);
        EXPECT_EQ(stream.tell(), UINT64_MAX - 5);
        EXPECT_TRUE(stream.empty());
        // The position is far beyond the size here, so the rest must come out as 0 and not as a
        // wrapped difference.
        EXPECT_EQ(stream.leastSize(), 0u);
        EXPECT_EQ(messageOf([&] { stream.read(buffer); }), "Attempt to read past EOF of cached file");
        EXPECT_EQ(remote.reads.size(), 1u);
    });
}

TEST(FileCacheTest, StreamsOfOneURLShareOneCopyAndCopiesShareThePosition)
{
    runInLoop([] {
        FileCache cache;
        RemoteFile remote(MiB);
        CachedFileStream a = cache.openFile(remoteURL(1), remote.opener());
        // The entry for this URL exists already, so the opener is not called again and opens stays
        // at 1.
        CachedFileStream b = cache.openFile(remoteURL(1), remote.opener());
        EXPECT_EQ(remote.opens, 1);
        EXPECT_EQ(a.file(), b.file());
        // Equality is about the shared position, not the file: two streams opened separately
        // differ even on one file.
        EXPECT_FALSE(a == b);

        readAt(a, 200'000, 1000);
        // The read through a was fetched up to 262'144, which covers 200'100 to 200'600, so b
        // needs no fetch of its own.
        EXPECT_EQ(readAt(b, 200'100, 500), remote.content.substr(200'100, 500));
        EXPECT_EQ(remote.reads.size(), 1u);
        EXPECT_EQ(a.tell(), 201'000u);
        EXPECT_EQ(b.tell(), 200'600u);

        CachedFileStream copy = a;
        EXPECT_TRUE(copy == a);
        copy.seek(7);
        EXPECT_EQ(a.tell(), 7u);
        EXPECT_EQ(a.leastSize(), MiB - 7);

        // Closing detaches this copy alone; the stream it was copied from stays open and keeps the
        // position.
        copy.close();
        EXPECT_FALSE(copy.isOpen());
        EXPECT_TRUE(a.isOpen());
        EXPECT_EQ(a.tell(), 7u);
        std::vector<std::byte> one(1);
        // Reading a closed stream reports the same message as seeking it, while tell() and empty()
        // answer without failing.
        EXPECT_EQ(messageOf([&] { copy.read(one); }), "Attempt to seek closed cached file stream");
        EXPECT_EQ(messageOf([&] { copy.seek(0); }), "Attempt to seek closed cached file stream");
        EXPECT_EQ(copy.tell(), 0u);
        EXPECT_TRUE(copy.empty());
    });
}

TEST(FileCacheTest, StreamsAreReadOnly)
{
    runInLoop([] {
        FileCache cache;
        RemoteFile remote(1000);
        CachedFileStream stream = cache.openFile(remoteURL(1), remote.opener());
        EXPECT_TRUE(stream.readable());
        EXPECT_FALSE(stream.writable());
        EXPECT_FALSE(stream.dataAvailableForRead());
        EXPECT_TRUE(stream.peek().empty());

        std::vector<std::byte> bytes(4);
        // An immediate read does not wait for a fetch: nothing is local yet, so it returns 0 and
        // leaves the position alone. The read with IOMode::all then waits and gets its 4 bytes.
        EXPECT_EQ(stream.read(bytes, IOMode::immediate), 0u);
        EXPECT_EQ(stream.tell(), 0u);
        EXPECT_EQ(stream.read(bytes, IOMode::all), 4u);
        EXPECT_EQ(stream.tell(), 4u);

        // Every operation that would change the file fails alike, flush and finalize included,
        // although they carry no data.
        const std::function<void()> writes[] = {
            [&] { stream.write(bytes); },
            [&] { stream.write(bytes, IOMode::all); },
            [&] { stream.truncate(0); },
            [&] { stream.flush(); },
            [&] { stream.finalize(); },
        };
        for (const auto& write : writes)
            EXPECT_EQ(messageOf(write), "Attempt to write to quillo-sync:// URL");
    });
}

TEST(FileCacheTest, TemporaryFilesArePrivateAndRemoved)
{
    // Declared outside the loop so that both paths can still be checked after the cache is gone.
    std::filesystem::path folder, path;
    runInLoop([&] {
        FileCache cache;
        RemoteFile one(1000), two(1000);
        CachedFileStream a = cache.openFile(remoteURL(1), one.opener());
        CachedFileStream b = cache.openFile(remoteURL(2), two.opener());
        path = a.file()->temporaryPath();
        folder = path.parent_path();
        EXPECT_EQ(b.file()->temporaryPath().parent_path(), folder);
        // The cache's folder lies directly in the system's temporary directory and holds the files
        // of both URLs.
        EXPECT_EQ(folder.parent_path(), std::filesystem::temp_directory_path());
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(path), 0600u);
        // symlink_status does not follow links, so a link to a regular file would fail here.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_EQ(filesIn(folder), 2u);
    });
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// An owner that outlives the process's last step removes its copies first.
TEST(FileCacheTest, ADisposedCacheRemovesItsFolderWhileAHeldStreamReadsOn)
{
    runInLoop([&] {
        FileCache cache;
        RemoteFile one(1000), two(1000);
        CachedFileStream held = cache.openFile(remoteURL(1), one.opener());
        // The returned stream is dropped at once, which leaves this file held by the cache alone.
        cache.openFile(remoteURL(2), two.opener());
        const std::filesystem::path folder = held.file()->temporaryPath().parent_path();
        cache.dispose();
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_EQ(cache.fileCount(), 0u);
        std::string bytes(1000, '\0');
        // Nothing was read before dispose(), so all 1000 bytes have to be fetched after the folder
        // has gone.
        held.read(std::as_writable_bytes(std::span(bytes)));
        EXPECT_EQ(bytes, one.content);
    });
}

TEST(FileCacheTest, MakesRoomByDroppingTheLastFileThatNoStreamHolds)
{
    runInLoop([] {
        FileCache cache;
        // Openers keep a pointer to their remote. A deque leaves existing elements in place when
        // it grows at the end; a vector would move them and leave those pointers dangling.
        std::deque<RemoteFile> remotes;
        std::vector<CachedFileStream> held;
        std::filesystem::path folder;
        for (int i = 0; i < 33; ++i) {
            remotes.emplace_back(1000);
            CachedFileStream stream = cache.openFile(remoteURL(i), remotes.back().opener());
            folder = stream.file()->temporaryPath().parent_path();
            // The streams of files 5 and 20 end with their iteration, so these two are the only
            // candidates for dropping.
            if (i != 5 && i != 20)
                held.push_back(stream);
            // With 32 files nothing has been dropped yet; it is the 33rd, number 32, that needs
            // room.
            if (i == 31) {
                EXPECT_EQ(filesIn(folder), 32u);
            }
        }
        // 20 went, as the idle file last in ring order; 5 stayed.
        EXPECT_EQ(cache.fileCount(), 32u);
        EXPECT_EQ(filesIn(folder), 32u);
        // File 5 is still cached, so its opener has run once. Holding it now leaves no idle file.
        held.push_back(cache.openFile(remoteURL(5), remotes[5].opener()));
        EXPECT_EQ(remotes[5].opens, 1);

        // Every file is held now: the cache grows instead.
        held.push_back(cache.openFile(remoteURL(20), remotes[20].opener()));
        EXPECT_EQ(remotes[20].opens, 2);
        EXPECT_EQ(cache.fileCount(), 33u);
    });
}

TEST(FileCacheTest, AutoCloseStreamLetsGoOfTheFileAtTheEnd)
{
    runInLoop([] {
        FileCache cache;
        RemoteFile remote(1000);
        AutoCloseStream input = cache.readFile(remoteURL(1), remote.opener());
        // A weak reference, so watching the file does not add to the strong count checked below.
        CountedWeakRef<CachedFile> file = input.stream().file();
        EXPECT_EQ(file.strongCount(), 2); // the cache and the stream

        std::vector<std::byte> first(600), rest(400);
        input.read(first);
        EXPECT_EQ(input.leastSize(), 400u);
        EXPECT_FALSE(input.empty());
        EXPECT_EQ(file.strongCount(), 2);
        // This read takes exactly the remaining 400 bytes. The stream lets go as soon as the end
        // is reached, without a further read that finds nothing.
        EXPECT_EQ(input.read(rest, IOMode::once), 400u);
        EXPECT_EQ(textOf(first) + textOf(rest), remote.content);

        EXPECT_EQ(file.strongCount(), 1); // only the cache: droppable
        EXPECT_TRUE(input.empty());
        EXPECT_EQ(input.leastSize(), 0u);
    });
}

TEST(FileCacheTest, AFailedCopyInvalidatesTheFile)
{
    runInLoop([] {
        FileCache cache;
        RemoteFile remote(MiB);
        remote.failFrom = 300'000;
        // Each source read yields first, which gives both readers time to be waiting when the
        // failure comes.
        remote.slow = true;
        CachedFileStream stream = cache.openFile(remoteURL(1), remote.opener());
        readAt(stream, 0, 10);
        auto path = stream.file()->temporaryPath();

        // Both waiting readers receive the failure.
        std::string waitingMessage;
        Task waiting = runTask([&] {
            CachedFileStream other = cache.openFile(remoteURL(1), remote.opener());
            waitingMessage = messageOf([&] { readAt(other, 400'000, 10); });
        });
        // Rounded to 64 KiB this range would end at 262'144, below failFrom. The failure comes
        // from the range at 400'000 that the other reader wants, and it ends both waits.
        EXPECT_EQ(messageOf([&] { readAt(stream, 200'000, 10); }), "Simulated network failure");
        waiting.join();
        EXPECT_EQ(waitingMessage, "Simulated network failure");

        EXPECT_TRUE(remote.closed);
        EXPECT_FALSE(std::filesystem::exists(path));
        // The first 65'536 bytes had been copied, yet they are refused too: a failure invalidates
        // the whole file, not just the missing range. The entry itself still counts in the cache.
        EXPECT_EQ(messageOf([&] { readAt(stream, 0, 10); }), "Cached file has been invalidated");
        EXPECT_EQ(cache.fileCount(), 1u);
    });
}

TEST(FileCacheTest, AFileDroppedDuringACopyStopsTheCopy)
{
    std::filesystem::path path;
    // The remote and its gate live outside the loop because the copy task is still waiting on them
    // when the cache goes, and the log is checked after that.
    RemoteFile remote(MiB);
    test::Gate network; // never opens
    remote.gate = &network;
    runInLoop([&] {
        FileCache cache;
        bool interrupted = false;
        Task reader = runTask([&] {
            CachedFileStream stream = cache.openFile(remoteURL(1), remote.opener());
            path = stream.file()->temporaryPath();
            try {
                readAt(stream, 0, 10);
            } catch (const InterruptedException&) {
                interrupted = true;
            }
        });
        // The interrupt ends the reader's wait, not the copy: that task stays at the gate until
        // the cache is destroyed.
        reader.interrupt();
        reader.join();
        EXPECT_TRUE(interrupted);
        // The cache goes while the copy task waits for the source.
    });
    // The source logs a read after passing the gate, so an empty log shows that the copy never got
    // through.
    EXPECT_TRUE(remote.reads.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(remote.closed);
}

TEST(FileCacheTest, SourcesThatFailToOpenAddNothingAndClosedOnesCannotBeRead)
{
    runInLoop([] {
        FileCache cache;
        // The return type has to be spelled out: a body that only throws would be deduced as void
        // and not fit the opener.
        auto failing = []() -> FileStream { throw std::runtime_error("Peer is offline"); };
        EXPECT_EQ(messageOf([&] { cache.openFile(remoteURL(1), failing); }), "Peer is offline");
        EXPECT_EQ(messageOf([&] { cache.readFile(remoteURL(1), failing); }), "Peer is offline");
        EXPECT_EQ(cache.fileCount(), 0u);

        // An opener that returns an empty stream is not an error on opening; the result is a
        // stream that is not open and has size 0.
        CachedFileStream stream = cache.openFile(remoteURL(2), [] { return FileStream(); });
        EXPECT_FALSE(stream.isOpen());
        EXPECT_EQ(stream.size(), 0u);
        // Even an empty read fails, so the check for a valid source comes before any look at the
        // length.
        EXPECT_EQ(messageOf([&] { stream.file()->read(0, {}); }), "Attempt to read from invalid cached file");
        EXPECT_TRUE(cache.readFile(remoteURL(2), [] { return FileStream(); }).empty());
    });
}

TEST(FileCacheTest, ConcurrentReadersNeverFetchAByteTwice)
{
    runInLoop([] {
        FileCache cache;
        RemoteFile remote(MiB);
        remote.slow = true;
        CachedFileStream stream = cache.openFile(remoteURL(1), remote.opener());
        std::string other;
        Task reader = runTask([&] {
            CachedFileStream own = cache.openFile(remoteURL(1), remote.opener());
            // Wants 100'000 to 300'000 while the other reader wants 0 to 200'000, so half of each
            // request overlaps.
            other = readAt(own, 100'000, 200'000);
        });
        EXPECT_EQ(readAt(stream, 0, 200'000), remote.content.substr(0, 200'000));
        reader.join();
        EXPECT_EQ(other, remote.content.substr(100'000, 200'000));

        auto reads = remote.reads;
        // Fetches may be logged in any order. Sorted by offset, each must begin where the one
        // before ended: a smaller offset means bytes fetched twice, a larger one a hole.
        std::sort(reads.begin(), reads.end());
        std::uint64_t end = 0;
        for (const auto& [offset, length] : reads) {
            EXPECT_EQ(offset, end) << "gap or overlap at " << offset;
            end = offset + length;
        }
        // 300'000 is the furthest byte asked for; rounding up to a boundary may take the end
        // beyond it.
        EXPECT_GE(end, 300'000u);
    });
}

} // namespace
} // namespace quillo
