/*
 * Serves a BramoAPI as RPC methods and opens connections to a peer that does the same. The service
 * looks up the sub-interfaces once and keeps plain pointers to them; its acceptor then builds a
 * separate method table for each connection, tied to that connection's caller. The endpoint
 * functions and connectBramoRpc differ only in which side of the connection they set up.
 */
#include "librarybase/pairing/BramoRpc.h"

#include "core/log/Log.h"
#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/pairing/LocalPairingAPI.h"
#include "librarybase/pairing/PairingMessages.h"
#include "librarybase/pairing/PairingStore.h"
#include "librarybase/pairing/PeerAuthentication.h"
#include "librarybase/peer/BramoRoutes.h"
#include "librarybase/peer/RpcServerBinding.h"

namespace quillo {

namespace {

constexpr LogChannel rpcLogger("quillo.peer.rpc");
constexpr std::string_view deviceStatusMethod = "pairing.deviceStatus";

} // namespace

BramoRpcService::BramoRpcService(BramoAPI& api, const LocalPairingAPI* pairing) : m_api(&api), m_pairing(pairing)
{
    try {
        m_libraries = &api.libraries().api();
        m_revisions = &m_libraries->revisions(NodeID());
    } catch (const std::exception& error) {
        // revisions() can throw after m_libraries has been set. Resetting it matters because
        // methodsFor tests m_libraries alone before it dereferences m_revisions too.
        m_libraries = nullptr;
        rpcLogger.diagnostic("BramoAPI.libraries is not served over RPC: {}", error.what());
    }
    try {
        m_files = &api.files();
    } catch (const std::exception& error) {
        rpcLogger.diagnostic("BramoAPI.files is not served over RPC: {}", error.what());
    }
}

RpcMethods BramoRpcService::methodsFor(const ConnectionInfo& connection) const
{
    // A shared copy, since the method added below keeps it and runs long after the "connection"
    // reference may have gone.
    auto caller = std::make_shared<const ConnectionInfo>(connection);
    RpcMethods methods;
    rpc::addRpcMethods(methods, *m_api, bramoRoutes, caller);
    if (m_libraries) {
        rpc::addRpcMethods(methods, *m_libraries, libraryRoutes, caller, PeerRole::peer);
        rpc::addRpcMethods(methods, *m_revisions, revisionRoutes, caller, PeerRole::member);
    }
    if (m_files)
        rpc::addRpcMethods(methods, *m_files, fileRoutes, caller);
    if (m_pairing)
        methods.add(std::string(deviceStatusMethod), [pairing = m_pairing, caller](const RpcDocument&) -> RpcResult {
            // Asked at each call, not when the table is built, so the answer follows the pairing
            // state during a long connection.
            const DeviceStatus status = pairing->deviceStatus(*caller);
            return RpcValue::written(
                [&](bson_t* parent, const char* key) { appendDeviceStatusBson(parent, key, status); });
        });
    return methods;
}

RpcAcceptor BramoRpcService::acceptor(std::function<void(const WebRPCPeer&)> onConnect) const
{
    // Captures a copy of the service: the callers below create it as a temporary that is gone when
    // their statement ends. The copy holds pointers, so the API objects themselves must still
    // live.
    return [service = *this, onConnect = std::move(onConnect)](const WebRPCPeer& peer) {
        // Calling an empty std::function would throw std::bad_function_call.
        if (onConnect)
            onConnect(peer);
        return service.methodsFor(peer.peerInformation().connection).dispatcher();
    };
}

void addBramoRpcEndpoint(HttpRouter& router, BramoAPI& api, std::function<void(const WebRPCPeer&)> onConnect,
                         RpcOptions options, std::string path)
{
    addRpcEndpoint(router, BramoRpcService(api).acceptor(std::move(onConnect)), options, std::move(path));
}

void addBramoRpcEndpoint(HttpRouter& router, BramoAPI& api, const LocalPairingAPI& pairing,
                         std::function<void(const WebRPCPeer&)> onConnect, RpcOptions options, std::string path)
{
    addRpcEndpoint(router, BramoRpcService(api, &pairing).acceptor(std::move(onConnect)), options, std::move(path));
}

std::function<bool(const ConnectionInfo&)> pairedCallerCheck(const PairingStore& store)
{
    // Holds the store by reference, so the store must outlive the returned function.
    return [&store](const ConnectionInfo& connection) {
        if (!connection.tls || !connection.certificate)
            return false;
        try {
            return isPaired(store.authenticate(connection));
        } catch (const std::exception&) {
            // A caller that cannot be authenticated counts as not paired; the exception does not
            // reach the listener.
            return false;
        }
    };
}

DeviceStatus rpcDeviceStatus(const WebRPCPeer& peer)
{
    const RpcDocument none;
    const RpcResult result = peer.call(deviceStatusMethod, none.data());
    // Whatever error the call returned, the caller sees the same status 400.
    if (!result)
        throw HttpStatusError(400, "Invalid device status");
    const bson_iter_t element = result->iter();
    return deviceStatusFromBson(&element);
}

BramoRpcConnection connectBramoRpc(HttpClient& client, const SocketAddress& server, BramoAPI* served,
                                   RpcOptions options, std::string target)
{
    // Stays empty when nothing is served.
    RpcAcceptor accept;
    if (served)
        accept = BramoRpcService(*served).acceptor();
    WebRPCPeer peer = connectRpc(client, server, std::move(accept), options, std::move(target));
    return {peer, std::make_unique<RpcBramoClient>(peer)};
}

} // namespace quillo
