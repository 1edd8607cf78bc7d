#include "app-web/server/ServerPaths.h"

#include "core/paths/StandardPaths.h"
#include "core/settings/Settings.h"

namespace quillo {

ServerPaths ServerPaths::fromSettings(const Settings& settings)
{
    auto cacheBase = getStandardPath(StandardPath::userCacheData) / "quillo-web";
    auto dataBase = getStandardPath(StandardPath::userData) / "quillo-web";
    ServerPaths paths;
    paths.globalCachePath = settings.getString("global", "globalCachePath", (cacheBase / "cache").string());
    paths.jitCachePath = settings.getString("global", "jitCachePath", (cacheBase / "jitcache").string());
    paths.librariesPath = settings.getString("global", "librariesPath", (dataBase / "libraries").string());
    return paths;
}

} // namespace quillo
