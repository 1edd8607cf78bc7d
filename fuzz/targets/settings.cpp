// The server's settings file.
#include <cstddef>
#include <cstdint>

#include "core/settings/Settings.h"
#include "support/FuzzSupport.h"

// Stores the input as a scratch file, loads it through Settings and makes two lookups, the second
// with empty names; an exception from any step ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const auto path = fuzz::scratchFolder() / "settings.json";
    fuzz::writeFile(path, fuzz::asText(data, size));
    Settings settings(path.string());
    (void)settings.getString("server", "port", "");
    (void)settings.getString("", "", "");
    return 0;
}
