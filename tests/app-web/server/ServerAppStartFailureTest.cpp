// A start the application cannot complete ends with an exception that says
// why, after undoing what it had started.
#include "app-web/server/ServerApp.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "base/drives/DriveList.h"
#include "tests/support/LoopTest.h"
#include "tests/support/TempDir.h"

namespace quillo::startfailure_test {

namespace fs = std::filesystem;

inline BramoServerApp::Options optionsIn(const fs::path& folder)
{
    BramoServerApp::Options result;
    result.paths.globalCachePath = folder / "cache";
    result.paths.jitCachePath = folder / "jitcache";
    result.paths.librariesPath = folder / "libraries";
    result.identityFolder = folder / "identity";
    return result;
}

// In a child process: the "quillo-file" handler is process-wide, and the
// server's peer listener must not reach the machine's interfaces.
TEST(ServerAppStartFailure, AQuilloFileHandlerThatCannotBeRegisteredEndsTheStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (::unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
                std::cerr << "no network namespace of its own";
                std::_Exit(2);
            }
            test::TempDir temp;
            std::string message;
            test::runInLoop([&] {
                {
                    // The first application registers the handler, which stays for the process.
                    BramoServerApp first(optionsIn(temp.path() / "first"));
                    first.startActivity()->joinUninterruptible();
                    first.shutdown();
                }
                try {
                    BramoServerApp second(optionsIn(temp.path() / "second"));
                } catch (const std::exception& e) {
                    message = e.what();
                }
                shutdownDriveWatcher();
            });
            std::cerr << "start failure: " << message;
            std::_Exit(message.empty() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "start failure: Cannot register the quillo-file storage handler, without which no file held on another "
        "device can be fetched: Another storage handler serves quillo-file URLs already");
}

} // namespace quillo::startfailure_test
