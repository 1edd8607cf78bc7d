#pragma once
// The keyword refresh's reads and writes served by a library's image cache,
// the XMP sidecar deciding the user's keywords. A photo's sidecar is the one
// its relations name, else a sidecar named like it that no relation names
// yet (a folder a synchronisation brought may not be related yet). A text
// is taken only from content this device knows: bytes that are here (or
// reachable through the just-in-time cache) and whose record was read; a
// stored record of a local file is compared with the file first. A
// sidecar or photo whose content is elsewhere, awaits new bytes or could not
// be read leaves the photo's keywords as the catalog holds them
// (KeywordTextUnknown).
#include <optional>
#include <string>
#include <unordered_map>

#include "core/hash/KeyedHash.h"
#include "library/keywords/KeywordSources.h"
#include "library/sidecar/SidecarMetadata.h"

namespace quillo {

class CachedKeywordSources : public KeywordSources {
public:
    // Neither is owned.
    CachedKeywordSources(Library& library, ImageCache& cache) : m_library(library), m_metadata(cache) {}

    Library& library() override { return m_library; }
    void beginRefresh() override;
    std::vector<NodeID> cachedFileIDs() override;
    std::string loadKeywordsWithSidecar(Node<FileNodeData> file) override;
    std::string loadCachedKeywords(Node<FileNodeData> file) override;
    void updateCachedKeywords(Node<FileNodeData> file, std::string keywords) override;

private:
    // The cached keyword text of the file, its record of a local file first
    // compared with the file (read again when it is of other content).
    std::string currentKeywords(Node<FileNodeData> file);
    // The file's own keyword text when its content is known here; a record
    // of a failed read is read once more when the bytes are here now.
    std::optional<std::string> knownKeywords(Node<FileNodeData> file);
    // The photo's sidecar: the related one, else an unrelated one named like it.
    Node<FileNodeData> sidecarOf(Node<FileNodeData> file);

    Library& m_library;
    SidecarMetadata m_metadata;
    // Each sidecar-named file (".xmp") outside the trash that is no file's
    // sidecar by the relations, by its owner and its path without the
    // extension; taken at the start of a refresh.
    std::unordered_map<std::string, Node<FileNodeData>, KeyedHash, std::equal_to<>> m_sidecarsByPlace;
    std::string m_key;
};

} // namespace quillo
