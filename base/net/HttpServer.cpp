#include "base/net/HttpServer.h"

#include <malloc.h>
#include <sys/random.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/error.hpp>

#include "base/net/CountsByKey.h"
#include "base/net/HttpRouter.h"
#include "base/net/NetworkError.h"
#include "base/net/WebSocket.h"
#include "base/net/WebSocketLogLimiter.h"
#include "base/net/detail/ByteStream.h"
#include "base/net/detail/HttpWire.h"
#include "base/net/detail/StreamedBody.h"
#include "core/log/Log.h"
#include "core/runtime/EventLoop.h"
#include "core/runtime/Task.h"
#include "core/runtime/UseTask.h"

namespace quillo {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace {
constexpr LogChannel logger("quillo.net.httpserver");
}

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    // Which count holds a connection, each by its own key: an unidentified
    // one and one in its handshake past the caps by its address, a page
    // WebSocket by its address group, an identified one by its device.
    enum class Place {
        none,         // not counted: closed, maybe to make room
        unidentified,
        handshake,    // let in past the unidentified caps: counted otherwise once its handshake is done
        pageSocket,   // a WebSocket of an unidentified caller that passed the request check
        identified,
    };
    struct Slot {
        std::string ip;         // an IPv4 address mapped into IPv6 as IPv4
        std::string group;      // addressGroup(ip)
        KeyHash device{};       // the identified caller's key
        Place place = Place::none;
        bool identified = false; // a known device's (also once it is no longer counted)
        bool served = false;    // a whole request arrived
        bool answering = false; // a request is being answered
        bool writing = false;   // its answer is being sent: it waits for the client to read
        bool webSocket = false;
        bool closedForRoom = false; // a page WebSocket closed to make room: it ends with webSocketClosedForRoom
        std::weak_ptr<WebSocket> session; // the WebSocket while its session runs
        Task task;
    };
    // Which connections may be closed to make room.
    struct RoomFilter {
        bool identified = false;
        const std::string* ip = nullptr;  // only those from this address
        const KeyHash* device = nullptr;  // only those of this device
        bool webSockets = true;           // WebSockets too (after the idle ones)
    };
    enum class Admission { refused, counted, handshakeFirst };

    const HttpRouter& router;
    TlsServerContext* tls;
    HttpServerOptions options;
    std::optional<tcp::acceptor> acceptor;
    Task acceptTask;
    RequestCheck check;
    std::map<std::uint64_t, Slot> connections; // oldest first
    std::map<std::uint64_t, Task> roomClosers;  // closing handshakes of page WebSockets closed to make room
    CountsByKey<std::string> unidentified;
    CountsByKey<std::string> handshakes;
    CountsByKey<std::string> pageSockets;
    CountsByKey<KeyHash> identified;
    std::size_t strangerPlaces = 0; // for unidentified connections and page WebSockets together
    std::size_t peakSinceTrim = 0;
    std::uint64_t nextConnection = 0;
    bool stopping = false;

    Impl(const HttpRouter& r, TlsServerContext* t, HttpServerOptions o) : router(r), tls(t), options(std::move(o))
    {
        if (options.maxConnections == 0)
            options.maxConnections = connectionCapForFileLimit();
        if (!options.identify)
            options.identifiedReserve = 0;
        options.identifiedReserve = std::min(options.identifiedReserve, options.maxConnections / 2);
        strangerPlaces = options.maxConnections - options.identifiedReserve;
        options.maxUnidentifiedConnections = std::min(options.maxUnidentifiedConnections, strangerPlaces);
        options.maxHandshakesPastCap = std::min(options.maxHandshakesPastCap, options.identifiedReserve / 2);
        options.maxHandshakesPastCapPerAddress =
            std::max<std::size_t>(1, std::min(options.maxHandshakesPastCapPerAddress, options.maxHandshakesPastCap));
        // Page WebSockets take the places plain requests leave: those keep
        // their own cap, or half the places when the file limit leaves fewer.
        options.maxCheckedWebSockets = std::max<std::size_t>(
            1, std::min(options.maxCheckedWebSockets,
                        strangerPlaces - std::min(options.maxUnidentifiedConnections, strangerPlaces / 2)));
        options.maxCheckedWebSocketsPerAddress = std::max<std::size_t>(
            1, std::min(options.maxCheckedWebSocketsPerAddress, options.maxCheckedWebSockets));
    }

    std::size_t total() const
    {
        return unidentified.total() + handshakes.total() + pageSockets.total() + identified.total();
    }
    void acceptLoop();
    Admission admit(const std::string& ip);
    bool roomForUnidentified(const std::string& ip);
    bool roomForHandshake(const std::string& ip);
    bool makeRoom(const RoomFilter& filter);
    bool closeOldest(Place place, const std::string& ip, const char* what);
    bool countPageSocket(Slot& slot);
    const std::string* pageSocketGroupToClose(const std::string& own);
    bool closeOldestPageSocket(const std::string& group);
    void closeForRoom(Slot& slot);
    void close(Slot& slot);
    template <class Use>
    void onCountOf(Slot& slot, Place place, Use use);
    void count(Slot& slot, Place place);
    void uncount(Slot& slot);
    void ended(std::uint64_t id);
    bool markIdentified(std::uint64_t id, ConnectionInfo& info);
    bool placeIdentified(Slot& slot, const KeyHash& device);
    Slot* slotOf(std::uint64_t id);
    void setWriting(std::uint64_t id, bool writing);
    void serve(std::uint64_t id, tcp::socket socket);
    void serveRequests(std::uint64_t id, detail::ByteStream& stream, ConnectionInfo& info);
    HttpResponse answer(HttpRequest& request);
    void addResponseHeaders(HttpResponse& response) const;
    void serveWebSocket(std::uint64_t id, detail::ByteStream& stream, const HttpRequest& request,
                        const HttpResponse& response, const ConnectionInfo& info);
};

namespace {

// The text connections are counted and logged by: an IPv4 address mapped
// into IPv6 (a caller of an IPv6 wildcard bind) as the IPv4 address.
std::string clientAddressText(const boost::asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

// A number below "count" (at least 1) that a caller cannot foresee.
std::size_t unforeseenBelow(std::size_t count)
{
    std::uint64_t drawn = 0;
    if (::getrandom(&drawn, sizeof drawn, 0) != static_cast<ssize_t>(sizeof drawn)) {
        std::random_device device;
        drawn = std::uint64_t{device()} << 32 | device();
    }
    return static_cast<std::size_t>(drawn % count);
}

// The addresses that hold most, "own" (first, when it is one of them)
// counted as holding "ownCount"; how many that is.
struct HoldingMost {
    std::vector<const std::string*> found;
    std::size_t most = 0;
};

HoldingMost holdingMost(const CountsByKey<std::string>& counts, const std::string& own, std::size_t ownCount)
{
    HoldingMost result{{}, ownCount};
    for (const auto& [ip, count] : counts.perKey())
        result.most = std::max(result.most, ip == own ? ownCount : count);
    if (ownCount == result.most)
        result.found.push_back(&own);
    for (const auto& [ip, count] : counts.perKey()) {
        if (ip != own && count == result.most)
            result.found.push_back(&ip);
    }
    return result;
}

// The address that holds most, "own" when it holds as many, else one
// picked at random among those holding as many: no order of addresses decides.
const std::string& holdingMost(const CountsByKey<std::string>& counts, const std::string& own)
{
    const auto found = holdingMost(counts, own, counts.of(own)).found;
    return found.front() == &own ? own : *found[unforeseenBelow(found.size())];
}

constexpr const char* closedForRoomReason = "Closed to make room for other connections";

void noteClosedForRoom(const std::string& ip)
{
    static thread_local WebSocketLogLimiter limiter;
    logLimited(
        limiter, [&] { logger.info("Closed a WebSocket of the page from {} to make room for others", ip); },
        [](std::size_t count) {
            logger.info("Closed {} of the page's WebSockets to make room for others since the last such line", count);
        });
}

} // namespace

std::size_t connectionCapForFileLimit()
{
    constexpr std::size_t least = 64;
    constexpr std::size_t most = 16384;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return most;
    const std::size_t files = static_cast<std::size_t>(limit.rlim_cur);
    return std::clamp(files > 256 ? (files - 256) / 4 : 0, least, most);
}

void HttpServer::Impl::acceptLoop()
{
    while (!stopping) {
        boost::system::error_code error;
        tcp::socket socket = acceptor->async_accept(useTask[error]);
        if (stopping || error == boost::asio::error::operation_aborted)
            break;
        if (error) {
            logger.debug("Failed to accept a connection: {}", error.message());
            sleep(std::chrono::milliseconds(100)); // out of descriptors, mostly
            continue;
        }
        boost::system::error_code addressError;
        const std::string ip = clientAddressText(socket.remote_endpoint(addressError).address());
        const Admission admission = addressError ? Admission::refused : admit(ip);
        if (admission == Admission::refused) {
            logger.debug("Refused a connection from {}: too many connections", ip);
            socket.close(addressError);
            continue;
        }
        std::uint64_t id = ++nextConnection;
        Slot& slot = connections.emplace(id, Slot{ip, addressGroup(ip)}).first->second;
        count(slot, admission == Admission::handshakeFirst ? Place::handshake : Place::unidentified);
        auto self = shared_from_this();
        // The task may end before runTask returns: its entry is made first.
        Task task = runTask([self, id, socket = std::make_shared<tcp::socket>(std::move(socket))]() mutable {
            try {
                self->serve(id, std::move(*socket));
            } catch (const InterruptedException&) {
            } catch (const std::exception& error) {
                logger.debug("Connection ended: {}", error.what());
            }
            self->ended(id);
        });
        if (auto slot = connections.find(id); slot != connections.end())
            slot->second.task = std::move(task);
    }
}

// Whether a new connection from "ip" may be counted: as unidentified,
// closing older ones in its way; past that, when places are kept for
// identified ones, as a connection in its handshake.
HttpServer::Impl::Admission HttpServer::Impl::admit(const std::string& ip)
{
    if (roomForUnidentified(ip))
        return Admission::counted;
    if (options.identifiedReserve > 0 && roomForHandshake(ip))
        return Admission::handshakeFirst;
    return Admission::refused;
}

bool HttpServer::Impl::roomForUnidentified(const std::string& ip)
{
    const RoomFilter own{false, &ip};
    if (unidentified.of(ip) >= options.maxConnectionsPerAddress && !makeRoom(own))
        return false;
    while (unidentified.total() >= options.maxUnidentifiedConnections ||
           unidentified.total() + pageSockets.total() >= strangerPlaces || total() >= options.maxConnections) {
        if (!makeRoom(own) && !makeRoom(RoomFilter{}))
            return false;
    }
    return true;
}

// A place among the newcomers past the unidentified caps, in the reserve:
// over a cap the oldest of its own address goes, else of the address holding most.
bool HttpServer::Impl::roomForHandshake(const std::string& ip)
{
    const char* what = "connection in its handshake";
    if (handshakes.of(ip) >= options.maxHandshakesPastCapPerAddress && !closeOldest(Place::handshake, ip, what))
        return false;
    while (handshakes.total() >= options.maxHandshakesPastCap || total() >= options.maxConnections) {
        if (handshakes.total() == 0 || !closeOldest(Place::handshake, holdingMost(handshakes, ip), what))
            return false;
    }
    return true;
}

// Closes the oldest connection the filter names: first one that has not
// completed a request, then an idle one kept alive, then (unidentified)
// one whose answer waits for the client to read it, then a WebSocket. A
// request whose answer is being made is never cut, nor a WebSocket that
// passed the request check, nor a connection in its handshake past the caps.
bool HttpServer::Impl::makeRoom(const RoomFilter& filter)
{
    const Place place = filter.identified ? Place::identified : Place::unidentified;
    Slot* oldest[4] = {};
    for (auto& [id, slot] : connections) {
        if (slot.place != place || (filter.ip && slot.ip != *filter.ip) ||
            (filter.device && slot.device != *filter.device))
            continue;
        const bool waitingForReader = slot.answering && slot.writing && !filter.identified;
        if (slot.answering && !waitingForReader)
            continue;
        if (slot.webSocket && (!filter.webSockets || check))
            continue;
        const int rank = !slot.served ? 0 : waitingForReader ? 2 : slot.webSocket ? 3 : 1;
        if (!oldest[rank])
            oldest[rank] = &slot;
        if (rank == 0)
            break;
    }
    Slot* chosen = nullptr;
    for (Slot* candidate : oldest) {
        if (!chosen)
            chosen = candidate;
    }
    if (!chosen)
        return false;
    logger.debug("Closed the oldest {} connection from {} to make room",
                 filter.identified ? "identified" : "unidentified", chosen->ip);
    close(*chosen);
    return true;
}

// Closes the oldest connection counted in "place" from "ip"; false when there is none.
bool HttpServer::Impl::closeOldest(Place place, const std::string& ip, const char* what)
{
    for (auto& [id, slot] : connections) {
        if (slot.place == place && slot.ip == ip) {
            logger.debug("Closed the oldest {} from {} to make room", what, ip);
            close(slot);
            return true;
        }
    }
    return false;
}

// Counts an unidentified WebSocket that passed the request check as a page
// WebSocket, closing the oldest in its way: of its own address group, else
// of the group holding most (counting the newcomer), picked at random among
// those holding as many. False when the newcomer itself is the one to go:
// when no group holds more than one, one that holds nothing yet closes no
// socket that is open.
bool HttpServer::Impl::countPageSocket(Slot& slot)
{
    if (pageSockets.of(slot.group) >= options.maxCheckedWebSocketsPerAddress)
        closeOldestPageSocket(slot.group);
    while (pageSockets.total() >= options.maxCheckedWebSockets) {
        const std::string* group = pageSocketGroupToClose(slot.group);
        if (!group)
            return false;
        if (!closeOldestPageSocket(*group))
            break;
    }
    uncount(slot);
    count(slot, Place::pageSocket);
    return true;
}

// The group that gives up a page WebSocket for a newcomer of "own": one
// holding most, the newcomer counted, picked at random among those holding
// as many, so that no order of addresses decides; none when no group
// holds more than one, the newcomer counted.
const std::string* HttpServer::Impl::pageSocketGroupToClose(const std::string& own)
{
    const auto [found, most] = holdingMost(pageSockets, own, pageSockets.of(own) + 1);
    return most > 1 ? found[unforeseenBelow(found.size())] : nullptr;
}

bool HttpServer::Impl::closeOldestPageSocket(const std::string& group)
{
    for (auto& [id, slot] : connections) {
        if (slot.place == Place::pageSocket && slot.group == group) {
            closeForRoom(slot);
            return true;
        }
    }
    return false;
}

// Uncounts the page WebSocket and has it closed with webSocketClosedForRoom:
// by a task of its own while its session runs (the session's read then
// ends with the browser's answer), else by its connection once its
// handshake is done.
void HttpServer::Impl::closeForRoom(Slot& slot)
{
    noteClosedForRoom(slot.ip);
    uncount(slot);
    slot.closedForRoom = true;
    std::shared_ptr<WebSocket> socket = slot.session.lock();
    if (!socket)
        return;
    const std::uint64_t closer = ++nextConnection;
    auto self = shared_from_this();
    // The task may end before runTask returns: its entry is made first.
    roomClosers.emplace(closer, Task());
    Task task = runTask([self, closer, socket = std::move(socket)] {
        try {
            socket->close(webSocketClosedForRoom, closedForRoomReason);
        } catch (const std::exception& error) {
            logger.debug("Closing a WebSocket to make room failed: {}", error.what());
        }
        self->roomClosers.erase(closer);
    });
    if (auto entry = roomClosers.find(closer); entry != roomClosers.end())
        entry->second = std::move(task);
}

void HttpServer::Impl::close(Slot& slot)
{
    uncount(slot);
    if (slot.task)
        slot.task.interrupt();
}

void HttpServer::Impl::ended(std::uint64_t id)
{
    auto slot = connections.find(id);
    uncount(slot->second);
    connections.erase(slot);
    // After many connections the allocator holds their memory: hand it back
    // once they are mostly gone.
    constexpr std::size_t trimAfter = 64;
    const std::size_t now = total();
    if (peakSinceTrim >= trimAfter && now <= peakSinceTrim / 4) {
        peakSinceTrim = now;
        ::malloc_trim(0);
    }
}

// Runs "use" on the count that holds connections of "place" and the slot's
// key in it, so that a count is taken back by the key it was added by.
template <class Use>
void HttpServer::Impl::onCountOf(Slot& slot, Place place, Use use)
{
    switch (place) {
    case Place::none:
        return;
    case Place::unidentified:
        return use(unidentified, slot.ip);
    case Place::handshake:
        return use(handshakes, slot.ip);
    case Place::pageSocket:
        return use(pageSockets, slot.group);
    case Place::identified:
        return use(identified, slot.device);
    }
}

void HttpServer::Impl::count(Slot& slot, Place place)
{
    QUILLO_ASSERT(slot.place == Place::none, "A connection counted twice");
    slot.place = place;
    onCountOf(slot, place, [](auto& counts, const auto& key) { counts.add(key); });
    peakSinceTrim = std::max(peakSinceTrim, total());
}

void HttpServer::Impl::uncount(Slot& slot)
{
    onCountOf(slot, std::exchange(slot.place, Place::none), [](auto& counts, const auto& key) { counts.remove(key); });
}

// Asks "identify" and counts an identified connection as its device's,
// closing that device's oldest idle one over its cap. A connection let in
// past the caps for its handshake is counted as unidentified when it is
// not a known device's, closing others in its way. False when there is no
// place for it: the connection is to be closed.
bool HttpServer::Impl::markIdentified(std::uint64_t id, ConnectionInfo& info)
{
    const bool known = options.identify && options.identify(info);
    Slot* slot = slotOf(id);
    if (!slot || slot->place == Place::none || slot->identified) {
        info.identified = known && slot && slot->identified;
        return true;
    }
    if (known && placeIdentified(*slot, info.certificateKeyHash)) {
        info.identified = true;
        return true;
    }
    info.identified = false;
    if (known) {
        logger.debug("Closed a connection from {}: its device holds all of its places", slot->ip);
        return false;
    }
    if (slot->place != Place::handshake)
        return true;
    uncount(*slot);
    if (!roomForUnidentified(slot->ip)) {
        logger.debug("Refused a connection from {} after its handshake: too many connections", slot->ip);
        return false;
    }
    count(*slot, Place::unidentified);
    return true;
}

// Counts the slot as one of the device's, making room among the device's
// own connections over its cap; false when none can go.
bool HttpServer::Impl::placeIdentified(Slot& slot, const KeyHash& device)
{
    if (identified.of(device) >= options.maxConnectionsPerDevice &&
        !makeRoom(RoomFilter{true, nullptr, &device, false}))
        return false;
    uncount(slot);
    slot.identified = true;
    slot.device = device;
    count(slot, Place::identified);
    return true;
}

HttpServer::Impl::Slot* HttpServer::Impl::slotOf(std::uint64_t id)
{
    auto slot = connections.find(id);
    return slot == connections.end() ? nullptr : &slot->second;
}

void HttpServer::Impl::serve(std::uint64_t id, tcp::socket socket)
{
    ConnectionInfo info;
    boost::system::error_code error;
    socket.set_option(tcp::no_delay(true), error); // small messages go out at once
    auto remote = socket.remote_endpoint(error);
    if (!error)
        info.remoteAddress = SocketAddress{remote.address().to_string(), remote.port()};
    auto local = socket.local_endpoint(error);
    if (!error)
        info.localAddress = SocketAddress{local.address().to_string(), local.port()};
    std::unique_ptr<detail::ByteStream> stream =
        tls ? detail::acceptTls(std::move(socket), *tls, options.handshakeTimeout, info)
            : detail::makePlainStream(std::move(socket));
    if (!markIdentified(id, info)) {
        stream->close();
        return;
    }
    serveRequests(id, *stream, info);
    stream->close();
}

void HttpServer::Impl::serveRequests(std::uint64_t id, detail::ByteStream& stream, ConnectionInfo& info)
{
    std::string pending;
    char chunk[16384];
    bool first = true;
    for (;;) {
        detail::MessageParser parser(detail::MessageParser::Kind::request, options.headerLimit, options.bodyLimit);
        // The first request line comes soon after the connection opens;
        // then there is the request time-out for all of the request.
        bool awaitingLine = first;
        stream.expiresAfter(first ? options.handshakeTimeout : options.keepAlive);
        boost::system::error_code error = parser.feed(pending);
        while (!error && !parser.done()) {
            std::size_t n = stream.readSome(chunk, sizeof chunk, error);
            if (error)
                return; // closed, timed out or cancelled
            if (awaitingLine) {
                if (std::string_view(chunk, n).find('\n') != std::string_view::npos) {
                    awaitingLine = false;
                    stream.expiresAfter(options.requestTimeout);
                }
            } else if (!first && !parser.startedMessage()) {
                stream.expiresAfter(options.requestTimeout); // a request began: 30 s for all of it
            }
            pending.append(chunk, n);
            error = parser.feed(pending);
        }
        first = false;
        if (error == http::error::body_limit) {
            HttpResponse tooLarge = statusMessageResponse(413, "Request body too large");
            addResponseHeaders(tooLarge);
            std::string reply = detail::serializeResponse(tooLarge, false);
            stream.expiresAfter(options.requestTimeout);
            stream.writeAll(reply, error);
            return;
        }
        if (error)
            return;
        bool keepAlive = parser.keepAlive() && !stopping;
        if (Slot* slot = slotOf(id))
            slot->served = slot->answering = true;
        HttpRequest request = parser.takeRequest();
        request.connection = info;
        HttpResponse response = answer(request);
        if (response.webSocketSession) {
            markIdentified(id, info); // paired since the connection began, maybe
            if (Slot* slot = slotOf(id)) {
                slot->webSocket = true;
                slot->answering = false;
                if (check && slot->place == Place::unidentified && !countPageSocket(*slot))
                    closeForRoom(*slot);
            }
            if (pending.empty()) // a client sends nothing more before the upgrade's answer
                serveWebSocket(id, stream, request, response, info);
            return;
        }
        bool streamed = response.bodyReader && detail::statusHasBody(response.status);
        std::string reply = detail::serializeResponse(response, keepAlive);
        stream.expiresAfter(options.requestTimeout);
        setWriting(id, true);
        stream.writeAll(reply, error);
        if (!error && streamed &&
            !detail::sendStreamedBody(stream, response.bodyReader, response.bodyLength, options.requestTimeout))
            return;
        setWriting(id, false);
        if (error || !keepAlive || stopping)
            return;
        if (Slot* slot = slotOf(id))
            slot->answering = false;
    }
}

void HttpServer::Impl::setWriting(std::uint64_t id, bool writing)
{
    if (Slot* slot = slotOf(id))
        slot->writing = writing;
}

HttpResponse HttpServer::Impl::answer(HttpRequest& request)
{
    HttpResponse response = !check ? router.dispatch(request) : answerOrRefuse([&] {
        check(request);
        return router.dispatch(request);
    });
    addResponseHeaders(response);
    return response;
}

void HttpServer::Impl::addResponseHeaders(HttpResponse& response) const
{
    for (const auto& header : options.responseHeaders)
        response.headers.push_back(header);
}

// Runs the session; a page WebSocket closed to make room before its
// session began (a newcomer refused) is closed at once with webSocketClosedForRoom.
void HttpServer::Impl::serveWebSocket(std::uint64_t id, detail::ByteStream& stream, const HttpRequest& request,
                                      const HttpResponse& response, const ConnectionInfo& info)
{
    const std::size_t limit =
        info.identified ? options.identifiedWebSocketMessageLimit : options.webSocketMessageLimit;
    detail::WebSocketStart start{info, limit, options.requestTimeout, nullptr, options.webSocketBudget,
                                 info.identified};
    start.checked = check && !info.identified;
    start.writeTimeout = options.webSocketWriteTimeout;
    std::shared_ptr<WebSocket> socket = stream.serverWebSocket(request, response.headers, start);
    const auto closedForRoom = [&] {
        const Slot* slot = slotOf(id);
        return slot && slot->closedForRoom && !stopping;
    };
    if (!closedForRoom()) {
        if (Slot* slot = slotOf(id))
            slot->session = socket;
        response.webSocketSession(*socket);
    }
    socket->close(closedForRoom() ? webSocketClosedForRoom : 1000, closedForRoom() ? closedForRoomReason : "");
}

HttpServer::HttpServer(const HttpRouter& router, TlsServerContext* tls, HttpServerOptions options)
    : m_impl(std::make_shared<Impl>(router, tls, options))
{
}

HttpServer::~HttpServer() { shutdown(); }

void HttpServer::setRequestCheck(RequestCheck check) { m_impl->check = std::move(check); }

void HttpServer::listen(const SocketAddress& address)
{
    auto& impl = *m_impl;
    boost::system::error_code error;
    tcp::endpoint endpoint(boost::asio::ip::make_address(address.ip, error), address.port);
    if (error)
        throwNetworkError(error);
    impl.acceptor.emplace(EventLoop::current()->context());
    impl.acceptor->open(endpoint.protocol(), error);
    if (!error)
        impl.acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        impl.acceptor->bind(endpoint, error);
    if (!error)
        impl.acceptor->listen(tcp::acceptor::max_listen_connections, error);
    if (error) {
        impl.acceptor.reset();
        throwNetworkError(error);
    }
    auto self = m_impl;
    impl.acceptTask = runTask([self] {
        try {
            self->acceptLoop();
        } catch (const InterruptedException&) {
        }
    });
}

SocketAddress HttpServer::localAddress() const
{
    if (!m_impl->acceptor)
        return {};
    auto endpoint = m_impl->acceptor->local_endpoint();
    return SocketAddress{endpoint.address().to_string(), endpoint.port()};
}

void HttpServer::shutdown()
{
    auto& impl = *m_impl;
    if (impl.stopping)
        return;
    impl.stopping = true;
    impl.acceptTask.interrupt();
    impl.acceptTask.joinUninterruptible();
    if (impl.acceptor)
        impl.acceptor->close();
    std::vector<Task> tasks;
    for (auto& [id, slot] : impl.connections)
        tasks.push_back(slot.task);
    for (auto& [id, closer] : impl.roomClosers)
        tasks.push_back(closer);
    for (Task& task : tasks)
        task.interrupt();
    for (Task& task : tasks)
        task.joinUninterruptible();
}

} // namespace quillo
