#pragma once
// Metadata access for one library: URLs of the library's files go to its
// storage (sidecars through file relations, new files into their event or
// shoe-box folder); any other URL to the global cache, and files outside
// every library are replaced through a synced temporary sibling.
#include "cache/metadataio/MetadataAccess.h"
#include "library/metadata/LibraryFileStorage.h"

namespace quillo {

class LibraryMetadataAccess : public MetadataAccess {
public:
    // Either may be null; neither is owned.
    LibraryMetadataAccess(GlobalMetadataFiles* globalCache, LibraryFileStorage* libraryStorage)
        : m_libraryStorage(libraryStorage), m_globalCache(globalCache)
    {
    }

    LibraryFileStorage* storage() const { return m_libraryStorage; }

    URLNode getXMPSidecar(URLNode file, bool create) override;
    // Throws on failure; a throwing writer leaves an existing file outside
    // the library unchanged.
    void writeFile(URLNode target, const std::function<void(FileStream&)>& writer) override;
    void checkForChanges(URLNode file) override;

private:
    RuntimeNodeID nodeOf(URLNode url) const;

    LibraryFileStorage* m_libraryStorage;
    GlobalMetadataFiles* m_globalCache;
};

} // namespace quillo
