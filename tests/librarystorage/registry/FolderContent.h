#pragma once
// What a folder holds, to compare the states a crash leaves.
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/TempDir.h"

namespace quillo::test {

// The files below the folder by relative name with their content, and the
// folders as name + "/"; empty when the folder does not exist.
inline std::map<std::string, std::string> folderContent(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    if (!std::filesystem::exists(folder))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_directory())
            files[name + "/"] = {};
        else
            files[name] = readNative(entry.path());
    }
    return files;
}

} // namespace quillo::test
