/*
 * Offers the same root and file interfaces as the REST client, but sends each call over an RPC
 * connection. The methods pass an interface member pointer to rpcCallFile or rpcCallRoot, which
 * look up the route and call the peer with it.
 */
#include "librarybase/pairing/RpcBramoClient.h"

#include "librarybase/pairing/DeviceRecords.h"
#include "librarybase/peer/BramoRoutes.h"
#include "librarybase/peer/RestClientBinding.h"
#include "librarybase/peer/RpcClientBinding.h"

namespace quillo {

namespace {

// Uses the route table that the REST client uses, so one table entry serves both ways of calling.
// Unlike there, no base path is passed.
template <class Method, class... Args>
auto rpcCallFile(const WebRPCPeer& peer, Method method, const Args&... args)
{
    return rpc::callRoute(peer, routeOf(fileRoutes, method), args...);
}

template <class Method, class... Args>
auto rpcCallRoot(const WebRPCPeer& peer, Method method, const Args&... args)
{
    return rpc::callRoute(peer, routeOf(bramoRoutes, method), args...);
}

} // namespace

FileInfo RpcFileClient::getFileInfo(const InternetPath& path)
{
    return rpcCallFile(m_peer, &BramoFileAPI::getFileInfo, path);
}

std::vector<FileInfo> RpcFileClient::listDirectory(const InternetPath& path)
{
    return rpcCallFile(m_peer, &BramoFileAPI::listDirectory, path);
}

PeerInputStream RpcFileClient::readFile(const InternetPath& path, std::uint64_t offset, std::uint64_t size_limit)
{
    return rpcCallFile(m_peer, &BramoFileAPI::readFile, path, offset, size_limit);
}

std::vector<FileChange> RpcFileClient::waitForChanges(std::uint64_t max_wait_msecs)
{
    return rpcCallFile(m_peer, &BramoFileAPI::waitForChanges, max_wait_msecs);
}

// Both overloads end in the helper that the REST client uses, without using m_peer.
AuthInfo RpcFileClient::authenticate(const HttpRequest&) { rest::refuseClientAuthenticate(); }
AuthInfo RpcFileClient::authenticate(const ConnectionInfo&) { rest::refuseClientAuthenticate(); }

// Fails with std::logic_error whatever the state of the connection.
PairingAPI& RpcBramoClient::pairing()
{
    throw std::logic_error("The pairing interface of a peer is not reached over RPC");
}

BramoAPIInformation RpcBramoClient::get() { return rpcCallRoot(m_peer, &BramoAPI::get); }

// The caller record travels as an ordinary argument of the route.
std::string RpcBramoClient::status(const BramoAPIAuthInfo& auth_info)
{
    return rpcCallRoot(m_peer, &BramoAPI::status, auth_info);
}

BramoAPIAuthInfo RpcBramoClient::authenticate(const HttpRequest&) { rest::refuseClientAuthenticate(); }
BramoAPIAuthInfo RpcBramoClient::authenticate(const ConnectionInfo&) { rest::refuseClientAuthenticate(); }

} // namespace quillo
