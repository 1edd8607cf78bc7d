/*
 * Serves "vfs" URLs by translating them into URLs of the mounted storages and passing the work on.
 * Reading operations take the first mount that has the item, while creating and writing pick the
 * first mount whose parent folder exists and is writable, so the two may reach different storages.
 * Returned nodes carry the handler and URL of the real storage, not the vfs one. The object has no
 * state of its own; everything comes from the URL and the mount table.
 */
#include "base/storage/VFSStorageHandler.h"

#include <charconv>
#include <stdexcept>

#include "base/storage/CombinedDirectoryWatcher.h"
#include "base/storage/Storage.h"
#include "base/url/URLEncoding.h"
#include "base/url/URLError.h"

namespace quillo {
namespace {

// Reads the mount restriction that buildVFSURL puts in the query; -1 means no restriction.
int mountIdOf(const URL& url)
{
    const std::string& query = url.query();
    if (query.empty())
        return -1;
    int id = 0;
    auto [end, error] = std::from_chars(query.data(), query.data() + query.size(), id);
    // The whole query has to be a number that fits an int: "3" gives 3, while "3x" stops early and
    // throws.
    if (error != std::errc() || end != query.data() + query.size())
        throw URLError("Invalid mount id in " + url.toString());
    return id;
}

VirtualPath virtualPathOf(const URLPath& path)
{
    std::string text;
    for (const auto& segment : path.segments()) {
        // Empty segments come from the leading slash, a trailing one or doubled ones, so "/a//b/"
        // yields "/a/b".
        if (segment.name.empty())
            continue;
        text += '/';
        // URL segments are percent-encoded while virtual paths hold plain names, so "my%20file"
        // becomes "my file".
        text += decodePercent(segment.name);
    }
    return VirtualPath(text.empty() ? "/" : text);
}

} // namespace

// Replaces the mount's own path with its URL and appends the rest. With a mount at /data, the path
// /data/img/a.png skips one segment and adds "img" and "a.png" to the mount's URL. The targets are
// only candidates: nothing is checked for existence here. A bad mount id throws, so callers that
// must not throw catch it.
std::vector<URL> VFSStorageHandler::resolve(const URL& url)
{
    int id = mountIdOf(url);
    VirtualPath path = virtualPathOf(url.path());
    std::vector<std::string> segments = path.segments();
    std::vector<URL> targets;
    for (const auto& mount : getMountPoints(path, id)) {
        URL target = mount.url;
        for (std::size_t i = mount.path.segments().size(); i < segments.size(); ++i)
            target = target.withSegment(segments[i]);
        targets.push_back(std::move(target));
    }
    return targets;
}

StorageNode VFSStorageHandler::lookupNode(const URL& url) const
{
    // Lookups must not throw, so a malformed mount id looks the same as a missing item.
    try {
        for (const auto& target : resolve(url)) {
            if (StorageNode node = lookupStorageNode(target))
                return node;
        }
    } catch (const std::exception&) {
    }
    return StorageNode();
}

// Finds where a new item should go. Only the parent has to exist, and a mount without it or with a
// read-only handler is passed over. If the newest mount is a read-only pack with /img and an older
// one is a writable folder with /img, the folder is chosen.
StorageNode VFSStorageHandler::getWritableParentDirectory(const URL& url) const
{
    try {
        if (!url.hasParent())
            return StorageNode();
        for (const auto& target : resolve(url.parent())) {
            StorageNode node = lookupDirectoryNode(target);
            if (node && node.writable())
                return node;
        }
    } catch (const std::exception&) {
    }
    return StorageNode();
}

StorageNode VFSStorageHandler::createDirectory(const URL& url) const
{
    StorageNode parent = getWritableParentDirectory(url);
    if (!parent)
        return StorageNode();
    // The qualifier selects the free function, which dispatches by the target's scheme; the bare
    // name would find this class's own member. The parent is known to exist, so no recursion is
    // needed.
    return quillo::createDirectory(parent.url().withSegment(url.name()), false);
}

StorageNode VFSStorageHandler::createFile(const URL& url) const
{
    StorageNode parent = getWritableParentDirectory(url);
    if (!parent)
        throw std::runtime_error("No writable directory found for creating file " + url.toString());
    return quillo::createFile(parent.url().withSegment(url.name()));
}

// Opens only what the lookup finds. A new file has to be made with createFile first, as the free
// openFile does for createTrunc.
FileStream VFSStorageHandler::openFile(const URL& url, FileMode mode, IOPriority priority) const
{
    StorageNode node = lookupNode(url);
    return node ? node.open(mode, priority) : FileStream();
}

FileStream VFSStorageHandler::readFileStream(const URL& url, std::uint64_t offset, std::uint64_t length,
                                             IOPriority priority) const
{
    StorageNode node = lookupNode(url);
    return node ? node.readStream(offset, length, priority) : FileStream();
}

std::string VFSStorageHandler::readBinary(const URL& url, IOPriority priority) const
{
    StorageNode node = lookupNode(url);
    if (!node)
        throw std::runtime_error("File not found: " + url.toString());
    return node.readBinary(priority);
}

void VFSStorageHandler::writeBinary(const URL& url, std::string_view bytes, IOPriority priority) const
{
    // Goes by the parent, not by an existing file. Content found in a read-only mount is therefore
    // left alone and the new bytes go to a writable one; which of the two a later lookup sees
    // depends on the mount order.
    StorageNode parent = getWritableParentDirectory(url);
    if (!parent)
        throw std::runtime_error("No writable directory found for creating file " + url.toString());
    parent.handler()->writeBinary(parent.url().withSegment(url.name()), bytes, priority);
}

void VFSStorageHandler::rename(const URL& from, const URL& to) const
{
    StorageNode source = lookupNode(from);
    if (!source)
        throw std::runtime_error("File not found: " + from.toString());
    StorageNode parent = getWritableParentDirectory(to);
    if (!parent)
        throw std::runtime_error("No writable directory found for " + to.toString());
    // Equal handler pointers mean the same storage handler, which can then do the replacement in
    // one step. Moving between handlers would need a copy and a delete, which could not keep that
    // promise, so it is refused.
    if (source.handler() != parent.handler())
        throw std::runtime_error("The vfs storage cannot rename " + from.toString() + " to " + to.toString() +
                                 ": they lie on different storages");
    source.handler()->rename(source.url(), parent.url().withSegment(to.name()));
}

bool VFSStorageHandler::remove(const URL& url) const
{
    // Removes the first match only. If an older mount holds an item at the same path, that one
    // becomes visible afterwards.
    StorageNode node = lookupNode(url);
    return node && node.remove();
}

void VFSStorageHandler::enumerateChildren(const URL& url,
                                          const std::function<bool(const StorageNode&)>& callable) const
{
    std::vector<URL> targets;
    try {
        // Resolving finishes before the first callback, so this catch does not swallow exceptions
        // thrown by the callable.
        targets = resolve(url);
    } catch (const std::exception&) {
        return;
    }
    // Listings are joined without merging, so a name present in two mounts is reported from both,
    // newest mount first.
    for (const auto& target : targets) {
        if (StorageNode directory = lookupDirectoryNode(target))
            directory.enumerateChildren(callable);
    }
}

DirectoryWatcherRef VFSStorageHandler::watchDirectory(const URL& url, bool /*recursive*/) const
{
    std::vector<StorageNode> directories;
    try {
        for (const auto& target : resolve(url)) {
            // Collects each mount's directory, not just the first, because a change in any of them
            // can alter what the virtual folder shows. If resolving fails, the list stays empty
            // and is still passed on.
            if (StorageNode directory = lookupDirectoryNode(target))
                directories.push_back(std::move(directory));
        }
    } catch (const std::exception&) {
    }
    return CombinedDirectoryWatcher::create(std::move(directories));
}

} // namespace quillo
