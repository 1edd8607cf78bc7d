/*
 * Translates between the web socket texts of the page and C++ values: readWSRequest checks a
 * message step by step and throws at the first thing that does not fit, and writeWSUpdate builds
 * the JSON for the way back.
 */
#include "app-web/web/WSRequest.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/net/WebSocket.h"
#include "core/json/JsonNesting.h"

namespace quillo::web {

namespace {

// A name from the page as it goes into a message.
std::string shortened(const std::string& name)
{
    constexpr std::size_t shown = 64;
    // Keeps the error text short whatever the page sends: a name of 100 bytes becomes 67, the dots
    // included.
    return name.size() <= shown ? name : name.substr(0, shown) + "...";
}

} // namespace

WSRequest readWSRequest(const WebSocketMessage& message)
{
    if (message.binary)
        throw std::runtime_error("The message is not text");
    // The payload of another kind is written back as text: a recursion.
    checkJsonTextNesting(message.data);
    const nlohmann::json json = nlohmann::json::parse(message.data);
    if (!json.is_object())
        throw std::runtime_error("The message is not a JSON object");
    auto command = json.find("command");
    if (command == json.end())
        throw std::runtime_error("The message has no command");
    auto payload = json.find("payload");
    if (payload == json.end())
        throw std::runtime_error("The message has no payload");
    if (!command->is_string())
        throw std::runtime_error("The command is not a string");
    WSRequest request;
    const std::string& name = command->get_ref<const std::string&>();
    if (name == "subscribe")
        request.command = WSCommand::subscribe;
    else if (name == "unsubscribe")
        request.command = WSCommand::unsubscribe;
    else if (name == "event")
        request.command = WSCommand::event;
    else
        throw std::runtime_error("Unknown command: " + shortened(name));
    // The flag tells the string "5" from the number 5, since both leave the text 5 in the payload.
    request.payloadIsString = payload->is_string();
    request.payload = request.payloadIsString ? payload->get<std::string>() : payload->dump();
    return request;
}

std::string writeWSUpdate(const std::string& component, const std::string& content)
{
    nlohmann::ordered_json update;
    update["component"] = component;
    update["content"] = content;
    // Invalid UTF-8 in the markup is replaced by U+FFFD; the default handler would throw and the
    // update would be lost.
    return update.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace quillo::web
