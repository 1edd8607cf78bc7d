#pragma once
// The packets of the WebSocket RPC channel: one binary message is one kind
// byte followed by exactly one BSON document.
//
//   0x01 call   {"id": int64 >= 1, "method": string, "args": document}
//   0x02 result {"id": int64, "result": value}  ("result" absent: no result)
//   0x03 error  {"id": int64, "status": int32, "message": string}
//
// Ids are written as int64 and read as int64 or int32 (BSON writers that
// pick the smallest integer type send small ids as int32).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "base/net/RpcValue.h"

namespace quillo {

enum class RpcKind : std::uint8_t { call = 0x01, result = 0x02, error = 0x03 };

// Longer method names are not read.
inline constexpr std::size_t maxRpcMethodLength = 1024;

struct RpcCall {
    std::int64_t id = 0;
    std::string method;
    RpcDocument args; // the empty document when the call has none
};

struct RpcReturn {
    std::int64_t id = 0;
    std::optional<RpcValue> result; // none: the operation has no result
};

struct RpcFailure {
    std::int64_t id = 0;
    int status = 500; // an HTTP status, 100 to 599
    std::string message;
};

using RpcPacket = std::variant<RpcCall, RpcReturn, RpcFailure>;

// A message that breaks the framing; the connection closes with 1002.
class RpcProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads one message. Unknown keys are ignored; a known key twice, a missing
// or mistyped field, a kind byte other than the three, bytes that are not
// exactly one valid BSON document (keys and strings UTF-8 without NUL, at
// most 64 levels deep)
// throw RpcProtocolError. The packet's documents share the message's bytes.
RpcPacket parseRpcPacket(std::string message);

// How many first bytes of a message tell an answer's id, when "id" is its
// first field (as this side writes it).
inline constexpr std::size_t rpcAnswerHeadSize = 17;
// The id of the answer (a result or an error) that the message's first
// bytes begin; none for a call, for an answer whose first field is not its
// integer "id", and for fewer bytes than that field takes.
std::optional<std::int64_t> rpcAnswerId(std::string_view head);

// "args" must be one BSON document (std::invalid_argument otherwise).
std::string encodeRpcCall(std::int64_t id, std::string_view method, std::span<const std::uint8_t> args);
std::string encodeRpcReturn(std::int64_t id, const std::optional<RpcValue>& result);
// The message is sent as valid UTF-8 without NUL characters; a status
// outside 100 to 599 as 500.
std::string encodeRpcFailure(std::int64_t id, int status, std::string_view message);

} // namespace quillo
