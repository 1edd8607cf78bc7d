#pragma once
// Routes requests by verb and exact path (the query apart). An unknown path
// answers 404, a known path with another verb 405 with "Allow", OPTIONS 204
// with "Allow". A handler's HttpStatusError answers with its status, any
// other failure with 500; both with a {"statusMessage"} body.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/net/Http.h"

namespace quillo {

class HttpRouter {
public:
    using Handler = std::function<HttpResponse(HttpRequest&)>;

    // Replaces an earlier handler of the same verb and path.
    void add(std::string method, std::string path, Handler handler);
    bool has(std::string_view method, std::string_view path) const;

    HttpResponse dispatch(HttpRequest& request) const;

private:
    std::map<std::string, std::map<std::string, Handler>, std::less<>> m_routes; // path -> verb -> handler
};

} // namespace quillo
