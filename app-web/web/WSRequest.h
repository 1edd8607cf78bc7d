#pragma once
// A message from the page's script: a JSON object {"command", "payload"}.
#include <cstdint>
#include <string>

namespace quillo {
struct WebSocketMessage;
}

namespace quillo::web {

enum class WSCommand : std::int32_t { subscribe = 0, unsubscribe = 1, event = 2 };

struct WSRequest {
    WSCommand command = WSCommand::subscribe;
    // The payload string; for another JSON value, its JSON text.
    std::string payload;
    bool payloadIsString = false;
};

// Throws std::runtime_error (or a JSON parse error) for a binary message, a
// text that is not a JSON object or nests more than maxJsonNesting levels, a
// missing "command" or "payload", a command that is not a string and an
// unknown command. Other keys are skipped.
WSRequest readWSRequest(const WebSocketMessage& message);

// {"component": name, "content": markup}, compact, "component" first.
std::string writeWSUpdate(const std::string& component, const std::string& content);

} // namespace quillo::web
