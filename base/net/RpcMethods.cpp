/*
 * Looks up a handler by the call's method name and passes it the arguments.
 */
#include "base/net/RpcMethods.h"

#include <fmt/format.h>

namespace quillo {

void RpcMethods::add(std::string method, Handler handler) { m_handlers[std::move(method)] = std::move(handler); }

RpcResult RpcMethods::dispatch(const RpcCall& call) const
{
    auto it = m_handlers.find(call.method);
    if (it == m_handlers.end())
        throw HttpStatusError(404, fmt::format("Unknown method: {}", call.method));
    return it->second(call.args);
}

RpcDispatcher RpcMethods::dispatcher() const
{
    // The copied table lets the dispatcher outlive this object; handlers added later do not reach
    // it.
    return [methods = *this](const RpcCall& call) { return methods.dispatch(call); };
}

} // namespace quillo
