/*
 * Carries RPC calls in both directions over one WebSocket, with a task that reads, a task that
 * writes and a task for each incoming call it accepts. A call leaves a pointer to its PendingCall
 * in m_pending, queues its packet in m_outgoing and sleeps; the reader finds it again by the id of
 * the answer. The state goes from idle through open and closing to ended, and skips open when
 * close() comes before run(). When reading ends, run() calls finish(), which stops the other tasks
 * before it reports the end.
 */
#include "base/net/RpcConnection.h"

#include <stdexcept>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/net/WebSocket.h"
#include "core/Assert.h"
#include "core/log/Log.h"

namespace quillo {

namespace {

constexpr LogChannel logger("quillo.net.rpc");

const char* const closedMessage = "RPC connection closed";

} // namespace

// Lives on the stack of the waiting call(). Whoever settles it sets done before emitting answered,
// because the waiter tests done again after each wake.
struct RpcConnection::PendingCall {
    ManualEvent answered;
    bool done = false;
    bool closed = false; // the connection ended first
    RpcResult result;
    std::optional<RpcFailure> failure;
};

RpcConnection::RpcConnection(WebSocket* socket, std::unique_ptr<WebSocket> owned, RpcOptions options)
    : m_socket(socket), m_ownedSocket(std::move(owned)), m_options(options),
      m_info{socket->connection().remoteAddress, socket->connection()}, m_outgoing(options.writeQueue)
{
}

RpcConnection::~RpcConnection() = default;

std::shared_ptr<RpcConnection> RpcConnection::over(WebSocket& socket, RpcOptions options)
{
    return std::shared_ptr<RpcConnection>(new RpcConnection(&socket, nullptr, options));
}

std::shared_ptr<RpcConnection> RpcConnection::owning(std::unique_ptr<WebSocket> socket, RpcOptions options)
{
    WebSocket* raw = socket.get();
    return std::shared_ptr<RpcConnection>(new RpcConnection(raw, std::move(socket), options));
}

RpcResult RpcConnection::call(std::string_view method, std::span<const std::uint8_t> args)
{
    if (!open())
        throw std::runtime_error(closedMessage);
    // Encoding comes before the id is used up and the call registered, so arguments that cannot be
    // encoded throw without leaving a trace.
    std::string packet = encodeRpcCall(m_nextId, method, args);
    const std::int64_t id = m_nextId++;
    auto self = shared_from_this(); // the connection outlives the wait
    PendingCall pending;
    // The map holds a pointer into this stack frame. Unregister takes it out on every way out, a
    // timeout or an interruption included, so resolve() cannot reach a frame that is gone. Erasing
    // an id that resolve() has already removed does nothing.
    m_pending.emplace(id, &pending);
    struct Unregister {
        RpcConnection& connection;
        std::int64_t id;
        ~Unregister() { connection.m_pending.erase(id); }
    } unregister{*this, id};

    m_lastActivity = currentTime();
    // The deadline is set before the packet is queued, so waiting for room in the queue uses up
    // the same time: with a timeout of 120 s and 30 s spent in send(), 90 s remain for the answer.
    const MonoTime deadline = currentTime() + m_options.callTimeout;
    std::uint64_t seen = pending.answered.emitCount();
    send({std::move(packet)});
    while (!pending.done) {
        const MonoTime now = currentTime();
        if (now >= deadline)
            throw std::runtime_error("RPC call timed out");
        seen = pending.answered.waitFor(deadline - now, seen);
    }
    if (pending.closed)
        throw std::runtime_error(closedMessage);
    if (pending.failure)
        throw HttpStatusError(pending.failure->status, pending.failure->message);
    return std::move(pending.result);
}

void RpcConnection::run(RpcDispatcher dispatcher)
{
    // start() may already have stored the current task in m_reader, which is why that case passes.
    QUILLO_ASSERT(!m_reader || m_reader == currentTask(), "An RPC connection runs once");
    QUILLO_ASSERT(m_state != State::ended, "An RPC connection runs once");
    m_dispatcher = std::move(dispatcher);
    // After a close() before run() the state stays closing, and the close entry already in the
    // queue goes out once the writer starts.
    if (m_state == State::idle)
        m_state = State::open;
    // Set here as well as in start(), since the new task may get this far before runTask returns
    // there; inOwnTask() depends on it.
    m_reader = currentTask();
    auto self = shared_from_this();
    m_writer = runTask([self] { self->writeLoop(); });
    m_lastActivity = currentTime();
    if (m_options.idleLimit != durationMax)
        m_idleWatch = runTask([self] { self->watchIdle(); });
    // Answers to this side's calls have the room replies have, not the caller's share.
    m_socket->countOwnAnswers(rpcAnswerHeadSize, [this](std::string_view head) {
        const std::optional<std::int64_t> id = rpcAnswerId(head);
        return id && m_pending.contains(*id);
    });
    // An interruption is held back until finish() has joined the tasks; thrown on at once, it
    // would leave them running.
    std::exception_ptr interruption;
    try {
        readLoop();
    } catch (const InterruptedException&) {
        interruption = std::current_exception();
    } catch (const std::exception& error) {
        if (m_state == State::open) // not an end this side asked for
            logger.debug("RPC connection with {} ended: {}", m_info.address.toString(), error.what());
    }
    finish();
    if (interruption)
        std::rethrow_exception(interruption);
}

void RpcConnection::start(RpcDispatcher dispatcher)
{
    auto self = shared_from_this();
    m_reader = runTask([self, dispatcher = std::move(dispatcher)]() mutable {
        try {
            self->run(std::move(dispatcher));
        } catch (const InterruptedException&) {
        }
    });
}

void RpcConnection::readLoop()
{
    while (auto message = m_socket->read()) {
        m_lastActivity = currentTime();
        if (!message->binary) {
            protocolClose(1003, "Binary messages only");
            return;
        }
        // Taken out before the data is parsed, so the message's share of the budget can follow an
        // incoming call into its task. For an answer it is released when receive() returns.
        std::shared_ptr<void> counted = std::move(message->counted);
        std::optional<RpcPacket> packet;
        try {
            packet = parseRpcPacket(std::move(message->data));
        } catch (const RpcProtocolError& error) {
            logger.debug("RPC protocol error from {}: {}", m_info.address.toString(), error.what());
            protocolClose(1002, "Protocol error");
            return;
        }
        receive(std::move(*packet), std::move(counted));
    }
}

void RpcConnection::receive(RpcPacket packet, std::shared_ptr<void> counted)
{
    if (auto* call = std::get_if<RpcCall>(&packet)) {
        if (m_state == State::open) // closing: no answer could go out
            answerLater(std::move(*call), std::move(counted));
    } else if (auto* answer = std::get_if<RpcReturn>(&packet)) {
        resolve(answer->id, [&](PendingCall& pending) { pending.result = std::move(answer->result); });
    } else {
        auto& failure = std::get<RpcFailure>(packet);
        resolve(failure.id, [&](PendingCall& pending) { pending.failure = std::move(failure); });
    }
}

// The entry is removed before it is settled, so a second answer with the same id finds nothing and
// is dropped, as is one that comes after its call timed out.
void RpcConnection::resolve(std::int64_t id, const std::function<void(PendingCall&)>& settle)
{
    auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        logger.debug("Dropped the answer to RPC call {} from {}: no such call waits", id, m_info.address.toString());
        return;
    }
    PendingCall& pending = *it->second;
    m_pending.erase(it);
    settle(pending);
    pending.done = true;
    pending.answered.emit();
}

void RpcConnection::answerLater(RpcCall call, std::shared_ptr<void> counted)
{
    // With the default limit of 64, a call that arrives while 64 are being answered gets the 503.
    // The message's share is released first, because send() may wait for room in the queue, and it
    // waits in the reader task, so reading pauses too.
    if (m_incoming.size() >= m_options.maxIncomingCalls) {
        counted.reset();
        send({encodeRpcFailure(call.id, 503, "Too many concurrent calls")});
        return;
    }
    // The task may end before runTask returns: its entry is made first.
    const std::uint64_t key = m_nextIncoming++;
    m_incoming.emplace(key, Task());
    auto self = shared_from_this();
    // The call's message stays counted in the budget until it is answered.
    Task task = runTask([self, key, call = std::move(call), counted = std::move(counted)]() mutable {
        // The task enters its own handle, so that inOwnTask() and finish() find it even while
        // runTask has not yet returned.
        self->m_incoming[key] = currentTask();
        struct Done {
            RpcConnection& connection;
            std::uint64_t key;
            std::shared_ptr<void>& counted;
            ~Done()
            {
                counted.reset();
                connection.m_incoming.erase(key);
            }
        } done{*self, key, counted};
        self->answer(call);
    });
    // A task that has already ended has erased its key. Putting the handle back then would leave
    // an entry that nobody removes until the end and that counts against maxIncomingCalls.
    if (auto it = m_incoming.find(key); it != m_incoming.end())
        it->second = std::move(task);
}

void RpcConnection::answer(const RpcCall& call)
{
    std::string packet;
    try {
        if (!m_dispatcher)
            throw HttpStatusError(404, fmt::format("Unknown method: {}", call.method));
        // Encoding is inside the try as well, so a result that fails to encode is answered with
        // 500 instead of leaving the caller to its timeout.
        packet = encodeRpcReturn(call.id, m_dispatcher(call));
    } catch (const InterruptedException&) {
        return; // the connection ends
    } catch (const HttpStatusError& error) {
        packet = encodeRpcFailure(call.id, error.status(), error.what());
    } catch (const std::exception& error) {
        packet = encodeRpcFailure(call.id, 500, error.what());
    }
    try {
        send({std::move(packet)});
        m_lastActivity = currentTime();
    } catch (const std::runtime_error& error) {
        logger.debug("RPC answer to {} not sent: {}", m_info.address.toString(), error.what());
    }
}

void RpcConnection::watchIdle()
{
    try {
        for (;;) {
            // Worked out afresh after each sleep: with a limit of 10 s and activity at 4 s the
            // task wakes at 14 s, and if a message came at 9 s it sleeps on until 19 s.
            const MonoTime until = m_lastActivity + m_options.idleLimit;
            if (const MonoTime now = currentTime(); now < until) {
                sleep(until - now);
                continue;
            }
            if (!open())
                return;
            // A long call may pass without any message, so a connection with calls under way is
            // not idle, however old its last activity is.
            if (!m_incoming.empty() || !m_pending.empty()) {
                sleep(m_options.idleLimit);
                continue;
            }
            logger.debug("Closing the idle RPC connection with {}", m_info.address.toString());
            // The state changes before the put, which may wait, so no new call can start in the
            // meantime. The close entry lines up behind packets already queued.
            m_state = State::closing;
            m_outgoing.put({std::string(), 1000});
            return;
        }
    } catch (const InterruptedException&) {
    } catch (const ChannelClosedError&) {
    }
}

void RpcConnection::protocolClose(int code, std::string_view reason)
{
    m_state = State::closing;
    failPending();
    // Queued packets are dropped, and a write the other side does not take
    // in is given up, so the close frame goes out at once.
    m_outgoing.close();
    m_writer.interrupt();
    // The join must come before the close below: until it returns, the writer may still be using
    // the socket.
    m_writer.joinUninterruptible();
    m_socket->close(code, reason);
}

void RpcConnection::send(Outgoing outgoing)
{
    try {
        m_outgoing.put(std::move(outgoing));
    } catch (const ChannelClosedError&) {
        throw std::runtime_error(closedMessage);
    }
}

void RpcConnection::writeLoop()
{
    Outgoing outgoing;
    try {
        while (m_outgoing.tryGet(outgoing)) {
            // Close requests share the queue with packets, so answers queued before a close are
            // written before it.
            if (outgoing.closeCode != 0)
                m_socket->close(outgoing.closeCode);
            else
                m_socket->write(outgoing.packet);
        }
    } catch (const InterruptedException&) {
    } catch (const std::exception& error) {
        logger.debug("RPC write to {} failed: {}", m_info.address.toString(), error.what());
    }
    // A closed queue makes put() throw, which send() turns into the closed error; left open, it
    // would fill up and keep senders waiting with no writer to empty it.
    m_outgoing.close(); // later packets could not go out
}

void RpcConnection::failPending()
{
    // The entries are moved out first, so a woken call() that erases its id from m_pending does
    // not disturb this loop.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (auto& [id, call] : pending) {
        call->closed = true;
        call->done = true;
        call->answered.emit();
    }
}

void RpcConnection::finish()
{
    m_state = State::closing;
    failPending();
    // All tasks are interrupted before the first join, so they wind down side by side and not one
    // after another.
    for (auto& [key, task] : m_incoming) {
        if (task)
            task.interrupt();
    }
    // Each pass starts again at begin() with a copy of the handle, because tasks erase their own
    // entries while this one waits in the join, which would invalidate a running iterator.
    while (!m_incoming.empty()) {
        auto [key, task] = *m_incoming.begin();
        task.joinUninterruptible();
        m_incoming.erase(key);
    }
    m_outgoing.close();
    m_writer.interrupt();
    m_writer.joinUninterruptible();
    if (m_idleWatch) {
        m_idleWatch.interrupt();
        m_idleWatch.joinUninterruptible();
    }
    m_dispatcher = nullptr; // it may hold a handle of this connection
    // The callback set in run() captures this, and a socket that is not owned can outlive the
    // connection.
    if (m_socket)
        m_socket->countOwnAnswers(0, nullptr);
    if (!m_ownedSocket)
        m_socket = nullptr; // the session's socket goes with it
    m_state = State::ended;
    // Emitted after the state is set, since waitUntilClosed() checks the state when it wakes and
    // would otherwise go back to sleep.
    m_ended.emit();
}

bool RpcConnection::inOwnTask() const
{
    Task current = currentTask();
    if (!current)
        return false;
    if (current == m_reader || current == m_writer)
        return true;
    for (const auto& [key, task] : m_incoming) {
        if (task == current)
            return true;
    }
    return false;
}

void RpcConnection::close()
{
    if (m_state == State::ended)
        return;
    auto self = shared_from_this();
    // A second close() queues nothing more and just waits for the end.
    if (m_state != State::closing) {
        m_state = State::closing;
        failPending();
        try {
            m_outgoing.put({std::string(), 1000});
        } catch (const ChannelClosedError&) {
            // the writer ended: the reader ends too
        }
    }
    // Without a reader nothing would ever report the end. A task of the connection must not wait
    // either: a handler that calls close() would wait for finish(), while finish() waits to join
    // that handler's task.
    if (m_reader && !inOwnTask())
        waitUntilClosed();
}

void RpcConnection::waitUntilClosed()
{
    std::uint64_t seen = m_ended.emitCount();
    while (m_state != State::ended)
        seen = m_ended.waitFor(durationMax, seen);
}

} // namespace quillo
