// A serialised node from a BSON document, as peers send it; what is read is
// written, read and written again to the same bytes, and its counted length
// is the written one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <bson/bson.h>

#include "librarybase/serialize/SerializedNodeWire.h"
#include "support/FuzzSupport.h"

namespace {

std::string written(const quillo::SerializedNode& node)
{
    bson_t document = BSON_INITIALIZER;
    quillo::writeSerializedNode(&document, node);
    std::string bytes(reinterpret_cast<const char*>(bson_get_data(&document)), document.len);
    bson_destroy(&document);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    bson_t document;
    if (!bson_init_static(&document, data, size))
        return 0;
    SerializedNode node;
    try {
        node = readSerializedNode(&document);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string first = written(node);
    if (serializedNodeBsonLength(node) != first.size())
        std::abort();
    bson_t reread;
    if (!bson_init_static(&reread, reinterpret_cast<const std::uint8_t*>(first.data()), first.size()))
        std::abort();
    if (written(readSerializedNode(&reread)) != first)
        std::abort();
    return 0;
}
