#include "filesystem/volume/DisplayPath.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "base/drives/DriveList.h"
#include "base/storage/Normalize.h"
#include "base/translation/Locale.h"
#include "base/translation/TranslationSettings.h"
#include "base/url/URLEncoding.h"
#include "base/url/URLError.h"
#include "core/Assert.h"
#include "core/log/Log.h"
#include "core/paths/StandardPaths.h"
#include "core/runtime/WorkerPool.h"

namespace quillo {
namespace {

namespace fs = std::filesystem;

constexpr LogChannel logger("bramo.filesystem.volumeurl");

// U+F015 (the house glyph of the icon font) and U+2004 (three-per-em space).
constexpr std::string_view homeIcon = "\xEF\x80\x95\xE2\x80\x84";

struct DisplayState {
    DisplayPathDeviceCallback getDeviceName;
    fs::path homePath; // empty until known
};

DisplayState& state()
{
    thread_local DisplayState s;
    return s;
}

// Asked again next time while it cannot be determined.
const fs::path& homeFolder()
{
    auto& s = state();
    if (s.homePath.empty()) {
        try {
            s.homePath = normalizeInternal(getStandardPath(StandardPath::home));
        } catch (const std::exception& e) {
            logger.failure(LogLevel::diagnostic, "Failed to determine the home folder", e);
        }
    }
    return s.homePath;
}

// The named components of a path; the root and empty names are left out.
std::vector<std::string> namesOf(const fs::path& path)
{
    std::vector<std::string> names;
    for (const auto& part : path.relative_path()) {
        if (!part.empty() && part != ".")
            names.push_back(part.string());
    }
    return names;
}

// Whether "base" is the path or one of its ancestors, component by component.
bool isComponentPrefix(const fs::path& base, const fs::path& path)
{
    if (base.empty() || base.has_root_directory() != path.has_root_directory())
        return false;
    auto baseNames = namesOf(base);
    auto pathNames = namesOf(path);
    return baseNames.size() <= pathNames.size() && std::equal(baseNames.begin(), baseNames.end(), pathNames.begin());
}

std::string displayNameOf(const fs::path& path)
{
    auto names = namesOf(path);
    if (names.empty())
        return path.has_root_directory() ? "/" : "";
    return normalizeInternal(names.back());
}

// A name that cannot be decoded is shown as it is written.
std::string decodedName(std::string_view encoded)
{
    try {
        return decodePercent(encoded);
    } catch (const URLError&) {
        return std::string(encoded);
    }
}

// The decoded names below the path root, from "first" on, joined by "/".
std::string joinedNames(const URLParts& parts, std::size_t first)
{
    std::string text;
    for (std::size_t i = first; i < parts.segments.size(); ++i) {
        if (i > first)
            text += '/';
        text += decodedName(parts.segments[i].name);
    }
    return text;
}

std::string photosLibraryPath(URLNode node)
{
    std::string caption = Translation::translate<"Photos Library", "bramo.filesystem.volumeurl">(getLanguageLocale());
    URLParts parts = getURLParts(node);
    // Items lie below "/$"; the segment [0] is the path root.
    std::size_t first = parts.segments.size() > 1 && parts.segments[1].name == "$" ? 2 : 1;
    if (first >= parts.segments.size())
        return caption;
    return caption + "/" + joinedNames(parts, first);
}

std::string syncDevicePath(URLNode node)
{
    auto& s = state();
    if (!s.getDeviceName)
        return node.toString();
    std::string device = s.getDeviceName(node.host());
    if (device.empty())
        return node.toString();
    URLParts parts = getURLParts(node);
    if (parts.segments.size() <= 1)
        return device;
    return device + "/" + joinedNames(parts, 1);
}

} // namespace

std::string getDisplayPath(URLNode node, DisplayPathMode mode)
{
    QUILLO_ASSERT(node, "Attempt to get the display path of a null URL");
    std::string_view scheme = node.schema();
    if (scheme == "file") {
        fs::path native;
        try {
            native = node.toNativePath();
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to convert file URL to native path", e);
            return node.toString();
        }
        return getDisplayPath(native, mode);
    }
    if (scheme == "quillo-photokit")
        return photosLibraryPath(node);
    if (scheme == "quillo-sync")
        return syncDevicePath(node);
    return node.toString();
}

std::string getDisplayPath(const fs::path& path, DisplayPathMode mode)
{
    return getDisplayPathWithHome(path, mode, homeFolder());
}

std::string getDisplayPathWithHome(const fs::path& path, DisplayPathMode mode, const fs::path& home)
{
    // The base is shown by one name; the components below it follow.
    std::string text;
    fs::path base;
    if (isComponentPrefix(home, path)) {
        base = home;
        if (mode == DisplayPathMode::locationIcon)
            text = homeIcon;
        text += getDisplayName(home);
    } else if (!path.empty()) {
        DriveInfo drive = getDriveForPath(path);
        base = drive.mountPoint;
        text = drive.volumeName;
    }

    std::vector<fs::path> below;
    std::size_t covered = 0;
    if (!base.empty())
        covered = namesOf(base).size();
    else if (path.has_root_directory())
        below.push_back(path.root_path()); // no drive holds the path: it shows from the root
    fs::path prefix = path.root_path();
    auto names = namesOf(path);
    for (std::size_t i = 0; i < names.size(); ++i) {
        prefix /= names[i];
        if (i >= covered)
            below.push_back(prefix);
    }
    if (below.empty())
        return text;

    auto belowNames = runInWorker([&] {
        std::vector<std::string> result;
        for (const auto& p : below)
            result.push_back(displayNameOf(p));
        return result;
    });
    for (const auto& name : belowNames) {
        if (!text.empty() && text.back() != '/')
            text += '/';
        text += name;
    }
    return text;
}

std::string getDisplayName(const fs::path& path)
{
    if (path.has_root_directory() && namesOf(path).empty())
        return "/";
    return runInWorker([&] { return displayNameOf(path); });
}

void setDisplayPathDeviceCallback(DisplayPathDeviceCallback callback) { state().getDeviceName = std::move(callback); }

bool isPackageDirectory(URLNode node)
{
    if (node && node.schema() == "file") {
        try {
            node.toNativePath();
        } catch (const std::exception& e) {
            logger.failure(LogLevel::error, "Failed to convert file URL to native path", e);
        }
    }
    return false;
}

bool isPackageDirectory(const fs::path&) { return false; }

} // namespace quillo
