#pragma once
// The fake peer's REST routes on a router, for servers over TLS with the
// test certificates: the client's certificate is a member of every
// instance, any other one is unpaired.
#include "FakePeerAPIs.h"
#include "base/net/HttpRouter.h"
#include "base/net/TlsParties.h"
#include "librarybase/pairing/BramoAPIRoutes.h"

namespace quillo::test {

class ServedFakePeer : public TlsParties {
public:
    FakePeer peer;
    HttpRouter router;

    ServedFakePeer()
    {
        registerBramoAPIRoutes(router, peer.root);
        peer.caller = [this](const HttpRequest& request) {
            if (!request.connection.certificate)
                throw HttpStatusError(403, "Need to authenticate with client certificate");
            return request.connection.certificateKeyHash == clientCertificate.keyHash ? FakePeer::memberCaller()
                                                                                      : BramoAPIAuthInfo{};
        };
    }
};

} // namespace quillo::test
