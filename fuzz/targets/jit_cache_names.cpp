// Names found in the just-in-time cache folder: "<sub-folder>/<name>" of a
// copy, or a name directly in the folder that may be a download's leftover.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "librarystorage/jit/CacheEntryNames.h"
#include "support/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace quillo;
    fuzz::quietLogs();
    const std::string_view text = fuzz::asText(data, size);
    const std::size_t slash = text.find('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : text.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);

    // A copy is indexed only under the path where it was found.
    if (auto checksum = jit::cachedFileChecksum(folder, name)) {
        if (jit::checksumName(*checksum) != name || jit::cachedFilePath(*checksum) != std::filesystem::path(folder) / name)
            std::abort();
        // Never both a copy and a leftover that start-up deletes.
        if (jit::isDownloadTemporaryName(name))
            std::abort();
    }
    if (jit::isDownloadTemporaryName(name)) {
        for (char c : name) {
            if (c < '0' || c > '9')
                std::abort();
        }
    }
    return 0;
}
