#include "library/keywords/CachedKeywordSources.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "cache/imagecache/ImageCache.h"
#include "core/text/PathText.h"
#include "library/keywords/KeywordText.h"
#include "library/relations/FileRelations.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/rules/QuilloFileURL.h"
#include "librarybase/store/detail/NodeAccess.h"

namespace quillo {

namespace {

// The owner's identity followed by the path without its last extension:
// where a photo and the sidecar named like it meet.
void placeKey(std::string& key, RuntimeNodeID owner, std::string_view path)
{
    const std::uint64_t value = owner.asInteger();
    key.assign(reinterpret_cast<const char*>(&value), sizeof value);
    key += path.substr(0, path.size() - splitExtension(lastSegment(path)).second.size());
}

// Missing here and not served just in time, or awaiting new bytes: what the
// cache holds of the file may be the earlier content's, or nothing.
bool bytesElsewhere(Node<FileNodeData> file)
{
    const auto flags = file.localFlags();
    return flags.notDownloaded() || (flags.missing() && !flags.jitCache());
}

// Whether a file whose read failed may be read now: a local one only when it
// lies there readable, so that one still unreadable is not read (and its
// failure logged) at every refresh.
bool mayReadNow(URLNode url)
{
    if (url.schema() != "file")
        return true;
    const std::filesystem::path path = url.toNativePath();
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), R_OK) == 0;
}

} // namespace

void CachedKeywordSources::beginRefresh()
{
    m_sidecarsByPlace.clear();
    for (const Node<FileNodeData> file : allFiles(m_library)) {
        const NodePath path = file.path();
        if (splitExtension(lastSegment(path.view())).second != ".xmp" || file.flags().inTrash())
            continue;
        bool related = false;
        iterateRelatedFiles(file, FileRelation::sidecar, [&](Node<FileNodeData>) { related = true; }, true);
        if (related)
            continue;
        placeKey(m_key, ownerID(file), path.view());
        m_sidecarsByPlace.insert_or_assign(m_key, file);
    }
}

std::vector<NodeID> CachedKeywordSources::cachedFileIDs()
{
    const std::vector<ULID> ids = m_metadata.cache().getAllIDs();
    std::vector<NodeID> result;
    result.reserve(ids.size());
    for (const ULID& ulid : ids)
        result.emplace_back(ulid);
    return result;
}

std::string CachedKeywordSources::currentKeywords(Node<FileNodeData> file)
{
    // A stored record may be of content the file had before a crash, whose
    // checksum the catalog holds already.
    m_metadata.cache().loadCurrentMetadata(id(file).id, [file] {
        URLNode url = getReadURLNode(file);
        return url && url.schema() == "file" ? url : URLNode();
    });
    return m_metadata.load<ExtendedMetadataField::Kind::keywords>(file);
}

std::optional<std::string> CachedKeywordSources::knownKeywords(Node<FileNodeData> file)
{
    using Kind = ExtendedMetadataField::Kind;
    if (bytesElsewhere(file))
        return std::nullopt;
    std::string text = currentKeywords(file);
    // A failed read records no keywords: only an empty text needs its record checked.
    if (!text.empty() || !hasFlag(m_metadata.loadMetadata(file).flags, MetadataFlags::inaccessible))
        return text;
    const URLNode url = getReadURLNode(file);
    if (!url || !mayReadNow(url) ||
        hasFlag(m_metadata.cache().reloadMetadata(id(file).id, url).flags, MetadataFlags::inaccessible))
        return std::nullopt;
    return m_metadata.load<Kind::keywords>(file);
}

Node<FileNodeData> CachedKeywordSources::sidecarOf(Node<FileNodeData> file)
{
    if (const auto related = findXMPSidecar(file))
        return related;
    // The relations skip files in the trash.
    if (m_sidecarsByPlace.empty() || file.flags().inTrash())
        return {};
    const NodePath path = file.path();
    placeKey(m_key, ownerID(file), path.view());
    const auto found = m_sidecarsByPlace.find(m_key);
    return found == m_sidecarsByPlace.end() ? Node<FileNodeData>() : found->second;
}

std::string CachedKeywordSources::loadKeywordsWithSidecar(Node<FileNodeData> file)
{
    if (const auto sidecar = sidecarOf(file)) {
        const std::optional<std::string> sidecarKeywords = knownKeywords(sidecar);
        if (!sidecarKeywords)
            throw KeywordTextUnknown("its sidecar " + std::string(sidecar.path().view()) + " is not known here yet");
        if (!sidecarKeywords->empty()) {
            // The photo's own text, which only adds its suggestions, may be elsewhere.
            if (bytesElsewhere(file))
                return std::string(assignedKeywordText(*sidecarKeywords));
            return mergeSidecarKeywords(currentKeywords(file), *sidecarKeywords);
        }
    }
    // No sidecar, or one naming nothing: the photo's own text decides.
    if (std::optional<std::string> own = knownKeywords(file))
        return std::move(*own);
    throw KeywordTextUnknown("its content is not known here yet");
}

std::string CachedKeywordSources::loadCachedKeywords(Node<FileNodeData> file)
{
    return m_metadata.load<ExtendedMetadataField::Kind::keywords>(file);
}

void CachedKeywordSources::updateCachedKeywords(Node<FileNodeData> file, std::string keywords)
{
    m_metadata.cache().updateExtendedMetadata(id(file).id, ExtendedMetadataField::Kind::keywords,
                                              [&](ExtendedMetadataField& field) {
        field.value.emplace<static_cast<std::size_t>(ExtendedMetadataField::Kind::keywords)>(std::move(keywords));
    });
}

} // namespace quillo
