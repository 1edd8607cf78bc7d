// Messages of the page's WebSocket: any text is read without trusting it,
// on a task's stack (512 KiB) as the server reads it, so that a recursion
// over a deep value is a crash; an update written for a read payload reads
// back with the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app-web/web/WSRequest.h"
#include "base/net/WebSocket.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    WebSocketMessage message{std::string(fuzz::asText(data, size)), false};
    web::WSRequest request;
    bool read = false;
    fuzz::runInLoop([&] {
        try {
            request = web::readWSRequest(message);
            read = true;
        } catch (const std::exception&) {
        }
    });
    if (!read)
        return 0;
    const nlohmann::json update = nlohmann::json::parse(web::writeWSUpdate(request.payload, request.payload));
    if (update["component"] != request.payload || update["content"] != request.payload)
        std::abort();
    return 0;
}
