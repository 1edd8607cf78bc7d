#pragma once
// A dispatcher by method name: a call of a name without handler answers
// 404 "Unknown method: <name>".
#include <functional>
#include <map>
#include <string>

#include "base/net/RpcConnection.h"

namespace quillo {

class RpcMethods {
public:
    using Handler = std::function<RpcResult(const RpcDocument& args)>;

    // Replaces an earlier handler of the name.
    void add(std::string method, Handler handler);

    RpcResult dispatch(const RpcCall& call) const;
    // A dispatcher over a copy of the table.
    RpcDispatcher dispatcher() const;

private:
    std::map<std::string, Handler, std::less<>> m_handlers;
};

} // namespace quillo
