/*
 * Matches the caller's certificate hash against the paired devices and answers role questions from
 * the result.
 */
#include "librarybase/pairing/PeerAuthentication.h"

#include "base/net/KeyHash.h"
#include "core/bytes/AllZero.h"
#include "librarybase/pairing/PairingStore.h"

namespace quillo {

BramoAPIAuthInfo authenticate(const ConnectionInfo& connection, const PairingStore& store,
                              BramoAPIAuthInfo::MembershipTest isMember)
{
    if (!connection.certificate)
        throw HttpStatusError(403, "Need to authenticate with client certificate");
    // From here on the caller is known by this hash alone; no name in the certificate is looked
    // at.
    KeyHash key = certificateKeyHash(connection.certificate.get());
    for (const PairedDevice& device : store.pairedDevices()) {
        // Constant time, so the duration does not tell how many leading bytes agree.
        if (constantTimeEqual(device.theirKey, key)) {
            BramoAPIAuthInfo caller;
            caller.hostID = device.id;
            caller.publicKeyHash = key;
            caller.isMemberOfInstance = std::move(isMember);
            return caller;
        }
    }
    // "isMember" is dropped here, so an unknown caller carries no membership test.
    return {};
}

BramoAPIAuthInfo authenticate(const HttpRequest& request, const PairingStore& store,
                              BramoAPIAuthInfo::MembershipTest isMember)
{
    return authenticate(request.connection, store, std::move(isMember));
}

bool isPaired(const AuthInfo& caller) { return !isAllZero(caller.client.theirKey); }

// The instance has no influence; a role other than these two is refused even to a paired device.
bool hasRole(const AuthInfo& caller, PeerRole role, const NodeID&)
{
    return role == PeerRole::none || (role == PeerRole::paired && isPaired(caller));
}

} // namespace quillo
