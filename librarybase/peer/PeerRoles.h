#pragma once
// Who may call a peer-API operation.
#include "librarybase/node/NodeID.h"
#include "librarybase/peer/PeerRecords.h"

namespace quillo {

enum class PeerRole {
    none,   // anyone who authenticates
    peer,   // a paired device
    member, // a paired device that belongs to the addressed library instance
    paired, // the file API's paired caller
};

// Whether the caller has the role; "instance" is the call's library
// instance (only looked at for member). paired is the file API's and never
// met by a BramoAPIAuthInfo.
bool hasRole(const BramoAPIAuthInfo& caller, PeerRole role, const NodeID& instance);

// Refused: HttpStatusError 403 "Not allowed to access this resource.".
[[noreturn]] void refuseRole();

} // namespace quillo
