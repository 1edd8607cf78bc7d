/*
 * Maps strong checksums and download numbers to names in the cache folder, and recognises those
 * names when the folder is read back.
 */
#include "librarystorage/jit/CacheEntryNames.h"

#include <algorithm>

#include "base/text/Hex.h"

namespace quillo::jit {
namespace {

// Two digits for each byte, so the 28 bytes of a checksum give 56.
constexpr std::size_t checksumDigits = 2 * std::tuple_size_v<StrongChecksum>;
// The largest 32-bit number has ten digits.
constexpr std::size_t maxTemporaryDigits = 10;

bool isUpperHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string checksumName(const StrongChecksum& checksum) { return toHex(checksum, true); }

std::filesystem::path cachedFilePath(const StrongChecksum& checksum)
{
    const std::string name = checksumName(checksum);
    return std::filesystem::path(name.substr(0, 2)) / name;
}

std::optional<StrongChecksum> cachedFileChecksum(std::string_view folder, std::string_view name)
{
    if (name.size() != checksumDigits || !std::all_of(name.begin(), name.end(), isUpperHexDigit))
        return std::nullopt;
    // A name starting with A1 counts only inside folder A1, because lookups build the path from
    // the checksum alone.
    if (folder != name.substr(0, 2))
        return std::nullopt;
    return toStrongChecksum(name);
}

bool isDownloadTemporaryName(std::string_view name)
{
    // The test for an empty name is needed because all_of is true for an empty range.
    return !name.empty() && name.size() <= maxTemporaryDigits && std::all_of(name.begin(), name.end(), isDecimalDigit);
}

std::string downloadTemporaryName(std::uint32_t number) { return std::to_string(number); }

} // namespace quillo::jit
