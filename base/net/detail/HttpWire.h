#pragma once
// HTTP/1.1 messages as bytes, for the server and the client of base/net:
// plain records written as text, and an incremental parser (Beast's, kept
// in the .cpp) that reads them back from whatever arrived so far.
#include <cstddef>
#include <memory>
#include <string>

#include <boost/system/error_code.hpp>

#include "base/net/Http.h"

namespace quillo::detail {

std::string serializeRequest(const HttpRequest& request, const std::string& host);
std::string serializeResponse(const HttpResponse& response, bool keepAlive);

class MessageParser {
public:
    enum class Kind { request, response };
    MessageParser(Kind kind, std::size_t headerLimit, std::size_t bodyLimit);
    ~MessageParser();
    MessageParser(const MessageParser&) = delete;
    MessageParser& operator=(const MessageParser&) = delete;

    // Consumes what it can of "pending"; the error is Beast's (body_limit,
    // header_limit, a syntax error). done() tells a complete message.
    boost::system::error_code feed(std::string& pending);
    // The connection ended: a message without length ends here.
    boost::system::error_code finish();
    bool done() const;
    bool startedMessage() const;

    // The complete message, and whether the connection stays open after it.
    HttpRequest takeRequest(bool& keepAlive);
    HttpResponse takeResponse(bool& keepAlive);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quillo::detail
