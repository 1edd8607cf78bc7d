/*
 * Finds shoe-box folders that stand for the same path and joins their file lists into one. A twin
 * can be found by a walk over the nodes or through ShoeBoxFolderIndex, which reads the nodes once
 * and afterwards learns of new folders only through add. joinTwinShoeBoxFolders then works on the
 * pair, whichever way it was found.
 */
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
    SerializedNode* twin = nullptr;
    // The map's order must not decide the result, so the walk goes on after a match and keeps the
    // smallest ID.
    for (auto& [id, candidate] : nodes)
        if (id != folder.id && isTwinShoeBoxFolder(candidate, path) && (!twin || id < twin->id))
            twin = &candidate;
    return twin;
}

SerializedNode* ShoeBoxFolderIndex::findTwin(NodeIDMap<SerializedNode>& nodes, const SerializedNode& folder)
{
    if (!m_filled) {
        // Set even when the nodes hold no folder yet, so the walk is not repeated; from here on a
        // folder that is not passed to add stays unknown to the index.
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
    // The entry may be out of date: the node can have gone, or its path or flags can have changed
    // since it was indexed, so it is tested again.
    const auto found = nodes.find(entry->second);
    if (found == nodes.end() || !isTwinShoeBoxFolder(found->second, entry->first))
        return nullptr;
    return &found->second;
}

void ShoeBoxFolderIndex::add(const SerializedNode& folder)
{
    if (!isJoinableShoeBoxFolder(folder))
        return;
    // With IDs 7, 3 and 5 added for one path, the entry goes from 7 to 3 and stays there.
    const auto [entry, added] = m_byPath.try_emplace(folder.getField<Text>("path").str(), folder.id);
    if (!added && folder.id < entry->second)
        entry->second = folder.id;
}

void joinTwinShoeBoxFolders(NodeIDMap<SerializedNode>& nodes, SerializedNode& one, SerializedNode& other)
{
    // The two must be different nodes; given the same node twice, the last step would empty the
    // list just joined.
    SerializedNode& keeper = one.id < other.id ? one : other;
    SerializedNode& emptied = one.id < other.id ? other : one;
    const auto& keptFiles = keeper.getField<SerializedValue::NodeList>("files");
    const auto& movedFiles = emptied.getField<SerializedValue::NodeList>("files");
    std::vector<NodeID> files;
    files.reserve(keptFiles.size() + movedFiles.size());
    files.insert(files.end(), keptFiles.begin(), keptFiles.end());
    files.insert(files.end(), movedFiles.begin(), movedFiles.end());
    // Sorting makes the order independent of which folder was merged first, and that order decides
    // who keeps a path. Lists 5, 9 and 2, 9 become 2, 5, 9, 9 and then 2, 5, 9.
    std::sort(files.begin(), files.end());
    if (auto unique = makeUnique(files))
        files = std::move(*unique);
    // Runs before either list is set: if it throws for an unknown ID, both folders still have
    // their old lists, though some files may already have new paths.
    deduplicateFilenames(nodes, files);
    keeper.setField("files", SerializedValue(files));
    emptied.setField("files", SerializedValue(std::vector<NodeID>()));
}

} // namespace quillo::sync
