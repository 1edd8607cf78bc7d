// Discovery beacons: any datagram is read without trusting it, and a beacon
// read back from its own encoding is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "librarybase/discovery/Beacon.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    auto beacon = parseBeacon({data, size});
    if (!beacon)
        return 0;
    std::string bytes = encodeBeacon(*beacon);
    auto again = parseBeacon({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    if (!again || *again != *beacon)
        std::abort();
    return 0;
}
