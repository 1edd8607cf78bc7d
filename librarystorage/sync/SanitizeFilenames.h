#pragma once
// Unique file paths within one folder's file list of a merged catalog, on
// the serialised nodes: a later file whose path is taken gets
// "stem%20(n).ext", the plain path again when that is free.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/hash/KeyedHash.h"
#include "librarybase/revision/NodeIDMap.h"
#include "librarybase/serialize/SerializedNode.h"

namespace quillo::sync {

// The paths (percent-encoded, compared byte for byte) given out in one
// folder's file list so far.
class TakenPaths {
public:
    bool contains(std::string_view path) const { return m_paths.count(path) > 0; }
    void insert(std::string path) { m_paths.insert(std::move(path)); }
    // "stem%20(n)extension" with the lowest n from 1 on that is not taken.
    std::string firstFreeNumbered(std::string_view stem, std::string_view extension);

private:
    std::unordered_set<std::string, KeyedHash, std::equal_to<>> m_paths;
    // Per stem and extension, the counter found last: paths are only ever
    // added, so the lowest free counter never goes down, and many files of
    // one name cost one pass over the counters instead of one per file.
    std::unordered_map<std::string, std::uint64_t, KeyedHash, std::equal_to<>> m_counters;
};

// The path file node n ends up with: unchanged when it is not taken,
// otherwise its plain path or a free numbered one, written to n together
// with the flag "deduplicatedFilename". The caller adds the result to
// takenPaths. Throws for a node that is no file or has no path.
std::string deduplicateFilename(TakenPaths& takenPaths, SerializedNode& n);

// Gives every file of one folder's list a path unique within the list;
// earlier files keep theirs. Throws for an ID that is not among the nodes.
void deduplicateFilenames(NodeIDMap<SerializedNode>& nodes, std::span<const NodeID> files);

// The path without the " (n)" that deduplication added before the
// extension of its last segment; unchanged (and logged) when there is none.
std::string getPlainFilename(std::string_view fullName);

// A path's last-segment extension with its dot ("" for "README" or
// ".hidden"), and the text before it.
struct PathStem {
    std::string_view stem;
    std::string_view extension;
};
PathStem splitPathStem(std::string_view path);

} // namespace quillo::sync
