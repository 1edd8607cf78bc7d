#pragma once
// What the built-in instance and device records take from a paired
// device, and where this host's own record comes from. The paired-device
// store of the identity layer provides both; the library layer needs no
// more of it.
#include <string>

#include "librarybase/schema/SchemaEnums.h"

namespace quillo {

struct DeviceIdentity {
    FixedBytes<32> id{};       // host id
    std::string name;         // shown name: user "@" host, or the host alone
    DeviceType deviceType = DeviceType::pc;
    FixedBytes<32> theirKey{}; // SHA-256 of the device's public key

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// This host's own device record.
class SelfDeviceSource {
public:
    virtual ~SelfDeviceSource() = default;
    virtual DeviceIdentity selfDevice() const = 0;
};

} // namespace quillo
