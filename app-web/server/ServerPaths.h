#pragma once
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace quillo {

class Settings;

// The folders of the server, from the "global" section of the settings file.
struct ServerPaths {
    std::filesystem::path globalCachePath;
    std::filesystem::path jitCachePath;
    std::filesystem::path librariesPath;

    // Throws when a configured folder is empty or relative, naming its key: such a
    // value would put libraries or caches below whatever the working folder is.
    static ServerPaths fromSettings(const Settings& settings);
};

// The keys of the settings file this server reads, as (section, key).
const std::vector<std::pair<std::string_view, std::string_view>>& knownServerSettings();

} // namespace quillo
