/*
 * Loads metadata through the image cache and combines a file's values with those of its XMP
 * sidecar. Each load hands the cache the node's ID and a getter for its read URL. The sidecar
 * variants first search the file's relations, then load from the nodes in the same way and let the
 * sidecar's values win.
 */
#include "library/sidecar/SidecarMetadata.h"

#include "core/text/PathText.h"

#include "cache/imagecache/ImageCache.h"
#include "library/relations/FileRelations.h"
#include "librarybase/rules/QuilloFileURL.h"

namespace quillo {

namespace {

// The length is explicit because a view built from the bare literal would end at the first NUL and
// be empty.
constexpr std::string_view separator("\0\0", 2);

ImageCache::URLGetter readURLOf(Node<FileNodeData> file)
{
    // The handle is captured by value, so the getter does not depend on the caller's variable; the
    // URL is worked out when the getter runs.
    return [file] { return getReadURLNode(file); };
}

} // namespace

Node<FileNodeData> findXMPSidecar(Node<FileNodeData> file)
{
    if (!file)
        return {};
    const NodePath path = file.path();
    const std::string_view stem = splitExtension(lastSegment(path.view())).first;
    Node<FileNodeData> found;
    iterateRelatedFiles(
        file, FileRelation::sidecar,
        [&](Node<FileNodeData> related) {
            const NodePath relatedPath = related.path();
            const auto [relatedStem, extension] = splitExtension(lastSegment(relatedPath.view()));
            if (extension == ".xmp" && relatedStem == stem)
                found = related;
        },
        false);
    return found;
}

std::string mergeSidecarKeywords(std::string_view fileKeywords, std::string_view sidecarKeywords)
{
    if (sidecarKeywords.empty())
        return std::string(fileKeywords);
    const auto fileSeparator = fileKeywords.find(separator);
    // The file has no suggested part to keep, so the sidecar's text is returned whole, its own
    // suggested part included.
    if (fileSeparator == std::string_view::npos)
        return std::string(sidecarKeywords);
    const std::string_view suggested = fileKeywords.substr(fileSeparator + separator.size());
    const auto sidecarSeparator = sidecarKeywords.find(separator);
    // Without a separator the position is npos and substr takes the whole text. For example, file
    // "cat", two NULs, "pet" and sidecar "dog", two NULs, "animal" give "dog", two NULs, "pet".
    std::string result(sidecarKeywords.substr(0, sidecarSeparator));
    result += separator;
    result += suggested;
    return result;
}

Metadata SidecarMetadata::loadMetadata(Node<FileNodeData> file)
{
    return m_cache.loadMetadata(id(file).id, readURLOf(file));
}

ExtendedMetadataFields SidecarMetadata::loadExtendedMetadata(Node<FileNodeData> file)
{
    return m_cache.loadExtendedMetadata(id(file).id, readURLOf(file));
}

Metadata SidecarMetadata::loadMetadataWithSidecar(Node<FileNodeData> file)
{
    Metadata metadata = loadMetadata(file);
    if (const auto sidecar = findXMPSidecar(file))
        mergeXMPMetadata(metadata, loadMetadata(sidecar));
    return metadata;
}

ExtendedMetadataField SidecarMetadata::loadExtendedField(Node<FileNodeData> file, ExtendedMetadataField::Kind kind)
{
    return m_cache.loadExtendedMetadata(id(file).id, readURLOf(file), kind);
}

std::string SidecarMetadata::loadKeywordsWithSidecar(Node<FileNodeData> file)
{
    using Kind = ExtendedMetadataField::Kind;
    const auto sidecar = findXMPSidecar(file);
    if (!sidecar)
        return load<Kind::keywords>(file);
    const std::string sidecarKeywords = load<Kind::keywords>(sidecar);
    if (sidecarKeywords.empty())
        return load<Kind::keywords>(file);
    return mergeSidecarKeywords(load<Kind::keywords>(file), sidecarKeywords);
}

} // namespace quillo
