// A serialised node from its JSON text, as peers send it; what is read is
// written, read and written again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/JsonNesting.h"
#include "librarybase/serialize/SerializedNodeWire.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const auto text = fuzz::asText(data, size);
    SerializedNode node;
    try {
        checkJsonTextNesting(text);
        const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_discarded())
            return 0;
        node = serializedNodeFromJson(json);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string written = serializedNodeToJson(node).dump();
    const std::string again = serializedNodeToJson(serializedNodeFromJson(nlohmann::json::parse(written))).dump();
    if (again != written)
        std::abort();
    return 0;
}
