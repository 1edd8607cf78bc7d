#include "librarystorage/storage/Deduplication.h"

#include "base/url/URLEncoding.h"
#include "librarystorage/storage/ContainerAccess.h"

namespace quillo {
namespace {

// The plain path as stored: the parent of the path and the plain name.
URLPath storedPlainPath(Node<FileNodeData> file)
{
    const URLPath stored = URLPath::parse(file.path().str());
    if (!DeduplicationTraits::isDeduplicated(file) || stored.empty())
        return stored;
    const URLPathSegment plain{encodePathSegment(DeduplicationTraits::getPlainFilename(file))};
    return stored.hasParent() ? stored.parent().appended(plain) : URLPath({plain});
}

// The path of `path` below `base`, both absolute; empty when path is base.
std::string relativeTo(const URLPath& path, const URLPath& base)
{
    const auto& all = path.segments();
    const auto& prefix = base.segments();
    std::size_t common = 0;
    while (common < all.size() && common < prefix.size() && all[common].name == prefix[common].name)
        ++common;
    std::string result;
    for (std::size_t i = common; i < prefix.size(); ++i)
        result += result.empty() ? ".." : "/..";
    for (std::size_t i = common; i < all.size(); ++i) {
        if (!result.empty())
            result += '/';
        result += all[i].name;
    }
    return result;
}

} // namespace

std::string DeduplicationTraits::getPlainFilename(Node<FileNodeData> file)
{
    // lastName() gives the name decoded already.
    return plainFilename(file, URLPath::parse(file.path().str()).lastName());
}

std::string getPlainSubPath(Node<FileNodeData> file, URLNode base)
{
    const URLPath plain = storedPlainPath(file);
    if (plain.absolute())
        return plain.toString();
    const URLNode container = tryContainerURL(ownerOf(file));
    const URLNode full = container ? container / plain : URLNode();
    return relativeTo(full ? full.path() : plain, base ? base.path() : URLPath());
}

std::string getPlainSubPath(Node<FileNodeData> file) { return getPlainSubPath(file, containerURL(ownerOf(file))); }

FilenameBases collectFilenameBases(const std::vector<Node<FileNodeData>>& files)
{
    FilenameBases bases;
    for (const auto file : files) {
        // A container without folder has no names to give back.
        const RuntimeNodeID owner = ownerOf(file);
        if (const URLNode folder = owner ? tryContainerURL(owner) : URLNode())
            bases.insert({owner, getPlainSubPath(file, folder)});
    }
    return bases;
}

} // namespace quillo
