// Export settings from their JSON text; what is read is written and read
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "librarybase/schema/ExportSettings.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    ExportSettings settings;
    try {
        settings = exportSettingsFromJson(fuzz::asText(data, size));
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (exportSettingsFromJson(exportSettingsToJson(settings)) != settings)
        std::abort();
    return 0;
}
