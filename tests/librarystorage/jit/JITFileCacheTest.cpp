/*
 * Runs a JITFileCache on temporary folders and compares its index, its byte count and the files on
 * disk after additions, evictions, drops, failures and restarts. Content comes from randomBytes
 * with a fixed seed, and checksumOf gives the key it is stored under; streamOf then plays the peer
 * that delivers it. The cache is used inside runInLoop, where downloads can run as tasks of their
 * own while the test goes on. Sizes are a few dozen bytes against a limit of 100 wherever eviction
 * matters, so that each expected order can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/storage/NativeFiles.h"
#include "librarystorage/jit/CacheEntryNames.h"
#include "librarystorage/jit/JITFileCache.h"
#include "librarystorage/jit/JITFakes.h"
#include "support/Eventually.h"
#include "support/Gate.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/PowerLossStorage.h"
#include "support/RandomBytes.h"
#include "support/TempDir.h"

namespace quillo::jit {
namespace {

namespace fs = std::filesystem;
using fakes::checksumOf;
using fakes::fileTime;
using test::randomBytes;

// Serves the content in pieces, as a peer's stream does.
PeerInputStream streamOf(std::string content, std::size_t piece = 7000)
{
    // Content and position are shared by all copies of the stream, so a copy goes on where the
    // other stopped instead of starting over.
    auto data = std::make_shared<std::string>(std::move(content));
    auto position = std::make_shared<std::size_t>(0);
    return [data, position, piece](char* out, std::size_t size) {
        // At the end the count is 0, which tells the reader that the stream is over. With the
        // default piece and a large enough buffer, 30000 bytes come as four reads of 7000 and one
        // of 2000.
        std::size_t count = std::min({size, piece, data->size() - *position});
        std::copy_n(data->data() + *position, count, out);
        *position += count;
        return count;
    };
}

void add(JITFileCache& cache, const std::string& content, FileTime time = fileTime(1'700'000'000))
{
    // Announces the true size and checksum, so this helper covers the additions that should
    // succeed. Tests of refused or broken downloads call addFile themselves.
    cache.addFile(checksumOf(content), content.size(), time, streamOf(content));
}

fs::path pathIn(const fs::path& folder, const std::string& content)
{
    return folder / cachedFilePath(checksumOf(content));
}

// What the folder holds, relative paths, sorted.
std::vector<std::string> entriesOf(const fs::path& folder)
{
    std::vector<std::string> entries;
    // Folders are left out, so a subfolder that has become empty does not count as something left
    // behind.
    for (auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory())
            entries.push_back(entry.path().lexically_relative(folder).string());
    // Directory iteration has no fixed order; sorting makes the result comparable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

void setModificationTime(const fs::path& path, std::int64_t seconds)
{
    // Sets access and modification time alike, in whole seconds, which is enough to put copies in
    // a definite order.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(JITFileCache, EvictsInInsertionOrderToStayWithinTheLimit)
{
    test::TempDir dir;
    test::runInLoop([&] {
        const std::string a = randomBytes(40, 1), b = randomBytes(30, 2), c = randomBytes(20, 3),
                          d = randomBytes(45, 4);
        JITFileCache cache(dir.path(), 100);
        // Modification times from the peer do not change the order of this run.
        add(cache, a, fileTime(3000));
        add(cache, b, fileTime(1000));
        add(cache, c, fileTime(2000));
        EXPECT_EQ(cache.totalSize(), 90u);
        EXPECT_EQ(cache.evictionOrder(), (std::vector{checksumOf(a), checksumOf(b), checksumOf(c)}));

        // 45 more bytes need 35: a (40) goes, b stays.
        add(cache, d);
        EXPECT_EQ(cache.evictionOrder(), (std::vector{checksumOf(b), checksumOf(c), checksumOf(d)}));
        // 30 + 20 + 45: b and c stayed and d came in.
        EXPECT_EQ(cache.totalSize(), 95u);
        EXPECT_FALSE(cache.getFile(checksumOf(a)));
        EXPECT_FALSE(fs::exists(pathIn(dir.path(), a)));
        ASSERT_TRUE(cache.getFile(checksumOf(b)));
        EXPECT_EQ(cache.getFile(checksumOf(b))->nativePath(), pathIn(dir.path(), b));
        EXPECT_EQ(test::readNative(pathIn(dir.path(), d)), d);
        struct stat st {};
        ASSERT_EQ(::stat(pathIn(dir.path(), b).c_str(), &st), 0);
        // The time matters on disk although it did not order this run: a later start has nothing
        // else to order the copies by.
        EXPECT_EQ(st.st_mtim.tv_sec, 1000); // the peer's time
    });
}

TEST(JITFileCache, StoresAFileLargerThanTheWholeLimitAfterEvictingEverything)
{
    test::TempDir dir;
    test::runInLoop([&] {
        const std::string a = randomBytes(40, 1), b = randomBytes(40, 2), huge = randomBytes(250, 3),
                          next = randomBytes(10, 4);
        JITFileCache cache(dir.path(), 100);
        add(cache, a);
        add(cache, b);
        // Even an empty cache could not fit 250 bytes into 100. Both copies go, the file is stored
        // anyway, and the total stays above the limit until the next addition.
        add(cache, huge);
        EXPECT_EQ(cache.evictionOrder(), std::vector{checksumOf(huge)});
        EXPECT_EQ(cache.totalSize(), 250u);
        EXPECT_EQ(entriesOf(dir.path()), std::vector{cachedFilePath(checksumOf(huge)).string()});

        add(cache, next); // the next addition makes room again
        // 250 + 10 is over the limit, so the huge copy, the oldest and only one, goes.
        EXPECT_EQ(cache.evictionOrder(), std::vector{checksumOf(next)});
        EXPECT_EQ(cache.totalSize(), 10u);
    });
}

TEST(JITFileCache, AChecksumAddedAgainReplacesItsEntryAndCountsOnce)
{
    test::TempDir dir;
    test::runInLoop([&] {
        const std::string a = randomBytes(40, 1), b = randomBytes(40, 2), c = randomBytes(30, 3);
        JITFileCache cache(dir.path(), 100);
        add(cache, a);
        add(cache, b);
        // The second addition moves a behind b. Counted twice, a would bring the total to 120
        // instead of 80.
        add(cache, a);
        EXPECT_EQ(cache.totalSize(), 80u);
        EXPECT_EQ(cache.evictionOrder(), (std::vector{checksumOf(b), checksumOf(a)}));
        // 30 more need 10: b, now the oldest, goes; a stays.
        add(cache, c);
        EXPECT_EQ(cache.evictionOrder(), (std::vector{checksumOf(a), checksumOf(c)}));
        EXPECT_EQ(cache.totalSize(), 70u);
        EXPECT_EQ(test::readNative(pathIn(dir.path(), a)), a);
    });
}

// A file placed in its library gives up its copy: its bytes and its count.
TEST(JITFileCache, ADroppedCopyLeavesTheFolderTheIndexAndTheCount)
{
    test::TempDir dir;
    test::runInLoop([&] {
        const std::string a = randomBytes(40, 1), b = randomBytes(30, 2);
        JITFileCache cache(dir.path(), 100);
        add(cache, a);
        add(cache, b);
        // The result tells whether there was a copy to drop; the same call further down gives
        // false.
        EXPECT_TRUE(cache.dropFile(checksumOf(a)));
        EXPECT_FALSE(fs::exists(pathIn(dir.path(), a)));
        EXPECT_FALSE(cache.getFile(checksumOf(a)));
        EXPECT_EQ(cache.totalSize(), 30u);
        EXPECT_EQ(cache.evictionOrder(), std::vector{checksumOf(b)});
        EXPECT_FALSE(cache.dropFile(checksumOf(a))) << "nothing left to drop";
        // The room it held is free again: 70 more evict nothing.
        add(cache, randomBytes(70, 3));
        // 30 + 70 is exactly the limit, which still counts as fitting: b must not be evicted.
        EXPECT_EQ(cache.totalSize(), 100u);
        EXPECT_TRUE(cache.getFile(checksumOf(b)));
        // A restart finds only what stayed.
        JITFileCache reopened(dir.path(), 100);
        EXPECT_EQ(reopened.totalSize(), 100u);
        EXPECT_FALSE(reopened.getFile(checksumOf(a)));
    });
}

TEST(JITFileCache, ACopyThatCannotBeDeletedMovesToTheBackAndKeepsCounting)
{
    test::TempDir dir;
    test::runInLoop([&] {
        const std::string a = randomBytes(40, 1), b = randomBytes(40, 2), c = randomBytes(40, 3);
        JITFileCache cache(dir.path(), 100);
        add(cache, a);
        add(cache, b);
        // A folder where a's copy was cannot be unlinked.
        fs::remove(pathIn(dir.path(), a));
        // The inner folder keeps the outer one from being empty, so a call that would remove an
        // empty directory fails as well.
        fs::create_directories(pathIn(dir.path(), a) / "inside");
        test::LogCapture log;
        add(cache, c); // needs 20 bytes: a cannot go and moves behind b, b goes
        EXPECT_TRUE(log.contains("Failed to delete JIT cache file: " + pathIn(dir.path(), a).string()));
        EXPECT_EQ(cache.evictionOrder(), (std::vector{checksumOf(a), checksumOf(c)}));
        // 40 for a and 40 for c. The copy that would not go is still counted, so the total does
        // not drop for room that was never gained.
        EXPECT_EQ(cache.totalSize(), 80u);
        EXPECT_FALSE(fs::exists(pathIn(dir.path(), b)));
    });
}

TEST(JITFileCache, LookupsAndOtherAdditionsGoOnWhileADownloadWaitsForThePeer)
{
    test::TempDir dir;
    test::runInLoop([&] {
        // The slow file needs at least six reads at 7000 bytes each, and all of them go through
        // the gate.
        const std::string slow = randomBytes(40'000, 1), quick = randomBytes(40, 2);
        JITFileCache cache(dir.path(), 1'000'000);
        add(cache, quick);
        test::Gate peer;
        auto source = streamOf(slow);
        Task download = runTask([&] {
            cache.addFile(checksumOf(slow), slow.size(), fileTime(0), [&](char* data, std::size_t size) {
                peer.pass();
                return source(data, size);
            });
        });
        EXPECT_TRUE(cache.getFile(checksumOf(quick)));
        add(cache, randomBytes(30, 3));
        // A download in progress is not found by its checksum, so no caller is handed a file that
        // is only partly written.
        EXPECT_FALSE(cache.getFile(checksumOf(slow)));
        peer.release();
        // The task refers to the cache, the gate and the stream by reference, so it has to end
        // before they go out of scope.
        download.join();
        EXPECT_EQ(test::readNative(cache.getFile(checksumOf(slow))->nativePath()), slow);
    });
}

// A download held at its first read of the peer's stream, until the test
// lets it go on or break off.
struct PausedDownload {
    std::string content;
    test::Gate peer;
    std::atomic<bool> reached = false;
    bool breakOff = false;
    std::string failure;
    Task task;
};

// One step of a run against a cache of 100 bytes: an addition, or a download
// begun, finished or broken off; then the eviction order, by content names.
struct CacheStep {
    enum Kind { add, begin, finish, breakOff } kind;
    char name;
    // Counts only at the first step that uses the name; later steps reuse the content made then.
    std::size_t size;
    // One letter for each stored copy, the oldest first. A download in flight has no letter until
    // it finishes.
    std::string order;
};

struct ReservationCase {
    const char* name;
    std::vector<CacheStep> steps;
    // False for a file larger than the limit, which goes over it however much is evicted.
    bool withinLimit = true; // copies and downloads in flight never hold more than the limit
};

TEST(JITFileCache, ADownloadInFlightCountsTowardTheLimitUntilItEnds)
{
    constexpr std::uint64_t limit = 100;
    using S = CacheStep;
    // First case: a and b hold 80, c announces 40, so a goes at the start of the download. Second:
    // b's 50 are given back, so a's 40 and c's 55 fit; were they still counted, a would have to
    // go. Third: d pushes out a, then b, c and d hold 90 and e pushes out b; e ends first and so
    // stands before d. Fourth: h empties the cache, and s then pushes out h.
    const std::vector<ReservationCase> cases = {
        {"room is made before the download starts",
         {{S::add, 'a', 40, "a"}, {S::add, 'b', 40, "ab"}, {S::begin, 'c', 40, "b"}, {S::finish, 'c', 40, "bc"}}},
        {"a download that breaks off gives its room back",
         {{S::add, 'a', 40, "a"},
          {S::begin, 'b', 50, "a"},
          {S::breakOff, 'b', 50, "a"},
          {S::add, 'c', 55, "ac"}}},
        {"two downloads in flight each make room",
         {{S::add, 'a', 30, "a"},
          {S::add, 'b', 30, "ab"},
          {S::add, 'c', 30, "abc"},
          {S::begin, 'd', 30, "bc"},
          {S::begin, 'e', 30, "c"},
          {S::finish, 'e', 30, "ce"},
          {S::finish, 'd', 30, "ced"}}},
        {"a download larger than the whole cache",
         {{S::add, 'a', 40, "a"},
          {S::add, 'b', 40, "ab"},
          {S::begin, 'h', 150, ""},
          {S::finish, 'h', 150, "h"},
          {S::add, 's', 10, "s"}},
         false},
    };
    for (const ReservationCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::runInLoop([&] {
            JITFileCache cache(dir.path(), limit);
            std::map<char, std::string> contents;
            std::map<char, std::unique_ptr<PausedDownload>> downloads;
            // Turns a checksum back into its letter by hashing the contents used so far. A
            // checksum from elsewhere shows as a question mark and fails the comparison of the
            // order.
            auto nameOf = [&](const StrongChecksum& checksum) {
                for (const auto& [name, content] : contents)
                    if (checksumOf(content) == checksum)
                        return name;
                return '?';
            };
            for (const CacheStep& step : c.steps) {
                SCOPED_TRACE(std::string(1, step.name));
                // The letter is also the seed, so different letters give different content. A
                // later step with the same letter gets the stored content, which finish and
                // breakOff rely on.
                const std::string& content = contents.try_emplace(step.name, randomBytes(step.size, step.name)).first->second;
                if (step.kind == S::add) {
                    add(cache, content);
                } else if (step.kind == S::begin) {
                    // Held by pointer so that the download keeps its address: the task refers to
                    // it while other entries come and go in the map.
                    auto& d = *(downloads[step.name] = std::make_unique<PausedDownload>());
                    d.content = content;
                    d.task = runTask([&cache, &d, source = streamOf(content)] {
                        try {
                            cache.addFile(checksumOf(d.content), d.content.size(), fileTime(0),
                                          [&d, source](char* data, std::size_t size) {
                                              d.reached = true;
                                              d.peer.pass();
                                              if (d.breakOff)
                                                  throw std::runtime_error("Connection reset by peer");
                                              return source(data, size);
                                          });
                        } catch (const std::exception& e) {
                            // Kept as text, so the test can compare it once the task has been
                            // joined.
                            d.failure = e.what();
                        }
                    });
                    // The first read comes after room has been made, so from here on the eviction
                    // order already shows what the download pushed out.
                    ASSERT_TRUE(test::eventually([&] { return d.reached.load(); }));
                } else {
                    PausedDownload& d = *downloads.at(step.name);
                    // Set before the gate opens; later, the stream might already have gone on and
                    // delivered its content.
                    d.breakOff = step.kind == S::breakOff;
                    d.peer.release();
                    d.task.join();
                    EXPECT_EQ(d.failure, d.breakOff ? "Connection reset by peer" : "");
                    // Only after the join, since the task uses the entry. Erasing it also takes
                    // its size out of the in-flight sum below.
                    downloads.erase(step.name);
                }
                std::string order;
                for (const StrongChecksum& checksum : cache.evictionOrder())
                    order += nameOf(checksum);
                EXPECT_EQ(order, step.order);
                // What the folder holds as copies, and what the downloads in flight announced.
                std::uint64_t copies = 0, inFlight = 0;
                // Measured on disk, so that totalSize is checked against the files themselves and
                // not against the cache's own index.
                for (const char name : order)
                    copies += fs::file_size(pathIn(dir.path(), contents.at(name)));
                for (const auto& [name, download] : downloads)
                    inFlight += download->content.size();
                EXPECT_EQ(cache.totalSize(), copies);
                EXPECT_EQ(cache.inFlightSize(), inFlight);
                if (c.withinLimit) {
                    // Checked after every step, so a download that made room too late would be
                    // seen while it is still held at the gate.
                    EXPECT_LE(copies + inFlight, limit);
                }
            }
        });
    }
}

// Downloads that must be refused, with the message they give.
struct RefusedDownload {
    const char* name;
    std::function<std::string(const std::string&)> sent; // what the peer sends for the content
    std::string message;                                 // empty: the checksum message
};

TEST(JITFileCache, RefusesADownloadThatDiffersFromWhatWasAskedAndLeavesNothing)
{
    const std::string content = randomBytes(100'000, 9);
    // The size message spells the checksum as decimal bytes in brackets: bytes 1 and 35 would read
    // [1, 35]. The loop leaves a comma and a space at the end, which are cut before the closing
    // bracket.
    const std::string values = [&] {
        std::string text = "[";
        for (std::uint8_t byte : checksumOf(content))
            text += std::to_string(byte) + ", ";
        return text.substr(0, text.size() - 2) + "]";
    }();
    // The flipped byte leaves the size right, so only the checksum can tell. The other three
    // differ in size and are expected to fail with the size message, which names the bytes
    // received and the bytes announced.
    const std::vector<RefusedDownload> cases = {
        {"flipped byte",
         [](std::string s) {
             s[5000] ^= 0x01;
             return s;
         },
         "Downloaded file checksum mismatch"},
        {"short", [](const std::string& s) { return s.substr(0, 99'000); },
         "Downloaded file size mismatch (" + values + " got 99000, should be 100000)"},
        {"long", [](const std::string& s) { return s + std::string(5'000'000, 'x'); },
         // The stream is not read beyond the first byte too many.
         "Downloaded file size mismatch (" + values + " got 100001, should be 100000)"},
        {"empty", [](const std::string&) { return std::string(); },
         "Downloaded file size mismatch (" + values + " got 0, should be 100000)"},
    };
    for (const RefusedDownload& refused : cases) {
        SCOPED_TRACE(refused.name);
        test::TempDir dir;
        test::runInLoop([&] {
            const std::string kept = randomBytes(50, 1);
            JITFileCache cache(dir.path(), 1'000'000);
            // A copy stored beforehand shows that a refusal harms nothing but the refused
            // download.
            add(cache, kept);
            const std::string message = test::messageOf([&] {
                cache.addFile(checksumOf(content), content.size(), fileTime(0), streamOf(refused.sent(content)));
            });
            EXPECT_EQ(message, refused.message);
            EXPECT_FALSE(cache.getFile(checksumOf(content)));
            // The listing covers every file in the folder, so a leftover temporary would show up
            // here as well as a copy under the checksum name.
            EXPECT_EQ(entriesOf(dir.path()), std::vector{cachedFilePath(checksumOf(kept)).string()});
            EXPECT_EQ(cache.totalSize(), 50u);
            // The refused download no longer takes room: the right one fits beside the kept one.
            add(cache, content);
            EXPECT_EQ(cache.evictionOrder(), (std::vector{checksumOf(kept), checksumOf(content)}));
        });
    }
}

TEST(JITFileCache, AStreamThatBreaksOffLeavesNoTemporaryFile)
{
    test::TempDir dir;
    test::runInLoop([&] {
        const std::string content = randomBytes(3'000'000, 4);
        JITFileCache cache(dir.path(), 10'000'000);
        auto source = streamOf(content, 65536);
        std::size_t delivered = 0;
        PeerInputStream breaking = [&](char* data, std::size_t size) -> std::size_t {
            // The break comes well into the file, when much of it has been delivered: with full
            // pieces of 65536 bytes, 31 reads give 2031616 and the next one throws.
            if (delivered > 2'000'000)
                throw std::runtime_error("Connection reset by peer");
            std::size_t count = source(data, size);
            delivered += count;
            return count;
        };
        // The peer's own message has to reach the caller unchanged, not a size mismatch for the
        // bytes that are missing.
        EXPECT_EQ(test::messageOf([&] { cache.addFile(checksumOf(content), content.size(), fileTime(0), breaking); }),
                  "Connection reset by peer");
        EXPECT_TRUE(entriesOf(dir.path()).empty());
        EXPECT_EQ(cache.totalSize(), 0u);
    });
}

TEST(JITFileCache, RestartOrdersByModificationTimeTrimsToTheLimitAndDeletesUnfinishedDownloads)
{
    test::TempDir dir;
    const std::string a = randomBytes(40, 1), b = randomBytes(40, 2), c = randomBytes(40, 3);
    // Written as earlier runs left them, with the peers' times.
    const std::pair<const std::string*, std::int64_t> copies[] = {{&a, 3000}, {&b, 1000}, {&c, 2000}};
    // Written straight to the folder, without a cache, so the new cache has only names, sizes and
    // modification times to go by.
    for (auto [content, time] : copies) {
        dir.write(cachedFilePath(checksumOf(*content)).string(), *content);
        // The times are deliberately not in the order of writing: by time the copies stand b, c,
        // a.
        setModificationTime(pathIn(dir.path(), *content), time);
    }
    // Downloads a crash left behind, and things that are not the cache's.
    dir.write("123456", "unfinished");
    dir.write("4294967295", "unfinished");
    const std::string lower = toHex(checksumOf(a));
    // Each name misses the pattern of a copy or a download in one way. The cache must neither
    // delete these files nor count them.
    const std::vector<std::string> foreign = {
        "notes.txt",
        ".hidden",
        "12345678901",                                       // too long for a download's number
        lower.substr(0, 2) + "/" + lower,                    // not the canonical spelling
        "00/" + checksumName(checksumOf(a)),                 // in another copy's folder
        checksumName(checksumOf(a)),                         // directly in the folder
        checksumName(checksumOf(a)).substr(0, 2) + "/.hidden",
        "AB/CD/" + checksumName(checksumOf(b)),              // deeper
    };
    for (const std::string& name : foreign)
        dir.write(name, "not a copy");

    test::runInLoop([&] {
        JITFileCache cache(dir.path(), 100);
        // 120 bytes against 100: the oldest (b) goes.
        EXPECT_EQ(cache.evictionOrder(), (std::vector{checksumOf(c), checksumOf(a)}));
        // Two copies of 40 bytes; any of the foreign files, at 10 bytes each, would raise the
        // total.
        EXPECT_EQ(cache.totalSize(), 80u);
    });
    EXPECT_FALSE(fs::exists(pathIn(dir.path(), b)));
    EXPECT_FALSE(fs::exists(dir.path() / "123456"));
    EXPECT_FALSE(fs::exists(dir.path() / "4294967295"));
    for (const std::string& name : foreign)
        EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
}

// A power loss at any moment of an addition leaves no torn copy under a checksum name.
TEST(JITFileCache, APowerLossNeverLeavesATornCopy)
{
    test::TempDir dir, scratch;
    const std::string old = randomBytes(20'000, 1), content = randomBytes(30'000, 2);
    test::runInLoop([&] {
        JITFileCache cache(dir.path(), 1'000'000);
        // Stored before the recording starts, so this copy is already in place whenever the power
        // fails and must survive each time.
        add(cache, old);
    });
    test::PowerLossStorage storage(dir.path());
    storage.start();
    test::runInLoop([&] {
        // The start of the cache is recorded along with the addition, so the states cover its
        // clean-up of the folder too.
        JITFileCache cache(dir.path(), 1'000'000);
        add(cache, content);
    });
    storage.stop();
    auto result = storage.forEachState(scratch.path(), [&](const fs::path& state, const std::string& description) {
        test::runInLoop([&] {
            // Opening the cache on the state is part of the check: it does what a restart after
            // the power loss would do, and only what it then lists counts as a copy.
            JITFileCache reopened(state, 1'000'000);
            for (const StrongChecksum& checksum : reopened.evictionOrder()) {
                const std::string copy = test::readNative(reopened.getFile(checksum)->nativePath());
                // The new content may be missing, since the power can fail before it is in place.
                // What is listed, though, must hash to its own name.
                EXPECT_EQ(checksumOf(copy), checksum) << description;
            }
            EXPECT_TRUE(reopened.getFile(checksumOf(old))) << description;
        });
    });
    test::reportPowerLossStates("just-in-time cache insert", "jit_insert", result, storage);
    // With a single state the checks above would have seen no moment in the middle of the
    // addition.
    EXPECT_GT(result.states, 1u) << storage.describeSteps();
}

} // namespace
} // namespace quillo::jit
