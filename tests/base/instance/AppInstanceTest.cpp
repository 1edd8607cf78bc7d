/*
 * Checks that shutting down an instance stops its pipe thread and removes its two files, and that
 * it leaves everything alone when no such thread was started. The fixture creates real files in a
 * temporary directory, so their removal can be seen on disk.
 */
#include "base/instance/AppInstance.h"

#include <future>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace quillo {
namespace {

class AppInstanceTest : public testing::Test {
protected:
    AppInstanceTest()
    {
        state.fifoPath = dir.write("app.fifo", "").string();
        state.pidPath = dir.write("app.pid", "123").string();
    }

    test::TempDir dir;
    AppInstanceState state;
};

TEST_F(AppInstanceTest, WithoutAPipeThreadShutdownDoesNothing)
{
    // state has no running pipe thread, so neither the flag nor the files may change.
    shutdownAppInstance(state);
    EXPECT_FALSE(state.shutdown);
    EXPECT_TRUE(std::filesystem::exists(state.fifoPath));
    EXPECT_TRUE(std::filesystem::exists(state.pidPath));
}

TEST_F(AppInstanceTest, ShutdownStopsThePipeThreadAndRemovesItsFiles)
{
    // Outlives the detached thread, which only waits for the flag.
    static AppInstanceState running;
    running.fifoPath = state.fifoPath;
    running.pidPath = state.pidPath;
    // Lets the thread report that it has left its loop, as the test cannot join it.
    std::promise<void> stopped;
    running.pipeThread = std::thread([&future = stopped] {
        while (!running.shutdown)
            std::this_thread::yield();
        future.set_value();
    });
    auto done = stopped.get_future();
    shutdownAppInstance(running);
    EXPECT_TRUE(running.shutdown);
    // The thread object no longer owns a thread, so destroying it at exit does not terminate the
    // program.
    EXPECT_FALSE(running.pipeThread.joinable());
    EXPECT_FALSE(std::filesystem::exists(state.fifoPath));
    EXPECT_FALSE(std::filesystem::exists(state.pidPath));
    done.wait();
    shutdownAppInstance(running); // nothing left to do
}

TEST(AppInstanceProcessTest, TheProcessWideHookDoesNothingWithoutInitialisation)
{
    shutdownAppInstance();
    // Holds only while nothing else in this process has started the shared state's pipe thread and
    // shut it down.
    EXPECT_FALSE(appInstanceState().shutdown);
}

} // namespace
} // namespace quillo
