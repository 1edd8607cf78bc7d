/*
 * Describes one change to a file or folder as a plain value, compared by type and path.
 */
#pragma once
#include <filesystem>

namespace quillo {

enum class DirectoryChangeType { added = 0, removed = 1, modified = 2 };

struct DirectoryChange {
    DirectoryChangeType type = DirectoryChangeType::added;
    std::filesystem::path path;

    bool operator==(const DirectoryChange&) const = default;
};

} // namespace quillo
