/*
 * Checks that sidecar file work done by a task leaves the event loop free, and that its results
 * and errors come back to that task. The first test makes the sidecar a named pipe, so the read
 * can finish only after the loop itself has written the text; a separate thread breaks the wait if
 * the loop is stuck. The second test runs failing and missing files inside the loop.
 */
#include "cache/metadataio/SidecarFiles.h"

#include <condition_variable>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/xml/XMLDocument.h"
#include "cache/metadataio/MetadataIO.h"
#include "core/runtime/Task.h"
#include "support/LoopTest.h"
#include "support/TempDir.h"

namespace quillo::test::sidecar_files_test {
namespace {

std::string sidecarText(const XMPFields& fields)
{
    XMLDocument document;
    writeXMP(document, fields);
    return document.toString();
}

// Writes the whole text into a pipe whose reader is, or soon will be, open.
bool writePipe(const std::filesystem::path& pipe, const std::string& text)
{
    int fd = -1;
    for (int attempt = 0; attempt < 10'000 && fd < 0; ++attempt) {
        // Without O_NONBLOCK this open would block the loop until a reader comes. With it, the
        // open fails as long as there is no reader and is tried again after a millisecond, up to
        // 10'000 times.
        fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            sleep(std::chrono::milliseconds(1));
    }
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFL, 0);
    // The flags were cleared above, so the write waits for room in the pipe instead of stopping
    // short. The close that follows gives the reader its end of file.
    bool complete = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return complete;
}

// A sidecar that is a named pipe blocks its reader until the event loop
// writes into it: the loop must keep running while a task reads it.
TEST(SidecarFiles, ATaskReadingOrRewritingASidecarLeavesTheEventLoopRunning)
{
    struct Case {
        const char* name;
        std::function<void(URLNode)> operation;
        std::function<void(const std::filesystem::path&)> check;
    };
    std::optional<std::string> read;
    const Case cases[] = {
        {"read", [&](URLNode url) { read = readSidecarFile(url); },
         [&](const std::filesystem::path&) {
             ASSERT_TRUE(read);
             EXPECT_NE(read->find("Dog"), std::string::npos);
         }},
        {"modify", [](URLNode url) { modifyXMPSidecar(url, {{"xmp:Rating", XMPValue::real(3)}}); },
         [](const std::filesystem::path& path) {
             // A pipe without a writer would block this read, so it relies on the rewrite having
             // put an ordinary file in the pipe's place.
             auto text = readSidecarFile(urlNode(path));
             ASSERT_TRUE(text);
             EXPECT_NE(text->find("Dog"), std::string::npos);
             EXPECT_NE(text->find("Rating"), std::string::npos);
             EXPECT_EQ(SidecarLock::activeCount(), 0u);
         }},
    };
    const std::string text = sidecarText({{"dc:subject", XMPValue::texts({"Dog"})}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto pipe = dir.path() / (std::string(c.name) + ".xmp");
        // Comes before the thread is started: a failed assertion returns from the test, and
        // destroying a thread that was not joined would end the process.
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

        // Should the loop be blocked, nobody writes the pipe: this thread
        // ends the read after a long while so the test fails instead of hanging.
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::thread guard([&] {
            std::unique_lock lock(mutex);
            // Opening the pipe for writing and closing it at once gives a blocked reader an empty
            // file.
            if (!finished.wait_for(lock, std::chrono::seconds(60), [&] { return done; }))
                ::close(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC));
        });

        runInLoop([&] {
            bool ended = false;
            Task task = runTask([&] {
                c.operation(urlNode(pipe));
                ended = true;
            });
            // The operation cannot end before the pipe is written. If it ran on the loop's thread,
            // runTask would return only after the guard had broken the read, with `ended` already
            // true.
            EXPECT_FALSE(ended) << "the file work ran on the event-loop thread";
            // After an early end there is no reader left, and writePipe would go through all its
            // attempts in vain.
            if (!ended) {
                EXPECT_TRUE(writePipe(pipe, text));
            }
            // The task refers to `ended` and `pipe`, so it has to finish before they go out of
            // scope.
            task.join();
            EXPECT_TRUE(ended);
        });
        {
            // Set under the mutex, so the guard cannot check the flag and then miss the
            // notification.
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
        guard.join();
        c.check(pipe);
    }
}

TEST(SidecarFiles, FailuresOfWorkOffTheLoopReachTheTask)
{
    TempDir dir;
    const std::string broken = "<x:xmpmeta><rdf:RDF";
    auto path = dir.write("broken.xmp", broken);
    runInLoop([&] {
        EXPECT_THROW(modifyXMPSidecar(urlNode(path), {{"xmp:Rating", XMPValue::real(1)}}), std::runtime_error);
        // Reading does not parse: the broken text comes back unchanged, and a missing file gives
        // no value instead of an error. The failed rewrite must also have released its lock.
        EXPECT_EQ(readSidecarFile(urlNode(path)), broken);
        EXPECT_EQ(readSidecarFile(urlNode(dir.path() / "none.xmp")), std::nullopt);
        EXPECT_EQ(SidecarLock::activeCount(), 0u);
    });
}

} // namespace
} // namespace quillo::test::sidecar_files_test
