/*
 * Finds the handler for a request and turns its outcome into a response. dispatch asks find for
 * the verbs of the path, picks the request's verb and runs its handler through answerOrRefuse,
 * which makes responses out of failures.
 */
#include "base/net/HttpRouter.h"

#include <exception>

#include "core/runtime/Task.h"

namespace quillo {

namespace {

bool covers(std::string_view prefix, std::string_view path)
{
    if (!path.starts_with(prefix))
        return false;
    // By now the path is longer than the prefix or equal to it, so the index is in range. For
    // "/a", the character at 2 is "/" in "/a/b" but "b" in "/ab".
    return path.size() == prefix.size() || prefix.ends_with('/') || path[prefix.size()] == '/';
}

} // namespace

void HttpRouter::add(std::string method, std::string path, Handler handler)
{
    m_routes[std::move(path)][std::move(method)] = std::move(handler);
}

void HttpRouter::addPrefix(std::string method, std::string path, Handler handler)
{
    m_prefixes[std::move(path)][std::move(method)] = std::move(handler);
}

bool HttpRouter::has(std::string_view method, std::string_view path) const
{
    auto route = m_routes.find(path);
    return route != m_routes.end() && route->second.find(method) != route->second.end();
}

const HttpRouter::Verbs* HttpRouter::find(std::string_view path) const
{
    // An exact route hides the prefix routes whole: with GET on "/a/b" and POST on the prefix
    // "/a", a POST to "/a/b" gets 405.
    if (auto route = m_routes.find(path); route != m_routes.end())
        return &route->second;
    // The longest covering prefix (prefix routes are few).
    const Verbs* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [prefix, verbs] : m_prefixes) {
        // Without the test for no best yet, an empty prefix could not win, as its length 0 is not
        // above 0.
        if ((!best || prefix.size() > bestLength) && covers(prefix, path)) {
            best = &verbs;
            bestLength = prefix.size();
        }
    }
    return best;
}

HttpResponse HttpRouter::dispatch(HttpRequest& request) const
{
    const Verbs* route = find(request.path());
    if (!route)
        return statusMessageResponse(404, "Not Found");
    auto allowed = [&] {
        std::string allow;
        for (const auto& [method, handler] : *route)
            allow += (allow.empty() ? "" : ", ") + method;
        // Added because OPTIONS is answered below even without a handler: GET and POST give "GET,
        // POST, OPTIONS".
        if (!route->count("OPTIONS"))
            allow += ", OPTIONS";
        return allow;
    };
    auto handler = route->find(request.method);
    if (handler == route->end()) {
        if (request.method == "OPTIONS") {
            HttpResponse response;
            response.status = 204;
            response.headers.emplace_back("Allow", allowed());
            return response;
        }
        HttpResponse response = statusMessageResponse(405, "Method Not Allowed");
        response.headers.emplace_back("Allow", allowed());
        return response;
    }
    return answerOrRefuse([&] { return handler->second(request); });
}

HttpResponse answerOrRefuse(const std::function<HttpResponse()>& answer)
{
    try {
        return answer();
    } catch (const InterruptedException&) {
        throw; // the server is going down: no answer
    } catch (const HttpStatusError& error) {
        return statusMessageResponse(error.status(), error.what());
    } catch (const std::exception& error) {
        return statusMessageResponse(500, error.what());
    }
}

} // namespace quillo
