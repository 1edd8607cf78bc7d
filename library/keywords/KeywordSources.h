#pragma once
// What the keyword refresh reads besides the node graph: the IDs of the
// files the image cache holds, their keyword texts (sidecar first), and
// the cache's own keyword text, which the refresh rewrites to consume
// suggestions. Reads and writes may throw.
#include <string>
#include <vector>

#include "librarybase/schema/NodeData.h"

namespace quillo {

class Library;

class KeywordSources {
public:
    virtual ~KeywordSources() = default;

    virtual Library& library() = 0;
    // The cache's stored entries, in the cache's order.
    virtual std::vector<NodeID> cachedFileIDs() = 0;
    // The file's keyword text, read together with its sidecar's keywords.
    virtual std::string loadKeywordsWithSidecar(Node<FileNodeData> file) = 0;
    // The keyword text of the file's own cache entry, and its replacement.
    virtual std::string loadCachedKeywords(Node<FileNodeData> file) = 0;
    virtual void updateCachedKeywords(Node<FileNodeData> file, std::string keywords) = 0;
};

} // namespace quillo
