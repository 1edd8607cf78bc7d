/*
 * Sets up RPC connections on both sides: the server's route wraps an upgraded socket, and the
 * client's function wraps one it has opened. Both ask the acceptor for a dispatcher before reading
 * starts. The server then serves in the current task, which keeps the borrowed socket alive, while
 * the client starts a task of its own.
 */
#include "base/net/RpcEndpoint.h"

#include <algorithm>

#include "base/net/HttpClient.h"
#include "base/net/HttpRouter.h"
#include "base/net/WebSocket.h"
#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logger("quillo.net.rpc");

// The acceptor's dispatcher; a failure closes the socket with 1011 and throws on.
RpcDispatcher accepted(const RpcAcceptor& accept, const std::shared_ptr<RpcConnection>& connection, WebSocket& socket)
{
    if (!accept)
        return nullptr;
    try {
        return accept(WebRPCPeer(connection));
    } catch (const std::exception& error) {
        logger.failure(LogLevel::diagnostic, "RPC connection refused", error);
        socket.close(1011, "Internal error");
        throw;
    }
}

} // namespace

void addRpcEndpoint(HttpRouter& router, RpcAcceptor accept, RpcOptions options, std::string path)
{
    router.add("GET", std::move(path), [accept = std::move(accept), options](HttpRequest& request) {
        return acceptWebSocket(request, [accept, options](WebSocket& socket) {
            RpcOptions own = options;
            // The shorter limit wins: with the defaults an unidentified caller gets 10 s, while a
            // configured idleLimit of 5 s stays 5 s.
            if (!socket.connection().identified)
                own.idleLimit = std::min(own.idleLimit, own.unidentifiedIdleLimit);
            auto connection = RpcConnection::over(socket, own);
            RpcDispatcher dispatcher;
            try {
                dispatcher = accepted(accept, connection, socket);
            } catch (const std::exception&) {
                // accepted() has already logged the failure and closed the socket.
                return;
            }
            connection->run(std::move(dispatcher));
        });
    });
}

WebRPCPeer connectRpc(HttpClient& client, const SocketAddress& server, RpcAcceptor accept, RpcOptions options,
                      std::string target)
{
    HttpRequest request;
    request.method = "GET";
    request.target = std::move(target);
    std::unique_ptr<WebSocket> socket = client.openWebSocket(server, std::move(request));
    // Still valid after the move below, because the connection then owns the same object.
    WebSocket& raw = *socket;
    auto connection = RpcConnection::owning(std::move(socket), options);
    RpcDispatcher dispatcher = accepted(accept, connection, raw);
    connection->start(std::move(dispatcher));
    return WebRPCPeer(connection);
}

} // namespace quillo
