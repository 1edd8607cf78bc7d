#pragma once
// Identifies the caller of the peer API by its TLS client certificate: the
// first paired device, in stored order, whose key hash is the
// certificate's. An unknown key is the all-zero caller, not a failure.
#include "base/net/Http.h"
#include "librarybase/peer/PeerRecords.h"
#include "librarybase/peer/PeerRoles.h"

namespace quillo {

class PairingStore;
struct AuthInfo;

// Throws HttpStatusError 403 "Need to authenticate with client certificate"
// when the connection carries no client certificate. "isMember" goes into
// an identified caller.
BramoAPIAuthInfo authenticate(const ConnectionInfo& connection, const PairingStore& store,
                              BramoAPIAuthInfo::MembershipTest isMember);
BramoAPIAuthInfo authenticate(const HttpRequest& request, const PairingStore& store,
                              BramoAPIAuthInfo::MembershipTest isMember);

// The file API's role: the caller is a paired device.
bool isPaired(const AuthInfo& caller);
// The file API's roles: none and paired.
bool hasRole(const AuthInfo& caller, PeerRole role, const NodeID& instance);

} // namespace quillo
