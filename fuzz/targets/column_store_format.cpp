// A column store's "format.json": parsed, and what parses is written and
// read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "base/columnstore/ColumnStoreInfo.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    ColumnStoreInfo info;
    try {
        info = parseFormatJson(fuzz::asText(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (parseFormatJson(formatJsonText(info)) != info)
        std::abort();
    return 0;
}
