// A revision's node graph as a BSON document whose values are serialised
// nodes, applied to a small library; the store's invariants must hold
// afterwards, and a refused revision must leave the store unchanged.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <bson/bson.h>

#include "RevisionGraphFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    bson_t document;
    if (!bson_init_static(&document, data, size) || !bson_validate(&document, BSON_VALIDATE_NONE, nullptr))
        return 0;
    std::vector<SerializedNode> records;
    try {
        bson_iter_t element;
        if (!bson_iter_init(&element, &document))
            return 0;
        while (bson_iter_next(&element))
            records.push_back(readSerializedNode(&element));
    } catch (const std::runtime_error&) {
        return 0;
    }
    applyRevision(records);
    return 0;
}
