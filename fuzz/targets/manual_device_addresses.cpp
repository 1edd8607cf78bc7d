// The manual device address file: what reads is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "librarystorage/sync/ManualDeviceAddresses.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    std::vector<sync::ManualDeviceAddress> entries;
    try {
        // Any standard exception counts as a refusal here, while the reads and writes below have
        // no handler.
        entries = sync::manualAddressesFromJson(fuzz::asText(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    const std::string written = sync::manualAddressesToJson(entries);
    // The first test compares entries after a round trip; the second writes the same entries again
    // to check that the text is repeatable.
    if (sync::manualAddressesFromJson(written) != entries || sync::manualAddressesToJson(entries) != written)
        std::abort();
    return 0;
}
