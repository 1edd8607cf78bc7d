// ULID text: parsing, and the text of what was parsed read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "filesystem/ULID.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    ULID id;
    try {
        id = ULID::fromString(fuzz::asText(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (ULID::fromString(id.toString()) != id)
        std::abort();
    return 0;
}
