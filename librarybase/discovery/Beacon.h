#pragma once
// The discovery beacon: one BSON document per UDP datagram, announcing a
// device's host id, type, features, name and HTTPS port. Beacons carry no
// secret and no key hash.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "librarybase/pairing/DeviceRecords.h"

namespace quillo {

struct Beacon {
    HostID hostID{};
    std::int64_t sequence = 0;
    std::uint16_t httpsPort = 0;
    DeviceType deviceType = DeviceType::pc;
    DeviceFeatures features;
    std::string name;

    friend bool operator==(const Beacon&, const Beacon&) = default;
};

inline constexpr std::size_t maxBeaconNameBytes = 255;
inline constexpr std::size_t maxDatagramBytes = 1024;

// The datagram's bytes. A longer name is cut at a character boundary.
std::string encodeBeacon(const Beacon& beacon);

// Reads a datagram without trusting anything in it: none when it is not
// exactly one valid beacon document (size, length field, UTF-8, element
// types and ranges, protocol name and version). Unknown keys are skipped,
// unknown feature bits dropped.
std::optional<Beacon> parseBeacon(std::span<const std::uint8_t> datagram);

} // namespace quillo
