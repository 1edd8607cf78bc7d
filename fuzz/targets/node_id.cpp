// NodeID text, alone and in the JSON forms of an ID and of a pair of IDs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "librarybase/node/NodeIDWire.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const auto text = fuzz::asText(data, size);
    // A refusal doesn't end the run, because the same text is tried as JSON next: a bare ID and a
    // quoted one take different paths.
    try {
        const NodeID id = NodeID::fromString(text);
        if (NodeID::fromString(id.toString()) != id)
            std::abort();
    } catch (const std::runtime_error&) {
    }
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded())
        return 0;
    const wire::Place place{"NodeID", "id"};
    // Each form has its own try, so a value refused as a single ID is still read as a pair.
    try {
        (void)wire::Codec<NodeID>::fromJSON(json, place);
    } catch (const std::runtime_error&) {
    }
    try {
        (void)wire::Codec<NodeIDPair>::fromJSON(json, place);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
