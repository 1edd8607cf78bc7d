#pragma once
// The records of device identity and pairing: host information, paired
// devices and what authentication learns about a caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/enum.hpp>

#include "base/containers/EnumSet.h"
#include "base/net/Http.h"
#include "base/net/KeyHash.h"
#include "base/net/SocketAddress.h"
#include "librarybase/schema/SchemaEnums.h"

namespace quillo {

using HostID = FixedBytes<32>;

enum class DeviceFeature : std::uint8_t { sync = 0, browse = 1 };
BOOST_DESCRIBE_ENUM(DeviceFeature, sync, browse)
using DeviceFeatures = EnumSet<DeviceFeature>;

// Member names and back; reading an unknown name throws "Unknown device type: "
// or "Unknown device feature: " and the name.
std::string_view deviceTypeName(DeviceType type);
DeviceType deviceTypeFromName(std::string_view name);
std::string_view deviceFeatureName(DeviceFeature feature);
DeviceFeature deviceFeatureFromName(std::string_view name);
std::vector<std::string> deviceFeatureNames(DeviceFeatures features);
// Bit v for member value v; unknown bits are dropped.
std::uint64_t deviceFeatureBits(DeviceFeatures features);
DeviceFeatures deviceFeaturesFromBits(std::uint64_t bits);

struct HostInfo {
    HostID id{};
    std::uint16_t httpPort = 0;
    std::string name;
    DeviceType deviceType = DeviceType::pc;
    DeviceFeatures features;

    friend bool operator==(const HostInfo&, const HostInfo&) = default;
};

struct PairedDevice {
    HostID id{};
    SocketAddress lastAddress;
    std::string dnsName;
    std::string name;
    DeviceType deviceType = DeviceType::pc;
    KeyHash theirKey{};
    KeyHash myKey{};
    DeviceFeatures deviceFeatures;
    bool authFailed = false;

    friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

struct AuthInfo {
    X509Handle clientCertificate;
    PairedDevice client; // all zero when no paired device matched
    SocketAddress clientAddress;
};

} // namespace quillo
