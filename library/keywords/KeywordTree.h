#pragma once
// The keyword tree under the root's keywords, rebuilt from the keyword
// texts of the cached media files. A keyword text holds paths ("A|B|C")
// separated by one NUL; the first two NULs in a row separate the assigned
// paths from the suggested ones. Deep trees and paths are walked
// iteratively. Runs on the library's thread.
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "library/keywords/KeywordSources.h"
#include "librarybase/schema/NodeData.h"

namespace quillo {

using KeywordNode = Node<KeywordNodeData>;
using KeywordMap = std::unordered_map<std::string, KeywordNode>;
using KeywordAssociations = std::unordered_map<RuntimeNodeID, std::unordered_set<RuntimeNodeID>>;

// Creates missing keywords, adds and removes files, strips consumed
// suggestions from the cache, then merges and prunes. Never throws.
void refreshKeywords(KeywordSources& sources);

// Merges same-named siblings into the older node and removes keywords
// without items, suggested items or children that are not fixed.
void cleanUpKeywordTree(Library& library);

// Every keyword of the tree under its full path; a later duplicate path
// replaces an earlier one.
void collectKeywordMap(Library& library, KeywordMap& map);

// For every file in some keyword's items or suggested items, those keywords.
void collectKeywordAssociations(Library& library, KeywordAssociations& associations);

} // namespace quillo
