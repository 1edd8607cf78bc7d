#include "librarystorage/registry/BramoAPIAccessor.h"

#include <gtest/gtest.h>

#include "tests/librarystorage/registry/RegistryFakes.h"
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

    server.list.back().address = "10.0.0.19:4000";
    accessor.get();
    EXPECT_EQ(server.connections, 2);
    accessor.get();
    EXPECT_EQ(server.connections, 2);

    server.list.back().state = SyncDeviceState::paired;
    EXPECT_EQ(test::messageOf([&] { accessor.get(); }), "Device is not in connected state");
}

} // namespace
} // namespace quillo::registry
