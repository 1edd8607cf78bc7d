#pragma once
// DuplicateDetector: for one loaded library, which file nodes share a strong
// checksum, a weak checksum or a weak image ID. It keeps one DuplicateMap
// per kind of key and follows the library's file-node change and
// owner-change signals. A zero key value (not computed yet) is never
// indexed, and a query with it finds nothing.
#include <cstdint>

#include "core/signal/Signal.h"
#include "librarybase/search/DuplicateMap.h"
#include "librarybase/store/Library.h"

namespace quillo {

class DuplicateDetector {
public:
    using FileNode = Node<FileNodeData>;
    using Checksum = FixedBytes<28>;
    using WeakChecksum = FixedBytes<16>;
    using FileChange = NodeChange<FileNode>;

    DuplicateDetector() = default;
    DuplicateDetector(const DuplicateDetector&) = delete;
    DuplicateDetector& operator=(const DuplicateDetector&) = delete;

    bool initialized() const { return m_initialized; }
    // Whether any file is indexed by strong or weak checksum.
    bool hasAnyFiles() const { return m_checksumMap.length() != 0 || m_weakChecksumMap.length() != 0; }

    // Connects to the library's file-node signals, then indexes every file
    // of the shoe-box folders and the events, yielding (uninterruptibly)
    // about once per millisecond. Once only.
    void initialize(Library& library);
    // Disconnects and empties the maps. Only after initialize.
    void shutdown();

    // The files under a key. A view of up to 50 files reads the live map:
    // use it up before the next change of that kind of key.
    DuplicateRange getFiles(const Checksum& checksum) const { return m_checksumMap.getDuplicates(checksum); }
    DuplicateRange getWeakFiles(const WeakChecksum& checksum) const { return m_weakChecksumMap.getDuplicates(checksum); }
    DuplicateRange getFilesByWeakImageID(std::uint32_t id) const { return m_weakImageIDMap.getDuplicates(id); }

    // Indexes / unindexes the file under its current non-zero keys.
    void addFile(FileNode file);
    void removeFile(FileNode file);
    // Moves the file from the previous key value to its current one.
    void updateChecksum(FileNode file, const Checksum& previous);
    void updateWeakChecksum(FileNode file, const WeakChecksum& previous);
    void updateWeakImageID(FileNode file, std::uint32_t previous);

    // The handlers of the library's file-node signals.
    void onNodeChange(const FileChange& change);
    void onNodeOwnerChange(const NodeOwnerChange& change);

private:
    DuplicateMap<Checksum> m_checksumMap;
    DuplicateMap<WeakChecksum> m_weakChecksumMap;
    DuplicateMap<std::uint32_t> m_weakImageIDMap;
    Library* m_library = nullptr;
    bool m_initialized = false;
    ConnectionContainer m_connections;
};

} // namespace quillo
