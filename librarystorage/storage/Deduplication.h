#pragma once
// Numbered names that deduplication gave files: the plain name and path
// behind them, and the plain names a deletion frees.
#include <set>
#include <string>
#include <vector>

#include "filesystem/url/URLNode.h"
#include "librarybase/store/Library.h"

namespace quillo {

// The naming policy of the file-moving operations.
struct DeduplicationTraits {
    static bool isDeduplicated(Node<FileNodeData> file) { return file.flags().deduplicatedFilename(); }
    static void setDeduplicated(Node<FileNodeData> file, bool value) { file.flags().deduplicatedFilename(value); }
    // The last segment of the file's path (decoded) without the " (n)" that
    // deduplication added; unchanged when the file is not flagged or the
    // name carries no such part.
    static std::string getPlainFilename(Node<FileNodeData> file);
};

// The file's plain path (encoded), relative to base; an absolute plain
// path is answered unchanged. The one-argument form is relative to the
// file's container and throws when that has no folder.
std::string getPlainSubPath(Node<FileNodeData> file, URLNode base);
std::string getPlainSubPath(Node<FileNodeData> file);

// A plain path a deleted file held in its container.
struct FilenameBase {
    RuntimeNodeID owner; // event or shoe-box folder
    std::string plainPath;
    auto operator<=>(const FilenameBase&) const = default;
};
using FilenameBases = std::set<FilenameBase>;

// One record per distinct (container, plain path) among files that have a container.
FilenameBases collectFilenameBases(const std::vector<Node<FileNodeData>>& files);

} // namespace quillo
