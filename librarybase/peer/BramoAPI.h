#pragma once
// The root of the peer API: who a device is, whether it knows the caller,
// and its sub-interfaces. Implemented by the served local object, the REST
// client and the RPC proxy.
#include <string>

#include "base/net/Http.h"
#include "librarybase/peer/BramoFileAPI.h"
#include "librarybase/peer/BramoLibraryAPI.h"
#include "librarybase/peer/PeerRecords.h"

namespace quillo {

// The pairing interface (pairing floor).
class PairingAPI;

class BramoAPI {
public:
    virtual ~BramoAPI() = default;

    virtual PairingAPI& pairing() = 0;
    // Throw HttpStatusError 404 on a device without the interface.
    virtual BramoLibraries libraries() = 0;
    virtual BramoFileAPI& files() = 0;
    virtual BramoAPIInformation get() = 0;
    // "paired" or "unpaired".
    virtual std::string status(const BramoAPIAuthInfo& auth_info) = 0;

    // The caller of a request or of an RPC connection. A served object
    // refuses here once it has been shut down; clients fail at once.
    virtual BramoAPIAuthInfo authenticate(const HttpRequest& request) = 0;
    virtual BramoAPIAuthInfo authenticate(const ConnectionInfo& rpcPeer) = 0;
};

} // namespace quillo
