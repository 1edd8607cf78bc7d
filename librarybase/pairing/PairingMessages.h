#pragma once
// The JSON forms of the pairing interface's records and the pairing code.
// Readers throw HttpStatusError 400 with the message a caller sees.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <bson/bson.h>
#include <nlohmann/json.hpp>

#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/pairing/PairingUI.h"
#include "librarybase/pairing/Spake2.h"

namespace quillo {

inline constexpr int pairingLifetimeSeconds = 120;

struct DeviceStatus {
    DeviceFeatures features;
    std::string name;
    DeviceType deviceType = DeviceType::pc;
    bool isAuthenticated = false;
    friend bool operator==(const DeviceStatus&, const DeviceStatus&) = default;
};

struct PairingStart {
    PairingID pairingID{};
    HostInfo host;
    int expiresIn = pairingLifetimeSeconds;
};

struct PairingShare {
    Spake2Share share{};
    Spake2Confirmation confirmation{};
};

nlohmann::json byteArrayToJson(std::span<const std::uint8_t> bytes);
// An array of exactly N integers 0..255; "what" names the value in the
// message "Invalid <what>".
template <std::size_t N>
std::array<std::uint8_t, N> byteArrayFromJson(const nlohmann::json& json, std::string_view what);

nlohmann::json hostInfoToJson(const HostInfo& host);
// Throws HttpStatusError 400 "Invalid host information" for a zero id, port
// 0, an unknown type or feature name, an empty or over-long name, invalid
// UTF-8 or a wrong form.
HostInfo hostInfoFromJson(const nlohmann::json& json);

nlohmann::json deviceStatusToJson(const DeviceStatus& status);
DeviceStatus deviceStatusFromJson(const nlohmann::json& json);
// The same record as an embedded BSON document (over RPC); the reader throws
// HttpStatusError 400 "Invalid device status" for any other form.
void appendDeviceStatusBson(bson_t* parent, const char* key, const DeviceStatus& status);
DeviceStatus deviceStatusFromBson(const bson_iter_t* element);
nlohmann::json pairingStartToJson(const PairingStart& start);
PairingStart pairingStartFromJson(const nlohmann::json& json);
nlohmann::json pairingShareToJson(const PairingShare& share);
PairingShare pairingShareFromJson(const nlohmann::json& json);

// A required member of a request body; 400 "Missing non-optional body_
// parameter '<name>'." when absent.
const nlohmann::json& bodyMember(const nlohmann::json& body, const char* name);

// 5 symbols of "23456789ABCDEFGHJKLMNPQRSTUVWXYZ", each from 5 random bits.
std::string makePairingCode();
// Upper case, blanks around dropped; throws "Invalid pairing code" unless 5 symbols of the alphabet remain.
std::string normalizePairingCode(std::string_view typed);
// The SPAKE2 password of a code.
Spake2Scalar pairingPassword(const std::string& code);
// "quillo-pairing-1" followed by the pairing id.
std::vector<std::uint8_t> pairingContext(const PairingID& pairingID);

} // namespace quillo
