/*
 * Checks that the ways to a weak checksum, a single call, a batch and a handler's stream, agree
 * with a plain reference computation and with each other on failures. A single call throws, while
 * a batch puts the message into the entry of the file concerned and goes on. Further tests watch
 * the resources used: cached files must not wait for a worker, and no file may be read without one
 * of the two I/O slots. Many tests end by counting the free slots, as one not given back would
 * hold up later reads.
 */
#include "filesystem/checksum/Checksum.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/storage/FilesystemStorageHandler.h"
#include "base/storage/MountTable.h"
#include "base/storage/Storage.h"
#include "base/storage/VFS.h"
#include "core/runtime/Task.h"
#include "core/runtime/WorkerPool.h"
#include "support/LoopTest.h"
#include "support/MessageOf.h"
#include "support/RandomBytes.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using test::messageOf;
using test::randomBytes;
using test::runInLoop;
using test::TempDir;

// MD5 of the size as eight little-endian bytes, then the whole content up to
// 12,288 bytes, else 4,096 bytes each at the start, the middle and the end.
WeakChecksum referenceWeakChecksum(const std::string& content)
{
    std::uint64_t size = content.size();
    std::string input;
    for (int i = 0; i < 8; ++i)
        input += static_cast<char>(size >> (8 * i));
    // Above this limit the three samples don't overlap. For 16,385 bytes they start at 0, 8192 -
    // 2048 = 6144 and 12,289.
    if (size <= 12288)
        input += content;
    else
        input += content.substr(0, 4096) + content.substr(size / 2 - 2048, 4096) + content.substr(size - 4096);
    WeakChecksum result{};
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), result.data(), &length, EVP_md5(), nullptr);
    return result;
}

// Through the handler's stream, as for URLs of other schemes.
WeakChecksum streamWeakChecksum(const URL& url)
{
    FileStream stream = lookupFileNode(url).open(FileMode::read);
    WeakChecksum result = calculateWeakChecksum(stream);
    stream.close();
    return result;
}

// There are two kinds of failure: this one for a path that gives no file, and the next for one
// that is found but can't be opened.
std::string notFound(const URL& url) { return "Could not find file for weak checksum computation at " + url.toString(); }
std::string notOpened(const URL& url) { return "Could not open file for weak checksum computation at " + url.toString(); }

// Binding creates an entry in the folder that stays after the descriptor is closed. This gives a
// path that exists but can't be opened as a file.
void makeSocket(const std::filesystem::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has to fit into a fixed array. Being strictly shorter, it leaves at least one zero
    // byte from the initialization as its end.
    ASSERT_LT(path.native().size(), sizeof address.sun_path);
    std::copy(path.native().begin(), path.native().end(), address.sun_path);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(WeakChecksumPaths, AgreeOnSizesAroundTheSampleLayout)
{
    // Sizes on and next to multiples of 4,096, where an offset wrong by one would show. 12,288 is
    // the last size read whole and 12,289 the first one sampled; the odd sizes test the rounding
    // of size / 2.
    const std::uint64_t sizes[] = {0,     1,     4095,  4096,  4097,  8191,   8192,   8193,           12287,
                                   12288, 12289, 12290, 16383, 16384, 16385, 100001, (1u << 20) + 3};
    runInLoop([&] {
        TempDir dir;
        std::vector<URL> urls;
        std::vector<WeakChecksum> expected;
        for (std::uint64_t size : sizes) {
            // The size is also the seed, so the files differ in content and a batch that mixed up
            // its results would be noticed.
            std::string content = randomBytes(size, static_cast<unsigned>(size));
            urls.push_back(URL::fromNativePath(dir.write("f" + std::to_string(size), content)));
            expected.push_back(referenceWeakChecksum(content));
        }
        std::vector<WeakChecksumResult> batch = calculateWeakChecksums(urls);
        ASSERT_EQ(batch.size(), urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i) {
            SCOPED_TRACE(sizes[i]);
            EXPECT_EQ(streamWeakChecksum(urls[i]), expected[i]);
            EXPECT_EQ(calculateWeakChecksum(urls[i]), expected[i]);
            // On success the error text is empty.
            EXPECT_EQ(batch[i], (WeakChecksumResult{expected[i], ""}));
        }
    });
}

TEST(WeakChecksumPaths, FailuresGiveTheMessagesOfALookupAndAnOpen)
{
    runInLoop([] {
        TempDir dir;
        const auto& root = dir.path();
        auto removed = dir.write("removed", "gone");
        std::filesystem::remove(removed);
        auto plain = dir.write("plain", "x");
        std::filesystem::create_symlink(root / "nowhere", root / "dangling");
        std::filesystem::create_symlink(root, root / "to-folder");
        makeSocket(root / "socket");

        struct Case {
            const char* name;
            std::filesystem::path path;
            bool found;
        };
        // Links are followed when looking for a folder, so the link to one counts as not found.
        // The dangling link and the socket have an entry of their own, so they are found and fail
        // only when opened.
        std::vector<Case> cases = {
            {"missing", root / "missing", false},
            {"removed after it was written", removed, false},
            {"below a plain file", plain / "child", false},
            {"folder", root, false},
            {"link to a folder", root / "to-folder", false},
            {"dangling link", root / "dangling", true},
            {"socket", root / "socket", true},
        };
        // Root may read a file whatever its permission bits say, so this case would not fail for
        // that user.
        if (::geteuid() != 0) {
            auto locked = dir.write("locked", "secret");
            std::filesystem::permissions(locked, std::filesystem::perms::none);
            cases.push_back({"without read permission", locked, true});
        }
        std::vector<URL> urls;
        for (const Case& c : cases)
            urls.push_back(URL::fromNativePath(c.path));
        std::vector<WeakChecksumResult> batch = calculateWeakChecksums(urls);
        ASSERT_EQ(batch.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(cases[i].name);
            std::string expected = cases[i].found ? notOpened(urls[i]) : notFound(urls[i]);
            // The same text has to come out both ways: thrown by the single call, and stored
            // without a checksum in the batch.
            EXPECT_EQ(messageOf([&] { calculateWeakChecksum(urls[i]); }), expected);
            EXPECT_EQ(batch[i], (WeakChecksumResult{std::nullopt, expected}));
        }
        // Files that failed must have given back their slots too.
        EXPECT_EQ(fileIOSlots().available(), 2);
    });
}

// Keeps every thread of the shared worker pool busy until released, or
// until a long time has passed.
class BusyWorkers {
public:
    BusyWorkers()
    {
        const unsigned count = WorkerPool::shared().threadCount();
        // One job for each thread. A job blocks its thread, so no thread can take a second one,
        // and when all have started no thread is free.
        for (unsigned i = 0; i < count; ++i)
            WorkerPool::shared().post([this] {
                std::unique_lock lock(m_mutex);
                ++m_started;
                m_changed.notify_all();
                // Waiting gives up the mutex, so the other jobs can start. The limit of 20 seconds
                // keeps a checksum that does need a worker from hanging the test: the worker gives
                // up, the checksum goes on, and m_timedOut records it.
                if (!m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_released; }))
                    m_timedOut = true;
                --m_started;
                m_changed.notify_all();
            });
        std::unique_lock lock(m_mutex);
        // Without this wait a thread might still be free, and a checksum could use it unnoticed.
        m_changed.wait(lock, [&] { return m_started == count; });
    }
    // Covers a test that ends early. After an explicit release this one returns at once, as
    // m_started is already 0.
    ~BusyWorkers() { release(); }

    // False when a worker gave up waiting before this.
    bool release()
    {
        std::unique_lock lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
        // The jobs use the members of this object, so it may not go away before the last of them
        // has counted itself out.
        m_changed.wait(lock, [&] { return m_started == 0; });
        return !m_timedOut;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Jobs now running: it goes up when a job starts and down when it ends. The constructor waits
    // for the full count and release for 0.
    unsigned m_started = 0;
    bool m_released = false;
    // Set by a job that reached its time limit before the release, and never cleared.
    bool m_timedOut = false;
};

// A file whose bytes are in the page cache needs no worker; one whose bytes
// were dropped from it is read by a worker and gives the same checksum.
TEST(WeakChecksumPaths, CachedFilesAreReadInPlace)
{
    runInLoop([] {
        TempDir dir;
        // An empty file, one that is read whole and two that are sampled.
        const std::vector<std::string> contents
            = {"", randomBytes(300, 1), randomBytes(20000, 2), randomBytes(70000, 3)};
        std::vector<URL> urls;
        for (std::size_t i = 0; i < contents.size(); ++i)
            urls.push_back(URL::fromNativePath(dir.write("f" + std::to_string(i), contents[i])));
        const std::string dropped = randomBytes(50000, 4);
        const auto droppedPath = dir.write("dropped", dropped);
        {
            const int fd = ::open(droppedPath.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            // The kernel does not drop pages that are still to be written, so the data has to
            // reach the disk before the advice below can take effect.
            EXPECT_EQ(::fdatasync(fd), 0);
            EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
            ::close(fd);
        }

        std::vector<WeakChecksum> sums;
        // Made only after the files are written, so that nothing but the checksums runs while the
        // workers are held.
        BusyWorkers busy;
        for (const URL& url : urls)
            sums.push_back(calculateWeakChecksum(url));
        // True means that no job ran into its limit. A checksum in need of a worker would have
        // waited until one did.
        EXPECT_TRUE(busy.release()) << "the checksums waited for a worker";
        for (std::size_t i = 0; i < contents.size(); ++i)
            EXPECT_EQ(sums[i], referenceWeakChecksum(contents[i])) << i;
        // Comes after the release, because this file may need a worker.
        EXPECT_EQ(calculateWeakChecksum(URL::fromNativePath(droppedPath)), referenceWeakChecksum(dropped));
        EXPECT_EQ(fileIOSlots().available(), 2);
    });
}

// Files of pseudo file systems report a size their content does not reach.
TEST(WeakChecksumPaths, AFileShorterThanItsSizeFailsLikeTheStreamPath)
{
    std::optional<std::filesystem::path> shortFile;
    for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state"}) {
        std::error_code error;
        // The size is 4,096, below the limit for sampling, so all of it is asked for while the
        // content ends sooner. The overload with an error code does not throw where a candidate
        // does not exist, and access leaves out a file the user can't read.
        if (std::filesystem::file_size(candidate, error) == 4096 && !error && ::access(candidate, R_OK) == 0) {
            shortFile = candidate;
            break;
        }
    }
    // Not all machines have these files. The test is then skipped before a loop is started.
    if (!shortFile)
        GTEST_SKIP() << "no sysfs file to read";
    runInLoop([&] {
        URL url = URL::fromNativePath(*shortFile);
        const std::string expected = "Reached end of stream before reading all requested bytes";
        EXPECT_EQ(messageOf([&] { streamWeakChecksum(url); }), expected);
        EXPECT_EQ(messageOf([&] { calculateWeakChecksum(url); }), expected);
        std::vector<WeakChecksumResult> batch = calculateWeakChecksums(std::vector<URL>{url});
        ASSERT_EQ(batch.size(), 1u);
        EXPECT_EQ(batch[0], (WeakChecksumResult{std::nullopt, expected}));
        EXPECT_EQ(fileIOSlots().available(), 2);
    });
}

TEST(WeakChecksumBatch, KeepsOrderAcrossSchemesAndFailures)
{
    runInLoop([] {
        TempDir dir;
        std::string small = randomBytes(300, 1);
        std::string large = randomBytes(70000, 2);
        URL smallURL = URL::fromNativePath(dir.write("small", small));
        URL largeURL = URL::fromNativePath(dir.write("large", large));
        URL missing = URL::fromNativePath(dir.path() / "missing");
        // No handler knows this scheme. That must give an error in its own entry and not end the
        // whole batch.
        URL unknownScheme = URL::parse("nosuch:/a/b");
        int mount = addMountPoint(VirtualPath("/checksums"), URL::fromNativePath(dir.path()));
        URL mounted = buildVFSURL(VirtualPath("/checksums/large"));

        // mounted and largeURL lead to the same bytes through different schemes and must give
        // equal checksums. smallURL stands at both ends: a repeated URL gets a result for each
        // place.
        std::vector<URL> urls = {smallURL, missing, mounted, unknownScheme, largeURL, smallURL};
        std::vector<WeakChecksumResult> batch = calculateWeakChecksums(urls);
        // Removed before the results are compared, so that a mismatch does not leave the mount
        // behind.
        removeMountPoint(mount);

        std::vector<WeakChecksumResult> expected = {
            {referenceWeakChecksum(small), ""}, {std::nullopt, notFound(missing)},
            {referenceWeakChecksum(large), ""}, {std::nullopt, notFound(unknownScheme)},
            {referenceWeakChecksum(large), ""}, {referenceWeakChecksum(small), ""},
        };
        EXPECT_EQ(batch, expected);
        EXPECT_TRUE(calculateWeakChecksums({}).empty());
    });
}

TEST(WeakChecksumBatch, ManyFilesMatchOneCallEach)
{
    runInLoop([] {
        TempDir dir;
        std::mt19937 random(5);
        std::vector<URL> urls;
        for (int i = 0; i < 300; ++i) {
            // Every tenth file is missing.
            auto path = dir.path() / ("f" + std::to_string(i));
            // Leaves out 3, 13, 23 and so on up to 293, that is 30 of 300 files. The others have
            // up to 39,999 bytes, so some may be read whole and others sampled.
            if (i % 10 != 3)
                dir.write(path.filename().string(), randomBytes(random() % 40000, static_cast<unsigned>(i)));
            urls.push_back(URL::fromNativePath(path));
        }
        std::vector<WeakChecksumResult> batch = calculateWeakChecksums(urls);
        ASSERT_EQ(batch.size(), urls.size());
        for (std::size_t i = 0; i < urls.size(); ++i) {
            // Brings the outcome of the single call, value or exception, into the form a batch
            // uses, so one comparison covers both.
            WeakChecksumResult single;
            try {
                single.checksum = calculateWeakChecksum(urls[i]);
            } catch (const std::exception& e) {
                single.error = e.what();
            }
            EXPECT_EQ(batch[i], single) << i;
        }
        EXPECT_EQ(fileIOSlots().available(), 2);
    });
}

// Holds both I/O slots while other tasks ask for checksums.
TEST(WeakChecksumSlots, NoFileIsReadWithoutAnIOSlot)
{
    runInLoop([] {
        TempDir dir;
        std::string content = randomBytes(20000, 3);
        URL url = URL::fromNativePath(dir.write("f", content));
        std::vector<URL> urls(5, url);

        // With both slots held here, neither task below can get one.
        std::optional<FileIOSlot> first(FileIOSlot::acquire({}));
        std::optional<FileIOSlot> second(FileIOSlot::acquire({}));
        std::optional<WeakChecksum> single;
        std::vector<WeakChecksumResult> batch;
        Task singleTask = runTask([&] { single = calculateWeakChecksum(url); });
        Task batchTask = runTask([&] { batch = calculateWeakChecksums(urls); });
        // Gives the tasks many turns to get as far as they can. If they read without a slot, a
        // result could show up in the checks below.
        for (int i = 0; i < 20; ++i)
            yield();
        EXPECT_FALSE(single);
        EXPECT_TRUE(batch.empty());

        // One slot is enough for all the work: the single call and the five files of the batch get
        // through while the other slot stays taken.
        first.reset();
        singleTask.join();
        batchTask.join();
        EXPECT_EQ(single, referenceWeakChecksum(content));
        EXPECT_EQ(batch, std::vector<WeakChecksumResult>(5, {referenceWeakChecksum(content), ""}));
        // Given back before the count, which would otherwise be 1.
        second.reset();
        EXPECT_EQ(fileIOSlots().available(), 2);
    });
}

TEST(WeakChecksumSlots, AnInterruptedBatchLeavesNoSlotTaken)
{
    runInLoop([] {
        TempDir dir;
        URL url = URL::fromNativePath(dir.write("f", "content"));
        std::optional<FileIOSlot> first(FileIOSlot::acquire({}));
        std::optional<FileIOSlot> second(FileIOSlot::acquire({}));
        std::string failure;
        Task batchTask = runTask([&] {
            // The interruption ends the whole call with an exception; it is not stored as the
            // error of single files.
            failure = messageOf([&] { calculateWeakChecksums(std::vector<URL>(3, url)); });
        });
        batchTask.interrupt();
        batchTask.join();
        EXPECT_EQ(failure, "Task was interrupted");
        // The slots are freed only after the join. Any earlier, the batch might have got one and
        // finished in place of being interrupted.
        first.reset();
        second.reset();
        EXPECT_EQ(fileIOSlots().available(), 2);
    });
}

} // namespace
} // namespace quillo
