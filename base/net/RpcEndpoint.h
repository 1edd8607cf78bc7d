#pragma once
// Where RPC connections begin: a route that takes WebSocket upgrades, and a
// client that opens one.
#include <functional>
#include <string>

#include "base/net/RpcConnection.h"
#include "base/net/RpcPeer.h"
#include "base/net/SocketAddress.h"

namespace quillo {

class HttpClient;
class HttpRouter;

// Given each new connection before its first message is read; returns the
// dispatcher of the other side's calls (none: every method is unknown). It
// may keep the handle to call the other side later, not before it returns
// (nothing is read until then). A failure it throws closes the connection
// with 1011.
using RpcAcceptor = std::function<RpcDispatcher(const WebRPCPeer& peer)>;

// GET "path" upgrades to a WebSocket served as an RPC connection in the
// server's connection task; without the upgrade headers it answers 400
// "WebSocket upgrade required".
void addRpcEndpoint(HttpRouter& router, RpcAcceptor accept, RpcOptions options = {}, std::string path = "/rpc");

// Opens an RPC connection to "target" on the server through the client
// (pinned like its requests; an answer other than 101 throws HttpStatusError)
// and serves it in a task of its own until either side closes it.
WebRPCPeer connectRpc(HttpClient& client, const SocketAddress& server, RpcAcceptor accept, RpcOptions options = {},
                      std::string target = "/rpc");

} // namespace quillo
