/*
 * Maps a kind of folder to a path, either a fixed place under the home folder or an entry in the
 * user's own folder list. getStandardPath finds the home folder through the account entry and
 * leaves the choice to getStandardPathFor, which consults the list for documents, pictures and
 * desktop. Paths are only computed: no folder is created or checked for existence here.
 */
#include "core/paths/StandardPaths.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/Assert.h"
#include "core/host/UserAccount.h"
#include "core/text/Utf8.h"

namespace quillo {
namespace {

constexpr std::string_view whiteSpace = " \t\r\n\v\f";

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(whiteSpace) - first + 1);
}

// The value of the line when it sets the folder "prefix" names, else none.
std::optional<std::string_view> userDirectoryValue(std::string_view line, std::string_view prefix)
{
    // The prefix itself ends in a quote, so a line holding nothing more would pass the last test
    // and make the length below wrap around; the size test stops that. With the 17-character
    // prefix for DESKTOP, a 28-character line yields the 10 characters between the quotes.
    if (line.size() <= prefix.size() || !line.starts_with(prefix) || !line.ends_with('"'))
        return std::nullopt;
    return line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

} // namespace

std::filesystem::path lookupUserDirectory(const std::filesystem::path& home, std::string_view name,
                                          std::string_view defaultName)
{
    const std::string text = readFileUTF8(home / ".config/user-dirs.dirs");
    const std::string prefix = "XDG_" + std::string(name) + "_DIR=\"";

    // A last line without a newline ends at text.size(), which moves start one past it and stops
    // the loop. An empty text gets one pass with an empty line and falls through to the default.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line = trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;

        if (line.empty() || line.starts_with('#'))
            continue;
        // The first line with a non-empty value for the folder decides; later ones are not looked
        // at.
        const auto value = userDirectoryValue(line, prefix);
        // An empty value names no folder; keep looking.
        if (!value || value->empty())
            continue;
        if (value->starts_with("$HOME/")) {
            // Extra slashes must not turn the rest into an absolute path.
            std::string_view rest = value->substr(6);
            // When nothing but slashes is left, the search gives npos and min cuts it to the whole
            // length, so the result is home itself. "$HOME//a" leaves "/a" and then "a".
            rest.remove_prefix(std::min(rest.find_first_not_of('/'), rest.size()));
            return rest.empty() ? home : home / rest;
        }
        return std::filesystem::path(*value);
    }
    return home / defaultName;
}

std::filesystem::path getStandardPathFor(StandardPath path, const std::filesystem::path& home)
{
    switch (path) {
    case StandardPath::userConfig: return home / ".config";
    case StandardPath::userData: return home / ".local/lib";
    case StandardPath::userCacheData: return home / ".cache";
    case StandardPath::tempData: return "/tmp";
    case StandardPath::home: return home;
    case StandardPath::documents: return lookupUserDirectory(home, "DOCUMENTS", "Documents");
    case StandardPath::pictures: return lookupUserDirectory(home, "PICTURES", "Pictures");
    case StandardPath::desktop: return lookupUserDirectory(home, "DESKTOP", "Desktop");
    case StandardPath::programs: return "/usr/local/bin";
    }
    QUILLO_UNREACHABLE("Unknown standard path");
}

std::filesystem::path userHomeDirectory()
{
    const auto account = currentUserAccount();
    if (!account)
        throw std::runtime_error("The current user has no entry in the password database");
    // An empty home would turn the results into paths relative to the working directory.
    if (account->homeDirectory.empty())
        throw std::runtime_error("The current user has no home folder");
    return account->homeDirectory;
}

std::filesystem::path getStandardPath(StandardPath path)
{
    switch (path) {
    case StandardPath::tempData:
    // These two do not use the home folder, so they work even when the user has no account entry.
    case StandardPath::programs: return getStandardPathFor(path, {});
    default: return getStandardPathFor(path, userHomeDirectory());
    }
}

} // namespace quillo
