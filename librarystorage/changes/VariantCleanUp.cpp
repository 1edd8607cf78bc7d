/*
 * Decides at the end of change handling what becomes of each temporary edit copy that still has an
 * edited-file entry. cleanUpEditedFiles takes the distinct entry keys and sorts each file into one
 * of three outcomes: drop stale entries, turn a changed copy into an ordinary image, or delete an
 * untouched copy with its sidecar. The catalog is reached through storage.library(), the disk only
 * through storage.deleteFiles.
 */
#include "librarystorage/changes/VariantCleanUp.h"

#include <algorithm>
#include <string>

#include "core/log/Log.h"
#include "librarybase/store/Library.h"
#include "librarystorage/changes/LogFailures.h"

namespace quillo {
namespace {

constexpr LogChannel logger("bramo.library.storage.variantdetector");

// A pending check counts as a change only while the file is present; a missing file is judged by
// its checksum alone.
bool appearsChanged(Node<FileNodeData> file, Node<EditedFileNodeData> entry)
{
    const auto flags = file.localFlags();
    return (flags.checkForChanges() && !flags.missing()) || file.checksum() != entry.unchangedChecksum();
}

} // namespace

Node<EditedFileNodeData> firstEntry(Node<RootNodeData> root, const NodeID& key)
{
    for (const auto entry : root.editedFiles().getItems(key))
        return entry;
    return {};
}

void cleanUpEditedFiles(VariantStorage& storage)
{
    Library& library = storage.library();
    const auto root = library.rootNode();
    if (!root)
        return;
    // Keys are copied out first because the loop below removes entries from the same relation; a
    // key with several entries is handled once.
    std::vector<NodeID> keys;
    for (const NodeID& key : root.editedFiles().get().byKey())
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);

    for (const NodeID& key : keys) {
        const auto entry = firstEntry(root, key);
        if (!entry)
            continue;
        const auto file = library.getNode<FileNodeData>(key);
        if (!file || !file.localFlags().temporaryEditVariant()) {
            root.editedFiles().removeAll(key);
            continue;
        }
        if (appearsChanged(file, entry)) {
            logger.diagnostic("Edit copy appears to have changed, but not yet materialized at library shutdown. "
                              "Treating as ordinary image.");
            // With the flag gone, a later run that still finds this entry takes the branch above
            // and removes it.
            file.localFlags().temporaryEditVariant(false);
            if (const auto hidden = root.hiddenItems())
                hidden.items().remove(file);
            continue;
        }

        // Both lists run in parallel: the checksum at index i guards the file at index i.
        std::vector<Node<FileNodeData>> files{file};
        std::vector<FixedBytes<16>> weakChecksums{file.weakChecksum()};
        if (const auto sidecar = entry.sidecarFile()) {
            files.push_back(sidecar);
            weakChecksums.push_back(sidecar.weakChecksum());
        }
        std::string paths;
        for (const auto deleted : files)
            paths += (paths.empty() ? "" : ", ") + std::string(deleted.path().view());
        logger.diagnostic("Deleting unchanged edit copy: {}", paths);
        logFailures(logger, LogLevel::error, "Failed to delete unchanged edit copy",
                    [&] { storage.deleteFiles(files, FileDeletionMode::systemTrash, weakChecksums); });
        root.editedFiles().removeAll(key);
    }
}

} // namespace quillo
