/*
 * Offers whole-file helpers that find a node through the storage table, then read or open it, and
 * turn a missing file into an exception. Virtual paths are first made into URLs by buildVFSURL and
 * then take the same route.
 */
#include "base/storage/VFS.h"

#include <stdexcept>

#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"

namespace quillo {

FileStream openFile(const URL& url, FileMode mode)
{
    StorageNode node = mode == FileMode::createTrunc ? createFile(url) : lookupFileNode(url);
    // The lookup gives the null node for a directory too, so opening a folder ends here.
    if (!node)
        throw std::runtime_error("Could not open URL based file");
    FileStream stream = node.open(mode, IOPriority{0});
    if (!stream.isOpen())
        throw std::runtime_error("Could not open URL based file");
    return stream;
}

namespace {
StorageNode requireFile(const URL& url)
{
    StorageNode node = lookupFileNode(url);
    if (!node)
        throw std::runtime_error("Failed to locate file " + url.toString());
    return node;
}
} // namespace

FileStream readFileStream(const URL& url, IOPriority priority) { return requireFile(url).readStream(priority); }

std::string readFile(const URL& url) { return requireFile(url).readBinary(IOPriority{0}); }

std::string readFileUTF8(const URL& url) { return requireFile(url).readUTF8(IOPriority{0}); }

bool fileExists(const URL& url) { return static_cast<bool>(lookupStorageNode(url)); }

URL buildVFSURL(const VirtualPath& path, int mountId)
{
    // The mount id plays no part here, since the text is already a complete URL.
    if (!path.absolute())
        return URL::parse(path.toString());
    // The empty first segment stands for the leading slash. Each step gives the previous segment
    // its '/' and adds the new one without a separator, so /a/b becomes "" and "a" with slashes
    // and "b" with none.
    std::vector<URLPathSegment> segments{{std::string(), '/'}};
    for (const auto& name : path.segments()) {
        segments.back().separator = '/';
        segments.push_back({encodePathSegment(name), 0});
    }
    // The mount id travels as the query: 3 gives "3", and a negative id gives an empty query,
    // which the vfs handler reads as any mount.
    return URL("vfs", std::string(), URLPath(std::move(segments)), mountId >= 0 ? std::to_string(mountId) : "");
}

FileStream openFile(const VirtualPath& path, FileMode mode, int mountId)
{
    return openFile(buildVFSURL(path, mountId), mode);
}

std::string readFileUTF8(const VirtualPath& path, int mountId)
{
    // Looked up here and not through requireFile, so that the error shows the virtual path and not
    // the URL built from it.
    StorageNode node = lookupFileNode(buildVFSURL(path, mountId));
    if (!node)
        throw std::runtime_error("Failed to locate file " + path.toString());
    return node.readUTF8(IOPriority{0});
}

} // namespace quillo
