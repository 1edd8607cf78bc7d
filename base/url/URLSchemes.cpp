#include "base/url/URLSchemes.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace quillo {
namespace {

struct SchemeTable {
    std::shared_mutex mutex;
    std::map<std::string, std::uint16_t, std::less<>> ports;

    SchemeTable()
    {
        ports = {{"file", 0},   {"tcp", 0},        {"ftp", 21},         {"sftp", 22},   {"http", 80},
                 {"https", 443}, {"http+unix", 0}, {"https+unix", 0},   {"spdy", 443},  {"ws", 80},
                 {"wss", 443},  {"redis", 6379},   {"rtsp", 554},       {"rtsps", 322}};
        // The peer file API's scheme, registered before any of its URLs is made.
        ports.emplace("quillo-sync", 0);
    }
};

SchemeTable& table()
{
    static SchemeTable* schemes = new SchemeTable();
    return *schemes;
}

// Registered at process start, like the table itself.
[[maybe_unused]] const bool schemesReady = (table(), true);

} // namespace

bool isCommonInternetScheme(std::string_view scheme)
{
    auto& t = table();
    std::shared_lock lock(t.mutex);
    return t.ports.find(scheme) != t.ports.end();
}

std::optional<std::uint16_t> defaultPortOf(std::string_view scheme)
{
    auto& t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.ports.find(scheme);
    if (it == t.ports.end())
        return std::nullopt;
    return it->second;
}

bool registerCommonInternetScheme(std::string_view scheme, std::uint16_t defaultPort)
{
    auto& t = table();
    std::unique_lock lock(t.mutex);
    return t.ports.emplace(std::string(scheme), defaultPort).second;
}

bool isValidScheme(std::string_view scheme)
{
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (scheme.empty() || !isAlpha(scheme.front()))
        return false;
    for (char c : scheme) {
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

} // namespace quillo
