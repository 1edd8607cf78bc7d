#include <algorithm>
#include <mutex>

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

#include "base/net/NetworkError.h"
#include "base/net/detail/ByteStream.h"
#include "base/net/WebSocketBudget.h"
#include "base/net/WebSocketLogLimiter.h"
#include "base/net/detail/WebSocketCore.h"
#include "core/log/Log.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/TaskMutex.h"
#include "core/runtime/UseTask.h"

namespace quillo::detail {

namespace websocket = boost::beast::websocket;

namespace {

constexpr LogChannel logger("quillo.net.websocket");

constexpr std::size_t readChunk = 16384;
constexpr int abnormalClosure = 1006; // the code for a connection gone without a close frame

// Whether the connection ended without a closing handshake.
bool endedWithoutClose(const boost::system::error_code& error)
{
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset ||
           error == boost::asio::error::broken_pipe || error == boost::asio::ssl::error::stream_truncated ||
           error == boost::beast::http::error::end_of_stream;
}

void noteDropped(const ConnectionInfo& info)
{
    static thread_local WebSocketLogLimiter limiter;
    logLimited(
        limiter,
        [&] {
            logger.diagnostic("A WebSocket connection from {} ended without a close frame",
                              info.remoteAddress.toString());
        },
        [](std::size_t count) {
            logger.diagnostic("{} WebSocket connections ended without a close frame since the last such line", count);
        });
}

// Who holds a connection's bytes in the budget: our own call to a server,
// a known device, a stranger whose request passed the server's check, or
// another stranger; a device by its key (by its address without a
// certificate).
WebSocketBudget::CallerKind callerKind(const WebSocketStart& start, bool serverSide)
{
    using Kind = WebSocketBudget::CallerKind;
    if (!serverSide)
        return Kind::ownCall;
    if (start.trusted)
        return Kind::device;
    return start.checked ? Kind::checked : Kind::unidentified;
}

std::string callerId(const ConnectionInfo& info)
{
    if (!isAllZero(info.certificateKeyHash))
        return std::string(info.certificateKeyHash.begin(), info.certificateKeyHash.end());
    return info.remoteAddress.ip;
}

// Starts an operation with the task's completion handler, erased, and
// waits for it like useTask does.
template <class Signature, class Handler, class Start>
auto awaitErased(Start start, boost::system::error_code& error)
{
    return boost::asio::async_initiate<const UseTask, Signature>([&](auto handler) { start(Handler(std::move(handler))); },
                                                           useTask[error]);
}

class WebSocketConnection final : public WebSocket {
public:
    WebSocketConnection(std::unique_ptr<WebSocketTransport::Impl> transport, const WebSocketStart& start,
                        bool serverSide)
        : m_keepAlive(start.keepAlive), m_socket(std::move(transport)), m_info(start.info),
          m_budget(start.budget ? start.budget : WebSocketBudget::shared()),
          m_kind(callerKind(start, serverSide)),
          m_account(m_budget, m_kind, callerId(start.info), [this] { m_socket.next_layer().impl().closeSocket(); }),
          m_messageLimit(start.messageLimit), m_writeTimeout(start.writeTimeout),
          m_messageTimer(*EventLoop::current()), m_writeTimer(*EventLoop::current()),
          m_rateTimer(*EventLoop::current()), m_overShareTimer(*EventLoop::current()),
          m_timerState(std::make_shared<TimerState>())
    {
        m_socket.read_message_max(start.messageLimit);
    }

    ~WebSocketConnection() override { m_timerState->connection = nullptr; }

    void accept(const HttpRequest& request, const HttpHeaders& headers, Duration handshakeTimeout)
    {
        auto timeout = websocket::stream_base::timeout::suggested(boost::beast::role_type::server);
        timeout.handshake_timeout = handshakeTimeout;
        m_socket.set_option(timeout);
        m_socket.set_option(websocket::stream_base::decorator([headers](websocket::response_type& response) {
            for (const auto& [name, value] : headers)
                response.set(name, value);
        }));
        UpgradeRequest upgrade;
        upgrade.method_string(request.method);
        upgrade.target(request.target);
        upgrade.version(11);
        for (const auto& [name, value] : request.headers)
            upgrade.insert(name, value);
        boost::system::error_code error;
        awaitErased<void(boost::system::error_code), CompletionHandler>(
            [&](CompletionHandler handler) { startAccept(m_socket, upgrade, std::move(handler)); }, error);
        if (error)
            throwNetworkError(error, "WebSocket handshake failed");
    }

    void handshake(const HttpRequest& request, const std::string& host, Duration handshakeTimeout)
    {
        auto timeout = websocket::stream_base::timeout::suggested(boost::beast::role_type::client);
        timeout.handshake_timeout = handshakeTimeout;
        m_socket.set_option(timeout);
        m_socket.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& upgrade) {
            for (const auto& [name, value] : headers)
                upgrade.set(name, value);
        }));
        websocket::response_type answer;
        boost::system::error_code error;
        awaitErased<void(boost::system::error_code), CompletionHandler>(
            [&](CompletionHandler handler) {
                startHandshake(m_socket, answer, host, request.target, std::move(handler));
            },
            error);
        if (error == websocket::error::upgrade_declined) {
            HttpResponse refusal;
            refusal.body = std::move(answer.body());
            throw HttpStatusError(static_cast<int>(answer.result_int()), statusMessageOf(refusal));
        }
        if (error)
            throwNetworkError(error, "WebSocket handshake failed");
    }

    const ConnectionInfo& connection() const override { return m_info; }

    void countOwnAnswers(std::size_t headSize, OwnAnswerTest isOwnAnswer) override
    {
        // Only a known device's messages have a share to keep them out of.
        if (m_kind != WebSocketBudget::CallerKind::device)
            return;
        m_answerHeadSize = headSize;
        m_isOwnAnswer = std::move(isOwnAnswer);
    }

    std::optional<WebSocketMessage> read() override
    {
        if (m_closed)
            return std::nullopt;
        std::string data;
        struct Release {
            WebSocketConnection& connection;
            ~Release()
            {
                connection.m_account.release();
                if (connection.m_ownAccount)
                    connection.m_ownAccount->release();
                connection.stopMessageTimer();
            }
        } release{*this};
        std::size_t room = 0; // of "data", counted in the budget
        WebSocketBudget::Account* account = &m_account; // the one counting this message
        bool sorted = !m_isOwnAnswer;                    // whether the message's account is known
        char chunk[readChunk];
        do {
            boost::system::error_code error;
            std::size_t n = awaitErased<void(boost::system::error_code, std::size_t), TransferHandler>(
                [&](TransferHandler handler) {
                    startReadSome(m_socket, boost::asio::mutable_buffer(chunk, sizeof chunk), std::move(handler));
                },
                error);
            if (account->endedOverShare())
                throw std::runtime_error("WebSocket message held above its device's share too long");
            if (account->ended())
                throw std::runtime_error("Message too large");
            if (m_timerState->message.expired) {
                m_closed = true;
                throw std::runtime_error("WebSocket message timed out");
            }
            if (m_timerState->rate.expired) {
                m_closed = true;
                throw std::runtime_error("WebSocket message arrives too slowly");
            }
            if (m_timerState->write.expired) {
                m_closed = true;
                throw std::runtime_error("WebSocket write timed out");
            }
            // A close sent by another task meanwhile ends the read; the
            // closing handshake goes on in that task.
            if (error == websocket::error::closed || (error == boost::asio::error::operation_aborted && m_closeSent)) {
                m_closed = true;
                return std::nullopt;
            }
            if (error == websocket::error::message_too_big)
                throw std::runtime_error("Message too large");
            if (endedWithoutClose(error)) {
                m_closed = true;
                m_dropped = true;
                noteDropped(m_info);
                return std::nullopt;
            }
            if (error)
                throwNetworkError(error, "WebSocket read failed");
            if (!sorted && (data.size() + n >= m_answerHeadSize || m_socket.is_message_done())) {
                sorted = true;
                if (isOwnAnswer(data, std::string_view(chunk, n)))
                    account = &ownAccount();
                if (account != &m_account && room > 0 && (m_account.release(), !account->take(room))) {
                    m_socket.next_layer().impl().closeSocket();
                    throw std::runtime_error("Message too large");
                }
            }
            if (data.size() + n > room && !grow(*account, data, data.size() + n, room)) {
                m_socket.next_layer().impl().closeSocket();
                throw std::runtime_error("Message too large");
            }
            data.append(chunk, n);
            if (!m_socket.is_message_done()) {
                startMessageTimer(n);
                checkMessageRate(room, n);
                followShareClock(*account);
            }
        } while (!m_socket.is_message_done());
        return WebSocketMessage{std::move(data), m_socket.got_binary(), account->keep()};
    }

    void write(std::string_view data, bool binary) override
    {
        std::lock_guard lock(m_writeMutex);
        m_socket.binary(binary);
        // A message not sent in time ends the connection: a client that
        // does not read holds no writer for long.
        const bool timed = m_writeTimeout != durationMax;
        if (timed)
            startTimer(m_writeTimer, m_writeTimeout, &TimerState::write);
        boost::system::error_code error;
        awaitErased<void(boost::system::error_code, std::size_t), TransferHandler>(
            [&](TransferHandler handler) {
                startWrite(m_socket, boost::asio::const_buffer(data.data(), data.size()), std::move(handler));
            },
            error);
        if (timed)
            stopTimer(m_writeTimer, &TimerState::write);
        if (m_timerState->write.expired)
            throw std::runtime_error("WebSocket write timed out");
        if (error)
            throwNetworkError(error, "WebSocket write failed");
    }

    void close(int code, std::string_view reason) override
    {
        std::lock_guard lock(m_writeMutex);
        if (!m_socket.is_open())
            return; // closed, or a close frame sent or answered already
        websocket::close_reason why(static_cast<websocket::close_code>(code),
                                    boost::beast::string_view(reason.data(), reason.size()));
        m_closeSent = true;
        boost::system::error_code error;
        awaitErased<void(boost::system::error_code), CompletionHandler>(
            [&](CompletionHandler handler) { startClose(m_socket, why, std::move(handler)); }, error);
        m_closed = true;
    }

    int closeCode() const override { return m_dropped ? abnormalClosure : m_socket.reason().code; }

private:
    // Whether the message whose first bytes are "data" and then "chunk"
    // answers one of this side's own calls.
    bool isOwnAnswer(const std::string& data, std::string_view chunk) const
    {
        if (!m_isOwnAnswer)
            return false;
        if (data.size() >= m_answerHeadSize)
            return m_isOwnAnswer(std::string_view(data).substr(0, m_answerHeadSize));
        std::string head = data;
        head.append(chunk.substr(0, m_answerHeadSize - data.size()));
        return m_isOwnAnswer(head);
    }

    // The account of answers to this side's own calls: the room replies have.
    WebSocketBudget::Account& ownAccount()
    {
        if (!m_ownAccount)
            m_ownAccount.emplace(m_budget, WebSocketBudget::CallerKind::ownCall, callerId(m_info),
                                 [this] { m_socket.next_layer().impl().closeSocket(); });
        return *m_ownAccount;
    }

    // Doubles the message's room (at least to "needed"; at most to the
    // message limit and to what the budget leaves its caller, unless it
    // needs more), counting all of it: the budget then bounds what growing
    // the message touches too, and a message up to its limit fits.
    bool grow(WebSocketBudget::Account& account, std::string& data, std::size_t needed, std::size_t& counted)
    {
        const std::size_t limit = std::min(m_messageLimit, account.room());
        const std::size_t wanted = std::max(needed, std::min(std::max(2 * counted, readChunk), limit));
        if (!account.take(wanted - counted))
            return false;
        counted = wanted;
        if (data.capacity() < wanted) {
            // A string grown by reserve may take twice its old room: an empty one takes what is asked.
            std::string larger;
            larger.reserve(wanted);
            larger.append(data);
            data.swap(larger);
        }
        if (data.capacity() > counted && !account.take(data.capacity() - counted))
            return false;
        counted = data.capacity();
        return true;
    }

    // What a timer's handler finds; it may run after the connection is gone.
    struct Expiry {
        std::uint64_t generation = 0; // of the latest start or stop
        bool expired = false;
    };
    struct TimerState {
        WebSocketConnection* connection = nullptr;
        Expiry message;
        Expiry write;
        Expiry rate;
        Expiry overShare; // its generation only: the budget ends what the clock ends
    };

    // Ends the connection (closing its socket) when the timer runs out before
    // it is stopped, or calls "ranOut" instead.
    void startTimer(DeadlineTimer& timer, Duration allowed, Expiry TimerState::*which,
                    void (WebSocketConnection::*ranOut)() = nullptr)
    {
        std::weak_ptr<TimerState> state = m_timerState;
        m_timerState->connection = this;
        const std::uint64_t generation = ++((*m_timerState).*which).generation;
        timer.start(currentTime() + allowed, [state, generation, which, ranOut] {
            auto shared = state.lock();
            if (!shared || !shared->connection || ((*shared).*which).generation != generation)
                return;
            if (ranOut) {
                (shared->connection->*ranOut)();
                return;
            }
            ((*shared).*which).expired = true;
            shared->connection->m_socket.next_layer().impl().closeSocket();
        });
    }

    void stopTimer(DeadlineTimer& timer, Expiry TimerState::*which)
    {
        ++((*m_timerState).*which).generation;
        timer.cancel();
    }

    // An unfinished message must arrive whole in time (an unidentified
    // caller's) or keep getting bytes (an identified one's): control frames
    // alone, or empty frames, do not keep it. Armed at the message's first
    // frame, and again at each read of bytes for identified callers.
    void startMessageTimer(std::size_t bytes)
    {
        const bool unidentified = WebSocketBudget::pooled(m_kind);
        if (m_timerArmed && (unidentified || bytes == 0))
            return;
        m_timerArmed = true;
        const auto& limits = m_budget->limits();
        startTimer(m_messageTimer, unidentified ? limits.unidentifiedMessageTime : limits.stalledMessageTime,
                   &TimerState::message);
    }

    void stopMessageTimer()
    {
        m_timerArmed = false;
        stopTimer(m_messageTimer, &TimerState::message);
        if (m_rateArmed) {
            m_rateArmed = false;
            stopTimer(m_rateTimer, &TimerState::rate);
        }
        if (m_overShareSince) {
            m_overShareSince.reset();
            stopTimer(m_overShareTimer, &TimerState::overShare);
        }
    }

    // An unfinished message holding more than the floor ("held" bytes
    // counted) gets the period's bytes within each period, or the timer
    // ends the connection: a trickle holds no large message. Armed when
    // the message passes the floor, and again each time a period's bytes
    // have come.
    void checkMessageRate(std::size_t held, std::size_t bytes)
    {
        const auto& limits = m_budget->limits();
        if (!m_rateArmed && held <= limits.slowMessageFloor)
            return;
        m_periodBytes += bytes;
        if (m_rateArmed && m_periodBytes < limits.slowMessageBytes)
            return;
        m_rateArmed = true;
        m_periodBytes = 0;
        startTimer(m_rateTimer, limits.slowMessagePeriod, &TimerState::rate);
    }

    // While the unfinished messages of the message's caller hold more than
    // a device's share together, they must be whole within overShareTime of
    // the moment they passed it: the timer then has the budget end the
    // largest. The clock is the caller's: another connection may stop or
    // restart it, so it is read again at each read of bytes and when the
    // timer runs out.
    void followShareClock(WebSocketBudget::Account& account)
    {
        m_overShareAccount = &account;
        const std::optional<MonoTime> since = account.overShareSince();
        if (since == m_overShareSince)
            return;
        m_overShareSince = since;
        if (since)
            startTimer(m_overShareTimer, *since + m_budget->limits().overShareTime - currentTime(),
                       &TimerState::overShare, &WebSocketConnection::shareClockRanOut);
        else
            stopTimer(m_overShareTimer, &TimerState::overShare);
    }

    // The timer ran out: so has the clock it followed, unless that one
    // stopped or started anew meanwhile.
    void shareClockRanOut()
    {
        if (m_overShareAccount->overShareSince() == m_overShareSince) {
            m_overShareAccount->endOverShare();
            return;
        }
        m_overShareSince.reset();
        followShareClock(*m_overShareAccount);
    }

    std::shared_ptr<void> m_keepAlive;
    WebSocketStream m_socket;
    ConnectionInfo m_info;
    TaskMutex m_writeMutex;
    std::shared_ptr<WebSocketBudget> m_budget;
    WebSocketBudget::CallerKind m_kind;
    WebSocketBudget::Account m_account; // the bytes of the message being read
    std::optional<WebSocketBudget::Account> m_ownAccount; // of an answer to this side's own call
    std::size_t m_messageLimit;
    Duration m_writeTimeout;
    std::size_t m_answerHeadSize = 0;
    OwnAnswerTest m_isOwnAnswer;
    DeadlineTimer m_messageTimer;
    DeadlineTimer m_writeTimer;
    DeadlineTimer m_rateTimer;
    DeadlineTimer m_overShareTimer;
    WebSocketBudget::Account* m_overShareAccount = nullptr; // the one counting the unfinished message
    std::optional<MonoTime> m_overShareSince; // the clock of its caller the timer follows
    std::shared_ptr<TimerState> m_timerState;
    bool m_timerArmed = false;
    bool m_rateArmed = false;
    std::size_t m_periodBytes = 0; // of the unfinished message since its rate timer was armed
    bool m_closed = false;              // the closing handshake is over
    bool m_closeSent = false;           // this side began the closing handshake
    bool m_dropped = false;             // the connection ended without one
};

} // namespace

std::unique_ptr<WebSocket> acceptWebSocket(std::unique_ptr<WebSocketTransport::Impl> transport,
                                           const HttpRequest& request, const HttpHeaders& headers,
                                           const WebSocketStart& start)
{
    auto socket = std::make_unique<WebSocketConnection>(std::move(transport), start, true);
    socket->accept(request, headers, start.handshakeTimeout);
    return socket;
}

std::unique_ptr<WebSocket> openWebSocket(std::unique_ptr<WebSocketTransport::Impl> transport,
                                         const HttpRequest& request, const std::string& host,
                                         const WebSocketStart& start)
{
    auto socket = std::make_unique<WebSocketConnection>(std::move(transport), start, false);
    socket->handshake(request, host, start.handshakeTimeout);
    return socket;
}

} // namespace quillo::detail
