#pragma once
// The question the page shows: a pairing request, a pairing code or a library invitation.
#include <cstdint>
#include <string>
#include "librarybase/pairing/DeviceRecords.h"

namespace quillo::web {

enum class PairingState : std::int32_t {
    waitingForRequest = 0,
    pairingRequested = 1,
    pairingCodeProvided = 2,
    copyInvitationProvided = 3,
};

struct RequestInfo {
    std::string code;
    HostInfo peer;
    PairingState state = PairingState::waitingForRequest;
    std::string libraryName;
    bool operator==(const RequestInfo&) const = default;
};

} // namespace quillo::web
