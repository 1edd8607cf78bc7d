#include "base/net/detail/HttpWire.h"

#include <variant>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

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

} // namespace

std::string serializeRequest(const HttpRequest& request, const std::string& host)
{
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    text += "Host: " + host + "\r\n";
    appendHeaders(text, request.headers);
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
    bool noBody = response.status == 204 || response.status == 304 || response.status < 200;
    if (!noBody && !hasHeader(response.headers, "Content-Length"))
        text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!keepAlive)
        text += "Connection: close\r\n";
    text += "\r\n";
    if (!noBody)
        text += response.body;
    return text;
}

struct MessageParser::Impl {
    std::variant<http::request_parser<http::string_body>, http::response_parser<http::string_body>> parser;

    template <class F>
    decltype(auto) visit(F&& f)
    {
        return std::visit(std::forward<F>(f), parser);
    }
};

MessageParser::MessageParser(Kind kind, std::size_t headerLimit, std::size_t bodyLimit) : m_impl(std::make_unique<Impl>())
{
    if (kind == Kind::response)
        m_impl->parser.emplace<http::response_parser<http::string_body>>();
    m_impl->visit([&](auto& parser) {
        parser.eager(true);
        parser.header_limit(static_cast<std::uint32_t>(headerLimit));
        parser.body_limit(bodyLimit);
    });
}

MessageParser::~MessageParser() = default;

boost::system::error_code MessageParser::feed(std::string& pending)
{
    boost::system::error_code error;
    std::size_t used = 0;
    m_impl->visit([&](auto& parser) {
        while (used < pending.size() && !parser.is_done()) {
            std::size_t n = parser.put(boost::asio::buffer(pending.data() + used, pending.size() - used), error);
            used += n;
            if (error == http::error::need_more) {
                error = {};
                break;
            }
            if (error)
                break;
            if (n == 0)
                break;
        }
    });
    pending.erase(0, used);
    return error;
}

boost::system::error_code MessageParser::finish()
{
    boost::system::error_code error;
    m_impl->visit([&](auto& parser) {
        if (parser.got_some())
            parser.put_eof(error);
        else
            error = http::error::end_of_stream;
    });
    return error;
}

bool MessageParser::done() const
{
    return std::visit([](const auto& parser) { return parser.is_done(); }, m_impl->parser);
}

bool MessageParser::startedMessage() const
{
    return std::visit([](const auto& parser) { return parser.got_some(); }, m_impl->parser);
}

HttpRequest MessageParser::takeRequest(bool& keepAlive)
{
    auto message = std::get<0>(m_impl->parser).release();
    keepAlive = message.keep_alive();
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.headers = headersOf(message.base());
    request.body = std::move(message.body());
    return request;
}

HttpResponse MessageParser::takeResponse(bool& keepAlive)
{
    auto message = std::get<1>(m_impl->parser).release();
    keepAlive = message.keep_alive();
    HttpResponse response;
    response.status = static_cast<int>(message.result_int());
    response.headers = headersOf(message.base());
    response.body = std::move(message.body());
    return response;
}

} // namespace quillo::detail
