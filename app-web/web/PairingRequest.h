#pragma once
// The question the page shows: a pairing request, a pairing code or a library invitation.
#include <cstddef>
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
    // The asking device's key hash in text form; empty when not known.
    std::string keyHash;
    // The question's number, which an answer from the page names; 0 for none.
    std::uint64_t question = 0;
    // How many further questions wait behind this one.
    std::size_t waiting = 0;
    bool operator==(const RequestInfo&) const = default;
};

} // namespace quillo::web
