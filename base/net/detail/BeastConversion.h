#pragma once
// Between the plain records and Beast's messages; for .cpp files of base/net only.
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/net/Http.h"

namespace quillo::detail {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BeastResponse = boost::beast::http::response<boost::beast::http::string_body>;

HttpRequest fromBeastRequest(BeastRequest&& message);
BeastRequest toBeastRequest(const HttpRequest& request, const std::string& host);
HttpResponse fromBeastResponse(BeastResponse&& message);
BeastResponse toBeastResponse(HttpResponse response, unsigned version, bool keepAlive);

} // namespace quillo::detail
