#pragma once
// The catalog files whose checksums are not computed yet, by the size and
// modification time last known for them. A checksum cannot tell where such
// a file went; a file that appears elsewhere with its size and time while
// its own place is empty is the same file, renamed or moved.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "librarystorage/changes/DetectedChange.h"
#include "librarystorage/changes/KnownFileStates.h"

namespace quillo {

class Library;

class UnsummedFiles {
public:
    UnsummedFiles(Library& library, const KnownFileStates& states) : m_library(library), m_states(states) {}

    // The one file that left its place and has this size and time (in 100 ns
    // steps, as caches keep them). Where weak checksums are known they must
    // agree; `weakChecksum` gives the new file's, read when one is needed.
    // Null when no file or more than one fits: a file is never taken for
    // another. A file is handed out once.
    Node<FileNodeData> takeMoved(std::uint64_t size, std::int64_t modifiedNanoseconds,
                                 const std::function<ChangeWeakChecksum()>& weakChecksum);

private:
    using Key = std::pair<std::uint64_t, std::int64_t>;
    void collect();

    Library& m_library;
    const KnownFileStates& m_states;
    // Ordered: the keys come from the disk.
    std::optional<std::map<Key, std::vector<Node<FileNodeData>>>> m_byState;
};

} // namespace quillo
