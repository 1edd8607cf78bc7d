#pragma once
// One call of the peer API, named by its RPC method name with its arguments
// in their JSON forms by wire name, made on any BramoAPI (a REST client of
// a peer). The result comes back in its JSON form. Covers the root calls
// and the reading library and revision operations.
#include <string>

#include <nlohmann/json.hpp>

namespace quillo {

class BramoAPI;

// Throws "Unknown method ..." for a method outside the table, and what the
// call throws (HttpStatusError for a peer's refusal).
nlohmann::json callPeerMethod(BramoAPI& api, const std::string& method, const nlohmann::json& args);

} // namespace quillo
