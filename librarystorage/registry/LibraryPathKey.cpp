/*
 * Converts between a library's folder path, its comparison key and the volume URL it is recorded
 * under.
 */
#include "librarystorage/registry/LibraryPathKey.h"

#include <exception>

#include "filesystem/url/URLNode.h"
#include "filesystem/volume/VolumeURL.h"

namespace quillo::registry {

std::string libraryPathKey(const std::filesystem::path& path)
{
    std::string key = path.lexically_normal().string();
    // "/a/b/" becomes "/a/b", while the root "/" keeps its only slash.
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

bool isURLText(std::string_view text)
{
    auto colon = text.find(':');
    // A scheme needs at least two characters before the colon and no slash ahead of it: "file:/x"
    // passes, "C:/x" and "a/b:c" do not.
    return colon != std::string_view::npos && colon > 1 && text.find('/') > colon;
}

std::string libraryURLOf(const std::filesystem::path& folderOrURL)
{
    if (isURLText(folderOrURL.string()))
        return folderOrURL.string();
    return toVolumeURL(urlNode(std::filesystem::path(libraryPathKey(folderOrURL)))).toString();
}

std::filesystem::path folderOfURL(const std::string& url)
{
    // Text that cannot be parsed or resolved gives an empty path, not an exception.
    try {
        URLNode resolved = resolveVolumeURL(parseURLNode(url));
        if (resolved.isNull() || resolved.schema() != "file")
            return {};
        return resolved.toNativePath();
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace quillo::registry
