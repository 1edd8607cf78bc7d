// Waiting for a device that has just called this one to be listed as
// connected, as a clone after an invitation must before it calls back.
#include <gtest/gtest.h>

#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "librarystorage/sync/ConnectedDevice.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/LoopTest.h"

namespace quillo::sync {
namespace {

using namespace std::chrono_literals;
using registry::SyncDeviceState;
using registry::fakes::FakeSyncServer;
using registry::fakes::host;

TEST(ConnectedDevice, WaitsForTheListToShowTheDeviceConnected)
{
    struct Case {
        const char* what;
        bool listedAtFirst;     // as paired
        bool connectedLater;    // after 5 s, with a list change
        bool expected;
        Duration waited;
    };
    const Case cases[] = {
        {"connected after a while", true, true, true, 5s},
        {"listed only later", false, true, true, 5s},
        {"never connected", true, false, false, 30s},
    };
    for (const Case& c : cases) {
        test::runOnVirtualTime([&] {
            FakeSyncServer server(nullptr);
            if (c.listedAtFirst)
                server.addDevice(7, SyncDeviceState::paired);
            // Runs while the wait below blocks this task, so the change comes in the middle of the
            // wait.
            Task later = runTask([&] {
                sleep(5s);
                if (!c.connectedLater)
                    return;
                // An empty list gets its entry first, so front() below has an element to refer to;
                // a device listed as paired only changes its state.
                if (server.list.empty())
                    server.addDevice(7, SyncDeviceState::connected);
                server.list.front().state = SyncDeviceState::connected;
                // Emitted after the state is written, so that whoever reads the list on this
                // signal finds the device connected.
                server.deviceListChangeSignal().emit();
            });
            const MonoTime start = EventLoop::current()->now();
            // In the last case nothing changes at 5 s, so the wait runs to its 30 s limit and
            // gives false; in the other two it must end at 5 s, not at the limit.
            EXPECT_EQ(waitForConnectedDevice(server, host(7), 30s), c.expected) << c.what;
            EXPECT_EQ(EventLoop::current()->now() - start, c.waited) << c.what;
            // The task holds references to server and c, so it has to end before they go out of
            // scope.
            later.join();
        });
    }
}

TEST(ConnectedDevice, AConnectedDeviceOrThisOneNeedsNoWait)
{
    test::runOnVirtualTime([] {
        FakeSyncServer server(nullptr);
        server.addDevice(7, SyncDeviceState::connected);
        const MonoTime start = EventLoop::current()->now();
        EXPECT_TRUE(waitForConnectedDevice(server, host(7), 30s));
        EXPECT_TRUE(waitForConnectedDevice(server, server.selfDevice().id, 30s));
        // On the virtual clock even a short wait would show up here as time passed.
        EXPECT_EQ(EventLoop::current()->now() - start, Duration::zero());
    });
}

} // namespace
} // namespace quillo::sync
