#pragma once
// Lists folders the way `find` does: the names with their kind from the
// directory entries and one lstat per entry for size and time. A batch of
// folders is listed in one call, meant for a worker thread; names of a
// folder live in one buffer, so a listing allocates per folder, not per file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

enum class ListedKind : std::uint8_t { file, directory, other };

struct ListedEntry {
    std::uint32_t nameOffset = 0;
    std::uint32_t nameLength = 0;
    ListedKind kind = ListedKind::other;
    std::uint64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
};

// Which catalog files a folder holds, by their names.
enum CatalogFileBits : std::uint8_t { libraryCatalog = 1, eventCatalog = 2, shoeBoxCatalog = 4 };

struct FolderListing {
    bool readable = true;
    std::uint8_t catalogFiles = 0;
    // Changes whenever a catalog file of the folder is replaced or written.
    std::uint64_t catalogStamp = 0;
    bool hasMedia = false;
    std::string error;
    std::string names;
    std::vector<ListedEntry> entries;

    std::string_view nameOf(const ListedEntry& entry) const
    {
        return std::string_view(names).substr(entry.nameOffset, entry.nameLength);
    }
};

// Lists one folder into the listing, replacing its content. Symbolic links
// and special files come out as `other`; "." and ".." are left out.
void listFolder(const std::filesystem::path& folder, FolderListing& listing);

} // namespace quillo
