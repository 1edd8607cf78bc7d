#pragma once
// What the keyword refresh reads besides the node graph: the IDs of the
// files the image cache holds, their keyword texts (sidecar first), and
// the cache's own keyword text, which the refresh rewrites to consume
// suggestions. Reads and writes may throw.
#include <stdexcept>
#include <string>
#include <vector>

#include "librarybase/schema/NodeData.h"

namespace quillo {

class Library;

// What loadKeywordsWithSidecar throws when this device cannot know the
// file's text yet; the refresh leaves the file's keywords as they are.
class KeywordTextUnknown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KeywordSources {
public:
    virtual ~KeywordSources() = default;

    virtual Library& library() = 0;
    // Called once at the start of each refresh, before its reads.
    virtual void beginRefresh() {}
    // The cache's stored entries, in the cache's order.
    virtual std::vector<NodeID> cachedFileIDs() = 0;
    // The file's keyword text, read together with its sidecar's keywords.
    // Throws KeywordTextUnknown when that cannot be known here yet.
    virtual std::string loadKeywordsWithSidecar(Node<FileNodeData> file) = 0;
    // The keyword text of the file's own cache entry, and its replacement.
    virtual std::string loadCachedKeywords(Node<FileNodeData> file) = 0;
    virtual void updateCachedKeywords(Node<FileNodeData> file, std::string keywords) = 0;
};

} // namespace quillo
