#pragma once
// One WebSocket connection, server or client side, plain or over TLS
// (Beast's websocket stream, kept in the .cpp files). One task reads at a
// time; writes and the close from several tasks are sent in turn, while a
// read waits. No extensions, no compression. Loop thread only.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/net/Http.h"

namespace quillo {

struct WebSocketMessage {
    std::string data;
    bool binary = true; // false: a text message
    // Keeps the message's bytes counted in the budget while it is handled.
    std::shared_ptr<void> counted;
};

class WebSocket {
public:
    virtual ~WebSocket() = default;

    // Who is at the other end (addresses; certificate and key hash over TLS).
    virtual const ConnectionInfo& connection() const = 0;

    // Waits for the next message, taking memory only as its bytes arrive;
    // none once the connection was closed by either side (closeCode() then
    // tells the other side's code) or ended without a close frame (1006).
    // Throws on a broken connection, a time-out, a message that does not
    // arrive in time ("WebSocket message timed out"; the connection is
    // ended), one holding more than the budget's floor that arrives slower
    // than its minimum rate ("WebSocket message arrives too slowly"; ended),
    // and a message above the limit or beyond the caller's share of
    // the budget ("Message too large"; over the limit after closing with
    // 1009).
    virtual std::optional<WebSocketMessage> read() = 0;
    // Sends one message. Throws when the connection is broken or closed.
    virtual void write(std::string_view data, bool binary = true) = 0;
    // Sends a close frame with the code (1000 normal, 1002 protocol error,
    // 1003 unacceptable data, ...) unless one was sent already. A read
    // waiting meanwhile then ends with the other side's answer.
    virtual void close(int code, std::string_view reason = {}) = 0;
    // The code of the close frame received from the other side; 0 before.
    virtual int closeCode() const = 0;

    // Tells the messages that answer this side's own calls by their first
    // "headSize" bytes (fewer only for a shorter message): on a known
    // device's connection those are counted as this side's own calls in
    // the budget (the room replies have), not in the device's share. Empty:
    // none is. Elsewhere it changes nothing.
    using OwnAnswerTest = std::function<bool(std::string_view head)>;
    virtual void countOwnAnswers(std::size_t headSize, OwnAnswerTest isOwnAnswer)
    {
        (void)headSize;
        (void)isOwnAnswer;
    }
};

// The close code of a page's WebSocket that the server closed to make room
// for others (of the private range): the page then waits for the person
// before it connects again.
constexpr int webSocketClosedForRoom = 4001;

// Answers a WebSocket upgrade request: a route returns this response; the
// server then completes the handshake (101, with the response's headers
// added) and runs "session" in the connection's task. When the session
// returns, an open connection is closed with 1000. A request that is not a
// valid upgrade throws HttpStatusError 400 "WebSocket upgrade required".
HttpResponse acceptWebSocket(const HttpRequest& request, std::function<void(WebSocket&)> session);

} // namespace quillo
