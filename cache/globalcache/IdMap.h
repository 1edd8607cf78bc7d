#pragma once
// "idmap.json" of the global cache: URL, cache id and caption of every
// known file, least recently used first.
#include <filesystem>
#include <string>
#include <vector>

#include "filesystem/ULID.h"

namespace quillo {

struct IdMapItem {
    std::string url;
    ULID nodeID;
    std::string caption;

    friend bool operator==(const IdMapItem&, const IdMapItem&) = default;
};

// Throws std::runtime_error for a missing file, malformed JSON, a missing
// required key, a URL that does not parse or an id that is no ULID text.
std::vector<IdMapItem> readIdMap(const std::filesystem::path& file);
// {"items":[{"url":…,"nodeID":…,"caption":…},…]} without whitespace.
std::string formatIdMap(const std::vector<IdMapItem>& items);
// Written to a temporary sibling, synced and renamed onto the file.
void writeIdMap(const std::filesystem::path& file, const std::vector<IdMapItem>& items);

} // namespace quillo
