#include "librarystorage/sync/SanitizeShoeBoxFolders.h"

#include <algorithm>
#include <vector>

#include "librarystorage/sync/SanitizeFilenames.h"
#include "librarystorage/sync/SanitizeNodes.h"

namespace quillo::sync {

namespace {

bool isTwinShoeBoxFolder(const SerializedNode& candidate, std::string_view path)
{
    return candidate.type == "shoeBoxFolder" && isJoinableShoeBoxFolder(candidate)
        && candidate.getField<Text>("path").view() == path;
}

} // namespace

bool isJoinableShoeBoxFolder(const SerializedNode& folder) { return !hasFlag(folder, "referenced"); }

SerializedNode* findTwinShoeBoxFolder(NodeIDMap<SerializedNode>& nodes, const SerializedNode& folder)
{
    if (!isJoinableShoeBoxFolder(folder))
        return nullptr;
    const std::string_view path = folder.getField<Text>("path").view();
    for (auto& [id, candidate] : nodes)
        if (id != folder.id && isTwinShoeBoxFolder(candidate, path))
            return &candidate;
    return nullptr;
}

SerializedNode* ShoeBoxFolderIndex::findTwin(NodeIDMap<SerializedNode>& nodes, const SerializedNode& folder)
{
    if (!m_filled) {
        m_filled = true;
        for (const auto& [id, candidate] : nodes)
            if (candidate.type == "shoeBoxFolder")
                add(candidate);
    }
    if (!isJoinableShoeBoxFolder(folder))
        return nullptr;
    const auto entry = m_byPath.find(folder.getField<Text>("path").view());
    if (entry == m_byPath.end() || entry->second == folder.id)
        return nullptr;
    const auto found = nodes.find(entry->second);
    if (found == nodes.end() || !isTwinShoeBoxFolder(found->second, entry->first))
        return nullptr;
    return &found->second;
}

void ShoeBoxFolderIndex::add(const SerializedNode& folder)
{
    if (isJoinableShoeBoxFolder(folder))
        m_byPath.try_emplace(folder.getField<Text>("path").str(), folder.id);
}

void joinTwinShoeBoxFolders(NodeIDMap<SerializedNode>& nodes, SerializedNode& twin, SerializedNode& folder)
{
    const auto& twinFiles = twin.getField<SerializedValue::NodeList>("files");
    const auto& ownFiles = folder.getField<SerializedValue::NodeList>("files");
    std::vector<NodeID> files;
    files.reserve(twinFiles.size() + ownFiles.size());
    files.insert(files.end(), twinFiles.begin(), twinFiles.end());
    files.insert(files.end(), ownFiles.begin(), ownFiles.end());
    std::sort(files.begin(), files.end());
    if (auto unique = makeUnique(files))
        files = std::move(*unique);
    deduplicateFilenames(nodes, files);
    twin.setField("files", SerializedValue(files));
    folder.setField("files", SerializedValue(std::vector<NodeID>()));
}

} // namespace quillo::sync
