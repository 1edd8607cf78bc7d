/*
 * Checks, by a fake server's connection count, that an accessor keeps one connection while its
 * device's address stays the same, opens another once the address changes, and lets concurrent
 * callers share one.
 */
#include "librarystorage/registry/BramoAPIAccessor.h"

#include <gtest/gtest.h>

#include "tests/librarystorage/registry/RegistryFakes.h"
#include "core/runtime/Task.h"
#include "tests/support/LoopTest.h"
#include "tests/support/MessageOf.h"

namespace quillo::registry {
namespace {

using namespace fakes;

TEST(BramoAPIAccessorTest, KeepsItsConnectionUntilTheDeviceMoves)
{
    FixedSelf self;
    FakeSyncServer server(&self);
    server.addDevice(9, SyncDeviceState::connected);
    server.list.back().address = "10.0.0.9:4000";
    BramoAPIAccessor accessor(server, host(9));

    std::shared_ptr<BramoAPI> first = accessor.get();
    EXPECT_EQ(accessor.get(), first);
    EXPECT_EQ(server.connections, 1);

    // Nothing tells the accessor of the move: the next get() must notice it, taking the count from
    // 1 to 2, where it stays.
    server.list.back().address = "10.0.0.19:4000";
    accessor.get();
    EXPECT_EQ(server.connections, 2);
    accessor.get();
    EXPECT_EQ(server.connections, 2);

    // A connection already held does not excuse the device's state: get() throws rather than
    // return it.
    server.list.back().state = SyncDeviceState::paired;
    EXPECT_EQ(test::messageOf([&] { accessor.get(); }), "Device is not in connected state");
}

TEST(BramoAPIAccessorTest, CallersInSeveralTasksShareOneConnection)
{
    FixedSelf self;
    FakeSyncServer server(&self);
    server.addDevice(9, SyncDeviceState::connected);
    server.list.back().address = "10.0.0.9:4000";
    server.connectTurns = 3;
    BramoAPIAccessor accessor(server, host(9));
    test::runInLoop([&] {
        std::vector<std::shared_ptr<BramoAPI>> apis(4);
        std::vector<Task> callers;
        // Each task writes to its own element by reference, so apis has its full size beforehand
        // and must outlive the joins.
        for (std::shared_ptr<BramoAPI>& api : apis)
            callers.push_back(runTask([&] { api = accessor.get(); }));
        for (const Task& caller : callers)
            caller.join();
        EXPECT_EQ(server.connections, 1);
        for (const std::shared_ptr<BramoAPI>& api : apis)
            EXPECT_EQ(api, apis.front());
    });
}

} // namespace
} // namespace quillo::registry
