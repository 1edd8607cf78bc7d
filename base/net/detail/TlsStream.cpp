// TLS straight on the socket: OpenSSL reads and writes the descriptor
// itself and the task waits only when the socket would block, so a large
// body costs one system call per record and no event-loop turn per record.
// A WebSocket taking over gets the same TLS session inside an Asio stream.
#include <cerrno>
#include <chrono>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "base/net/HttpClient.h"
#include "base/net/NetworkError.h"
#include "base/net/detail/ByteStream.h"
#include "base/net/detail/TlsContexts.h"
#include "base/net/detail/StreamTransports.h"
#include "core/runtime/UseTask.h"

namespace quillo::detail {

namespace {

using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Records are read ahead into a buffer of this size, so one read of the
// socket may bring several.
constexpr std::size_t readAheadSize = 64 * 1024;
constexpr auto closeTimeout = std::chrono::seconds(5);
// Bytes a stream moves without waiting before it lets the loop turn.
constexpr std::size_t turnBudget = 256 * 1024;
// Writes from this size on are corked until their end.
constexpr std::size_t corkedWriteSize = 64 * 1024;

// ---- a socket BIO that never raises SIGPIPE --------------------------------

int socketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int socketWrite(BIO* bio, const char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::send(socketOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (n < 0 && wouldBlock(errno))
        BIO_set_retry_write(bio);
    return static_cast<int>(n);
}

int socketRead(BIO* bio, char* data, int size)
{
    BIO_clear_retry_flags(bio);
    const ssize_t n = ::recv(socketOf(bio), data, static_cast<std::size_t>(size), 0);
    if (n < 0 && wouldBlock(errno))
        BIO_set_retry_read(bio);
    return static_cast<int>(n);
}

long socketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int socketCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketMethod()
{
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "quillo socket");
        BIO_meth_set_write(made, socketWrite);
        BIO_meth_set_read(made, socketRead);
        BIO_meth_set_ctrl(made, socketControl);
        BIO_meth_set_create(made, socketCreate);
        return made;
    }();
    return method;
}

struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslHandle = std::unique_ptr<SSL, SslFree>;

// An SSL object reading and writing the socket's descriptor.
SslHandle newSsl(SSL_CTX* context, tcp::socket& socket)
{
    SslHandle ssl(SSL_new(context));
    BIO* bio = ssl ? BIO_new(socketMethod()) : nullptr;
    if (!bio)
        throw std::runtime_error("Failed to create a TLS session");
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(socket.native_handle())));
    SSL_set_bio(ssl.get(), bio, bio);
    SSL_set_mode(ssl.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_read_ahead(ssl.get(), 1);
    SSL_set_default_read_buffer_len(ssl.get(), readAheadSize);
    socket.non_blocking(true);
    return ssl;
}

// The error of a failed SSL call, in the codes Asio's TLS stream gives.
boost::system::error_code sslFailure(int failure)
{
    const int systemError = errno;
    const unsigned long queued = ERR_get_error();
    ERR_clear_error();
    if (failure == SSL_ERROR_ZERO_RETURN)
        return boost::asio::error::eof;
    if (failure == SSL_ERROR_SSL && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return boost::asio::ssl::error::stream_truncated;
    if (failure == SSL_ERROR_SYSCALL && queued == 0) {
        if (systemError == 0)
            return boost::asio::ssl::error::stream_truncated;
        return {systemError, boost::system::system_category()};
    }
    if (queued != 0)
        return {static_cast<int>(queued), boost::asio::error::get_ssl_category()};
    return boost::asio::error::connection_aborted;
}

// The deadline of a stream's waits; a wait past it ends with beast's time-out error.
class SocketDeadline {
public:
    explicit SocketDeadline(tcp::socket& socket) : m_timer(socket.get_executor()) {}
    ~SocketDeadline() { m_state->socket = nullptr; }
    SocketDeadline(const SocketDeadline&) = delete;
    SocketDeadline& operator=(const SocketDeadline&) = delete;

    void expiresAfter(Duration duration)
    {
        m_deadline = duration >= std::chrono::hours(24 * 365) ? Clock::time_point::max()
                                                                : Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    }
    void expiresNever() { m_deadline = Clock::time_point::max(); }

    // Counts the bytes moved; when the socket never made the task wait,
    // the loop still turns every turnBudget bytes.
    void moved(std::size_t bytes)
    {
        m_sinceWait += bytes;
        if (m_sinceWait >= turnBudget) {
            m_sinceWait = 0;
            yield();
        }
    }

    // Waits until the socket is ready; false with the error when it is not.
    bool wait(tcp::socket& socket, tcp::socket::wait_type type, boost::system::error_code& error)
    {
        m_sinceWait = 0;
        if (!socket.is_open()) {
            error = boost::asio::error::bad_descriptor;
            return false;
        }
        const bool timed = m_deadline != Clock::time_point::max();
        if (timed) {
            if (Clock::now() >= m_deadline) {
                timeOut(socket, error);
                return false;
            }
            m_state->socket = &socket;
            m_state->fired = false;
            m_timer.expires_at(m_deadline);
            m_timer.async_wait([state = m_state](boost::system::error_code timerError) {
                if (timerError || !state->socket)
                    return;
                state->fired = true;
                boost::system::error_code ignored;
                state->socket->cancel(ignored);
            });
        }
        struct Disarm {
            SocketDeadline& deadline;
            bool timed;
            ~Disarm()
            {
                if (timed) {
                    deadline.m_timer.cancel();
                    deadline.m_state->socket = nullptr;
                }
            }
        };
        {
            Disarm disarm{*this, timed}; // also when an interruption leaves the wait
            socket.async_wait(type, useTask[error]);
        }
        if (timed && m_state->fired) {
            timeOut(socket, error);
            return false;
        }
        return !error;
    }

private:
    struct State {
        tcp::socket* socket = nullptr;
        bool fired = false;
    };

    static void timeOut(tcp::socket& socket, boost::system::error_code& error)
    {
        boost::system::error_code ignored;
        socket.close(ignored);
        error = boost::beast::error::timeout;
    }

    boost::asio::steady_timer m_timer;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    Clock::time_point m_deadline = Clock::time_point::max();
    std::size_t m_sinceWait = 0;
};

// Runs an SSL call until it succeeds, waiting for the socket as it asks.
template <class Call>
bool runSsl(SSL* ssl, tcp::socket& socket, SocketDeadline& deadline, boost::system::error_code& error, Call&& call)
{
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int result = call();
        if (result > 0)
            return true;
        const int failure = SSL_get_error(ssl, result);
        if (failure == SSL_ERROR_WANT_READ || failure == SSL_ERROR_WANT_WRITE) {
            const auto type = failure == SSL_ERROR_WANT_READ ? tcp::socket::wait_read : tcp::socket::wait_write;
            if (!deadline.wait(socket, type, error))
                return false;
            continue;
        }
        error = sslFailure(failure);
        return false;
    }
}

class TlsStream final : public ByteStream {
public:
    TlsStream(tcp::socket socket, SslHandle ssl, std::unique_ptr<SocketDeadline> deadline)
        : m_socket(std::move(socket)), m_ssl(std::move(ssl)), m_deadline(std::move(deadline))
    {
    }

    void expiresAfter(Duration duration) override { m_deadline->expiresAfter(duration); }

    std::size_t readSome(char* data, std::size_t size, boost::system::error_code& error) override
    {
        if (size == 0) {
            error = {};
            return 0;
        }
        std::size_t n = 0;
        if (!runSsl(m_ssl.get(), m_socket, *m_deadline, error, [&] { return SSL_read_ex(m_ssl.get(), data, size, &n); }))
            return 0;
        error = {};
        // A read gives one record: the records read ahead follow while there is room.
        while (n < size && SSL_has_pending(m_ssl.get())) {
            std::size_t more = 0;
            ERR_clear_error();
            if (SSL_read_ex(m_ssl.get(), data + n, size - n, &more) != 1) {
                ERR_clear_error(); // a later read meets the end or the failure again
                break;
            }
            n += more;
        }
        m_deadline->moved(n);
        return n;
    }

    void writeAll(std::string_view bytes, boost::system::error_code& error) override
    {
        error = {};
        const std::size_t size = bytes.size();
        {
            // The records of a large write leave in full-sized segments
            // rather than one segment each.
            struct Uncork {
                TlsStream& stream;
                bool corked;
                ~Uncork()
                {
                    if (corked)
                        stream.setCork(false);
                }
            } uncork{*this, size >= corkedWriteSize && setCork(true)};
            while (!bytes.empty()) {
                std::size_t n = 0;
                if (!runSsl(m_ssl.get(), m_socket, *m_deadline, error,
                            [&] { return SSL_write_ex(m_ssl.get(), bytes.data(), bytes.size(), &n); }))
                    return;
                bytes.remove_prefix(n);
            }
        }
        m_deadline->moved(size);
    }

    bool isOpen() override { return m_ssl && m_socket.is_open(); }

    void close() override
    {
        if (!m_ssl)
            return; // handed over
        boost::system::error_code error;
        m_deadline->expiresAfter(closeTimeout);
        if (m_socket.is_open()) {
            // Sends close_notify, then waits for the peer's as Asio does; errors end it.
            runSsl(m_ssl.get(), m_socket, *m_deadline, error, [&] {
                const int sent = SSL_shutdown(m_ssl.get());
                return sent == 0 ? SSL_shutdown(m_ssl.get()) : sent;
            });
        }
        m_socket.close(error);
    }

    std::unique_ptr<WebSocket> serverWebSocket(const HttpRequest& request, const HttpHeaders& headers,
                                               const WebSocketStart& start) override
    {
        return acceptWebSocket(handOver(), request, headers, start);
    }

    std::unique_ptr<WebSocket> clientWebSocket(const HttpRequest& request, const std::string& host,
                                               const WebSocketStart& start) override
    {
        return openWebSocket(handOver(), request, host, start);
    }

private:
    bool setCork(bool on)
    {
        const int value = on ? 1 : 0;
        return m_socket.is_open() && ::setsockopt(m_socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0;
    }

    // The session moves into an Asio stream, which owns it from then on.
    std::unique_ptr<WebSocketTransport::Impl> handOver()
    {
        m_deadline.reset();
        boost::asio::ssl::stream<boost::beast::tcp_stream> stream(boost::beast::tcp_stream(std::move(m_socket)),
                                                                  m_ssl.release());
        return makeTlsTransport(std::move(stream));
    }

    tcp::socket m_socket;
    SslHandle m_ssl;
    std::unique_ptr<SocketDeadline> m_deadline;
};

void fillPeerCertificate(SSL* ssl, ConnectionInfo& info)
{
    info.tls = true;
    if (X509* certificate = SSL_get1_peer_certificate(ssl)) {
        info.certificate = X509Handle(certificate, X509_free);
        info.certificateKeyHash = certificateKeyHash(certificate);
    }
}

// What the client's certificate check saw, reached from the SSL object.
struct PinCheck {
    std::optional<KeyHash> pin;
    KeyHash keyHash{};
    bool mismatch = false;
};

int pinCheckIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The chain is never validated: the leaf's key hash is the identity.
int checkPin(int, X509_STORE_CTX* store)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check = ssl ? static_cast<PinCheck*>(SSL_get_ex_data(ssl, pinCheckIndex())) : nullptr;
    if (!check)
        return 0;
    if (X509_STORE_CTX_get_error_depth(store) != 0)
        return 1;
    try {
        check->keyHash = certificateKeyHash(X509_STORE_CTX_get_current_cert(store));
    } catch (const std::exception&) {
        return 0;
    }
    if (check->pin && !constantTimeEqual(check->keyHash, *check->pin)) {
        check->mismatch = true;
        return 0;
    }
    return 1;
}

} // namespace

std::unique_ptr<ByteStream> acceptTls(tcp::socket socket, TlsServerContext& context, Duration timeout,
                                      ConnectionInfo& info)
{
    SslHandle ssl = newSsl(context.impl().context.native_handle(), socket);
    SSL_set_accept_state(ssl.get());
    auto deadline = std::make_unique<SocketDeadline>(socket);
    deadline->expiresAfter(timeout);
    boost::system::error_code error;
    if (!runSsl(ssl.get(), socket, *deadline, error, [&] { return SSL_do_handshake(ssl.get()); }))
        throwNetworkError(error, "TLS handshake failed");
    fillPeerCertificate(ssl.get(), info);
    return std::make_unique<TlsStream>(std::move(socket), std::move(ssl), std::move(deadline));
}

std::unique_ptr<ByteStream> connectTls(tcp::socket socket, boost::asio::ssl::context& context,
                                       const std::optional<KeyHash>& pin, Duration timeout, ConnectionInfo& info)
{
    SslHandle ssl = newSsl(context.native_handle(), socket);
    SSL_set_connect_state(ssl.get());
    PinCheck check{pin};
    SSL_set_ex_data(ssl.get(), pinCheckIndex(), &check);
    SSL_set_verify(ssl.get(), SSL_VERIFY_PEER, checkPin);
    auto deadline = std::make_unique<SocketDeadline>(socket);
    deadline->expiresAfter(timeout);
    boost::system::error_code error;
    const bool done = runSsl(ssl.get(), socket, *deadline, error, [&] { return SSL_do_handshake(ssl.get()); });
    SSL_set_ex_data(ssl.get(), pinCheckIndex(), nullptr);
    if (check.mismatch)
        throw PinMismatchError();
    if (!done)
        throwNetworkError(error, "TLS handshake failed");
    fillPeerCertificate(ssl.get(), info);
    return std::make_unique<TlsStream>(std::move(socket), std::move(ssl), std::move(deadline));
}

} // namespace quillo::detail
