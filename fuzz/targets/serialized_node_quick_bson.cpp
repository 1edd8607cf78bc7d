// Node documents of a revision's node array, read straight from their
// bytes: whatever the quick reader reads, the checked way (structure walk,
// then readSerializedNode) reads alike, and what that refuses the quick
// reader gives up on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

#include "base/bson/BsonDocument.h"
#include "librarybase/serialize/SerializedNodeQuickRead.h"
#include "librarybase/serialize/SerializedNodeWire.h"
#include "support/FuzzSupport.h"

namespace {

std::vector<std::uint8_t> nodeElements(const std::vector<quillo::SerializedNode>& nodes)
{
    quillo::BsonDocument document;
    quillo::BsonArrayKeys keys;
    for (const quillo::SerializedNode& node : nodes)
        quillo::appendSerializedNode(document.get(), keys.next().data(), node);
    return document.bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    // libbson reads the length field in place: keep the input aligned.
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<SerializedNode> quick;
    if (!SerializedNodeQuickReader().read(bytes, quick))
        return 0;
    std::optional<std::vector<SerializedNode>> checked;
    try {
        checked = readSerializedNodeElements(bytes, maxBsonNesting - 1);
    } catch (const std::exception&) {
    }
    // Written again, so that a NaN compares too.
    if (!checked || nodeElements(*checked) != nodeElements(quick))
        std::abort();
    return 0;
}
