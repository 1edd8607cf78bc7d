#pragma once
// Names in the just-in-time cache folder: a copy of content with strong
// checksum C lives at <folder>/H[0..2]/H, H being the 56 upper-case
// hexadecimal digits of C; a download in progress is a file directly in the
// folder named by a random 32-bit number in decimal.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "filesystem/checksum/Checksum.h"

namespace quillo::jit {

// The 56 upper-case hexadecimal digits of the checksum.
std::string checksumName(const StrongChecksum& checksum);
// "H[0..2]/H", relative to the cache folder.
std::filesystem::path cachedFilePath(const StrongChecksum& checksum);

// The checksum of a copy found in the sub-folder `folder` under the name
// `name`: only the canonical spelling in its own sub-folder counts, so that
// every indexed copy is found again at its canonical path.
std::optional<StrongChecksum> cachedFileChecksum(std::string_view folder, std::string_view name);

// Whether a name directly in the cache folder is a download's temporary file.
bool isDownloadTemporaryName(std::string_view name);
// The name of a download's temporary file for a number.
std::string downloadTemporaryName(std::uint32_t number);

} // namespace quillo::jit
