#pragma once
// Routes requests by verb and path (the query apart). A path is matched
// exactly, or else by the longest prefix route that covers it: a prefix
// "/a" covers "/a" and everything below it ("/a/b", not "/ab"); one ending
// in "/" covers what starts with it. The matched path decides: an unknown
// path answers 404, a known path with another verb 405 with "Allow",
// OPTIONS 204 with "Allow". A handler's HttpStatusError answers with its
// status, any other failure with 500; both with a {"statusMessage"} body.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/net/Http.h"

namespace quillo {

class HttpRouter {
public:
    using Handler = std::function<HttpResponse(HttpRequest&)>;

    // Replaces an earlier handler of the same verb and path.
    void add(std::string method, std::string path, Handler handler);
    // A route for the path and everything below it.
    void addPrefix(std::string method, std::string path, Handler handler);
    // Whether a route of exactly this verb and (exact) path is registered.
    bool has(std::string_view method, std::string_view path) const;

    HttpResponse dispatch(HttpRequest& request) const;

private:
    using Verbs = std::map<std::string, Handler, std::less<>>;
    const Verbs* find(std::string_view path) const;

    std::map<std::string, Verbs, std::less<>> m_routes;   // path -> verb -> handler
    std::map<std::string, Verbs, std::less<>> m_prefixes; // prefix -> verb -> handler
};

// Runs "answer"; its HttpStatusError answers with that status, any other
// failure with 500, both as statusMessageResponse. An interruption passes.
HttpResponse answerOrRefuse(const std::function<HttpResponse()>& answer);

} // namespace quillo
