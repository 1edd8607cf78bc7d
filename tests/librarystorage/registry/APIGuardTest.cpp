/*
 * Checks that suspending the guard waits for the calls that hold its scope, whether they return or
 * throw, and that the guard then lets no new call in.
 */
#include "librarystorage/registry/APIGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/runtime/Task.h"
#include "tests/support/LoopTest.h"

namespace quillo::registry {
namespace {

using namespace std::chrono_literals;

TEST(APIGuardTest, SuspendWaitsForRunningCallsAndThenRefusesNewOnes)
{
    test::runOnVirtualTime([] {
        APIGuard guard;
        Task returning = runTask([&] {
            auto scope = guard.lock();
            sleep(2s);
        });
        Task failing = runTask([&] {
            auto scope = guard.lock();
            sleep(3s);
            throw std::runtime_error("peer went away");
        });
        // Both tasks have taken their scope before the suspend; otherwise there would be nothing
        // to wait for.
        EXPECT_EQ(guard.running(), 2);
        MonoTime before = currentTime();
        guard.suspend();
        // The wait lasts for the longer call, 3 s, which ends by an exception: its scope is
        // released all the same.
        EXPECT_GE(currentTime() - before, 3s);
        EXPECT_EQ(guard.running(), 0);
        try {
            guard.lock();
            ADD_FAILURE() << "the guard let a call in";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Library not available");
        }
        // Suspending a closed guard again must return and leave it closed.
        guard.suspend();
        EXPECT_TRUE(guard.closed());
        returning.join();
        failing.join();
    });
}

} // namespace
} // namespace quillo::registry
