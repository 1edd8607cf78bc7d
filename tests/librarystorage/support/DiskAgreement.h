#pragma once
// Whether a library folder's disk holds what its catalog lists: every file
// on it (hidden entries, catalog files and "remotely-deleted" aside) is
// the place of one present file, and every present file's place holds its
// bytes.
#include <filesystem>
#include <map>
#include <string>

#include "base/text/Hex.h"
#include "base/url/URL.h"
#include "filesystem/checksum/Checksum.h"
#include "librarybase/rules/NodeQueries.h"
#include "librarybase/store/Library.h"

namespace quillo::test {

// One line per disagreement; empty when the disk and the catalog agree.
inline std::string diskDisagreements(Library& library, const std::filesystem::path& folder)
{
    namespace fs = std::filesystem;
    std::string found;
    std::map<fs::path, std::string> listed;
    for (const auto file : allFiles(library)) {
        if (file.localFlags().missing())
            continue;
        const URLNode url = file.tryGetURL();
        const std::string name(file.path().view());
        if (!url) {
            if (!file.flags().inTrash())
                found += name + " is present with no place\n";
            continue;
        }
        const fs::path place = url.toNativePath();
        if (const auto [other, added] = listed.emplace(place, name); !added)
            found += place.string() + " is the place of both " + other->second + " and " + name + "\n";
        if (!fs::is_regular_file(place)) {
            found += place.string() + " is listed present, and nothing lies there\n";
            continue;
        }
        const StrongChecksum checksum = file.checksum();
        if (checksum != StrongChecksum{} && calculateChecksumNoThread(URL::fromNativePath(place)) != checksum)
            found += place.string() + " holds other bytes than " + toHex(checksum) + "\n";
    }
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (name.front() == '.' || name == "remotely-deleted") {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file() && it->path().extension() != ".quillonode" && !listed.contains(it->path()))
            found += it->path().string() + " is on disk, listed nowhere\n";
    }
    return found;
}

} // namespace quillo::test
