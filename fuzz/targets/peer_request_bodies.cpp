// Bodies of peer API requests and of peer refusals, read on a task's stack
// (512 KiB) as the server and the client read them, so that a recursion
// over a deep value is a crash. The first byte picks the reader: a POST
// body whose members are read as route arguments, or a refusal's JSON body.
// Every member read is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/net/JsonBody.h"
#include "librarybase/peer/RestClientBinding.h"
#include "librarybase/peer/RestTransport.h"
#include "librarybase/peer/RouteValueForms.h"
#include "support/FuzzSupport.h"

namespace {

using namespace quillo;

template <class T>
void member(const nlohmann::json& value)
{
    T read;
    try {
        routeforms::fromJson(value, read);
    } catch (const std::exception&) { // as the route binding, which answers 400
        return;
    }
    if (peerValueFromJson<T>(peerValueToJson(read)) != read)
        std::abort();
}

void requestBody(std::string_view text)
{
    HttpRequest request;
    request.method = "POST";
    request.body = std::string(text);
    nlohmann::json body;
    try {
        body = parseJsonObjectBody(request);
    } catch (const HttpStatusError& error) {
        if (error.status() != 400)
            std::abort();
        return;
    }
    for (const auto& [name, value] : body.items()) {
        member<NodeID>(value);
        member<std::string>(value);
        member<RevisionID>(value);
        member<std::vector<RevisionID>>(value);
        member<std::uint64_t>(value);
    }
}

void refusal(std::string_view text)
{
    const RestTransport transport({"127.0.0.1", 1}, {});
    HttpRequest request;
    request.method = "GET";
    request.target = "/status";
    HttpResponse reply;
    reply.status = 400;
    reply.headers.emplace_back("Content-Type", "application/json");
    reply.body = std::string(text);
    (void)statusMessageOf(reply);
    try {
        rest::checkReply(transport, request, reply);
    } catch (const HttpStatusError& error) {
        if (error.status() != 400)
            std::abort();
        return;
    } catch (const std::exception&) {
        return; // not JSON, or nesting too deeply
    }
    std::abort(); // a refusal never passes
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quietLogs();
    if (size == 0)
        return 0;
    const std::string_view rest = fuzz::asText(data + 1, size - 1);
    fuzz::runInLoop([&] {
        if (data[0] % 2 == 0)
            requestBody(rest);
        else
            refusal(rest);
    });
    return 0;
}
