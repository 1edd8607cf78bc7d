#pragma once
#include <filesystem>

namespace quillo {

class Settings;

// The folders of the server, from the "global" section of the settings file.
struct ServerPaths {
    std::filesystem::path globalCachePath;
    std::filesystem::path jitCachePath;
    std::filesystem::path librariesPath;

    static ServerPaths fromSettings(const Settings& settings);
};

} // namespace quillo
