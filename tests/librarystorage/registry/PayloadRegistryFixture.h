#pragma once
// A library folder in a temporary folder and a server's registry whose
// libraries load as real payloads, for tests of libraries on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "librarystorage/registry/LocalLibraryPayload.h"
#include "librarystorage/registry/LocalLibraryRegistry.h"
#include "librarystorage/registry/OfflineSyncServer.h"
#include "tests/librarystorage/registry/RegistryFakes.h"
#include "tests/support/TempDir.h"

namespace quillo::registry {

class PayloadRegistryTest : public ::testing::Test {
protected:
    std::filesystem::path folder() const { return temp.path() / "lib"; }

    LocalLibraryContext context()
    {
        LocalLibraryContext result;
        result.self = &self;
        return result;
    }

    std::unique_ptr<LocalLibraryRegistry> makeRegistry(ServerLibraryUI& ui)
    {
        return std::make_unique<LocalLibraryRegistry>(std::make_shared<OfflineSyncServer>(&self), &self, ui,
            DeviceType::server, [this](const std::filesystem::path& path, const SelfDeviceSource*) -> PayloadRef {
                return LocalLibraryPayload::load(path, context());
            });
    }

    // A home server that an invitation of the library names.
    static PairedDevice invitedDevice()
    {
        PairedDevice device;
        device.id.fill(9);
        device.name = "member@box";
        device.deviceType = DeviceType::server;
        return device;
    }

    test::TempDir temp;
    fakes::FixedSelf self;
};

} // namespace quillo::registry
