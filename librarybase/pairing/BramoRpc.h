#pragma once
// The peer API over WebSocket RPC: the methods of a served BramoAPI, named
// by the route tables ("get", "status", "libraries.*",
// "libraries.revisions.*", and "files.*" on a device with the file
// interface), "pairing.deviceStatus" where the pairing interface is given
// (its other operations are REST only), the endpoint that serves them on "/rpc", and the connection
// to a peer's endpoint with its proxy. Calls go both ways: each side may
// serve its own API to the other. The served objects must outlive the
// connections.
#include <functional>
#include <memory>

#include "base/net/RpcEndpoint.h"
#include "base/net/RpcMethods.h"
#include "librarybase/pairing/RpcBramoClient.h"

namespace quillo {

class BramoAPI;
class HttpClient;
class HttpRouter;
class LocalPairingAPI;
class PairingStore;
struct DeviceStatus;

// The served API's interfaces, looked up once: a sub-interface whose
// accessor fails (a device without the feature) is left out and logged.
class BramoRpcService {
public:
    // "pairing" (may be null) answers "pairing.deviceStatus".
    explicit BramoRpcService(BramoAPI& api, const LocalPairingAPI* pairing = nullptr);

    // The methods for the calls of one connection, whose caller is
    // authenticated by "connection" at every call.
    RpcMethods methodsFor(const ConnectionInfo& connection) const;
    // An acceptor that answers each connection with those methods, after
    // handing its handle to "onConnect" (none: nothing).
    RpcAcceptor acceptor(std::function<void(const WebRPCPeer&)> onConnect = {}) const;

private:
    BramoAPI* m_api;
    const LocalPairingAPI* m_pairing;
    BramoLibraryAPI* m_libraries = nullptr;
    BramoRevisionAPI* m_revisions = nullptr;
    BramoFileAPI* m_files = nullptr;
};

// Serves the API on GET "path" of the router; "onConnect" receives every
// connection's handle (RpcBramoClient over it calls the connecting side).
void addBramoRpcEndpoint(HttpRouter& router, BramoAPI& api, std::function<void(const WebRPCPeer&)> onConnect = {},
                         RpcOptions options = {}, std::string path = "/rpc");
// The same, with "pairing.deviceStatus" answered by "pairing".
void addBramoRpcEndpoint(HttpRouter& router, BramoAPI& api, const LocalPairingAPI& pairing,
                         std::function<void(const WebRPCPeer&)> onConnect = {}, RpcOptions options = {},
                         std::string path = "/rpc");

// Whether a connection's certificate belongs to a device paired in the
// store: the identification of a peer listener's callers.
std::function<bool(const ConnectionInfo&)> pairedCallerCheck(const PairingStore& store);

// "pairing.deviceStatus" of the peer on the other side of the connection.
DeviceStatus rpcDeviceStatus(const WebRPCPeer& peer);

// An open connection to a peer and the proxy of its API.
struct BramoRpcConnection {
    WebRPCPeer peer;
    std::unique_ptr<RpcBramoClient> api;
};

// Opens a connection to the peer's endpoint through the client (pinned like
// its requests); "served" answers the peer's calls on it (none: every method
// is unknown).
BramoRpcConnection connectBramoRpc(HttpClient& client, const SocketAddress& server, BramoAPI* served,
                                   RpcOptions options = {}, std::string target = "/rpc");

} // namespace quillo
