/*
 * Checks that RAW files loaded in separate worker processes give the same results as in this
 * process, and that a failing worker costs no more than its own load. Most tests make a pool of
 * test workers, load a small generated DNG through loadIn, and then judge by the worker ids and
 * the number of workers started whether a process was reused or replaced. Faults are asked for
 * through the file extension or an environment variable, which the test worker acts on. Other
 * tests cover shutdown, inherited descriptors, fork and the bytes read.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/imageio/CountingStream.h"
#include "DngWriter.h"
#include "base/image/BufferImageStorage.h"
#include "base/storage/PosixFileStream.h"
#include "imageio/raw/LibRAWImageFormat.h"
#include "imageio/raw/RawDecoder.h"
#include "imageio/raw/RawWorkerClient.h"
#include "imageio/raw/RawWorkerPool.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

using namespace std::chrono_literals;

// The test worker crashes on the extension "crash" and hangs on "hang".
RawWorkerPool::Options testWorkers(std::size_t workers, std::uint32_t requestsPerWorker = 1000,
                                   std::chrono::milliseconds timeLimit = 60s)
{
    // The default limits, 1000 requests and 60 seconds, are far above what these tests use, so a
    // worker is retired or timed out just where a test lowers them.
    RawWorkerPool::Options options;
    options.workers = workers;
    options.requestsPerWorker = requestsPerWorker;
    options.executable = QUILLO_RAW_TEST_WORKER_PATH;
    options.timeLimit = timeLimit;
    return options;
}

const std::vector<std::uint8_t>& smallDng()
{
    // Built once on first use. Initialisation of a local static is thread-safe, so concurrent
    // loads can share it, and spans over it stay valid.
    static const auto bytes = test::writeDng({});
    return bytes;
}

using test::CountingStream;

// Keeps the number of fields and drops their bytes; equal counts stand for equal metadata in the
// comparisons below.
struct FieldCount {
    int fields = 0;
    bool set(MetadataField, std::span<const std::uint8_t>, Endian)
    {
        ++fields;
        return true;
    }
};

struct Outcome {
    ImageIOStatus status;
    int fields = 0;
    Vector2i imageSize;
};

// Loads the small DNG once. By default it asks for metadata alone, so imageSize stays zero, as it
// does when the load fails.
Outcome loadIn(RawWorkerPool& pool, const ImageLoadSettings& settings = ImageLoadSettings::noImage(),
               std::string_view extension = "dng")
{
    const auto& bytes = smallDng();
    MemoryInputStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    FieldCount fields;
    MetadataSink sink(fields);
    ImageLoadResult result;
    Outcome outcome{loadRawIsolated(pool, stream, extension, sink, settings, result)};
    // Read after the load has run in the initialiser above, when the count is complete.
    outcome.fields = fields.fields;
    if (result.image)
        outcome.imageSize = result.image->size();
    return outcome;
}

pid_t onlyWorker(const RawWorkerPool& pool)
{
    const auto ids = pool.workerIds();
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? -1 : ids.front();
}

// Reaped by the pool: no longer a child of this process, not even a zombie.
bool isReaped(pid_t pid)
{
    // With WNOHANG a running child gives 0 and a zombie its own id, while one already reaped gives
    // -1 with ECHILD. The call reaps a zombie itself, so ask once per worker: a second call would
    // say yes in any case.
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

std::set<int> openDescriptors(pid_t pid)
{
    // The entries under /proc/<pid>/fd are named by descriptor number. They belong to the other
    // process, so the descriptor opened here for the listing is not among them.
    std::set<int> descriptors;
    for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid)))
        descriptors.insert(std::stoi(entry.path().filename().string()));
    return descriptors;
}

TEST(RawWorkerPool, OneWorkerServesRequestAfterRequest)
{
    RawWorkerPool pool(testWorkers(1));
    const Outcome metadata = loadIn(pool);
    EXPECT_EQ(metadata.status, ImageIOStatus::ok);
    EXPECT_GT(metadata.fields, 10);
    const pid_t worker = onlyWorker(pool);

    const Outcome full = loadIn(pool, ImageLoadSettings::defaults());
    EXPECT_EQ(full.status, ImageIOStatus::ok);
    EXPECT_EQ(full.imageSize, (Vector2i{768, 512}));
    const Outcome again = loadIn(pool);
    // A full development in between must leave nothing in the worker that changes a later metadata
    // read.
    EXPECT_EQ(again.fields, metadata.fields);
    EXPECT_EQ(onlyWorker(pool), worker);
    EXPECT_EQ(pool.workersStarted(), 1u);
}

TEST(RawWorkerPool, AWorkerThatCrashesHangsDiesOrHasServedEnoughIsReplaced)
{
    struct Case {
        const char* name;
        std::uint32_t requestsPerWorker;
        // What happens between a good load and the next; the status of that load.
        std::function<ImageIOStatus(RawWorkerPool&, pid_t)> fault;
        // Null when the fault goes by unnoticed: the step in between must then give ok, and no
        // message is looked for.
        const char* logged;
        std::uint64_t started;
    };
    // The last number counts the workers started by the end. For the crash these are the first
    // worker, the one for the second try, which crashes too, and one for the next good load. A
    // hang is not tried again, so there are two. With two requests per worker, the first load and
    // the one in between use up the first worker.
    const Case cases[] = {
        {"LibRaw crashes", 1000, [](RawWorkerPool& pool, pid_t) { return loadIn(pool, {}, "crash").status; },
         // Tried again on a new worker, as the used one might have died
         // before taking the request.
         "worker ended with signal 11", 3},
        {"LibRaw hangs", 1000, [](RawWorkerPool& pool, pid_t) { return loadIn(pool, {}, "hang").status; },
         "the RAW worker took too long", 2},
        {"it dies while idle", 1000,
         [](RawWorkerPool&, pid_t worker) {
             ::kill(worker, SIGKILL);
             // No load runs here. The next one has to find out that its idle worker is gone, and
             // still succeed.
             return ImageIOStatus::ok;
         },
         nullptr, 2},
        {"it has served its number", 2, [](RawWorkerPool& pool, pid_t) { return loadIn(pool).status; }, nullptr, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 500 ms limit keeps the hang short, but the good loads of all cases must finish
        // within it too.
        RawWorkerPool pool(testWorkers(1, c.requestsPerWorker, 500ms));
        test::LogCapture log;
        EXPECT_EQ(loadIn(pool).status, ImageIOStatus::ok);
        const pid_t first = onlyWorker(pool);
        const ImageIOStatus faulted = c.fault(pool, first);
        if (c.logged) {
            // A crash or a timeout is reported as a fault of the file, unlike a shutdown, which
            // gives a plain error.
            EXPECT_EQ(faulted, ImageIOStatus::formatError);
            EXPECT_TRUE(log.contains(c.logged));
        } else {
            EXPECT_EQ(faulted, ImageIOStatus::ok);
        }
        const Outcome next = loadIn(pool);
        EXPECT_EQ(next.status, ImageIOStatus::ok);
        EXPECT_GT(next.fields, 10);
        const pid_t second = onlyWorker(pool);
        EXPECT_NE(second, first);
        EXPECT_TRUE(isReaped(first));
        EXPECT_EQ(pool.workersStarted(), c.started);
    }
}

TEST(RawWorkerPool, ConcurrentLoadsShareTheWorkers)
{
    // Six threads for two workers, so loads have to wait for a worker to come free.
    RawWorkerPool pool(testWorkers(2));
    const Outcome expected = loadIn(pool, ImageLoadSettings::defaults());
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    constexpr int threadCount = 6;
    constexpr int loadsEach = 4;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < loadsEach; ++i) {
                // Full and metadata loads alternate within a thread and between neighbouring
                // threads, so a result handed to the wrong load would show in its image size.
                const bool full = (t + i) % 2 == 0;
                const Outcome outcome = loadIn(pool, full ? ImageLoadSettings::defaults() : ImageLoadSettings::noImage());
                if (outcome.status == ImageIOStatus::ok && outcome.fields == expected.fields
                    && outcome.imageSize == (full ? expected.imageSize : Vector2i{}))
                    ++good;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(good, threadCount * loadsEach);
    // All 25 loads, the first one included, must be served without replacing a worker.
    EXPECT_LE(pool.workersStarted(), 2u);
    EXPECT_LE(pool.workerIds().size(), 2u);
}

TEST(RawWorkerPool, ShutdownEndsAndReapsWorkersAlsoInTheMiddleOfALoad)
{
    RawWorkerPool pool(testWorkers(2));
    EXPECT_EQ(loadIn(pool).status, ImageIOStatus::ok);
    // One worker exists although the pool allows two, as a single load needed no more.
    const pid_t idle = onlyWorker(pool);
    ImageIOStatus hung = ImageIOStatus::ok;
    std::thread loading([&] { hung = loadIn(pool, {}, "hang").status; });
    while (pool.busyCount() == 0)
        std::this_thread::sleep_for(1ms);
    // Whether or not the worker took the request yet, the load fails.
    std::this_thread::sleep_for(20ms);
    // Taken before the shutdown, after which the pool lists none.
    const auto running = pool.workerIds();
    pool.shutdown();
    // hung is a plain variable written by the thread, so it may be read only after the join.
    loading.join();
    EXPECT_EQ(hung, ImageIOStatus::error);
    // The hanging load took the idle worker instead of starting a second one.
    EXPECT_EQ(running, std::vector<pid_t>{idle});
    EXPECT_TRUE(pool.workerIds().empty());
    for (const pid_t worker : running)
        EXPECT_TRUE(isReaped(worker));
    // Once shut down, the pool refuses loads rather than starting new workers.
    EXPECT_EQ(loadIn(pool).status, ImageIOStatus::error);
}

std::vector<std::uint8_t> developedPixels(const CountedRef<ImageTile>& tile)
{
    std::vector<std::uint8_t> pixels;
    // The rows are copied from top to bottom inside the callback, so the pixels can be compared
    // later without the buffer.
    tile->getStorage<BufferImageStorage2D>(false)->readBuffer([&](const CountedRef<const ImageBuffer>& buffer) {
        for (int y = 0; y < buffer->height(); ++y) {
            const auto row = buffer->getScanline(y);
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    });
    return pixels;
}

// A file on disk is handed to the worker as it is: the server reads none of
// its bytes, and the developed pixels are those of a development in process.
TEST(RawWorkerPool, AFileOnDiskGoesToTheWorkerUnread)
{
    test::TempDir dir;
    const auto& bytes = smallDng();
    const auto path = dir.write("small.dng", std::string(bytes.begin(), bytes.end()));
    RawWorkerPool pool(testWorkers(1));
    for (const ImageLoadSettings& settings : {ImageLoadSettings::defaults(), [] {
                                                  ImageLoadSettings half;
                                                  // Half of 768x512 is 384x256, which still meets
                                                  // 300x200, so this round covers development at half
                                                  // size.
                                                  half.sizeTarget = {300, 200};
                                                  return half;
                                              }()}) {
        FileStream file(CountedRef<RandomAccessStream>(CountedRef<PosixFileStream>::create(path, FileMode::read)));
        BufferedInputStream stream(file);
        MetadataSink sink(NullMetadataHandler::inst);
        ImageLoadResult isolated;
        ASSERT_EQ(loadRawIsolated(pool, stream, "dng", sink, settings, isolated), ImageIOStatus::ok);
        // Zero bytes fetched shows that the file did not pass through this process's stream.
        EXPECT_EQ(stream.bytesFetched(), 0u);

        MemoryInputStream memory(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        ImageLoadResult inProcess;
        ASSERT_EQ(loadRawInProcess(memory, "dng", sink, settings, inProcess), ImageIOStatus::ok);
        // Both images must exist before they are used below, hence the fatal check.
        ASSERT_TRUE(isolated.image && inProcess.image);
        EXPECT_EQ(isolated.image->size(), inProcess.image->size());
        EXPECT_EQ(isolated.image->internalFormat(), inProcess.image->internalFormat());
        EXPECT_TRUE(developedPixels(isolated.image) == developedPixels(inProcess.image));
    }
}

// Pixels whose memory file does not hold what the result announces, or that
// the worker could still change, fail that load only: the next one works.
TEST(RawWorkerPool, SpoiledPixelsFailOnlyTheirLoad)
{
    for (const char* fault : {"shrink", "grow", "keep-mapped", "die"}) {
        SCOPED_TRACE(fault);
        ::setenv("QUILLO_RAW_TEST_PIXEL_FAULT", fault, 1);
        // The variable is set before the pool starts its worker, which takes over the environment
        // at that moment. It stays set until the load returns, so a second try would meet the same
        // fault.
        RawWorkerPool pool(testWorkers(1));
        const Outcome spoiled = loadIn(pool, ImageLoadSettings::defaults());
        ::unsetenv("QUILLO_RAW_TEST_PIXEL_FAULT");
        EXPECT_EQ(spoiled.status, ImageIOStatus::formatError);
        EXPECT_EQ(spoiled.imageSize, Vector2i::zero);
        // A running worker keeps the environment it was started with, so a good load here also
        // shows that the spoiling worker was replaced.
        const Outcome next = loadIn(pool, ImageLoadSettings::defaults());
        EXPECT_EQ(next.status, ImageIOStatus::ok);
        EXPECT_EQ(next.imageSize, (Vector2i{768, 512}));
    }
}

TEST(RawWorkerPool, WorkersInheritNoDescriptorOfTheServer)
{
    // Left open to new processes on purpose: the worker must still not see them.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    RawWorkerPool pool(testWorkers(1));
    // The second round also develops pixels, so a memory file left open in the worker would show
    // up in the list.
    for (const ImageLoadSettings& settings : {ImageLoadSettings::noImage(), ImageLoadSettings::defaults()}) {
        // 0 to 2 are the standard streams, and a single further descriptor is allowed.
        EXPECT_EQ(loadIn(pool, settings).status, ImageIOStatus::ok);
        // Nor does it keep a request's memory files.
        EXPECT_EQ(openDescriptors(onlyWorker(pool)), (std::set<int>{0, 1, 2, 3}));
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(RawWorkerPool, AForkedChildThatExitsLeavesTheWorkersAlone)
{
    // The process's own pool, whose copy in the child goes when it exits.
    RawWorkerSettings::setExecutable(QUILLO_RAW_TEST_WORKER_PATH);
    const auto& bytes = smallDng();
    // Goes through the format's public entry point, and so through the shared pool rather than one
    // made by the test.
    auto loadShared = [&] {
        MemoryInputStream stream(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
        MetadataSink sink(NullMetadataHandler::inst);
        ImageLoadResult result;
        return LibRAWImageFormat::load(stream, "dng", sink, ImageLoadSettings::noImage(), result);
    };
    EXPECT_EQ(loadShared(), ImageIOStatus::ok);
    const auto before = RawWorkerPool::shared().workerIds();
    const pid_t child = ::fork();
    // std::exit runs the destructors of static objects, so the child destroys its copy of the
    // pool, which holds the same worker ids. That must not end the parent's workers.
    if (child == 0)
        std::exit(0);
    int status = 0;
    // The child has to be gone before the workers are looked at, or its exit might still reach
    // them.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (const pid_t worker : before)
        EXPECT_EQ(::kill(worker, 0), 0);
    // Signal 0 above only asks whether a process exists, and a zombie passes that too. Another
    // load by the same ids shows that the workers still serve.
    EXPECT_EQ(loadShared(), ImageIOStatus::ok);
    EXPECT_EQ(RawWorkerPool::shared().workerIds(), before);
    // The setting is shared by the whole process, so it is not left behind for other tests.
    RawWorkerSettings::setExecutable({});
}

TEST(RawWorkerPool, AMetadataReadFetchesOnlyTheBytesItNeeds)
{
    // The directories sit after the pixels, far from the file's start.
    test::DngRecipe recipe;
    // With 3.84 million pixels the file is far larger than the few blocks allowed below, so
    // reading it whole could not pass.
    recipe.width = 2400;
    recipe.height = 1600;
    recipe.previewWidth = 600;
    recipe.previewHeight = 400;
    const auto bytes = test::writeDng(recipe);
    const std::span<const std::uint8_t> file(bytes.data(), bytes.size());
    RawWorkerPool pool(testWorkers(1));

    FieldCount inProcessFields;
    // The load in this process gives the baseline: the fields to expect and the bytes the decoder
    // really reads.
    CountingStream inProcess(file);
    {
        MetadataSink sink(inProcessFields);
        ImageLoadResult result;
        ASSERT_EQ(loadRawInProcess(inProcess, "dng", sink, ImageLoadSettings::noImage(), result), ImageIOStatus::ok);
    }
    FieldCount fields;
    CountingStream served(file);
    MetadataSink sink(fields);
    ImageLoadResult result;
    ASSERT_EQ(loadRawIsolated(pool, served, "dng", sink, ImageLoadSettings::noImage(), result), ImageIOStatus::ok);
    EXPECT_EQ(fields.fields, inProcessFields.fields);
    // A few small blocks around what the decoder reads, in a few round trips.
    EXPECT_GE(served.bytesRead, inProcess.bytesRead);
    // Four blocks of the smallest size, 16384 bytes in all. A block grown to 8192 would already
    // use up half of that.
    EXPECT_LE(served.bytesRead, 4u * 4096);
    EXPECT_LE(served.reads, 4u);
}

} // namespace
} // namespace quillo
