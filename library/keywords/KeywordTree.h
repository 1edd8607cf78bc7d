#pragma once
// The keyword tree under the root's keywords, rebuilt from the keyword
// texts of the cached media files. A keyword text holds paths ("A|B|C")
// separated by one NUL; the first two NULs in a row separate the assigned
// paths from the suggested ones. Deep trees and paths are walked
// iteratively. Runs on the library's thread.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/hash/KeyedHash.h"
#include "library/keywords/KeywordSources.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

using KeywordNode = Node<KeywordNodeData>;
// By path; keyed, since keyword texts come from the media files.
using KeywordMap = std::unordered_map<std::string, KeywordNode, KeyedHash, std::equal_to<>>;

// For every file in some keyword's items or suggested items, those keywords.
class KeywordAssociations {
public:
    void add(RuntimeNodeID file, RuntimeNodeID keyword) { m_pairs.emplace_back(file, keyword); }
    // Groups the pairs by file; call once after the last add.
    void index();
    // The keywords of the file (null entries were taken out); empty when it has none.
    std::span<RuntimeNodeID> of(RuntimeNodeID file);

private:
    std::vector<std::pair<RuntimeNodeID, RuntimeNodeID>> m_pairs;
    std::vector<RuntimeNodeID> m_keywords;
    // By the file's slot: where its keywords start in m_keywords (one more
    // entry than slots, so that the next start ends the range).
    std::vector<std::uint32_t> m_starts;
    std::uint64_t m_library = 0;
};

// Creates missing keywords, adds and removes files, strips consumed
// suggestions from the cache, then merges and prunes. Never throws.
void refreshKeywords(KeywordSources& sources);

// Merges same-named siblings into the older node and removes keywords
// without items, suggested items or children that are not fixed.
void cleanUpKeywordTree(Library& library);

// Every keyword of the tree under its full path; a later duplicate path
// replaces an earlier one.
void collectKeywordMap(Library& library, KeywordMap& map);

// Fills the file -> keywords associations of the whole tree (indexed).
void collectKeywordAssociations(Library& library, KeywordAssociations& associations);

} // namespace quillo
