#pragma once
// What one pull synchronisation keeps while it runs: the state of the
// target's files and containers before the catalog update, and the sets
// and lists the stages hand on to each other.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "filesystem/checksum/Checksum.h"
#include "filesystem/url/URLNode.h"
#include "librarybase/schema/NodeData.h"
#include "librarystorage/registry/InstanceSyncHooks.h"

namespace quillo::sync {

using registry::SyncFileErrorCallback;
using registry::SyncProgress;
using registry::SyncProgressCallback;
using registry::SyncStage;

using FileNode = Node<FileNodeData>;

// One file of the target as it was before the catalog update.
struct OldFileInfo {
    URLNode url;      // null when deriving it failed
    URLNode ownerURL; // the event's or shoe-box folder's; null when deriving it failed
    std::string path; // the file's path field, relative to its container
    StrongChecksum checksum{};
    // The merge base's checksum where this device's catalog changed it since.
    std::optional<StrongChecksum> baseChecksum;
    bool missing = false; // marked missing before the update
    bool operator==(const OldFileInfo&) const = default;
};

using OldFiles = std::unordered_map<FileNode, OldFileInfo>;
using OldEvents = std::unordered_map<Node<EventNodeData>, URLNode>;
using OldShoeBoxFolders = std::unordered_map<Node<ShoeBoxFolderNodeData>, URLNode>;
using ModifiedFiles = std::unordered_set<FileNode>;
using RuntimeIDSet = std::unordered_set<RuntimeNodeID>;
using FileList = std::vector<FileNode>;

// The files' paths, comma-separated, for log lines.
inline std::string filePathsText(const FileList& files)
{
    std::string text;
    for (const FileNode file : files) {
        if (!text.empty())
            text += ", ";
        text += file.path().view();
    }
    return text;
}

// A stage's progress report (items done, items in all); false cancels.
using StageProgress = std::function<bool(std::uint64_t countDone, std::uint64_t totalCount)>;
// Whether a file wants its 1024-pixel preview fetched.
using NeedsPreview = std::function<bool(FileNode file)>;

} // namespace quillo::sync
