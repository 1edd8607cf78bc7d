/*
 * Turns the "global" section of the settings into three folder paths, each with a fallback below
 * the user's cache or data folder, and lists the keys the server knows. All three folders pass
 * through folderSetting(), so a missing key and a bad value are told apart in a single place.
 */
#include "app-web/server/ServerPaths.h"

#include <stdexcept>

#include "core/paths/StandardPaths.h"
#include "core/settings/Settings.h"

namespace quillo {
namespace {

std::filesystem::path folderSetting(
    const Settings& settings, std::string_view key, const std::filesystem::path& fallback)
{
    // A marker no file name holds tells a missing key from one set to the empty text.
    constexpr std::string_view unset = "\n";
    const std::string value = settings.getString("global", key, unset);
    // The fallback is returned as it stands; only a configured value has to be absolute.
    if (value == unset)
        return fallback;
    if (value.empty() || !std::filesystem::path(value).is_absolute())
        throw std::runtime_error("The setting '" + std::string(key) + "' in section 'global' of " + settings.filename()
            + " must be an absolute folder path, not " + (value.empty() ? std::string("empty") : "'" + value + "'"));
    return value;
}

} // namespace

ServerPaths ServerPaths::fromSettings(const Settings& settings)
{
    auto cacheBase = getStandardPath(StandardPath::userCacheData) / "quillo-web";
    auto dataBase = getStandardPath(StandardPath::userData) / "quillo-web";
    ServerPaths paths;
    paths.globalCachePath = folderSetting(settings, "globalCachePath", cacheBase / "cache");
    paths.jitCachePath = folderSetting(settings, "jitCachePath", cacheBase / "jitcache");
    paths.librariesPath = folderSetting(settings, "librariesPath", dataBase / "libraries");
    return paths;
}

const std::vector<std::pair<std::string_view, std::string_view>>& knownServerSettings()
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid for callers.
    static const std::vector<std::pair<std::string_view, std::string_view>> known{
        {"global", "librariesPath"},
        {"global", "globalCachePath"},
        {"global", "jitCachePath"},
        {"global", "allowedHosts"},
    };
    return known;
}

} // namespace quillo
