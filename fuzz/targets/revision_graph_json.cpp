// A revision's node graph as a JSON array of serialised nodes, applied to a
// small library; the store's invariants must hold afterwards, and a refused
// revision must leave the store unchanged.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/JsonNesting.h"
#include "RevisionGraphFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const auto text = fuzz::asText(data, size);
    std::vector<SerializedNode> records;
    try {
        checkJsonTextNesting(text);
        const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
        if (!json.is_array())
            return 0;
        for (const nlohmann::json& record : json)
            records.push_back(serializedNodeFromJson(record));
    } catch (const std::runtime_error&) {
        return 0;
    }
    applyRevision(records);
    return 0;
}
