#pragma once
// HTTP/1.1 messages as bytes, for the server and the client of base/net:
// plain records written as text, and an incremental parser (Beast's, kept
// in the .cpp) that reads them back from whatever arrived so far.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "base/net/Http.h"

namespace quillo::detail {

std::string serializeRequest(const HttpRequest& request, const std::string& host);
// The status line, the headers and the body; of a streamed body only its
// framing header (Content-Length or chunked): the body follows apart.
std::string serializeResponse(const HttpResponse& response, bool keepAlive);
// Whether the response's status allows a body.
bool statusHasBody(int status);

class MessageParser {
public:
    enum class Kind { request, response };
    MessageParser(Kind kind, std::size_t headerLimit, std::uint64_t bodyLimit);
    ~MessageParser();
    MessageParser(const MessageParser&) = delete;
    MessageParser& operator=(const MessageParser&) = delete;

    // Consumes what it can of "pending"; the error is Beast's (body_limit,
    // header_limit, a syntax error). done() tells a complete message.
    boost::system::error_code feed(std::string& pending);
    // The same over bytes the caller keeps; "used" tells how many were consumed.
    boost::system::error_code feed(std::string_view bytes, std::size_t& used);
    // The connection ended: a message without length ends here.
    boost::system::error_code finish();
    bool done() const;
    bool headerDone() const;
    bool startedMessage() const;
    // Whether the connection stays open after the message; once the header is done.
    bool keepAlive() const;

    // The body bytes parsed so far and not taken yet: the caller may take
    // them out, so a body read in pieces is never held whole.
    std::string& body();

    // The complete request, body included.
    HttpRequest takeRequest();
    // The status and headers of a response, once the header is done.
    HttpResponse responseHead() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quillo::detail
