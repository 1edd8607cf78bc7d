// The block devices of "lsblk -OJ" output. Its reader promises only some
// exception for text that is no lsblk JSON.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "base/drives/DriveEnumeration.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    std::vector<DriveInfo> drives;
    try {
        appendBlockDevices(fuzz::asText(data, size), drives);
    } catch (const std::exception&) {
    }
    return 0;
}
