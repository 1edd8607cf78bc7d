/*
 * Writes requests and responses as HTTP/1.1 text and parses arriving bytes back into records. A
 * parser is fixed at construction to requests or responses; bytes go in through feed, and finish
 * tells it that the connection ended. Body bytes gather in the string that body() exposes, which
 * the caller may empty between feeds. takeRequest moves the message out at the end, while
 * responseHead copies the head and leaves the parser in use.
 */
#include "base/net/detail/HttpWire.h"

#include <variant>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

namespace quillo::detail {

namespace http = boost::beast::http;

namespace {

void appendHeaders(std::string& text, const HttpHeaders& headers)
{
    for (const auto& [name, value] : headers) {
        text += name;
        text += ": ";
        text += value;
        text += "\r\n";
    }
}

// Names are compared without regard to case, so a "content-length" header counts as
// "Content-Length".
bool hasHeader(const HttpHeaders& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (boost::beast::iequals(key, name))
            return true;
    return false;
}

template <class Fields>
HttpHeaders headersOf(const Fields& fields)
{
    HttpHeaders headers;
    for (const auto& field : fields)
        headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    return headers;
}

// A body that collects the bytes as they are parsed and, unlike Beast's
// string body, reserves nothing for the declared length: the caller takes
// the bytes out in pieces.
struct PieceBody {
    using value_type = std::string;

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : m_body(body)
        {
        }
        // The declared length is ignored here, so a peer that announces a huge body costs no
        // memory until its bytes arrive.
        void init(const boost::optional<std::uint64_t>&, boost::system::error_code& error) { error = {}; }
        // Must report every byte as taken, since the parser advances by the returned total.
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& error)
        {
            std::size_t total = 0;
            for (auto buffer : boost::beast::buffers_range_ref(buffers)) {
                m_body.append(static_cast<const char*>(buffer.data()), buffer.size());
                total += buffer.size();
            }
            error = {};
            return total;
        }
        void finish(boost::system::error_code& error) { error = {}; }

    private:
        value_type& m_body;
    };
};

} // namespace

// For example 101, 204 and 304 give false, 200 and 404 give true. A response without a body gets
// neither a framing header nor body bytes, even when its record holds some.
bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

std::string serializeRequest(const HttpRequest& request, const std::string& host)
{
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    text += "Host: " + host + "\r\n";
    appendHeaders(text, request.headers);
    // An empty POST or PUT still announces length 0, so the receiver knows that no body follows.
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT")
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    text += "\r\n";
    text += request.body;
    return text;
}

std::string serializeResponse(const HttpResponse& response, bool keepAlive)
{
    auto reason = http::obsolete_reason(static_cast<http::status>(response.status));
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason) + "\r\n";
    appendHeaders(text, response.headers);
    bool body = statusHasBody(response.status);
    bool streamed = body && response.bodyReader;
    // A reader without a length is sent chunked; a reader with bodyLength 500 gives
    // "Content-Length: 500"; a plain body "hello" gives 5. A Content-Length already among the
    // headers is kept and no second one is added.
    if (streamed && !response.bodyLength)
        text += "Transfer-Encoding: chunked\r\n";
    else if (body && !hasHeader(response.headers, "Content-Length"))
        text += "Content-Length: " + std::to_string(streamed ? *response.bodyLength : response.body.size()) + "\r\n";
    if (!keepAlive)
        text += "Connection: close\r\n";
    text += "\r\n";
    if (body && !streamed)
        text += response.body;
    return text;
}

// The order of the alternatives matters: takeRequest reads index 0 and responseHead index 1, and
// the wrong one for the parser's kind throws std::bad_variant_access.
struct MessageParser::Impl {
    std::variant<http::request_parser<PieceBody>, http::response_parser<PieceBody>> parser;

    template <class F>
    decltype(auto) visit(F&& f)
    {
        return std::visit(std::forward<F>(f), parser);
    }
    template <class F>
    decltype(auto) visit(F&& f) const
    {
        return std::visit(std::forward<F>(f), parser);
    }
};

MessageParser::MessageParser(Kind kind, std::size_t headerLimit, std::uint64_t bodyLimit)
    : m_impl(std::make_unique<Impl>())
{
    // A new variant already holds its first alternative, the request parser, so only a response
    // needs a replacement. This comes before the limits, which would be lost with the replaced
    // parser.
    if (kind == Kind::response)
        m_impl->parser.emplace<http::response_parser<PieceBody>>();
    m_impl->visit([&](auto& parser) {
        // Eager lets one put go on from the header into the body instead of stopping between them.
        parser.eager(true);
        parser.header_limit(static_cast<std::uint32_t>(headerLimit));
        parser.body_limit(bodyLimit);
    });
}

MessageParser::~MessageParser() = default;

boost::system::error_code MessageParser::feed(std::string& pending)
{
    std::size_t used = 0;
    boost::system::error_code error = feed(std::string_view(pending), used);
    // What was consumed goes even after an error. If 60 of 100 bytes were used, the other 40 stay
    // at the front, and new bytes must be appended behind them.
    pending.erase(0, used);
    return error;
}

boost::system::error_code MessageParser::feed(std::string_view bytes, std::size_t& used)
{
    boost::system::error_code error;
    used = 0;
    m_impl->visit([&](auto& parser) {
        // Stops at the end of the message, so bytes of a following one stay unused for the next
        // parser.
        while (used < bytes.size() && !parser.is_done()) {
            std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), error);
            used += n;
            // Not a failure: the rest is too short to parse yet. The caller sees no error and must
            // offer the unused bytes again with more behind them.
            if (error == http::error::need_more) {
                error = {};
                break;
            }
            if (error)
                break;
            // Without progress another round would see the same bytes and never end.
            if (n == 0)
                break;
        }
    });
    return error;
}

boost::system::error_code MessageParser::finish()
{
    boost::system::error_code error;
    m_impl->visit([&](auto& parser) {
        // An end before the first byte is reported as end_of_stream, which tells an idle
        // connection closing from a message cut short; for the latter put_eof sets an error.
        if (parser.got_some())
            parser.put_eof(error);
        else
            error = http::error::end_of_stream;
    });
    return error;
}

bool MessageParser::done() const
{
    return m_impl->visit([](const auto& parser) { return parser.is_done(); });
}

bool MessageParser::headerDone() const
{
    return m_impl->visit([](const auto& parser) { return parser.is_header_done(); });
}

bool MessageParser::startedMessage() const
{
    return m_impl->visit([](const auto& parser) { return parser.got_some(); });
}

bool MessageParser::keepAlive() const
{
    return m_impl->visit([](const auto& parser) { return parser.keep_alive(); });
}

std::string& MessageParser::body()
{
    // The written return type keeps this a reference into the parser; a deduced one would be a
    // copy.
    return m_impl->visit([](auto& parser) -> std::string& { return parser.get().body(); });
}

HttpRequest MessageParser::takeRequest()
{
    // release moves the message out, so this works once per parser, and the body holds only what
    // was not taken through body() before.
    auto message = std::get<0>(m_impl->parser).release();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.headers = headersOf(message.base());
    request.body = std::move(message.body());
    return request;
}

HttpResponse MessageParser::responseHead() const
{
    const auto& message = std::get<1>(m_impl->parser).get();
    HttpResponse response;
    response.status = static_cast<int>(message.result_int());
    response.headers = headersOf(message.base());
    return response;
}

} // namespace quillo::detail
