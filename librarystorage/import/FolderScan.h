#pragma once
// One folder's entries as collecting for import needs them: its files
// grouped by name stem with their sizes and representative, its sub-folders,
// all names encoded and kept in one buffer.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/AsciiCase.h"
#include "core/text/PathText.h"
#include "filesystem/FileType.h"

namespace quillo {

// The first name with the extension ".jpg" or ".jpeg" in any case, else the
// first media file; `count` when there is none.
template <class NameAt>
std::size_t representativeIndex(std::size_t count, NameAt nameAt)
{
    auto isJPEG = [](std::string_view name) {
        const std::string_view extension = splitExtension(name).second; // with its dot; empty when none
        return equalsIgnoringCase(extension, ".jpg") || equalsIgnoringCase(extension, ".jpeg");
    };
    for (std::size_t i = 0; i < count; ++i)
        if (isJPEG(nameAt(i)))
            return i;
    for (std::size_t i = 0; i < count; ++i)
        if (isMediaFile(nameAt(i)))
            return i;
    return count;
}

// The stem of an encoded file name, encoded as a native listing encodes it,
// so that stems compare by their decoded text.
std::string encodedStem(std::string_view encodedName);

struct FolderScan {
    struct Name {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    // The files of one stem: members [first, first + count) in listing order.
    struct Group {
        Name stem; // encoded
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        std::uint32_t representative = 0; // within the group; == count: none
        std::uint64_t size = 0;
    };

    std::string names;          // encoded names, back to back
    std::vector<Name> members;  // the files, group by group
    std::vector<Group> groups;  // ascending by stem
    std::vector<Name> folders;  // in listing order

    std::string_view name(Name n) const { return std::string_view(names).substr(n.offset, n.length); }
    std::string_view member(std::size_t index) const { return name(members[index]); }
    bool hasRepresentative(const Group& group) const { return group.representative < group.count; }
    // The group of an encoded stem; groups.size() when there is none.
    std::size_t findGroup(std::string_view encodedStem) const;
};

// Collects one folder's entries and turns them into a FolderScan. Hidden
// entries (a leading ".") are left out unless `includeHidden`.
class FolderScanBuilder {
public:
    explicit FolderScanBuilder(bool includeHidden) : m_includeHidden(includeHidden) {}

    // Entries from a storage handler: URL segments; `hidden` as the storage says.
    void addEncodedFolder(std::string_view encoded, bool hidden);
    void addEncodedFile(std::string_view encoded, std::uint64_t size, bool hidden);
    // Entries by their names on disk; a file's size is read by finish() unless known.
    void addNativeFolder(std::string_view nativeName);
    void addNativeFile(std::string_view nativeName, const std::uint64_t* size);

    // Groups the files. Sizes still unknown are read relative to `directory`
    // (an open descriptor, or -1 for none) for groups that have a
    // representative, and for all when `sizeAllGroups`.
    FolderScan finish(int directory, bool sizeAllGroups);

private:
    struct File {
        FolderScan::Name encoded;
        FolderScan::Name stem;
        std::uint32_t nativeOffset = 0; // into m_nativeNames, while unsized
        std::uint64_t size = 0;
        bool sized = true;
    };
    FolderScan::Name appendEncoded(std::string_view nativeName);
    FolderScan::Name append(std::string_view text);

    bool m_includeHidden;
    FolderScan m_scan;
    std::vector<File> m_files;
    std::string m_nativeNames; // zero-terminated names on disk
};

// A native folder; links are left out, entry types come from the listing and
// only an entry of unknown type is looked at. A folder that cannot be opened
// gives an empty scan.
FolderScan scanNativeFolder(const std::filesystem::path& path, bool includeHidden, bool sizeAllGroups);

} // namespace quillo
