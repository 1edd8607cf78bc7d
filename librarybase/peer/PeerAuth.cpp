/*
 * Answers which role a caller holds from its host ID and the membership check it carries; an
 * all-zero host ID counts as not authenticated.
 */
#include "core/bytes/AllZero.h"
#include "base/net/Http.h"
#include "librarybase/peer/PeerRecords.h"
#include "librarybase/peer/PeerRoles.h"

namespace quillo {

bool BramoAPIAuthInfo::isAuthenticatedPeer() const { return !isAllZero(hostID); }

bool BramoAPIAuthInfo::isInstanceMember(const NodeID& libraryInstance) const
{
    // Without a membership check, nobody is a member.
    if (!isAuthenticatedPeer() || !isMemberOfInstance)
        return false;
    return isMemberOfInstance(libraryInstance, hostID);
}

bool hasRole(const BramoAPIAuthInfo& caller, PeerRole role, const NodeID& instance)
{
    switch (role) {
    case PeerRole::none:
        return true;
    case PeerRole::peer:
        return caller.isAuthenticatedPeer();
    case PeerRole::member:
        return caller.isInstanceMember(instance);
    // Not decided by a BramoAPIAuthInfo, so it is refused here.
    case PeerRole::paired:
        break;
    }
    return false;
}

void refuseRole() { throw HttpStatusError(403, "Not allowed to access this resource."); }

} // namespace quillo
