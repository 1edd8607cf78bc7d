#pragma once
// Texts that show a location to the user: a native path with the home
// folder or the drive name in front, the device name for files of another
// device, a fixed caption for the system photo library.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "filesystem/url/URLNode.h"

namespace quillo {

enum class DisplayPathMode : std::int32_t {
    plain = 0,
    locationIcon = 1, // a house glyph in front of paths below the home folder
};

// Never fail: a URL that cannot be shown otherwise gives its text.
std::string getDisplayPath(URLNode node, DisplayPathMode mode);
std::string getDisplayPath(const std::filesystem::path& path, DisplayPathMode mode);
// The same with a given home folder (empty: none).
std::string getDisplayPathWithHome(const std::filesystem::path& path, DisplayPathMode mode,
                                   const std::filesystem::path& home);

// "/" for the root, otherwise the last name of the path, NFC-normalised.
std::string getDisplayName(const std::filesystem::path& path);

// Maps the host of a "quillo-sync" URL to a device name; an empty name means
// unknown. Per thread; an empty callable unsets it.
using DisplayPathDeviceCallback = std::function<std::string(std::string_view host)>;
void setDisplayPathDeviceCallback(DisplayPathDeviceCallback callback);

// Whether a folder is an opaque package; never on this platform.
bool isPackageDirectory(URLNode node);
bool isPackageDirectory(const std::filesystem::path& path);

} // namespace quillo
