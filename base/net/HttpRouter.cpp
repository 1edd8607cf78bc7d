#include "base/net/HttpRouter.h"

#include <exception>

#include "core/runtime/Task.h"

namespace quillo {

void HttpRouter::add(std::string method, std::string path, Handler handler)
{
    m_routes[std::move(path)][std::move(method)] = std::move(handler);
}

bool HttpRouter::has(std::string_view method, std::string_view path) const
{
    auto route = m_routes.find(path);
    return route != m_routes.end() && route->second.count(std::string(method)) > 0;
}

HttpResponse HttpRouter::dispatch(HttpRequest& request) const
{
    auto route = m_routes.find(request.path());
    if (route == m_routes.end())
        return statusMessageResponse(404, "Not Found");
    auto allowed = [&] {
        std::string allow;
        for (const auto& [method, handler] : route->second)
            allow += (allow.empty() ? "" : ", ") + method;
        if (!route->second.count("OPTIONS"))
            allow += ", OPTIONS";
        return allow;
    };
    auto handler = route->second.find(request.method);
    if (handler == route->second.end()) {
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
    try {
        return handler->second(request);
    } catch (const InterruptedException&) {
        throw; // the server is going down: no answer
    } catch (const HttpStatusError& error) {
        return statusMessageResponse(error.status(), error.what());
    } catch (const std::exception& error) {
        return statusMessageResponse(500, error.what());
    }
}

} // namespace quillo
