// WebSocket RPC packets: any message is read without trusting it, on a
// task's stack (512 KiB) as the connection reads it, so that a recursion
// over deep documents is a crash; a packet written back from what was read
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "base/net/RpcPacket.h"
#include "support/FuzzSupport.h"

namespace {

using namespace quillo;

std::string encoded(const RpcPacket& packet)
{
    if (const auto* call = std::get_if<RpcCall>(&packet))
        return encodeRpcCall(call->id, call->method, call->args.data());
    if (const auto* answer = std::get_if<RpcReturn>(&packet))
        return encodeRpcReturn(answer->id, answer->result);
    const auto& failure = std::get<RpcFailure>(packet);
    return encodeRpcFailure(failure.id, failure.status, failure.message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::quietLogs();
    RpcPacket packet;
    bool read = false;
    fuzz::runInLoop([&] {
        try {
            packet = parseRpcPacket(std::string(fuzz::asText(data, size)));
            read = true;
        } catch (const RpcProtocolError&) {
        }
    });
    if (!read)
        return 0;
    if (const auto* answer = std::get_if<RpcReturn>(&packet); answer && answer->result) {
        bson_iter_t value = answer->result->iter();
        if (bson_iter_type(&value) != answer->result->type())
            std::abort();
    }
    std::string once = encoded(packet);
    std::string twice;
    try {
        twice = encoded(parseRpcPacket(once));
    } catch (const RpcProtocolError&) {
        std::abort(); // what we write must read back
    }
    if (once != twice)
        std::abort();
    return 0;
}
