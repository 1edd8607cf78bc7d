// Power loss at every moment of a paired-device write: each state reopens,
// and every device record is its old or its new one, whole. A first start
// in a new folder followed by a pairing: once they returned, no state loses
// the identity or the paired device.
#include <filesystem>
#include <iostream>
#include <optional>

#include <gtest/gtest.h>

#include "librarybase/pairing/PairingStore.h"
#include "librarybase/support/IdentityFixture.h"
#include "support/LoopTest.h"
#include "support/PowerLossStorage.h"
#include "support/TempDir.h"

namespace quillo {
namespace {

PairedDevice deviceOf(std::uint8_t seed, const std::string& name)
{
    PairedDevice device;
    device.id.fill(seed);
    device.lastAddress = {"192.0.2.7", 40123};
    device.name = name;
    device.deviceType = DeviceType::notebook;
    device.theirKey.fill(static_cast<std::uint8_t>(seed + 1));
    device.myKey.fill(0x11);
    device.deviceFeatures = {DeviceFeature::sync};
    return device;
}

std::unique_ptr<PairingStore> openStore(const std::filesystem::path& folder)
{
    std::unique_ptr<PairingStore> store;
    test::runInLoop([&] { store = std::make_unique<PairingStore>(folder, DeviceType::server, DeviceFeatures{DeviceFeature::sync}); });
    return store;
}

TEST(PairingStorePowerLoss, EveryDeviceRecordIsOldOrNew)
{
    const PairedDevice kept = deviceOf(0xAA, "kept@laptop");
    const PairedDevice renewed = deviceOf(0xBB, "bob@laptop");
    PairedDevice renewedAfter = renewed;
    renewedAfter.name = "bob@tablet";
    renewedAfter.lastAddress = {"192.0.2.8", 1};
    const PairedDevice added = deviceOf(0xCC, "carol@phone");

    struct Case {
        const char* name;
        std::optional<PairedDevice> before; // the record of the written device
        PairedDevice after;
    };
    const Case cases[] = {
        {"new device", std::nullopt, added},
        {"renewed device", renewed, renewedAfter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto folder = dir.path() / "auth";
        test::copyPreparedIdentity(0, folder);
        test::PowerLossStorage storage(dir.path());
        {
            auto store = openStore(folder);
            store->addPairedDevice(kept);
            if (c.before)
                store->addPairedDevice(*c.before);
            storage.start();
            store->addPairedDevice(c.after);
            storage.stop();
        }
        test::TempDir scratch;
        auto result = storage.forEachState(scratch.path() / "state", [&](const auto& state, const std::string& what) {
            SCOPED_TRACE(what);
            try {
                auto store = openStore(state / "auth");
                const PairedDevice* found = store->findDevice(c.after.id);
                if (found)
                    EXPECT_TRUE(*found == c.after || (c.before && *found == *c.before)) << found->name;
                else
                    EXPECT_FALSE(c.before) << "the device record was lost";
                const PairedDevice* other = store->findDevice(kept.id);
                EXPECT_TRUE(other && *other == kept) << "another device record changed";
            } catch (const std::exception& error) {
                ADD_FAILURE() << "does not reopen: " << error.what();
            }
        });
        test::reportPowerLossStates(std::string("pairing store, ") + c.name, c.before ? "renewed" : "new", result,
                                    storage);
    }
}

TEST(PairingStorePowerLoss, AFirstStartKeepsItsIdentityAndPairing)
{
    test::TempDir dir;
    const auto folder = dir.path() / "config/auth"; // "config" is made too
    const PairedDevice paired = deviceOf(0xAA, "alice@laptop");
    test::PowerLossStorage storage(dir.path());
    HostID hostID{};
    KeyHash keyHash{};
    {
        storage.start();
        auto store = openStore(folder);
        store->addPairedDevice(paired);
        storage.stop();
        hostID = store->hostID();
        keyHash = store->keyHash();
    }
    test::TempDir scratch;
    std::size_t reopened = 0;
    auto result = storage.forEachState(scratch.path() / "state", [&](const auto& state, const std::string& what) {
        SCOPED_TRACE(what);
        // Without the key the start was cut short; a reopen would make a new
        // identity (and take a second for the key).
        if (!std::filesystem::exists(state / "config/auth/key.pem"))
            return;
        ++reopened;
        try {
            auto store = openStore(state / "config/auth");
            EXPECT_EQ(store->hostID(), hostID) << "the host id changed";
            EXPECT_EQ(store->keyHash(), keyHash) << "the key changed";
            if (const PairedDevice* found = store->findDevice(paired.id)) {
                EXPECT_TRUE(*found == paired) << found->name;
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << "does not reopen: " << error.what();
        }
    });
    EXPECT_GT(reopened, 0u);
    std::cout << "[power loss] states holding the key, reopened: " << reopened << std::endl;
    test::reportPowerLossStates("pairing store, first start and pairing", "first_start", result, storage);
}

} // namespace
} // namespace quillo
