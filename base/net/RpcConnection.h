#pragma once
// One WebSocket RPC connection: calls both ways over one WebSocket. Calls
// made here wait for their answer (from any number of tasks at once); the
// other side's calls run each in a task of its own and are answered by a
// dispatcher. All writes go out through one writer task, in turn. Loop
// thread only; shared, since the tasks that serve it hold it too.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/net/Http.h"
#include "base/net/RpcPacket.h"
#include "base/net/RpcValue.h"
#include "core/runtime/Channel.h"
#include "core/runtime/ManualEvent.h"
#include "core/runtime/Task.h"
#include "core/runtime/Time.h"

namespace quillo {

struct RpcOptions {
    Duration callTimeout = std::chrono::minutes(2); // a call without answer then fails with "RPC call timed out"
    std::size_t maxIncomingCalls = 64;              // more at once answer 503 "Too many concurrent calls"
    std::size_t writeQueue = 16;                    // packets waiting for the writer; more wait to be queued
    // No call under way either way and no message for this long: the
    // connection is closed with 1000.
    Duration idleLimit = durationMax;
    // The idle limit the endpoint gives a caller the server has not
    // identified as a known device: it may call only the few methods that
    // need no pairing, so once they are answered it has nothing to wait for.
    Duration unidentifiedIdleLimit = std::chrono::seconds(10);
};

// The answer to a call: a value, or none for an operation without result.
using RpcResult = std::optional<RpcValue>;
// Answers the other side's calls. An HttpStatusError answers with its status
// and message, any other failure with 500 and its message; an interruption
// (the connection ends) answers nothing.
using RpcDispatcher = std::function<RpcResult(const RpcCall&)>;

// Who is at the other end: its remote address, and the connection's TLS
// state, certificate and key hash.
struct WebRPCPeerInfo {
    SocketAddress address;
    ConnectionInfo connection;
};

class WebSocket;

class RpcConnection : public std::enable_shared_from_this<RpcConnection> {
public:
    // Over a socket that outlives run() (the server's session).
    static std::shared_ptr<RpcConnection> over(WebSocket& socket, RpcOptions options = {});
    // Over a socket it owns (the client's), with run() in a task of its own
    // started by start().
    static std::shared_ptr<RpcConnection> owning(std::unique_ptr<WebSocket> socket, RpcOptions options = {});
    ~RpcConnection();
    RpcConnection(const RpcConnection&) = delete;
    RpcConnection& operator=(const RpcConnection&) = delete;

    const WebRPCPeerInfo& peerInformation() const { return m_info; }

    // Calls the other side's method with the arguments (one BSON document)
    // and waits for its answer. An error answer throws HttpStatusError with
    // its status and message; the end of the connection "RPC connection
    // closed"; no answer in time "RPC call timed out" (a late answer is then
    // dropped). Calls made before run() wait for it.
    RpcResult call(std::string_view method, std::span<const std::uint8_t> args);

    // Reads and serves the connection in the calling task until it ends:
    // closed by either side, broken, or a protocol error (closed with 1002;
    // a text message with 1003). Then the pending calls fail, the incoming
    // calls are interrupted and joined, the writer ends and the dispatcher
    // is dropped. An interruption of the task ends it the same way and is
    // thrown on. Once only.
    void run(RpcDispatcher dispatcher);
    // run() in a task of its own (a connection that owns its socket).
    void start(RpcDispatcher dispatcher);

    // Whether the connection still serves (not yet ended or closing).
    bool open() const { return m_state == State::idle || m_state == State::open; }
    // Closes with 1000 and waits until the connection has ended as run()
    // says. From a task of the connection itself it does not wait.
    void close();
    // Waits until the connection has ended.
    void waitUntilClosed();

private:
    enum class State { idle, open, closing, ended };
    struct PendingCall;
    struct Outgoing {
        std::string packet;
        int closeCode = 0; // not 0: close the connection with this code instead
    };

    RpcConnection(WebSocket* socket, std::unique_ptr<WebSocket> owned, RpcOptions options);

    void readLoop();
    // "counted" keeps the message's bytes in the budget (see WebSocketMessage).
    void receive(RpcPacket packet, std::shared_ptr<void> counted);
    void answerLater(RpcCall call, std::shared_ptr<void> counted);
    void answer(const RpcCall& call);
    void resolve(std::int64_t id, const std::function<void(PendingCall&)>& settle);
    void protocolClose(int code, std::string_view reason);
    void send(Outgoing outgoing);
    void writeLoop();
    void failPending();
    void watchIdle();
    void finish();
    bool inOwnTask() const;

    WebSocket* m_socket;
    std::unique_ptr<WebSocket> m_ownedSocket;
    RpcOptions m_options;
    WebRPCPeerInfo m_info;
    RpcDispatcher m_dispatcher;
    State m_state = State::idle;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, PendingCall*> m_pending;
    std::uint64_t m_nextIncoming = 0;
    std::map<std::uint64_t, Task> m_incoming;
    Channel<Outgoing> m_outgoing;
    Task m_reader;
    Task m_writer;
    Task m_idleWatch;
    MonoTime m_lastActivity{};
    ManualEvent m_ended;
};

} // namespace quillo
